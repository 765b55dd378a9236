/*
 * Checks the iCalendar writer from the text of single events up to files exported from a real
 * database. The first tests hand events straight to ics_from_events with a stamp source that
 * returns a fixed time and numbered UIDs, which makes the output comparable byte for byte. Folding
 * and escaping are then tested on their own, since a mistake there damages long or non-ASCII text.
 * The fixture at the end stores events in a temporary database, runs export_ics, and reads the
 * file back as text or through the importer. Several results depend on the local time zone, which
 * those tests set with a guard.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <set>

#include "ical/export.hpp"
#include "ical/ics_text.hpp"
#include "ical/import.hpp"
#include "storage/database.hpp"
#include "temp_dir.hpp"
#include "zone.hpp"
#include "support/text.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::TempDir;

namespace {

Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return date_at_utc(year{y} / mo / d, h, mi, s);
}

// Fixed stamps that count how often they are asked for.
struct CountingStamps {
    // Counts calls to the clock function; the time it returns stays the same.
    int clock_reads = 0;
    // The last number handed out. It is raised before use, so the first UID is uid-1.
    int uids = 0;
    // Both functions capture this, so the object must outlive the source and the export that uses
    // it. The time carries 789 ms to show that fractions are dropped: 04:05:06.789 is written as
    // 040506.
    IcsStampSource source() {
        return IcsStampSource{[this] {
                                  clock_reads++;
                                  return utc(2026, 2, 3, 4, 5, 6) + milliseconds(789);
                              },
                              [this] { return "uid-" + std::to_string(++uids); }};
    }
};

// Gives a one-hour event with the fields the writer needs; tests then set what they are about.
// Description and location stay unset, which matters where a test checks that a line is absent or
// comes from elsewhere.
CalendarEvent event(std::string uid, std::string title, Instant start) {
    CalendarEvent e;
    e.id = 1;
    e.uid = std::move(uid);
    e.calendar_id = 1;
    e.title = std::move(title);
    e.start_utc = start;
    e.end_utc = start + hours{1};
    return e;
}

// Minutes count back from the start: 10 is ten minutes before it, 0 at the start, and -30 half an
// hour after it.
ReminderRecord reminder(int64_t minutes) { return ReminderRecord{std::nullopt, std::nullopt, minutes, std::nullopt}; }

// The expected opening of an export, byte for byte. Followed directly by END:VCALENDAR it is the
// complete text of an empty calendar.
const char* const kHeader =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//Pellor//pellor-calendar iCalendar writer//EN\r\n"
    "CALSCALE:GREGORIAN\r\n"
    "NAME:Pellor Calendar\r\n"
    "X-WR-CALNAME:Pellor Calendar\r\n";

// The content lines of the text, unfolded, without their CR LF.
std::vector<std::string> unfolded_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        // A last line without CR LF runs to the end of the text; pos then lands beyond it and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // A leading space marks a continuation. Just that one space is removed, because further
        // spaces belong to the value. On the very first line there is nothing to join to, so it is
        // kept as it is.
        if (line.starts_with(" ") && !out.empty())
            out.back() += line.substr(1);
        else
            out.push_back(line);
        pos = end + 2;
    }
    return out;
}

TEST(IcsExportText, NoEventsGivesTheCalendarFrameOnly) {
    CountingStamps stamps;
    EXPECT_EQ(ics_from_events({}, stamps.source()), std::string(kHeader) + "END:VCALENDAR\r\n");
}

// Fixes the order as well as the content. After DTSTAMP the event's properties come in
// alphabetical order, and the alarms follow in the order of the reminders. A change in the
// writer's order breaks this test even if the file still means the same.
TEST(IcsExportText, WritesTheExactText) {
    // The extra 250 ms must not reach the file: DTSTART is 093000Z.
    CalendarEvent e = event("ev-1@pellor-calendar", "Dentist", utc(2026, 5, 4, 9, 30) + milliseconds(250));
    e.description = "Bring card";
    e.location = "Main St";
    e.recurrence.rrule = "FREQ=WEEKLY;BYDAY=MO";
    // Imported with a start in UTC: it repeats at that UTC hour.
    e.timezone = "UTC";
    e.source = EventSource::Ics;
    // Each entry is split into name and value at the colon, so the one without a colon is left
    // out. RDATE stands first here but is written after the EXDATE lines, which keep their own
    // order. The comma in the EXDATE list stays as it is, whereas the unknown X-CUSTOM is escaped
    // like text.
    e.recurrence.raw_properties = {"RDATE:20260601T093000Z", "EXDATE:20260511T093000Z", "no colon here",
                                   "EXDATE:20260518T093000Z,20260525T093000Z", "X-CUSTOM:a,b;c"};
    // Triggers are written in seconds with the sign turned round: 10 minutes before gives -PT600S,
    // 0 gives P0D, and 30 minutes after gives PT1800S.
    e.reminders = {reminder(10), reminder(0), reminder(-30)};
    CalendarEvent plain = event("ev-2", "Plain", utc(2026, 5, 5, 0, 0));
    // An empty description is still a description and yields a bare "DESCRIPTION:" line, while the
    // unset location yields no line.
    plain.description = "";
    CountingStamps stamps;
    std::string text = ics_from_events({e, plain}, stamps.source());
    std::string expected = std::string(kHeader) +
                           "BEGIN:VEVENT\r\n"
                           "DTSTAMP:20260203T040506Z\r\n"
                           "DESCRIPTION:Bring card\r\n"
                           "DTEND:20260504T103000Z\r\n"
                           "DTSTART:20260504T093000Z\r\n"
                           "EXDATE:20260511T093000Z\r\n"
                           "EXDATE:20260518T093000Z,20260525T093000Z\r\n"
                           "LOCATION:Main St\r\n"
                           "RDATE:20260601T093000Z\r\n"
                           "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
                           "SUMMARY:Dentist\r\n"
                           "UID:ev-1@pellor-calendar\r\n"
                           "X-CUSTOM:a\\,b\\;c\r\n"
                           "BEGIN:VALARM\r\nDTSTAMP:20260203T040506Z\r\nACTION:DISPLAY\r\nDESCRIPTION:Dentist\r\n"
                           "TRIGGER:-PT600S\r\nUID:uid-1\r\nEND:VALARM\r\n"
                           "BEGIN:VALARM\r\nDTSTAMP:20260203T040506Z\r\nACTION:DISPLAY\r\nDESCRIPTION:Dentist\r\n"
                           "TRIGGER:P0D\r\nUID:uid-2\r\nEND:VALARM\r\n"
                           "BEGIN:VALARM\r\nDTSTAMP:20260203T040506Z\r\nACTION:DISPLAY\r\nDESCRIPTION:Dentist\r\n"
                           "TRIGGER:PT1800S\r\nUID:uid-3\r\nEND:VALARM\r\n"
                           "END:VEVENT\r\n"
                           "BEGIN:VEVENT\r\n"
                           "DTSTAMP:20260203T040506Z\r\n"
                           "DESCRIPTION:\r\n"
                           "DTEND:20260505T010000Z\r\n"
                           "DTSTART:20260505T000000Z\r\n"
                           "SUMMARY:Plain\r\n"
                           "UID:ev-2\r\n"
                           "END:VEVENT\r\n"
                           "END:VCALENDAR\r\n";
    EXPECT_EQ(text, expected);
    // One clock reading per VEVENT and per VALARM block.
    EXPECT_EQ(stamps.clock_reads, 5);
}

// A series imported without a zone is written floating, so that it comes
// back, here or in a peer, as a series on the wall clock and not as one of
// fixed UTC instants; a UTC series keeps its Z.
TEST(IcsExportText, ASeriesKeepsTheClockItFollows) {
    // Berlin is one hour ahead of UTC in early March, so 06:00 UTC is 07:00 on the wall clock. The
    // guard has to be in place during the export, where the local time is worked out.
    pellor::test::LocalZone berlin("Europe/Berlin");
    CalendarEvent floating = event("floating", "Run", utc(2026, 3, 7, 6));
    floating.recurrence.rrule = "FREQ=WEEKLY";
    floating.source = EventSource::Ics;
    // A copy, so that the two events differ in UID and zone alone and the different DTSTART forms
    // can be put down to the zone.
    CalendarEvent in_utc = floating;
    in_utc.uid = "in-utc";
    in_utc.timezone = "UTC";
    CountingStamps stamps;
    const auto lines = unfolded_lines(ics_from_events({floating, in_utc}, stamps.source()));
    std::vector<std::string> starts;
    for (const auto& l : lines)
        if (l.starts_with("DTSTART")) starts.push_back(l);
    EXPECT_EQ(starts, (std::vector<std::string>{"DTSTART:20260307T070000", "DTSTART:20260307T060000Z"}));
}

TEST(IcsExportText, EscapesTextPropertiesOnly) {
    // The title holds a line feed, a lone CR, a CR LF pair and the control character 1. The \x01
    // escape ends before the h because h is not a hex digit.
    CalendarEvent e = event("u\\1,2", "a,b;c\nd\\e\rf\r\ng\x01h", utc(2026, 1, 1));
    e.location = "x;y";
    // Commas and semicolons are syntax in a rule; with backslashes before them it would no longer
    // read as the same rule.
    e.recurrence.rrule = "FREQ=DAILY;BYHOUR=1,2";
    e.reminders = {reminder(5)};
    CountingStamps stamps;
    auto lines = unfolded_lines(ics_from_events({e}, stamps.source()));
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    // Line breaks of every form become one escaped break; other control
    // characters are dropped.
    EXPECT_TRUE(has("SUMMARY:a\\,b\\;c\\nd\\\\e\\nf\\ngh"));
    // The event has no description of its own, so this line can come only from the alarm, which
    // repeats the title.
    EXPECT_TRUE(has("DESCRIPTION:a\\,b\\;c\\nd\\\\e\\nf\\ngh"));  // the alarm's
    EXPECT_TRUE(has("UID:u\\\\1\\,2"));
    EXPECT_TRUE(has("LOCATION:x\\;y"));
    EXPECT_TRUE(has("RRULE:FREQ=DAILY;BYHOUR=1,2"));
}

TEST(IcsExportText, TriggersAreExactForEveryOffset) {
    // The extreme offsets times 60 do not fit in 64 bits, and INT64_MIN has no positive
    // counterpart there, so the seconds cannot be computed in plain int64_t. The two results
    // differ in their last digits, 420 and 480, because INT64_MIN lies one minute further from
    // zero.
    const std::pair<int64_t, const char*> cases[] = {
        {10, "-PT600S"},
        {0, "P0D"},
        {-30, "PT1800S"},
        {1, "-PT60S"},
        {INT64_MAX, "-PT553402322211286548420S"},
        {INT64_MIN, "PT553402322211286548480S"},
    };
    for (const auto& [minutes, trigger] : cases) {
        CalendarEvent e = event("u", "t", utc(2026, 1, 1));
        e.reminders = {reminder(minutes)};
        CountingStamps stamps;
        auto lines = unfolded_lines(ics_from_events({e}, stamps.source()));
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("TRIGGER:") + trigger), lines.end()) << minutes;
    }
}

TEST(IcsExportText, DefaultStampsGiveFreshAlarmUids) {
    CalendarEvent e = event("u", "t", utc(2026, 1, 1));
    e.reminders = {reminder(1), reminder(2), reminder(3)};
    // The same event is passed twice, giving two VEVENTs with three alarms each.
    auto lines = unfolded_lines(ics_from_events({e, e}));
    // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b. The event's own UID, "u", does not match and is not counted.
    std::regex uuid("UID:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::regex stamp("DTSTAMP:\\d{8}T\\d{6}Z");
    std::set<std::string> uids;
    int stamps = 0;
    for (const auto& l : lines) {
        if (std::regex_match(l, uuid)) uids.insert(l);
        if (std::regex_match(l, stamp)) stamps++;
    }
    // The set drops repeats, so a size of 6 means that the alarms of both events all got different
    // UIDs.
    EXPECT_EQ(uids.size(), 6u);
    // Two events and six alarms, one DTSTAMP each.
    EXPECT_EQ(stamps, 8);
}

// ---------------------------------------------------------------------------
// Folding

std::string folded(std::string_view line) {
    std::string out;
    // The function appends to out and writes the closing CR LF itself.
    ical::append_folded_line(out, line);
    return out;
}

TEST(IcsFolding, SplitsAt75Then74Bytes) {
    std::string line = "DESCRIPTION:" + std::string(200, 'a');  // 212 bytes
    // 212 bytes split into 75, 74 and 63. Later segments hold 74 because the space that opens them
    // counts towards the 75 bytes of a physical line.
    EXPECT_EQ(folded(line), line.substr(0, 75) + "\r\n " + line.substr(75, 74) + "\r\n " + line.substr(149) + "\r\n");
    std::string exact(75, 'b');
    // A line of exactly 75 bytes is not folded; one byte more makes a second line that holds just
    // that byte.
    EXPECT_EQ(folded(exact), exact + "\r\n");
    std::string one_more(76, 'c');
    EXPECT_EQ(folded(one_more), std::string(75, 'c') + "\r\n c\r\n");
    EXPECT_EQ(folded(""), "\r\n");
}

TEST(IcsFolding, NeverCutsACharacter) {
    // A two-byte character on bytes 75 and 76 moves whole to the next segment.
    std::string line = "DESCRIPTION:" + std::string(62, 'x') + "\xC3\xA9" + "tail";
    // Guards the setup: "DESCRIPTION:" has 12 bytes and 62 more make 74, so the character takes
    // bytes 75 and 76 and straddles the limit.
    ASSERT_EQ(line.substr(74, 2), "\xC3\xA9");
    EXPECT_EQ(folded(line), line.substr(0, 74) + "\r\n " + line.substr(74) + "\r\n");

    // Every length and alignment of 1- to 4-byte characters: each physical
    // line stays within 75 bytes and valid UTF-8, and unfolding restores the
    // line.
    const std::string chars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    for (int mix = 0; mix < 4; mix++) {
        std::string text;
        for (int n = 0; n < 260; n++) {
            // The step through chars varies with mix: 0 cycles through 1, 2, 3 and 4 bytes, 1
            // alternates 1 and 3 bytes, 2 runs through the lengths as 1, 4, 3, 2, and 3 gives
            // plain ASCII. The text grows by one character per round and is folded anew, so the
            // limit falls at many places within a character.
            text += chars[(n * (mix + 1)) % 4];
            std::string out = folded(text);
            ASSERT_TRUE(out.ends_with("\r\n"));
            std::string joined;
            size_t pos = 0;
            bool first = true;
            while (pos < out.size()) {
                size_t end = out.find("\r\n", pos);
                std::string phys = out.substr(pos, end - pos);
                // The count includes the leading space of a continuation but not the CR LF.
                ASSERT_LE(phys.size(), 75u);
                ASSERT_TRUE(valid_utf8(phys));
                if (!first) {
                    ASSERT_EQ(phys[0], ' ');
                    phys.erase(0, 1);
                    // A continuation must carry something beyond its space; an empty one would
                    // mean a fold made too early or at the very end.
                    ASSERT_FALSE(phys.empty());
                }
                joined += phys;
                first = false;
                pos = end + 2;
            }
            ASSERT_EQ(joined, text);
        }
    }
}

TEST(IcsFolding, ExportedDescriptionFoldsIntoThreeSegments) {
    CalendarEvent e = event("u", "t", utc(2026, 1, 1));
    e.description = std::string(200, 'd');
    CountingStamps stamps;
    std::string text = ics_from_events({e}, stamps.source());
    std::string line = "DESCRIPTION:" + std::string(200, 'd');
    // Shows that the writer really sends its properties through the folding: "DESCRIPTION:" and
    // 200 letters are the same 212 bytes as above.
    EXPECT_NE(text.find(line.substr(0, 75) + "\r\n " + line.substr(75, 74) + "\r\n " + line.substr(149) + "\r\n"),
              std::string::npos);
}

TEST(IcsTextEscapes, RoundTrip) {
    // "\\n literal" is a backslash followed by an n and must not come back as a line break, which
    // happens if the escapes are undone in separate passes. The sample with a trailing backslash
    // checks the end of the text.
    const std::string samples[] = {"", "plain", "a,b;c\\d\ne", "\\n literal", "trailing\\", "\\\\,;;\n\n"};
    for (const auto& s : samples) EXPECT_EQ(ical::unescape_text(ical::escape_text(s)), s) << s;
}

// ---------------------------------------------------------------------------
// prepare_output_path and export_ics

TEST(IcsExportPath, DirectoriesAreRefusedAndParentsCreated) {
    TempDir dir;
    auto r = prepare_output_path(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Configuration);
    EXPECT_EQ(r.error().display(), "configuration error: " + dir.path().string() + " is a directory");

    fs::path nested = dir / "a/b/c/out.ics";
    // Creates the missing parent directories but not the file itself.
    ASSERT_TRUE(prepare_output_path(nested));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_FALSE(fs::exists(nested));
    // A bare name has no parent directory to create, and that must not count as a failure.
    EXPECT_TRUE(prepare_output_path("bare-name.ics"));
    EXPECT_FALSE(fs::exists("bare-name.ics"));
}

// Gives each test its own directory and database. The helpers open the store by path for every
// use, and so does the export, so what a test reads has gone through the database file and not
// through a shared object.
class IcsExportStore : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it has to be declared after it.
    AppPaths paths = pellor::test::temp_paths(dir);

    EventStore store() {
        auto s = EventStore::open(paths.database_file);
        EXPECT_TRUE(s);
        return std::move(*s);
    }
    int64_t add(CalendarEvent e) {
        auto s = store();
        // event() gives every event id 1. Clearing it lets the store assign a new one; otherwise
        // events added in turn would all claim the same row.
        e.id.reset();
        auto id = s.upsert_event(e);
        EXPECT_TRUE(id) << (id ? "" : id.error().debug());
        return id ? *id : 0;
    }
    std::pair<Status, std::string> run(const fs::path& out) {
        // Keep checks out of the stretch between the two capture calls: the capture has to be
        // ended, and the printed text is returned for the test to compare.
        testing::internal::CaptureStdout();
        auto r = export_ics(paths, out);
        return {r, testing::internal::GetCapturedStdout()};
    }
};

TEST_F(IcsExportStore, WritesUndeletedEventsOfEveryCalendarInStartOrder) {
    {
        // Calendar 2 has to be there before an event refers to it. The block closes this store
        // before the others are opened.
        auto s = store();
        ASSERT_TRUE(s.connection().exec(
            "INSERT INTO calendars (id, name, source) VALUES (2, 'Work', 'caldav')"));
    }
    CalendarEvent later = event("later", "Later", utc(2026, 7, 1, 9));
    CalendarEvent remote = event("remote", "Remote", utc(2026, 6, 1, 9));
    remote.calendar_id = 2;
    remote.source = EventSource::CalDav;
    CalendarEvent imported = event("imported", "Imported", utc(2026, 6, 15, 9));
    imported.source = EventSource::Ics;
    imported.reminders = {reminder(15), reminder(0)};
    CalendarEvent gone = event("gone", "Gone", utc(2026, 6, 2, 9));
    // Added in the order July, 1 June, 15 June, so the expected order of the export cannot come
    // from the order of insertion.
    add(later);
    add(remote);
    add(imported);
    int64_t gone_id = add(gone);
    ASSERT_TRUE(store().soft_delete_event(gone_id));

    // Neither new nor new/dir exists yet; the export has to create them.
    fs::path out = dir / "new/dir/calendar.ics";
    auto [r, printed] = run(out);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(printed, "Exported 3 events to " + out.string() + "\n");
    std::string text = pellor::test::read_text(out);
    auto lines = unfolded_lines(text);
    std::vector<std::string> uids;
    for (const auto& l : lines)
        if (l.starts_with("UID:") && l.find('@') == std::string::npos && l.size() < 20) uids.push_back(l);
    EXPECT_EQ(uids, (std::vector<std::string>{"UID:remote", "UID:imported", "UID:later"}));
    EXPECT_NE(text.find("TRIGGER:-PT900S\r\n"), std::string::npos);
    EXPECT_NE(text.find("TRIGGER:P0D\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Gone"), std::string::npos);
}

TEST_F(IcsExportStore, EmptyStoreWritesTheFrame) {
    fs::path out = dir / "empty.ics";
    auto [r, printed] = run(out);
    ASSERT_TRUE(r);
    EXPECT_EQ(printed, "Exported 0 events to " + out.string() + "\n");
    EXPECT_EQ(pellor::test::read_text(out), std::string(kHeader) + "END:VCALENDAR\r\n");
}

TEST_F(IcsExportStore, ReplacesAnExistingFileAndRefusesADirectory) {
    add(event("one", "One", utc(2026, 1, 1)));
    fs::path out = dir / "out.ics";
    // Much longer than the export, so a file overwritten in place without being cut would still
    // show a z at its end.
    pellor::test::write_text(out, std::string(100000, 'z'));
    ASSERT_TRUE(run(out).first);
    std::string text = pellor::test::read_text(out);
    EXPECT_TRUE(text.starts_with("BEGIN:VCALENDAR\r\n"));
    EXPECT_EQ(text.find('z'), std::string::npos);

    fs::create_directory(dir / "target");
    auto [r, printed] = run(dir / "target");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().debug(), "Configuration(\"" + (dir / "target").string() + " is a directory\")");
    // A refused export prints no count, and the directory stays empty.
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(fs::is_empty(dir / "target"));
}

TEST_F(IcsExportStore, FollowsASymbolicLinkToItsFile) {
    add(event("one", "One", utc(2026, 1, 1)));
    fs::create_directory(dir / "real");
    pellor::test::write_text(dir / "real/cal.ics", "old");
    fs::create_symlink(dir / "real/cal.ics", dir / "link.ics");
    ASSERT_TRUE(run(dir / "link.ics").first);
    // The text goes into the file the link points to. Renaming a new file over the link itself
    // would have turned the link into a plain file and left the old content in real/cal.ics.
    EXPECT_TRUE(fs::is_symlink(dir / "link.ics"));
    EXPECT_TRUE(pellor::test::read_text(dir / "real/cal.ics").starts_with("BEGIN:VCALENDAR"));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator{}), 1);
}

// What the export writes, the import reads back: text, times, the all-day
// flag, the recurrence and the reminders survive.
TEST_F(IcsExportStore, RoundTripsThroughTheImport) {
    // New York is five hours behind UTC in early March, so 05:00 UTC is local midnight. The guard
    // covers both export and import, because dates are turned into instants by the local zone in
    // both directions.
    pellor::test::LocalZone zone("America/New_York");
    CalendarEvent e = event("round@trip", "Caf\xC3\xA9, \"quoted\"; back\\slash\nnew line", utc(2026, 3, 4, 5));
    e.end_utc = utc(2026, 3, 6, 5);  // local midnights: two whole days
    // Long enough for several folds, with a three-byte character among them. The end is a real
    // line break followed by a literal backslash and n, which must stay distinct.
    e.description = std::string(300, 'x') + "\xE2\x82\xAC" + std::string(100, 'y') + "\n\\n";
    e.location = "Rua 1, 2; 3";
    e.all_day = true;
    e.recurrence.rrule = "FREQ=MONTHLY;BYMONTHDAY=4";
    // The importer lists EXDATE before RDATE whatever the file's order, so they are given in that
    // order here; the other way round the comparison of the recurrence would fail.
    e.recurrence.raw_properties = {"EXDATE:20260404T050607Z", "RDATE:20260501T050607Z"};
    e.reminders = {reminder(10)};
    add(e);
    fs::path out = dir / "rt.ics";
    ASSERT_TRUE(run(out).first);
    auto back = parse_ics_events(out, 1);
    ASSERT_TRUE(back) << back.error().debug();
    ASSERT_EQ(back->size(), 1u);
    const CalendarEvent& b = (*back)[0];
    EXPECT_EQ(b.uid, e.uid);
    EXPECT_EQ(b.title, e.title);
    EXPECT_EQ(b.description, e.description);
    EXPECT_EQ(b.location, e.location);
    EXPECT_EQ(b.start_utc, e.start_utc);
    EXPECT_EQ(b.end_utc, e.end_utc);
    EXPECT_TRUE(b.all_day);
    EXPECT_EQ(b.recurrence, e.recurrence);
    // add() took a copy, so the reminders in e still have no ids, just like freshly parsed ones.
    EXPECT_EQ(b.reminders, e.reminders);
}

// An all-day event is a run of dates: imported in one zone and written out
// in another, it keeps its dates.
TEST_F(IcsExportStore, AllDayEventsKeepTheirDatesInAnotherZone) {
    fs::path in = dir / "holiday.ics";
    pellor::test::write_text(
        in,
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:xmas@example.com\r\nSUMMARY:Christmas\r\n"
        "DTSTART;VALUE=DATE:20261225\r\nDTEND;VALUE=DATE:20261226\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // Midnight on 25 December is 24 December 18:30 UTC in Kolkata and 00:00 UTC in the UTC zone.
    // In New York both instants fall on the 24th, so writing the stored instant as a local date
    // would move the holiday.
    for (const char* import_zone : {"UTC", "Asia/Kolkata"}) {
        SCOPED_TRACE(import_zone);
        // Starts each round with an empty store, so the second one does not meet the row of the
        // first.
        fs::remove(paths.database_file);
        {
            // Confined to the block, so that the import zone is gone before the export zone is
            // set.
            pellor::test::LocalZone zone(import_zone);
            testing::internal::CaptureStdout();
            ASSERT_TRUE(import_ics(paths, in));
            testing::internal::GetCapturedStdout();
        }
        pellor::test::LocalZone zone("America/New_York");
        fs::path out = dir / "out.ics";
        ASSERT_TRUE(run(out).first);
        std::string text = pellor::test::read_text(out);
        EXPECT_NE(text.find("DTSTART;VALUE=DATE:20261225\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("DTEND;VALUE=DATE:20261226\r\n"), std::string::npos) << text;
    }
}

}  // namespace
