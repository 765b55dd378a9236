// The reminder service's syncs, each in a child process of its own: the
// lines that child writes, what the service tells of them, and that no
// child outlives the service.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../integration/service_bus.hpp"
#include "cli/service_sync.hpp"
#include "cli/service_sync_child.hpp"
#include "run.hpp"
#include "storage/database.hpp"
#include "storage/sync_state.hpp"
#include "temp_dir.hpp"

namespace pellor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

CalendarSyncReport report(int64_t id, std::string name, std::optional<std::string> error = std::nullopt) {
    CalendarSyncReport r;
    r.calendar_id = id;
    r.name = std::move(name);
    r.pulled = id * 3;
    r.pushed = id * 5;
    r.removed = id * 7;
    r.conflicts = id % 2;
    r.error = std::move(error);
    return r;
}

TEST(SyncChildLines, CarryAnyNameAndErrorText) {
    const std::vector<CalendarSyncReport> reports = {
        report(1, "Team"),
        report(2, "Tab\there, newline\nthere", "HTTP 500:\tInternal\r\nServer Error"),
        report(3, "back\\slash \\t not a tab \\", "ends with a backslash\\"),
        report(4, "", ""),  // an empty error is still an error
        report(5, "Férias ✈ \x01\x7f"),
        report(6, "\t\n\\\r", "\n"),
    };
    std::string output;
    for (const auto& r : reports) {
        const std::string line = encode_sync_child_line(r);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        output += line + "\n";
    }
    const SyncChildFailure failure{SyncChildFailure::Kind::CannotSync, "no module\there\nor there\\"};
    output += encode_sync_child_line(failure) + "\n";

    const SyncChildOutput decoded = decode_sync_child_output(output);
    EXPECT_EQ(decoded.reports, reports);
    EXPECT_EQ(decoded.failure, failure);
    EXPECT_TRUE(decoded.bad_lines.empty());
    EXPECT_EQ(encode_sync_child_line(report(1, "a\tb\\c", "d\ne")), "calendar\t1\t3\t5\t7\t1\ta\\tb\\\\c\td\\ne");
}

TEST(SyncChildLines, RefuseWhatTheChildNeverWrites) {
    for (const char* line : {
             "",
             "calendar",
             "calendar\t1\t0\t0\t0\t0",                      // no name
             "calendar\t1\t0\t0\t0\t0\tname\terror\textra",  // a field too many
             "calendar\tone\t0\t0\t0\t0\tname",              // not a number
             "calendar\t1\t0\t0\t0\t0x1\tname",              // nor this
             "calendar\t1\t0\t0\t0\t\tname",                 // nor an empty field
             "calendar\t1\t0\t0\t0\t0\tname\\",              // a lone backslash at the end
             "calendar\t1\t0\t0\t0\t0\tna\\xme",             // an escape never written
             "sync-failed",
             "sync-failed\ta\tb",
             "cannot sync\ttext",
             "Team: pulled 1, pushed 0, removed 0, conflicts 0",
         }) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(decode_sync_child_line(line).has_value());
    }
    const SyncChildOutput decoded = decode_sync_child_output("noise\ncalendar\t1\t0\t0\t0\t0\tA\n");
    CalendarSyncReport only;
    only.calendar_id = 1;
    only.name = "A";
    EXPECT_EQ(decoded.reports, std::vector<CalendarSyncReport>{only});
    EXPECT_EQ(decoded.bad_lines, std::vector<std::string>{"noise"});
}

// A TCP socket on 127.0.0.1: listening, it takes connections and never
// answers; bound but not listening, it refuses them.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || (listening && ::listen(fd_, 8) != 0))
            throw std::runtime_error("no loopback socket");
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackSocket() {
        if (accepted_ >= 0) ::close(accepted_);
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // True once a client has connected (it then waits for an answer).
    bool connected() {
        pollfd p{fd_, POLLIN, 0};
        if (accepted_ < 0 && ::poll(&p, 1, 0) == 1) accepted_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return accepted_ >= 0;
    }

private:
    int fd_ = -1;
    int accepted_ = -1;
    int port_ = 0;
};

AppPaths paths_in(const TempDir& home) {
    return AppPaths::from_bases("/etc/pellor-calendar", home / "data", home / "state", home / "cache", home / "config");
}

// A store with the events switch on and one subscription.
void subscribe_in(const TempDir& home, const std::string& name, const std::string& url) {
    const AppPaths paths = paths_in(home);
    test::write_text(paths.events_enabled_file, "true\n");
    auto store = EventStore::open(paths.database_file);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(add_remote_calendar(*store, NewRemoteCalendar{std::nullopt, name, url, std::nullopt}).has_value());
}

