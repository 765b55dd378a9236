/*
 * Runs the executable through run_pellor, with a temporary home for each test, and checks exit
 * status, standard output and standard error. Each run is a new process, so tests set up its
 * surroundings beforehand: configuration files, the switch file, or environment variables. Where a
 * popup matters, FakePopup listens on the socket in the cache directory and records the requests,
 * while FakeTools places a scripted hyprctl ahead of the system's tools on PATH.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "run.hpp"

using namespace pellor::test;
namespace fs = std::filesystem;

namespace {

// The whole output is built for one home, so a change to any line of the report fails the test.
// Only the switch word varies between calls; the /etc paths hold as long as the home has no
// configuration files of its own.
std::string status_text(const TempDir& home, const std::string& switch_word) {
    std::string cache = (home / "cache/pellor-calendar").string();
    std::string data = (home / "data/pellor-calendar").string();
    return "Database: OK (" + data + "/calendar.db)\n"
           "Config: /etc/pellor-calendar/config.toml\n"
           "Style: /etc/pellor-calendar/style.css\n"
           "Theme: /etc/pellor-calendar/theme.css\n"
           "Theme cache: " + cache + "/theme.css\n"
           "Active PELLOR theme: " + (home / "config/pellor/.active-theme").string() + "\n"
           "Events/reminders: " + switch_word + " (" + cache + "/events-enabled)\n"
           "Data: " + data + "\n"
           "State: " + (home / "state/pellor-calendar").string() + "\n"
           "Cache: " + cache + "\n"
           "Calendars: 1\n"
           "Events: 0\n"
           "Service: use `pellor-calendar service` or install the user systemd unit\n";
}

// A stand-in popup: accepts connections on the socket path, records each
// request line and answers (or stays silent).
class FakePopup {
public:
    // The socket is bound and listening before the constructor returns. A command started right
    // after it can therefore connect even if the thread has not reached accept yet.
    FakePopup(const fs::path& socket, bool reply) : reply_(reply) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        // bind creates the socket file but not its directory, which does not exist in a fresh
        // home.
        fs::create_directories(socket.parent_path());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the socket makes a blocked accept fail, which ends serve and lets join return.
    // A silent popup may first have to finish its 900 ms sleep.
    ~FakePopup() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    // Returns a copy made under the lock, because the thread may still be appending.
    std::vector<std::string> lines() {
        std::lock_guard l(m_);
        return lines_;
    }

private:
    // Handles one connection at a time, so lines_ follows the order in which clients were
    // accepted. The line is stored before the answer goes out: a client that has its "ok" will
    // find its request in lines().
    void serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string line;
            char ch;
            // Reads byte by byte up to the newline. A client that closes early leaves a partial or
            // empty line, which is recorded as well.
            while (::read(c, &ch, 1) == 1) {
                line += ch;
                if (ch == '\n') break;
            }
            {
                std::lock_guard l(m_);
                lines_.push_back(line);
            }
            if (reply_) {
                ssize_t n = ::write(c, "ok\n", 3);
                (void)n;
            } else {
                // The connection stays open without an answer and is then closed, so the client
                // has a peer that accepts but never replies.
                std::this_thread::sleep_for(std::chrono::milliseconds(900));
            }
            ::close(c);
        }
    }
    int fd_;
    bool reply_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> lines_;
};

// A directory of fake tools that record their argument vectors.
struct FakeTools {
    TempDir dir;
    // Wraps the body in a shell script and makes it executable, so that it can be found and run by
    // name through PATH.
    void add(const std::string& name, const std::string& body) {
        auto p = dir / name;
        write_text(p, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
    }
    // The fake directory comes first and hides a real tool of the same name; the system
    // directories stay for whatever else is run.
    std::string path() const { return dir.path().string() + ":/usr/bin:/bin"; }
};

}  // namespace

TEST(Entry, StatusOnFirstRunAndWithTheSwitch) {
    TempDir home;
    auto r = run_pellor(home, {"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, status_text(home, "disabled"));
    EXPECT_EQ(r.err, "") << "nothing but errors is logged by default";
    write_text(home / "cache/pellor-calendar/events-enabled", "on\n");
    EXPECT_EQ(run_pellor(home, {"status"}).out, status_text(home, "enabled"));
    // An unknown word counts as disabled, just like the missing file in the first run.
    write_text(home / "cache/pellor-calendar/events-enabled", "maybe\n");
    EXPECT_EQ(run_pellor(home, {"status"}).out, status_text(home, "disabled"));
}

TEST(Entry, SyncSummary) {
    TempDir home;
    auto r = run_pellor(home, {"sync"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Sync scheduler configured for every 15 minutes; 0 remote calendars configured\n");
}

TEST(Entry, ConfigPathPrefersAnExistingUserFile) {
    TempDir home;
    EXPECT_EQ(run_pellor(home, {"config-path"}).out, "/etc/pellor-calendar/config.toml\n");
    // An empty file is enough: its existence decides which path is printed, not its contents.
    write_text(home / "config/pellor-calendar/config.toml", "");
    EXPECT_EQ(run_pellor(home, {"config-path"}).out, (home / "config/pellor-calendar/config.toml").string() + "\n");
}

TEST(Entry, HomeNotSetFailsEveryCommand) {
    TempDir home;
    RunOptions opts;
    opts.env = {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt},
                {"XDG_CACHE_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    // The list takes its element type from the first entry, which is why that one is spelled out
    // and the others can be bare braces.
    for (std::vector<std::string> args : {std::vector<std::string>{"status"}, {"hide"}, {"config-path"}, {"sync"}}) {
        auto r = run_pellor(home, args, opts);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "Error: Configuration(\"HOME is not set\")\n") << args[0];
        EXPECT_EQ(r.out, "");
    }
}

TEST(Entry, UsageErrorsAndHelp) {
    TempDir home;
    // A lone --x is refused with status 2, and the message names the missing --y.
    auto r = run_pellor(home, {"--x", "10"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--y <PX>"), std::string::npos);
    EXPECT_FALSE(fs::exists(home / "data/pellor-calendar")) << "usage errors stop before any start-up work";
    EXPECT_EQ(run_pellor(home, {"bogus"}).status, 2);
    auto v = run_pellor(home, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "pellor-calendar 0.1.2\n");
}

TEST(Entry, BrokenConfigurationFallsBackWithAWarning) {
    TempDir home;
    // The section header lacks its closing bracket, so the file cannot be parsed. The interval of
    // 5 below it is dropped too, and the summary shows the default 15.
    write_text(home / "config/pellor-calendar/config.toml", "[calendar\nsync_interval_minutes = 5\n");
    auto r = run_pellor(home, {"sync"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Sync scheduler configured for every 15 minutes; 0 remote calendars configured\n");
    // Only the start and end of the message are compared; the parser's own wording in between is
    // left open.
    EXPECT_TRUE(r.err.starts_with("serialization error: " + (home / "config/pellor-calendar/config.toml").string() +
                                  ": "))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("\nUsing default configuration.\n")) << r.err;
}

TEST(Entry, ConfiguredSyncInterval) {
    TempDir home;
    write_text(home / "config/pellor-calendar/config.toml", "[calendar]\nsync_interval_minutes = 5\n");
    EXPECT_EQ(run_pellor(home, {"sync"}).out,
              "Sync scheduler configured for every 5 minutes; 0 remote calendars configured\n");
}

// Having no popup to talk to is not a failure: the commands say so on standard error and still
// exit with 0.
TEST(Entry, HideAndReloadWithoutAPopup) {
    TempDir home;
    auto r = run_pellor(home, {"hide"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "pellor-calendar: no running instance to hide\n");
    r = run_pellor(home, {"reload"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "pellor-calendar: no running instance to reload\n");
    EXPECT_TRUE(fs::exists(home / "data/pellor-calendar/calendar.db")) << "every start opens the store";
}

TEST(Entry, RequestsReachARunningPopup) {
    TempDir home;
    FakeTools tools;
    // The script logs its arguments and prints a fixed cursor position, which is where the 11 and
    // 22 of the first expected request come from.
    tools.add("hyprctl", "echo \"$@\" >> " + (tools.dir / "hyprctl.log").string() + "\necho '{\"x\": 11, \"y\": 22}'");
    RunOptions opts;
    opts.env = {{"PATH", tools.path()}};
    FakePopup popup(home / "cache/pellor-calendar/pellor-calendar.sock", true);
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // A negative coordinate must be read as a value and not as an option, and hide accepts a
    // position but does not send it.
    const Case cases[] = {
        {{}, "toggle 11 22\n"},
        {{"--x", "1700", "--y", "30"}, "toggle 1700 30\n"},
        {{"show", "--x", "-5", "--y", "7"}, "show -5 7\n"},
        {{"hide", "--x", "1", "--y", "2"}, "hide\n"},
        {{"reload"}, "reload-theme\n"},
    };
    for (const auto& c : cases) {
        auto r = run_pellor(home, c.args, opts);
        EXPECT_EQ(r.status, 0);
        // The popup's "ok" must not reach the user, so both streams stay empty.
        EXPECT_EQ(r.out + r.err, "");
    }
    auto lines = popup.lines();
    ASSERT_EQ(lines.size(), std::size(cases));
    // The commands ran one after another, so line i belongs to case i.
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i], cases[i].line);
    // Five commands leave a single query, from the bare toggle. reload has no position either, but
    // does not ask for one.
    EXPECT_EQ(read_text(tools.dir / "hyprctl.log"), "cursorpos -j\n") << "queried only when no position is given";
}

// The connection succeeds here, so it is the missing answer alone that makes hide report no
// running instance.
TEST(Entry, ASilentPeerIsNotARunningPopup) {
    TempDir home;
    FakePopup silent(home / "cache/pellor-calendar/pellor-calendar.sock", false);
    auto r = run_pellor(home, {"hide"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "pellor-calendar: no running instance to hide\n");
}
