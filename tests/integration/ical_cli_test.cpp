// The import and export commands, run as the real executable.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "run.hpp"
#include "storage/database.hpp"

using namespace pellor;
using namespace pellor::test;

namespace {

const fs::path kData = fs::path(PELLOR_TEST_DATA) / "ical";

fs::path database(const TempDir& home) { return home / "data/pellor-calendar/calendar.db"; }

// Opens the database in this process to see what a finished command left on disk, without relying
// on the command's own output.
std::vector<CalendarEvent> stored(const TempDir& home) {
    auto store = EventStore::open(database(home));
    EXPECT_TRUE(store);
    auto events = store->list_events();
    EXPECT_TRUE(events);
    return events ? *events : std::vector<CalendarEvent>{};
}

// Writes a large file without building it in memory first.
void write_repeated(const fs::path& path, const std::string& head, const std::string& unit, size_t count,
                    const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (size_t i = 0; i < count; i++) out << unit;
    out << tail;
}

TEST(IcsCli, ImportsAndExportsASampleCalendar) {
    TempDir home;
    auto r = run_pellor(home, {"import", (kData / "sample.ics").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Imported 3 events into the Local calendar\n");
    EXPECT_EQ(r.err, "");
    auto events = stored(home);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].uid, "weekly-sync-001@example.com");
    EXPECT_EQ(events[0].description,
              "Weekly sync.\nAgenda: status, blockers; next steps.\nDial-in: https://meet.example.com/abc-defg-hij");
    EXPECT_EQ(events[0].timezone, "Europe/Berlin");
    // Exclusions are kept as the lines they came in: one property with a single date and one with
    // two, neither merged nor split.
    EXPECT_EQ(events[0].recurrence.raw_properties,
              (std::vector<std::string>{"EXDATE;TZID=Europe/Berlin:20260112T100000",
                                        "EXDATE;TZID=Europe/Berlin:20260119T100000,20260126T100000"}));
    // Ten minutes, and one day (an e-mail alarm: only its time is kept).
    std::multiset<int64_t> minutes;
    // A multiset makes the check independent of the order in which the reminders are listed.
    for (const auto& reminder : events[0].reminders) minutes.insert(reminder.minutes_before);
    EXPECT_EQ(minutes, (std::multiset<int64_t>{10, 1440}));
    EXPECT_EQ(events[1].title,
              "Jantar de S\xC3\xA3o Valentim \xF0\x9F\x8D\xB7 com a fam\xC3\xAD" "lia e os amigos de longa data na cidade");
    EXPECT_TRUE(events[2].all_day);

    // Neither exports nor new exists yet, so the export has to create both directories.
    fs::path out = home / "exports/new/calendar.ics";
    r = run_pellor(home, {"export", out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Exported 3 events to " + out.string() + "\n");
    std::string text = read_text(out);
    EXPECT_TRUE(text.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"));
    EXPECT_TRUE(text.ends_with("END:VCALENDAR\r\n"));

    // Importing the export again updates the same rows and keeps every
    // reminder.
    r = run_pellor(home, {"import", out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Imported 3 events into the Local calendar\n");
    auto again = stored(home);
    ASSERT_EQ(again.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        // Events are compared by position, so the second import must also keep the listing order.
        // Equal ids show that rows were updated and not replaced by new ones.
        EXPECT_EQ(again[i].id, events[i].id);
        EXPECT_EQ(again[i].title, events[i].title);
        EXPECT_EQ(again[i].reminders.size(), events[i].reminders.size());
        EXPECT_EQ(again[i].start_utc, events[i].start_utc);
        EXPECT_EQ(again[i].end_utc, events[i].end_utc);
        EXPECT_EQ(again[i].all_day, events[i].all_day);
    }
}

// One rejected input. make writes the file into the home of its case and returns the path. Because
// it is a function, the very large files are written only when their case runs.
struct BadInput {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    std::string expected_err;  // whole line, or its start when it ends in "..."
};

TEST(IcsCli, BadInputFailsCleanlyAndStoresNothing) {
    const BadInput cases[] = {
        {"missing", [](const TempDir& d) { return d / "missing.ics"; },
         "Error: Io(Os { code: 2, message: \"No such file or directory\" })\n"},
        {"directory", [](const TempDir& d) { return d.path(); },
         "Error: Io(Os { code: 21, message: \"Is a directory\" })\n"},
        {"invalid utf-8",
         [](const TempDir& d) {
             // The bytes C0 AF are an overlong form that UTF-8 forbids. They stand on the third
             // line, which the error names.
             write_text(d / "f.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:\xC0\xAF\r\nDTSTART:20260105\r\n"
                                     "END:VEVENT\r\nEND:VCALENDAR\r\n");
             return d / "f.ics";
         },
         "Error: Io(Os { code: 84, message: \"line 3: stream did not contain valid UTF-8\" })\n"},
        {"truncated",
         [](const TempDir& d) {
             write_text(d / "f.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTART:20260105\r\nEND:VEVENT\r\n"
                                     "BEGIN:VEVENT\r\nUID:2\r\nDTSTA");
             return d / "f.ics";
         },
         "Error: Ics(\"failed to parse ICS: BEGIN:VEVENT at line 6 has no END (the file may be truncated)\")\n"},
        {"empty",
         [](const TempDir& d) {
             write_text(d / "f.ics", "");
             return d / "f.ics";
         },
         "Error: Ics(\"failed to parse ICS: no VCALENDAR component found\")\n"},
        {"binary",
         [](const TempDir& d) {
             // 5000 null bytes without a line break form a single line. The error quotes the start
             // of it, so only the beginning of the message is compared.
             write_text(d / "f.ics", std::string(5000, '\0'));
             return d / "f.ics";
         },
         "Error: Ics(\"failed to parse ICS: line 1: expected a property name, found \\\"\\0\\0\\0..."},
        {"date 99999999",
         [](const TempDir& d) {
             // Only the second event has an impossible date, yet the valid one before it must not
             // be stored: dates are checked before anything is written.
             write_text(d / "f.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTART:20260105\r\nEND:VEVENT\r\n"
                                     "BEGIN:VEVENT\r\nDTSTART:99999999\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
             return d / "f.ics";
         },
         "Error: Ics(\"invalid date 99999999: input is out of range\")\n"},
        {"absurdly long line",
         [](const TempDir& d) {
             // 65536 pieces of 1024 bytes make a line of 64 MiB, eight times the limit of 8388608
             // bytes. The description is the fourth line.
             write_repeated(d / "f.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20260105\r\nDESCRIPTION:",
                            std::string(1024, 'x'), 64 * 1024, "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
             return d / "f.ics";
         },
         "Error: Ics(\"failed to parse ICS: line 4: content line longer than 8388608 bytes\")\n"},
        {"millions of properties",
         [](const TempDir& d) {
             write_repeated(d / "f.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20260105\r\n", "EXDATE:20260106\r\n",
                            3'000'000, "END:VEVENT\r\nEND:VCALENDAR\r\n");
             return d / "f.ics";
         },
         "Error: Ics(\"failed to parse ICS: line 100003: VEVENT has more than 100000 entries\")\n"},
        {"deep nesting",
         [](const TempDir& d) {
             write_repeated(d / "f.ics", "BEGIN:VCALENDAR\r\n", "BEGIN:X\r\n", 1'000'000, "");
             return d / "f.ics";
         },
         "Error: Ics(\"failed to parse ICS: line 33: components nested more than 32 deep\")\n"},
    };
    for (const auto& c : cases) {
        // A new home for each case keeps the check for an empty store from seeing events of an
        // earlier one.
        TempDir home;
        fs::path file = c.make(home);
        auto r = run_pellor(home, {"import", file.string()});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // The three dots are a marker and not part of the message, so they are cut off before the
        // prefix is compared.
        if (c.expected_err.ends_with("..."))
            EXPECT_TRUE(r.err.starts_with(c.expected_err.substr(0, c.expected_err.size() - 3))) << c.name << r.err;
        else
            EXPECT_EQ(r.err, c.expected_err) << c.name;
        // The database exists (it is opened first) and holds nothing.
        EXPECT_TRUE(fs::exists(database(home))) << c.name;
        EXPECT_TRUE(stored(home).empty()) << c.name;
    }
}

// Titles are checked as events are stored, unlike the syntax errors above, which stop the import
// before the first write. Event 1 therefore stays, event 2 with its two spaces counts as empty and
// fails, and event 3 is never reached.
TEST(IcsCli, BlankTitleStopsTheImportAfterTheEarlierEvents) {
    TempDir home;
    write_text(home / "f.ics",
               "BEGIN:VCALENDAR\r\n"
               "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:one\r\nDTSTART:20260105\r\nEND:VEVENT\r\n"
               "BEGIN:VEVENT\r\nUID:2\r\nSUMMARY:  \r\nDTSTART:20260106\r\nEND:VEVENT\r\n"
               "BEGIN:VEVENT\r\nUID:3\r\nSUMMARY:three\r\nDTSTART:20260107\r\nEND:VEVENT\r\n"
               "END:VCALENDAR\r\n");
    auto r = run_pellor(home, {"import", (home / "f.ics").string()});
    EXPECT_EQ(r.status, 1);
    // No count is printed for a partial import, although one event was stored.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Configuration(\"event title cannot be empty\")\n");
    auto events = stored(home);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].uid, "1");
}

TEST(IcsCli, ExportRefusesADirectoryAndWritesToAPipe) {
    TempDir home;
    fs::create_directories(home / "target");
    auto r = run_pellor(home, {"export", (home / "target").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Configuration(\"" + (home / "target").string() + " is a directory\")\n");
    // The refusal comes before any output is written, so not even a temporary file is left in the
    // directory.
    EXPECT_TRUE(fs::is_empty(home / "target"));

    // Standard output is a pipe here: it is written, not renamed over.
    r = run_pellor(home, {"export", "/dev/stdout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("BEGIN:VCALENDAR\r\n"));
    // The calendar and the closing message share one stream here, so the message follows directly
    // after the last calendar line.
    EXPECT_TRUE(r.out.ends_with("END:VCALENDAR\r\nExported 0 events to /dev/stdout\n"));
}

// Zone rules come from libical, opened with dlopen. An empty libical.so.3
// in a directory on LD_LIBRARY_PATH is found first and cannot be loaded, as
// on a system without the library, while the system's copy stays in place.
TEST(IcsCli, WithoutZoneSupportZonedFilesFailAndOthersStillWork) {
    TempDir home;
    fs::create_directories(home / "no-libical");
    write_text(home / "no-libical/libical.so.3", "");
    RunOptions without_libical;
    // Only runs that are given these options miss the library; runs without them load it as usual.
    without_libical.env["LD_LIBRARY_PATH"] = (home / "no-libical").string();
    // The ending "file too short" is the dynamic loader's own text for an empty file, passed on in
    // the error.
    const std::string expected_err =
        "Error: Configuration(\"time zone support is missing: libical 3 (libical.so.3) could not be loaded: " +
        (home / "no-libical/libical.so.3").string() + ": file too short\")\n";
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    const std::string tail = "END:VCALENDAR\r\n";
    // The END line is joined on directly, so the property lines passed in must finish with their
    // own line break.
    auto event = [](const std::string& uid, const std::string& lines) {
        return "BEGIN:VEVENT\r\nUID:" + uid + "\r\n" + lines + "END:VEVENT\r\n";
    };

    // Each file names a zone that only libical knows, in another place.
    const std::pair<const char*, std::string> zoned[] = {
        {"Google's export", read_text(kData / "interop/google.ics")},
        {"a floating time in the calendar's zone",
         head + "X-WR-TIMEZONE:America/New_York\r\n" + event("f", "DTSTART:20261007T093000\r\n") + tail},
        {"a system zone after a UTC event", head + event("u", "DTSTART:20261007T133000Z\r\n") +
                                                event("z", "DTSTART;TZID=America/New_York:20261007T093000\r\n") + tail},
        {"an EXDATE in a zone", head +
                                    event("x",
                                          "DTSTART:20261007T133000Z\r\nRRULE:FREQ=DAILY\r\n"
                                          "EXDATE;TZID=America/New_York:20261008T093000\r\n") +
                                    tail},
    };
    for (const auto& [what, text] : zoned) {
        write_text(home / "zoned.ics", text);
        auto r = run_pellor(home, {"import", (home / "zoned.ics").string()}, without_libical);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, expected_err) << what;
        // The UTC event that comes first in the third file needs no rules, but it must not be
        // stored either. The empty store also lets the next case start afresh in the same home.
        EXPECT_TRUE(stored(home).empty()) << what;
    }

    // Times in UTC, with an offset, in a zone named UTC, and dates need no
    // zone rules, even in a file that names a calendar zone.
    write_text(home / "plain.ics", head + "X-WR-TIMEZONE:America/New_York\r\n" +
                                       event("p1", "DTSTART:20261007T133000Z\r\n") +
                                       event("p2", "DTSTART:2026-10-08T09:30:00-04:00\r\n") +
                                       event("p3", "DTSTART;TZID=UTC:20261009T133000\r\nRRULE:FREQ=WEEKLY\r\n") +
                                       event("p4", "DTSTART;VALUE=DATE:20261010\r\n") + tail);
    // All four events are accepted, although the file's X-WR-TIMEZONE names a zone whose rules
    // cannot be loaded. That zone would matter only for a floating time, and none is present.
    auto r = run_pellor(home, {"import", (home / "plain.ics").string()}, without_libical);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Imported 4 events into the Local calendar\n");
    EXPECT_EQ(r.err, "");
    fs::path plain_out = home / "plain-export/calendar.ics";
    r = run_pellor(home, {"export", plain_out.string()}, without_libical);
    EXPECT_EQ(r.status, 0) << r.err;
    // 09:30 at an offset of -04:00 is 13:30 in UTC, and the export writes it in that form.
    EXPECT_TRUE(read_text(plain_out).contains("DTSTART:20261008T133000Z\r\n"));

    // With libical the zoned file imports; an export of its series then
    // needs the rules again and, without them, writes nothing at all.
    r = run_pellor(home, {"import", (kData / "interop/google.ics").string()});
    // The next export can prove something only if the zoned series is in the store, so a failed
    // import ends the test here.
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path zoned_out = home / "zoned-export/calendar.ics";
    r = run_pellor(home, {"export", zoned_out.string()}, without_libical);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected_err);
    // Not even the parent directory has been made, so the missing rules are noticed before the
    // export touches the disk.
    EXPECT_FALSE(fs::exists(zoned_out.parent_path()));
    // The same export now succeeds with the library present, which shows that the stored events
    // were not the cause of the failure.
    r = run_pellor(home, {"export", zoned_out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_text(zoned_out).contains("BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"));
}

// Inputs that once broke the reader stay fixed: each one imports or fails
// with an error line, never a crash.
TEST(IcsCli, RegressionInputsNeverCrash) {
    size_t seen = 0;
    // Every entry of the directory is tried, so a new input is covered as soon as its file is
    // added there.
    for (const auto& entry : fs::directory_iterator(kData / "regress")) {
        // Each input gets its own home, so its result cannot depend on events stored by another.
        TempDir home;
        auto r = run_pellor(home, {"import", entry.path().string()});
        // Status 0 is an import and 1 a reported error. Any other value, such as one left by a
        // crash, fails and is shown with the error text.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << entry.path() << " status " << r.status << "\n" << r.err;
        if (r.status == 0) {
            EXPECT_TRUE(r.out.starts_with("Imported ")) << entry.path();
        } else if (r.status == 1) {
            EXPECT_TRUE(r.err.starts_with("Error: ")) << entry.path();
        }
        seen++;
    }
    // Without this, an empty directory would let the test pass with nothing tried.
    EXPECT_GT(seen, 0u);
}

}  // namespace
