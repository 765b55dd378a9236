// iCalendar import and export over a generated calendar, with calcurse's
// import of the same file timed side by side.
//
//   ical_bench [--events N] [--runs R] [--exe PELLOR] [--keep DIR] [--zoned 1]
//       generates an N-event file (default 5,000), then prints the median of
//       R runs (default 7) of: `pellor-calendar import FILE` into a fresh
//       home, `pellor-calendar export OUT` of those events, `calcurse -i
//       FILE` into a fresh directory and `calcurse -x` of what it imported,
//       and the in-process parts (parse, store, list, text). RESULT lines at
//       the end feed scripts/bench's summary table. With --zoned 1 every
//       event is timed and carries a TZID the file defines with a VTIMEZONE,
//       half of them a Windows name as Outlook writes.
//   ical_bench generate FILE [N]
//       only writes the calendar file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ical/export.hpp"
#include "ical/import.hpp"
#include "storage/database.hpp"

using namespace pellor;
namespace fs = std::filesystem;

namespace {

// A calendar shaped like a busy exported one: timed events in a named zone,
// all-day events, weekly and monthly rules with exceptions, alarms in
// minutes, hours and days, descriptions long enough to fold, escaped text.
std::string generate(int count, bool zoned = false) {
    // The seed is fixed and the generator is made anew on each call, so one build gives the same
    // text for the same `count` and `zoned`. Each pick() advances it: adding, dropping or moving a
    // call changes everything drawn after it.
    std::mt19937 rng(42);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string out =
        "BEGIN:VCALENDAR\r\nPRODID:-//Bench//Generator//EN\r\nVERSION:2.0\r\nCALSCALE:GREGORIAN\r\n"
        "METHOD:PUBLISH\r\nX-WR-CALNAME:Bench\r\nX-WR-TIMEZONE:Europe/Berlin\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
        "TZNAME:CEST\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    // Events without `zoned` name only Europe/Berlin, so the second zone is defined only when it
    // can be used. Its TZID must match the name put into `tzid` below.
    if (zoned)
        out +=
            "BEGIN:VTIMEZONE\r\nTZID:Pacific Standard Time\r\nBEGIN:STANDARD\r\nDTSTART:16010101T020000\r\n"
            "TZOFFSETFROM:-0700\r\nTZOFFSETTO:-0800\r\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
            "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0800\r\nTZOFFSETTO:-0700\r\n"
            "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    const char* words[] = {"Team", "sync", "review", "lunch", "Caf\xC3\xA9", "planning", "call", "dentist",
                           "release", "retro", "1:1", "demo", "budget", "offsite", "training"};
    char buf[256];
    for (int i = 0; i < count; i++) {
        // 0 to 729 days after 1 January 2025, so the last possible start is 31 December 2026.
        int day = pick(730);
        auto date = std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2025} / 1 / 1} +
                                                std::chrono::days{day}};
        int y = static_cast<int>(date.year());
        unsigned mo = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
        int kind = pick(20);  // 0-2 all-day, 3-7 recurring, rest single timed
        // Hours run from 7 to 17, so the end at hour + 1 is 18 at the latest and stays on the same
        // day. Minutes are 0, 15, 30 or 45.
        int hour = 7 + pick(11), minute = pick(4) * 15;
        out += "BEGIN:VEVENT\r\n";
        // The index makes the UID unique; the random part may repeat.
        std::snprintf(buf, sizeof buf, "DTSTAMP:20250101T000000Z\r\nUID:%08d-%04x@bench.example.org\r\n", i,
                      pick(65536));
        out += buf;
        // The quotes go into the file around the parameter value, while the TZID line of the
        // VTIMEZONE has none. Without `zoned` the && stops early and no number is drawn.
        const char* tzid = zoned && pick(2) ? "\"Pacific Standard Time\"" : "Europe/Berlin";
        // An all-day kind becomes 8 to 19, a single timed event, so the share of recurring ones
        // stays at 5 in 20.
        if (zoned && kind < 3) kind = 8 + pick(12);
        if (kind < 3) {
            std::snprintf(buf, sizeof buf, "DTSTART;VALUE=DATE:%04d%02u%02u\r\n", y, mo, d);
            out += buf;
            // An all-day DTEND is exclusive, hence the following day. Going through sys_days
            // carries over month and year ends: 20251231 gets a DTEND of 20260101.
            auto next = std::chrono::year_month_day{std::chrono::sys_days{date} + std::chrono::days{1}};
            std::snprintf(buf, sizeof buf, "DTEND;VALUE=DATE:%04d%02u%02u\r\n", static_cast<int>(next.year()),
                          static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf,
                          "DTSTART;TZID=%s:%04d%02u%02uT%02d%02d00\r\n"
                          "DTEND;TZID=%s:%04d%02u%02uT%02d%02d00\r\n",
                          tzid, y, mo, d, hour, minute, tzid, y, mo, d, hour + 1, minute);
            out += buf;
        }
        if (kind >= 3 && kind < 8) {
            // Kinds 3, 5 and 7 are weekly, 4 and 6 monthly.
            out += kind % 2 ? "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20271231T000000Z\r\n"
                            : "RRULE:FREQ=MONTHLY;BYMONTHDAY=1;COUNT=12\r\n";
            // The limit is drawn again before each pass. k = 0 always passes, k = 1 needs a draw
            // of 1 or 2, k = 2 needs a 2 and k = 3 never passes, so there are one to three EXDATE
            // lines.
            for (int k = 0; k < 1 + pick(3); k++) {
                // Days stop at 28 so that the date exists in each month. The time is that of
                // DTSTART, but the date is random and need not fall on an occurrence.
                std::snprintf(buf, sizeof buf, "EXDATE;TZID=%s:%04d%02u%02uT%02d%02d00\r\n", tzid, y + 1, 1 + pick(12),
                              1 + pick(28), hour, minute);
                out += buf;
            }
        }
        std::string title = std::string(words[pick(15)]) + " " + words[pick(15)] + " " + std::to_string(i);
        out += "SUMMARY:" + title + "\r\n";
        // The doubled backslashes leave iCalendar escapes in the file. The line break followed by
        // one space is a fold, and unfolding removes both: event 7 reads "meetings/7some more text
        // after a fold, to be unfolded".
        out += "DESCRIPTION:Agenda for " + title +
               "\\n- status\\, blockers\\; next steps\\n- notes: https://docs.example.org/meetings/" +
               std::to_string(i) + "\r\n some more text after a fold\\, to be unfolded\r\n";
        if (pick(2)) out += "LOCATION:Room " + std::to_string(pick(40)) + "\\, Building B\r\n";
        out += "STATUS:CONFIRMED\r\nSEQUENCE:0\r\nTRANSP:OPAQUE\r\n";
        out += "ORGANIZER;CN=\"Doe, Jane\":mailto:jane@example.org\r\n";
        // About half the events get one or two alarms. The triggers are drawn independently, so
        // both may be the same.
        if (pick(2)) {
            const char* triggers[] = {"-PT15M", "-PT10M", "-PT1H", "-P1D", "-PT30M"};
            int alarms = 1 + pick(2);
            for (int k = 0; k < alarms; k++)
                out += std::string("BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:") +
                       triggers[pick(5)] + "\r\nEND:VALARM\r\n";
        }
        out += "END:VEVENT\r\n";
    }
    out += "END:VCALENDAR\r\n";
    return out;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its own copy, so the caller's samples keep their order. Needs at least one value; with an
