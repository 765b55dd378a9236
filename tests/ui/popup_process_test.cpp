// The real executable as the popup, driven by the real client commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "gtk_fixture.hpp"
#include "instance/instance_client.hpp"
#include "support/process.hpp"
#include "run.hpp"

using namespace pellor;
using namespace pellor::test;
using namespace std::chrono_literals;

namespace {

class PopupProcess {
public:
    PopupProcess(const TempDir& home, const std::map<std::string, std::optional<std::string>>& env,
                 std::vector<std::string> args = {}, const std::string& log_name = "popup.log") {
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : env)
            if (v) env_strings.push_back(k + "=" + *v);
        args.insert(args.begin(), PELLOR_EXE);
        std::string log = (home / log_name).string();
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> envp;
            for (auto& s : env_strings) envp.push_back(s.data());
            envp.push_back(nullptr);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            FILE* f = std::fopen(log.c_str(), "w");
            if (f) {
                dup2(fileno(f), 1);
                dup2(fileno(f), 2);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~PopupProcess() { stop(); }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }
    // How it ended, once it has.
    std::optional<int> exit_status() const { return exit_status_; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds every = 20ms) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// X clients opened and closed in quick succession make Xvfb refuse an
// occasional connection (the popup's own included): ask the X server
// sparingly.
constexpr auto kXPoll = 100ms;

// Whether the process has a mapped window, asked of the X server.
bool window_visible(pid_t pid) {
    RunOptions opts;
    opts.clear_env = false;
    RunResult r = run_program({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, opts);
    return r.status == 0 && !r.out.empty();
}

// Every popup window on the display, mapped or not, whichever process owns it.
size_t popup_windows() {
    RunOptions opts;
    opts.clear_env = false;
    RunResult r = run_program({"xdotool", "search", "--name", "^Pellor Calendar$"}, opts);
    return static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
}

class PopupProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display || !find_program("xdotool")) GTEST_SKIP() << "needs an X server and xdotool";
        hyprctl = std::make_unique<FakeHyprctl>(home, R"({"x": 1700, "y": 30})", kOneMonitor);
        env = home_env(home);
        env["PATH"] = path_with(hyprctl->bin_dir());
        env["DISPLAY"] = display;
        if (const char* xa = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = xa;
        env["TZ"] = "UTC";
    }

    RunResult client(const std::vector<std::string>& args) {
        RunOptions opts;
        opts.env = env;
        opts.env.erase("DISPLAY");  // the client never needs one
        return run_pellor(home, args, opts);
    }

    TempDir home;
    std::unique_ptr<FakeHyprctl> hyprctl;
    std::map<std::string, std::optional<std::string>> env;
};

TEST_F(PopupProcessTest, ClientCommandsDriveTheRunningPopup) {
    PopupProcess popup(home, env);
    AppPaths paths = AppPaths::from_bases("/etc/pellor-calendar", home / "data", home / "state", home / "cache",
                                          home / "config");
    ASSERT_TRUE(eventually([&] { return send_instance_request(paths, {InstanceCommand::ReloadTheme, {}}); }))
        << read_text(home / "popup.log");
    ASSERT_TRUE(eventually([&] { return window_visible(popup.pid()); }, kXPoll));
    // Without a position on its command line the popup asked the pointer.
    EXPECT_NE(hyprctl->calls().find("cursorpos -j"), std::string::npos);

    struct Step {
        std::vector<std::string> args;
        bool visible_after;
    };
    const Step steps[] = {
        {{"hide"}, false},
        {{"toggle"}, true},
        {{"--x", "2500", "--y", "30"}, false},  // no subcommand: toggle
        {{"show", "--x", "100", "--y", "30"}, true},
        {{"show"}, true},
        {{"reload"}, true},
        {{"toggle"}, false},
    };
    for (const Step& s : steps) {
        std::string what;
        for (const auto& a : s.args) what += a + " ";
        SCOPED_TRACE(what);
        RunResult r = client(s.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(eventually([&] { return window_visible(popup.pid()) == s.visible_after; }, kXPoll));
        EXPECT_TRUE(popup.running());
    }
    // The popup never maps the sync engine or the network libraries.
    const std::string maps = read_text("/proc/" + std::to_string(popup.pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (const char* lib : {"pellor-sync", "libcurl", "libxml2", "libsecret"})
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
    popup.stop();
    // No session bus here: GTK's parts that look for one stay quiet.
    EXPECT_EQ(read_text(home / "popup.log"), "");
    RunResult r = client({"hide"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "pellor-calendar: no running instance to hide\n");
}

// Two bar clicks a few milliseconds apart with no popup running: both
// processes set out to become the popup, and exactly one may stay.
TEST_F(PopupProcessTest, OfTwoFirstStartsOnlyOneStaysAndTakesBothRequests) {
    struct Round {
        const char* command;
        std::chrono::milliseconds apart;
        bool visible_after;  // two toggles show and hide the one card
    } rounds[] = {
        {"show", 0ms, true},  {"show", 10ms, true},    {"toggle", 0ms, false},
        {"show", 30ms, true}, {"toggle", 20ms, false}, {"show", 0ms, true},
    };
    int n = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(std::string(r.command) + " " + std::to_string(r.apart.count()) + " ms apart");
        std::string log_a = "first" + std::to_string(n) + ".log", log_b = "second" + std::to_string(n) + ".log";
        n++;
        std::vector<std::string> args = {r.command, "--x", "1700", "--y", "30"};
        PopupProcess a(home, env, args, log_a);
        std::this_thread::sleep_for(r.apart);
        PopupProcess b(home, env, args, log_b);

        // One hands its request over and ends; the other stays.
        ASSERT_TRUE(eventually([&] { return a.running() != b.running(); }, kXPoll));
        PopupProcess& popup = a.running() ? a : b;
        PopupProcess& other = a.running() ? b : a;
        EXPECT_EQ(other.exit_status(), 0);
        EXPECT_EQ(read_text(home / (&other == &a ? log_a : log_b)), "");
        EXPECT_TRUE(eventually([&] { return window_visible(popup.pid()) == r.visible_after; }, kXPoll));
        // It stays the only one, and the commands reach its card.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(popup.running());
        EXPECT_FALSE(other.running());
        EXPECT_EQ(popup_windows(), 1u);
        for (const char* command : {"show", "hide"}) {
            RunResult c = client({command});
            EXPECT_EQ(c.status, 0) << c.err;
            EXPECT_EQ(c.err, "");
            EXPECT_TRUE(
                eventually([&] { return window_visible(popup.pid()) == (command == std::string("show")); }, kXPoll))
                << command;
        }
        EXPECT_TRUE(popup.running());
        // Ended by a signal: the next round starts beside its socket file.
        popup.stop();
        EXPECT_EQ(read_text(home / (&popup == &a ? log_a : log_b)), "");
    }
}

TEST(PopupWithoutDisplay, SaysSoAndFails) {
    TempDir home;
    RunOptions opts;
    opts.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    RunResult r = run_pellor(home, {"--x", "10", "--y", "10"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot open a display"), std::string::npos) << r.err;
    // It did not stay behind as a popup.
    AppPaths paths = AppPaths::from_bases("/etc/pellor-calendar", home / "data", home / "state", home / "cache",
                                          home / "config");
    EXPECT_FALSE(send_instance_request(paths, {InstanceCommand::Hide, {}}));
}

}  // namespace
