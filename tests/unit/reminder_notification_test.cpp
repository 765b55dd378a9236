/*
 * Checks the text of a reminder and the choice of program that plays its sound. The body tests run
 * in a fixed local zone and compare whole strings, first for a given offset alone and then with a
 * delivery time. The sound tests replace PATH with a directory of small scripts that write to a
 * record file, so the record shows which player ran and with which arguments. Players run on their
 * own after play_alert_sound returns, so the tests poll the record with wait_until.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "calendar/time.hpp"
#include "reminders/notification.hpp"
#include "temp_dir.hpp"

namespace pellor {
namespace {

using namespace std::chrono;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Polls every 10 ms for up to about 10 seconds and returns false on timeout. The condition is
// tested before the deadline, so one that already holds succeeds without sleeping.
bool wait_until(const std::function<bool()>& done) {
    auto deadline = steady_clock::now() + seconds(10);
    while (!done()) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// In a POSIX TZ string a positive offset lies west of UTC, so 12:30 UTC is 09:30 local. The
// variable is set when the fixture is constructed, before SetUp runs, so the reload there picks it
// up.
class LocalZone : public ::testing::Test {
protected:
    // Three hours behind UTC all year.
    ScopedEnv tz_{"TZ", "BRT3"};
    void SetUp() override { reload_local_zone(); }
    void TearDown() override { reload_local_zone(); }
};

struct BodyCase {
    int64_t minutes_before;
    bool all_day;
    const char* body;
};

using ReminderBody = LocalZone;

TEST_F(ReminderBody, FollowsTheOffsetAndTheAllDayFlag) {
    const Instant timed = date_at_utc(2030y / 3 / 14, 12, 30);   // 09:30 local
    const Instant all_day = date_at_utc(2030y / 3 / 14, 3, 0);   // local midnight
    // The sign of the offset is looked at before the all-day flag: an all-day event gets its own
    // text only for a negative offset, and otherwise counts down like a timed one, with local
    // midnight shown as 00:00. The unit stays plural even for 1.
    const BodyCase cases[] = {
        {15, false, "Starts in 15 minutes\n09:30"},
        {1, false, "Starts in 1 minutes\n09:30"},
        {0, false, "Starts now\n09:30"},
        {-30, false, "Event in progress\nStarted at 09:30"},
        {-30, true, "All-day event reminder"},
        {-1, true, "All-day event reminder"},
        {10, true, "Starts in 10 minutes\n00:00"},
        {0, true, "Starts now\n00:00"},
    };
    for (const auto& c : cases) {
        CalendarEvent e = CalendarEvent::create(1, "Standup", c.all_day ? all_day : timed);
        e.all_day = c.all_day;
        EXPECT_EQ(reminder_body(e, c.minutes_before), c.body) << c.minutes_before << " all_day=" << c.all_day;
    }
}

// A reminder shown more than a minute after its time says what is left.
TEST_F(ReminderBody, ALateDeliveryTellsTheTimeLeftOrPassed) {
    const Instant start = date_at_utc(2030y / 3 / 14, 12, 30);  // 09:30 local
    struct LateCase {
        int64_t minutes_before;
        bool all_day;
        seconds delivered;  // relative to the start
        const char* body;
    };
    // Up to 60 s late the text follows the planned offset. A 10 minute reminder delivered 9
    // minutes before the start is exactly 60 s late and still says 10; one second later 539 s are
    // left, which rounds up to 9. Time passed rounds down instead, so 150 s after the start gives
    // 2 minutes. Negative offsets keep their fixed texts however late they are: -30 is due 30
    // minutes after the start, and delivery at 40 changes nothing.
    const LateCase cases[] = {
        {10, false, -minutes(9), "Starts in 10 minutes\n09:30"},  // 60 s late: on time
        {10, false, -minutes(9) + seconds(1), "Starts in 9 minutes\n09:30"},
        {10, false, -minutes(3) + seconds(1), "Starts in 3 minutes\n09:30"},  // rounded up
        {10, false, -seconds(1), "Starts in 1 minutes\n09:30"},
        {10, false, seconds(0), "Starts now\n09:30"},
        {10, false, seconds(59), "Starts now\n09:30"},
        {10, false, minutes(2) + seconds(30), "Started 2 minutes ago\n09:30"},
        {0, false, seconds(60), "Starts now\n09:30"},
        {0, false, seconds(61), "Started 1 minutes ago\n09:30"},
        {0, true, minutes(5), "Started 5 minutes ago\n09:30"},
        {-30, false, minutes(40), "Event in progress\nStarted at 09:30"},
        {-30, true, minutes(40), "All-day event reminder"},
    };
    for (const auto& c : cases) {
        CalendarEvent e = CalendarEvent::create(1, "Standup", start);
        e.all_day = c.all_day;
        EXPECT_EQ(reminder_body(e, c.minutes_before, start + c.delivered), c.body)
            << c.minutes_before << " at " << c.delivered.count() << " s";
    }
}

TEST(AlertSoundPlayers, AreTriedInTableOrder) {
    const std::string theme = "/usr/share/sounds/freedesktop/stereo/";
    // canberra-gtk-play takes a sound name and tries both names first. The other two need a file
    // path, and both are tried with the bell before either gets the second sound.
    const std::vector<std::vector<std::string>> expected = {
        {"canberra-gtk-play", "-i", "bell"},   {"canberra-gtk-play", "-i", "message"},
        {"paplay", theme + "bell.oga"},        {"pw-play", theme + "bell.oga"},
        {"paplay", theme + "complete.oga"},    {"pw-play", theme + "complete.oga"},
    };
    EXPECT_EQ(alert_sound_players(), expected);
}

// Fake sound players: scripts on PATH that append their name and arguments
// to a shared record.
class FakePlayers : public ::testing::Test {
protected:
    // Declared first because the members below are built from it, and members are initialised in
    // declaration order.
    TempDir dir_;
    std::filesystem::path bin_ = dir_ / "bin";
    std::filesystem::path record_ = dir_ / "record";
    // PATH holds this directory alone, so players installed on the machine cannot be found. The
    // scripts therefore name /bin/sh in full and use only shell builtins.
    ScopedEnv path_{"PATH", (dir_ / "bin").c_str()};

    // Separates a player that runs and then exits with an error from one that cannot be executed
    // at all; only the second lets the next player have its turn.
    enum class Kind { Plays, FailsToPlay, CannotStart };

    void install(const std::string& name, Kind kind) {
        std::string script;
        switch (kind) {
        case Kind::Plays:
            script = "#!/bin/sh\necho \"${0##*/} $*\" >> '" + record_.string() + "'\n";
            break;
        case Kind::FailsToPlay:
            script = "#!/bin/sh\necho \"${0##*/} $*\" >> '" + record_.string() + "'\nexit 1\n";
            break;
        case Kind::CannotStart:
            // exec fails: the interpreter does not exist.
            script = "#!/nonexistent/interpreter\n";
            break;
        }
        write_text(bin_ / name, script);
        std::filesystem::permissions(bin_ / name, std::filesystem::perms::owner_all);
    }

    // The record once the expected line is in it, plus anything a second
    // (wrong) player started alongside would have added by then.
    std::string record_after(const std::string& expected) {
        EXPECT_TRUE(wait_until([&] { return read_text(record_).find(expected) != std::string::npos; }))
            << "record: " << read_text(record_);
        std::this_thread::sleep_for(milliseconds(200));
        return read_text(record_);
    }
};