std::map<std::string, std::string> service_env(const TempDir& home, const std::string& bus) {
    std::map<std::string, std::string> env;
    for (const auto& [k, v] : test::home_env(home))
        if (v) env[k] = *v;
    env["PATH"] = "/usr/bin:/bin";
    env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    return env;
}

// The children of every thread of a process.
std::vector<pid_t> children_of(const std::string& pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
        std::istringstream in(test::read_text(task.path() / "children"));
        for (pid_t child; in >> child;) children.push_back(child);
    }
    return children;
}

std::string maps_of(pid_t pid) { return test::read_text("/proc/" + std::to_string(pid) + "/maps"); }

void expect_no_sync_libraries(pid_t pid) {
    const std::string maps = maps_of(pid);
    ASSERT_FALSE(maps.empty());
    for (const char* lib : {"pellor-sync", "libcurl", "libxml2", "libsecret"})
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
}

// The calendar's name and the error pass through the child's output
// unchanged, tab and all; the failure is told once and logged.
TEST(ServiceSync, AFailingCalendarIsToldOnceWithItsNameIntact) {
    test::NotificationBus bus;
    bus.start_server();
    LoopbackSocket refusing(false);
    TempDir home;
    const std::string name = "Team\tfeed \\ one";
    subscribe_in(home, name, refusing.url("/team.ics"));
    test::Child service({PELLOR_EXE, "service"}, service_env(home, bus.address()), home / "stderr");

    ASSERT_TRUE(test::eventually([&] { return bus.notify_calls().size() == 1; }, std::chrono::seconds(30)))
        << test::read_text(home / "stderr");
    const auto call = bus.notify_calls()[0];
    EXPECT_EQ(call[3]["value"], "Calendar sync failed");
    const std::string body = call[4]["value"];
    EXPECT_EQ(body.rfind(name + ": error: ", 0), 0u) << body;
    // The sync child is gone, reaped, and its libraries never came here.
    EXPECT_TRUE(test::eventually([&] { return children_of(std::to_string(service.pid())).empty(); }));
    expect_no_sync_libraries(service.pid());
    EXPECT_EQ(bus.notify_calls().size(), 1u);
    service.terminate();
    service.wait();
}

// A sync under way when the service stops: whether the service is killed
// or its sync ends in an orderly way, the child ends with it.
TEST(ServiceSync, NoSyncChildOutlivesTheService) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "SIGTERM to the service" : "ServiceSync destroyed");
        LoopbackSocket silent(true);
        TempDir home;
        subscribe_in(home, "Slow", silent.url("/slow.ics"));
        pid_t sync_child = -1;
        auto sync_started = [&](const std::string& parent) {
            const auto children = children_of(parent);
            if (children.size() == 1 && silent.connected()) sync_child = children[0];
            return sync_child > 0;
        };
        if (killed) {
            // The orphaned child comes to this process, which can then see
            // how it ended.
            ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
            test::Child service({PELLOR_EXE, "service"}, service_env(home, "unix:path=" + (home / "no-bus").string()),
                                home / "stderr");
            ASSERT_TRUE(test::eventually([&] { return sync_started(std::to_string(service.pid())); },
                                         std::chrono::seconds(30)));
            service.terminate();
            EXPECT_EQ(service.wait(), -1);
            int status = 0;
            ASSERT_TRUE(test::eventually([&] { return ::waitpid(sync_child, &status, WNOHANG) == sync_child; }));
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
        } else {
            std::vector<std::unique_ptr<test::ScopedEnv>> env;
            // The child finds the store from the environment, as the
            // service's own would.
            for (const auto& [k, v] : test::home_env(home))
                env.push_back(std::make_unique<test::ScopedEnv>(k.c_str(), v->c_str()));
            {
                ServiceSync sync(paths_in(home), std::chrono::minutes(15), PELLOR_EXE);
                sync.after_tick();
                ASSERT_TRUE(test::eventually([&] { return sync_started("self"); }, std::chrono::seconds(30)));
            }
            // Reaped already: nothing of it is left to wait for.
            errno = 0;
            EXPECT_EQ(::waitpid(sync_child, nullptr, WNOHANG), -1);
            EXPECT_EQ(errno, ECHILD);
        }
        EXPECT_TRUE(children_of("self").empty());
    }
}

}  // namespace
}  // namespace pellor
