// One reminder service per store, and the events switch ending only that
// service: real `pellor-calendar service` processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "reminders/service_lock.hpp"
#include "run.hpp"
#include "service_bus.hpp"
#include "ui/app/service_switch.hpp"

namespace pellor {
namespace {

using namespace std::chrono;
using test::Child;
using test::read_text;
using test::TempDir;
using test::write_text;

AppPaths paths_in(const TempDir& home) {
    return AppPaths::from_bases("/etc/pellor-calendar", home / "data", home / "state", home / "cache", home / "config");
}

std::map<std::string, std::string> service_env(const TempDir& home) {
    std::map<std::string, std::string> env;
    for (const auto& [k, v] : test::home_env(home))
        if (v) env[k] = *v;
    env["PATH"] = (home / "bin").string();  // no sound player, no systemctl
    return env;
}

// A service running on its own store, holding that store's lock.
bool turn_on(const AppPaths& paths) {
    write_text(paths.events_enabled_file, "true\n");
    return true;
}

struct RunningService {
    explicit RunningService(const TempDir& home)
        : paths(paths_in(home)),
          on(turn_on(paths)),
          child({PELLOR_EXE, "service"}, service_env(home), home / "service.err") {}
    bool holds_lock() const { return service_lock_holder(paths) == child.pid(); }
    AppPaths paths;
    bool on;
    Child child;
};

TEST(ServiceLock, ASecondServiceOnTheStoreSaysSoAndEndsWithStatusZero) {
    TempDir home;
    RunningService first(home);
    ASSERT_TRUE(test::eventually([&] { return first.holds_lock(); }));

    auto second = test::run_pellor(home, {"service"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "pellor-calendar: the reminder service is already running\n");
    EXPECT_FALSE(first.child.wait_for_exit(milliseconds(200)));

    // Another user's store (another state directory) is not this one.
    TempDir other;
    RunningService elsewhere(other);
    EXPECT_TRUE(test::eventually([&] { return elsewhere.holds_lock(); }));
}

TEST(ServiceLock, AKilledServiceNeverBlocksTheNext) {
    TempDir home;
    const AppPaths paths = paths_in(home);
    {
        RunningService killed(home);
        ASSERT_TRUE(test::eventually([&] { return killed.holds_lock(); }));
        ::kill(killed.child.pid(), SIGKILL);
        killed.child.wait();
    }
    // The file stays behind with the dead service's pid in it.
    EXPECT_FALSE(read_text(service_lock_file(paths)).empty());
    EXPECT_EQ(service_lock_holder(paths), std::nullopt);
    RunningService next(home);
    EXPECT_TRUE(test::eventually([&] { return next.holds_lock(); }));
    // Written just after the lock is taken.
    EXPECT_TRUE(test::eventually(
        [&] { return read_text(service_lock_file(paths)) == std::to_string(next.child.pid()) + "\n"; }));
}

TEST(ServiceSwitch, EndsOnlyTheServiceOfThisStore) {
    TempDir home, other;
    RunningService ours(home);
    RunningService theirs(other);
    ASSERT_TRUE(test::eventually([&] { return ours.holds_lock() && theirs.holds_lock(); }));
    // A process whose command line reads like the service, which a
    // name-pattern kill would have ended.
    Child lookalike({"/bin/bash", "-c", "exec -a 'pellor-calendar service' sleep 60"}, {{"PATH", "/usr/bin:/bin"}},
                    home / "lookalike.err");

    // Another program holding the lock is not our service.
    auto wrong = end_reminder_service_process(ours.paths, "/bin/sh");
    ASSERT_TRUE(wrong.has_value());
    EXPECT_EQ(*wrong, std::nullopt);
    EXPECT_FALSE(ours.child.wait_for_exit(milliseconds(100)));

    auto ended = end_reminder_service_process(ours.paths, PELLOR_EXE);
    ASSERT_TRUE(ended.has_value()) << ended.error().debug();
    EXPECT_EQ(*ended, ours.child.pid());
    EXPECT_TRUE(ours.child.wait_for_exit(seconds(5)));
    EXPECT_EQ(ours.child.wait(), -1);  // ended by the signal

    EXPECT_FALSE(theirs.child.wait_for_exit(milliseconds(200)));
    EXPECT_FALSE(lookalike.wait_for_exit(milliseconds(10)));
    lookalike.terminate();

    // Nothing holds the lock now: nothing to end.
    auto none = end_reminder_service_process(ours.paths, PELLOR_EXE);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);
}

// systemctl is not on a test machine's user bus: a script on PATH records
// what the switch asks of it and answers with the status given.
class FakeSystemctl {
public:
    FakeSystemctl(const TempDir& dir, int status) : log_(dir / "systemctl.log") {
        write_text(dir / "fakebin" / "systemctl",
                   "#!/bin/sh\necho \"$*\" >> '" + log_.string() + "'\nexit " + std::to_string(status) + "\n");
        std::filesystem::permissions(dir / "fakebin" / "systemctl", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        ::setenv("PATH", (dir / "fakebin").c_str(), 1);
    }
    ~FakeSystemctl() { ::setenv("PATH", saved_.c_str(), 1); }
    std::string calls() const { return read_text(log_); }

private:
    std::filesystem::path log_;
    std::string saved_;
};

TEST(ServiceSwitch, DrivesTheUnitAndReportsItsFailure) {
    struct Case {
        bool enable;
        int status;
        std::string calls;
        bool ok;
    } cases[] = {
        {true, 0, "--user reset-failed pellor-calendar.service\n--user enable --now pellor-calendar.service\n", true},
        {true, 1, "--user reset-failed pellor-calendar.service\n--user enable --now pellor-calendar.service\n", false},
        {false, 0, "--user disable --now pellor-calendar.service\n", true},
        {false, 5, "--user disable --now pellor-calendar.service\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.enable) + " " + std::to_string(c.status));
        TempDir dir;
        FakeSystemctl systemctl(dir, c.status);
        auto r = switch_reminder_service(paths_in(dir), c.enable);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            EXPECT_NE(r.error().display().find("systemctl --user"), std::string::npos) << r.error().display();
        }
        EXPECT_EQ(systemctl.calls(), c.calls);
    }
    // Without systemd there is no unit to switch: not a failure.
    TempDir dir;
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", (dir / "empty").c_str(), 1);
    EXPECT_TRUE(switch_reminder_service(paths_in(dir), true).has_value());
    EXPECT_TRUE(switch_reminder_service(paths_in(dir), false).has_value());
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace pellor