// even count it takes the upper of the middle two, for 6 values the fourth.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Timing {
    // From just before fork until the child is reaped, so process start and exit count too.
    double wall_ms;
    double cpu_ms;  // user + system of the child
};

// Runs a program with HOME and the XDG variables below `home`, output
// discarded; returns its wall and CPU time, or nothing on failure. The CPU
// time is the steadier figure on a busy machine.
std::optional<Timing> timed_run(const std::vector<std::string>& argv, const fs::path& home, bool ok_on_one = false) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Opened for reading and writing because it stands in for stdin as well as both outputs.
        // The child's own error messages are lost, and callers report only that it failed.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Set after the fork, so the benchmark's own environment stays as it was. The XDG
        // variables are set as well because inherited ones would win over HOME.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("TMPDIR", home.c_str(), 1);
        // The pointers borrow the strings in `argv`, which live until exec replaces the process.
        // execvp needs the closing null, and it searches PATH for a name without a slash.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if exec failed. _exit skips the exit handlers and stdio flush, which would
        // otherwise print output still buffered from the parent a second time. The parent sees 127
        // and returns nothing.
        _exit(127);
    }
    int status = 0;
    // wait4 reports the usage of this one child, whereas getrusage for children would add up all
    // the earlier runs.
    struct rusage ru{};
    wait4(pid, &status, 0, &ru);
    double ms = ms_since(t0);
    // A child ended by a signal has no exit code and counts as a failure.
    if (!WIFEXITED(status)) return std::nullopt;
    int code = WEXITSTATUS(status);
    if (code != 0 && !(ok_on_one && code == 1)) return std::nullopt;
    auto tv_ms = [](const timeval& tv) { return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0; };
    return Timing{ms, tv_ms(ru.ru_utime) + tv_ms(ru.ru_stime)};
}

