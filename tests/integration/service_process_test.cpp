// `pellor-calendar service` as a whole process.
#include <gtest/gtest.h>

#include <fstream>

#include "calendar/time.hpp"
#include "run.hpp"
#include "service_bus.hpp"
#include "storage/database.hpp"

namespace pellor {
namespace {

using namespace std::chrono;
using test::Child;
using test::NotificationBus;
using test::read_text;
using test::TempDir;
using test::write_text;

// Runs the built executable with the service argument and judges it from outside: by exit status,
// output, /proc entries and what it left in the store. The first test covers the switch file that
// decides whether the service stays at all. The second prepares the server, switch, event and fake
// player before the launch, waits for the fired message, and only then inspects the idle process
// and ends it.
AppPaths paths_in(const TempDir& home) {
    return AppPaths::from_bases("/etc/pellor-calendar", home / "data", home / "state", home / "cache",
                                home / "config");
}

TEST(ServiceProcess, EndsAtOnceAndSilentlyUnlessTheSwitchIsOn) {
    // nullptr leaves the file out. "True" counts as off, so the content is matched with regard to
    // case.
    const char* off[] = {nullptr, "True\n", "false\n"};
    for (const char* content : off) {
        SCOPED_TRACE(content ? content : "(missing)");
        TempDir home;
        if (content) write_text(paths_in(home).events_enabled_file, content);
        auto r = test::run_pellor(home, {"service"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

std::string file_text(const std::filesystem::path& p) { return read_text(p); }

TEST(ServiceProcess, FiresDueRemindersThenIdlesWithoutGuiLibrariesOrChildren) {
    NotificationBus bus;
    bus.start_server();
    TempDir home;
    const AppPaths paths = paths_in(home);
    write_text(paths.events_enabled_file, "true\n");
    {
        auto store = EventStore::open(paths.database_file);
        ASSERT_TRUE(store.has_value());
        // The reminder time passed five minutes ago but the start is still ahead, so the first
        // tick shows it.
        CalendarEvent e = CalendarEvent::create(1, "Dentist", now_utc() + minutes(5));  // 10-minute reminder: due
        ASSERT_TRUE(store->upsert_event(e).has_value());
    }
    write_text(home / "bin" / "canberra-gtk-play", "#!/bin/sh\necho \"$*\" >> '" + (home / "sound").string() + "'\n");
    std::filesystem::permissions(home / "bin" / "canberra-gtk-play", std::filesystem::perms::owner_all);

    std::map<std::string, std::string> env;
    for (const auto& [k, v] : test::home_env(home))
        if (v) env[k] = *v;
    env["PATH"] = (home / "bin").string();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    Child service({PELLOR_EXE, "service"}, env, home / "stderr");

    ASSERT_TRUE(test::eventually([&] { return file_text(home / "stderr") == "pellor-calendar: fired 1 reminders\n"; }))
        << file_text(home / "stderr");
    EXPECT_EQ(bus.notify_calls().size(), 1u);
    ASSERT_TRUE(test::eventually([&] { return file_text(home / "sound") == "-i bell\n"; }));

    const std::string proc = "/proc/" + std::to_string(service.pid());
    // No toolkit and no display connection were ever loaded; without a
    // remote calendar, no sync engine and no network library either.
    const std::string maps = file_text(proc + "/maps");
    // An empty read would let every search below pass without proving anything.
    ASSERT_FALSE(maps.empty());
    for (const char* lib : {"libgtk", "libgdk", "libwayland", "libX11", "libxcb", "libpellor_popup", "pellor-popup",
                            "pellor-sync", "libcurl", "libxml2", "libsecret"})
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
    // Asleep until the next tick, with no finished player left to reap.
    EXPECT_TRUE(test::eventually([&] {
        // The process name stands in parentheses and may itself hold spaces or a ')', so the state
        // letter is taken two characters after the last ')': "7 (a b) S 1" gives "S".
        std::string stat = file_text(proc + "/stat");
        return stat.substr(stat.rfind(')') + 2, 1) == "S";
    }));
    // A child is listed under the thread that started it, and stays listed until reaped, so each
    // thread is checked.
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task"))
        EXPECT_EQ(file_text(task.path() / "children"), "") << task.path();

    auto store = EventStore::open(paths.database_file);
    ASSERT_TRUE(store.has_value());
    auto events = store->list_events();
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 1u);
    EXPECT_TRUE((*events)[0].reminders.at(0).fired_at.has_value());

    service.terminate();
    // Once the process has been waited for it can write nothing more, so the next comparison also
    // covers anything printed while ending.
    service.wait();
    EXPECT_EQ(file_text(home / "stderr"), "pellor-calendar: fired 1 reminders\n");
}

}  // namespace
}  // namespace pellor