struct PlayerCase {
    const char* name;
    // The kind is stored as an int because Kind is a protected member of the fixture and cannot be
    // named out here; the test casts it back.
    std::vector<std::pair<std::string, int>> installed;  // program, Kind
    std::string record;
};

TEST_F(FakePlayers, OnlyTheFirstPlayerThatStartsRuns) {
    const std::string bell = "/usr/share/sounds/freedesktop/stereo/bell.oga";
    const int plays = static_cast<int>(Kind::Plays), fails = static_cast<int>(Kind::FailsToPlay),
              broken = static_cast<int>(Kind::CannotStart);
    // Starting is what decides: a player that exits with 1 has still used up the alert, so paplay
    // stays silent. When canberra-gtk-play cannot be executed, both of its table entries are
    // passed over and paplay with the bell is next.
    const PlayerCase cases[] = {
        {"all installed", {{"canberra-gtk-play", plays}, {"paplay", plays}, {"pw-play", plays}},
         "canberra-gtk-play -i bell\n"},
        {"a player that fails to play still counts", {{"canberra-gtk-play", fails}, {"paplay", plays}},
         "canberra-gtk-play -i bell\n"},
        {"only pw-play", {{"pw-play", plays}}, "pw-play " + bell + "\n"},
        {"canberra cannot start", {{"canberra-gtk-play", broken}, {"paplay", plays}, {"pw-play", plays}},
         "paplay " + bell + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts and the record from the previous case must go, or an earlier player could be
        // picked and old lines would stay in the comparison.
        std::filesystem::remove_all(bin_);
        std::filesystem::remove(record_);
        std::filesystem::create_directories(bin_);
        for (const auto& [program, kind] : c.installed) install(program, static_cast<Kind>(kind));
        play_alert_sound();
        // Compares the whole record, so an extra line from a second player fails the case.
        EXPECT_EQ(record_after(c.record), c.record);
    }
}

TEST_F(FakePlayers, NoPlayerInstalledIsSilent) {
    std::filesystem::create_directories(bin_);
    play_alert_sound();
    EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(FakePlayers, ThePlayerIsNotWaitedForAndLeavesNoChildBehind) {
    std::filesystem::create_directories(bin_);
    const auto gate = dir_ / "gate";
    // Opening a FIFO for reading blocks until a writer opens it, which holds the script between
    // its two record lines.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Keeps running until the test opens the gate.
    write_text(bin_ / "canberra-gtk-play", "#!/bin/sh\necho started >> '" + record_.string() + "'\nread x < '" +
                                               gate.string() + "'\necho finished >> '" + record_.string() + "'\n");
    std::filesystem::permissions(bin_ / "canberra-gtk-play", std::filesystem::perms::owner_all);

    // Has to return while the script is still blocked; if it waited for the player, the test would
    // hang here, since the gate is opened further down.
    play_alert_sound();
    ASSERT_TRUE(wait_until([&] { return read_text(record_) == "started\n"; }));
    // The player runs on, and it is nobody's child here: nothing to reap.
    errno = 0;
    // With WNOHANG a child that is still running would give 0, and a finished one its process id.
    // Only a process without children gets -1 with ECHILD, and errno is cleared first so that an
    // old value cannot pass for it.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // Opening for writing waits in turn until the script has the FIFO open for reading. The
    // newline in the text then completes its read.
    int fd = ::open(gate.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    // The second line shows that the player was still alive after the call had returned.
    EXPECT_TRUE(wait_until([&] { return read_text(record_) == "started\nfinished\n"; }));
}

}  // namespace
}  // namespace pellor