// Empties and recreates `name` below `base`, so no run sees what an earlier one stored. With
// --keep, anything already under that name in DIR is deleted.
fs::path fresh_dir(const fs::path& base, const std::string& name) {
    fs::path p = base / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Asks the shell, whose `command -v` succeeds only if it can resolve the name. `name` goes into
// the command line unquoted, so it must be a plain word.
bool have_program(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

// One generated file feeds three rounds: the in-process parts, the whole commands, then calcurse
// if installed. A failure in a measured step ends the program with 1, except in calcurse's export,
// which is merely left out.
int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "generate") == 0) {
        int n = argc >= 4 ? std::atoi(argv[3]) : 5000;
        // The temporary stream is flushed and closed at the end of the statement. The same holds
        // for bench.ics below, which must be complete before it is parsed.
        std::ofstream(argv[2], std::ios::binary) << generate(n);
        return 0;
    }
    int events = 5000, runs = 7;
    bool zoned = false;
    std::string exe = "pellor-calendar";
    std::optional<fs::path> keep;
    // Options come in pairs, and the loop condition ensures that argv[i + 1] is there to read.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--events") events = std::atoi(argv[i + 1]);
        else if (opt == "--runs") runs = std::atoi(argv[i + 1]);
        else if (opt == "--exe") exe = argv[i + 1];
        else if (opt == "--keep") keep = argv[i + 1];
        else if (opt == "--zoned")
            zoned = std::atoi(argv[i + 1]) != 0;
        else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    // A writable array, since mkdtemp replaces the X's in place. It is called only without --keep.
    char tmpl[] = "/tmp/ical-bench-XXXXXX";
    fs::path base = keep ? *keep : fs::path(mkdtemp(tmpl));
    fs::create_directories(base);
    fs::path file = base / "bench.ics";
    std::string text = generate(events, zoned);
    std::ofstream(file, std::ios::binary) << text;
    std::printf("calendar: %d events%s, %.1f KiB (%s)\n", events, zoned ? ", every one with a TZID and VTIMEZONE" : "",
                text.size() / 1024.0, file.c_str());

    // In process: the parts of an import and an export.
    std::vector<double> parse_ms, store_ms, list_ms, text_ms;
    size_t parsed = 0;
    for (int r = 0; r < runs; r++) {
        fs::path home = fresh_dir(base, "inproc");
        auto t0 = std::chrono::steady_clock::now();
        auto list = parse_ics_events(file, 1);
        parse_ms.push_back(ms_since(t0));
        if (!list) {
            std::fprintf(stderr, "parse failed: %s\n", list.error().display().c_str());
            return 1;
        }
        parsed = list->size();
        // Opening the database is not part of the store time: the clock restarts after it.
        auto store = EventStore::open(home / "calendar.db");
        if (!store) return 1;
        t0 = std::chrono::steady_clock::now();
        // Batches of 500, each with its own commit inside the timed span: 5,000 events make ten,
        // and 5,200 make eleven, the last with 200.
        for (size_t i = 0; i < list->size(); i += 500) {
            auto batch = store->begin_batch();
            for (size_t k = i; k < std::min(list->size(), i + 500); k++)
                if (!store->upsert_event((*list)[k])) return 1;
            if (!batch || !batch->commit()) return 1;
        }
        store_ms.push_back(ms_since(t0));
        t0 = std::chrono::steady_clock::now();
        auto stored = store->list_events();
        list_ms.push_back(ms_since(t0));
        if (!stored) return 1;
        t0 = std::chrono::steady_clock::now();
        // Works from the events read back from the store, as an export would, and only builds the
        // text without writing it.
        std::string out = ics_from_events(*stored);
        text_ms.push_back(ms_since(t0));
    }
    std::printf("in process: parse %.1f ms (%zu events), store %.1f ms, list_events %.1f ms, "
                "ics_from_events %.1f ms\n",
                median(parse_ms), parsed, median(store_ms), median(list_ms), median(text_ms));

    // Whole commands, each import into a fresh home.
    std::vector<double> import_ms, import_cpu, export_ms, export_cpu, calcurse_ms, calcurse_cpu;
    for (int r = 0; r < runs; r++) {
        fs::path home = fresh_dir(base, "home");
        auto t = timed_run({exe, "import", file.string()}, home);
        if (!t) {
            std::fprintf(stderr, "%s import failed\n", exe.c_str());
            return 1;
        }
        import_ms.push_back(t->wall_ms);
        import_cpu.push_back(t->cpu_ms);
        // Uses the same home as the import just before, so it exports the events that import
        // stored. The next round's fresh_dir clears both the store and out.ics.
        t = timed_run({exe, "export", (home / "out.ics").string()}, home);
        if (!t) {
            std::fprintf(stderr, "%s export failed\n", exe.c_str());
            return 1;
        }
        export_ms.push_back(t->wall_ms);
        export_cpu.push_back(t->cpu_ms);
    }
    std::printf("pellor-calendar import: %7.1f ms wall, %7.1f ms CPU   (medians of %d)\n", median(import_ms),
                median(import_cpu), runs);
    std::printf("pellor-calendar export: %7.1f ms wall, %7.1f ms CPU   (goal under 100 ms)\n", median(export_ms),
                median(export_cpu));

    // For scripts/bench's summary table: key, ours, peer (blank when not
    // measured), unit.
    auto result = [](const char* key, double ours, const std::vector<double>& peer) {
        // `ours` is already a median, `peer` still holds raw samples. An empty `peer` leaves its
        // column blank, so the unit stays in the same place: "RESULT", "import", "123.4", "",
        // "ms".
        if (peer.empty())
            std::printf("RESULT\t%s\t%.1f\t\tms\n", key, ours);
        else
            std::printf("RESULT\t%s\t%.1f\t%.1f\tms\n", key, ours, median(peer));
    };
    // A missing calcurse is not an error: the results go out with blank peer columns and the exit
    // status is 0.
    if (!have_program("calcurse")) {
        std::printf("calcurse: not installed, no comparison\n");
        result("import", median(import_ms), {});
        result("import_cpu", median(import_cpu), {});
        result("export", median(export_ms), {});
        result("export_cpu", median(export_cpu), {});
        if (!keep) fs::remove_all(base);
        return 0;
    }
    std::vector<double> calcurse_export_ms, calcurse_export_cpu;
    for (int r = 0; r < runs; r++) {
        fs::path dir = fresh_dir(base, "calcurse");
        // calcurse exits 1 when it skipped an item; the timing still counts.
        auto t = timed_run({"calcurse", "-D", dir.string(), "-i", file.string()}, dir, true);
        if (!t) {
            std::fprintf(stderr, "calcurse import failed\n");
            return 1;
        }
        calcurse_ms.push_back(t->wall_ms);
        calcurse_cpu.push_back(t->cpu_ms);
        // Its export of what it just imported (iCalendar to stdout).
        t = timed_run({"calcurse", "-D", dir.string(), "-x"}, dir, true);
        // A failed export is skipped, so these vectors may be shorter than the import ones or even
        // empty. That is why the printout below checks first, and result() then leaves the peer
        // blank.
        if (t) {
            calcurse_export_ms.push_back(t->wall_ms);
            calcurse_export_cpu.push_back(t->cpu_ms);
        }
    }
    std::printf("calcurse -i:            %7.1f ms wall, %7.1f ms CPU\n", median(calcurse_ms), median(calcurse_cpu));
    if (!calcurse_export_ms.empty())
        std::printf("calcurse -x:            %7.1f ms wall, %7.1f ms CPU\n", median(calcurse_export_ms),
                    median(calcurse_export_cpu));
    // Below 1 means pellor is faster: 100 ms against 250 ms gives 0.40, which meets the goal.
    std::printf("import ratio pellor/calcurse: %.2f wall, %.2f CPU (goal at most 0.50)\n",
                median(import_ms) / median(calcurse_ms), median(import_cpu) / median(calcurse_cpu));
    result("import", median(import_ms), calcurse_ms);
    result("import_cpu", median(import_cpu), calcurse_cpu);
    result("export", median(export_ms), calcurse_export_ms);
    result("export_cpu", median(export_cpu), calcurse_export_cpu);
    // Only a temporary directory is removed; one given with --keep stays, with the file and the
    // last run's output.
    if (!keep) fs::remove_all(base);
    return 0;
}
