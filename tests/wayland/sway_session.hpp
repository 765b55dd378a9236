#pragma once
// A headless sway as a private compositor for one test, with the popup and
// the other clients run as the same unprivileged user (sway refuses root).
#include <sys/types.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "run.hpp"
#include "temp_dir.hpp"

namespace pellor::test {

// What is missing for these tests on this machine, or empty.
std::string sway_unavailable();

// The popup, started as a client of the session, holding the real pid.
class SwayChild {
public:
    SwayChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::filesystem::path& log);
    ~SwayChild();
    SwayChild(const SwayChild&) = delete;
    SwayChild& operator=(const SwayChild&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status once ended (-1: by a signal); absent while running
    // after `timeout_ms`.
    std::optional<int> wait(int timeout_ms);
    void stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class SwaySession {
public:
    // `outputs_config`: sway configuration lines (outputs, background).
    explicit SwaySession(const std::string& outputs_config = {});
    ~SwaySession();

    bool started() const { return started_; }
    pid_t compositor_pid() const { return sway_ ? sway_->pid() : -1; }
    bool compositor_alive() { return sway_ && sway_->running(); }
    SwayChild& compositor() { return *sway_; }

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path cache_dir() const { return home() / ".cache" / "pellor-calendar"; }
    std::filesystem::path config_file() const { return home() / ".config" / "pellor-calendar" / "config.toml"; }
    // Writes a file the session's user owns.
    void write_user_file(const std::filesystem::path& path, const std::string& text);

    // A client program run to its end.
    RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    // The staged executable with these arguments, run to its end.
    RunResult pellor(const std::vector<std::string>& args);
    // The popup started in the background, every protocol message logged.
    std::unique_ptr<SwayChild> start_popup(const std::vector<std::string>& args, const std::string& log_name,
                                           const std::map<std::string, std::string>& env = {});
    // Every line of every popup's log that is neither protocol trace nor
    // matched by one of `expected`, as "log: line"; a sanitizer's report is
    // never expected.
    std::vector<std::string> unexpected_popup_output(const std::vector<std::regex>& expected) const;
    // A second home for the same user (e.g. for an unrelated second popup).
    std::filesystem::path make_home(const std::string& name);
    // A client left running (e.g. a keyboard that stays plugged in).
    std::unique_ptr<SwayChild> start(const std::vector<std::string>& argv, const std::string& log_name);

    // The whole screen as RGB rows (grim's PPM).
    struct Picture {
        int width = 0, height = 0;
        std::vector<unsigned char> rgb;
        std::array<unsigned char, 3> at(int x, int y) const;
    };
    std::optional<Picture> screenshot();

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
        int bottom() const { return y + height; }
        int right() const { return x + width; }
    };
    // The bounding box of the pixels of a region that `background` does not
    // claim; none when it claims them all.
    static std::optional<Rect> painted_box(const Picture& p, int x0, int y0, int width, int height,
                                           const std::function<bool(std::array<unsigned char, 3>)>& background);

private:
    std::vector<std::string> as_user(std::vector<std::string> argv) const;
    std::map<std::string, std::string> client_env() const;

    TempDir dir_;
    std::vector<std::string> popup_logs_;
    std::unique_ptr<SwayChild> sway_;
    bool started_ = false;
};

// Polls `check` until it holds or `timeout_ms` passes.
bool eventually(const std::function<bool()>& check, int timeout_ms = 20000);

}  // namespace pellor::test
