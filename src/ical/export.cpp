#include "ical/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "ical/ics_text.hpp"
#include "storage/database.hpp"

namespace pellor {

namespace {

using namespace std::chrono;

constexpr std::string_view kCalendarName = "Pellor Calendar";

bool is_text_property(std::string_view name) {
    static constexpr std::string_view kText[] = {"UID",    "SUMMARY", "DESCRIPTION", "LOCATION",
                                                 "ACTION", "VERSION", "PRODID",      "CALSCALE"};
    return name.starts_with("X-") || std::find(std::begin(kText), std::end(kText), name) != std::end(kText);
}

void append_two(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

// "%Y%m%dT%H%M%SZ", seconds precision.
std::string utc_basic(Instant t) {
    auto secs = floor<seconds>(t);
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss<seconds> hms{secs - day};
    char year[16];
    std::snprintf(year, sizeof year, "%04d", static_cast<int>(ymd.year()));
    std::string out = year;
    append_two(out, static_cast<unsigned>(ymd.month()));
    append_two(out, static_cast<unsigned>(ymd.day()));
    out += 'T';
    append_two(out, static_cast<unsigned>(hms.hours().count()));
    append_two(out, static_cast<unsigned>(hms.minutes().count()));
    append_two(out, static_cast<unsigned>(hms.seconds().count()));
    out += 'Z';
    return out;
}

// A reminder `minutes_before` ahead of the start is a negative offset from
// it. 128-bit arithmetic keeps every stored value exact.
std::string trigger_text(int64_t minutes_before) {
    __int128 secs = -static_cast<__int128>(minutes_before) * 60;
    if (secs == 0) return "P0D";
    bool negative = secs < 0;
    unsigned __int128 mag = negative ? static_cast<unsigned __int128>(-secs) : static_cast<unsigned __int128>(secs);
    std::string digits;
    while (mag > 0) {
        digits += static_cast<char>('0' + static_cast<int>(mag % 10));
        mag /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return std::string(negative ? "-" : "") + "PT" + digits + "S";
}

class Writer {
public:
    explicit Writer(const IcsStampSource& stamps) : stamps_(stamps) {}

    void line(std::string_view name, std::string_view value) {
        scratch_.assign(name);
        scratch_ += ':';
        if (is_text_property(name))
            ical::append_escaped_text(scratch_, value);
        else
            scratch_.append(value);
        ical::append_folded_line(out_, scratch_);
    }

    // The clock is read for every block; the text is only rebuilt when the
    // second has changed.
    const std::string& dtstamp() {
        auto now = floor<seconds>(stamps_.now());
        if (!stamp_second_ || *stamp_second_ != now) {
            stamp_second_ = now;
            stamp_text_ = utc_basic(now);
        }
        return stamp_text_;
    }

    void event(const CalendarEvent& e) {
        line("BEGIN", "VEVENT");
        line("DTSTAMP", dtstamp());
        std::string start = utc_basic(e.start_utc);
        std::string end = utc_basic(e.end_utc);
        props_.clear();
        props_.emplace_back("UID", e.uid);
        props_.emplace_back("SUMMARY", e.title);
        props_.emplace_back("DTSTART", start);
        props_.emplace_back("DTEND", end);
        if (e.description) props_.emplace_back("DESCRIPTION", *e.description);
        if (e.location) props_.emplace_back("LOCATION", *e.location);
        if (e.recurrence.rrule) props_.emplace_back("RRULE", *e.recurrence.rrule);
        for (const auto& raw : e.recurrence.raw_properties) {
            std::string_view entry = raw;
            auto colon = entry.find(':');
            if (colon == std::string_view::npos) continue;
            props_.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
        }
        // Stable, so lines of the same name keep their stored order.
        std::stable_sort(props_.begin(), props_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, value] : props_) line(name, value);
        for (const auto& r : e.reminders) {
            line("BEGIN", "VALARM");
            line("DTSTAMP", dtstamp());
            line("ACTION", "DISPLAY");
            line("DESCRIPTION", e.title);
            line("TRIGGER", trigger_text(r.minutes_before));
            line("UID", stamps_.uid());
            line("END", "VALARM");
        }
        line("END", "VEVENT");
    }

    std::string finish(const std::vector<CalendarEvent>& events) {
        out_.reserve(256 + events.size() * 400);
        line("BEGIN", "VCALENDAR");
        line("VERSION", "2.0");
        line("PRODID", kIcsProductId);
        line("CALSCALE", "GREGORIAN");
        line("NAME", kCalendarName);
        line("X-WR-CALNAME", kCalendarName);
        for (const auto& e : events) event(e);
        line("END", "VCALENDAR");
        return std::move(out_);
    }

private:
    const IcsStampSource& stamps_;
    std::string out_;
    std::string scratch_;
    std::vector<std::pair<std::string_view, std::string_view>> props_;
    std::optional<sys_seconds> stamp_second_;
    std::string stamp_text_;
};

Status write_all(int fd, std::string_view text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::last_os_error());
        }
        off += static_cast<size_t>(n);
    }
    return {};
}

// Regular files are replaced through a temporary file and a rename, so a
// failed export leaves the old file whole. A symbolic link is followed, so
// the file it points to is what gets replaced rather than the link. Other
// existing targets (a terminal, a pipe such as /dev/stdout) cannot be
// renamed over and are written directly.
Status write_output(const std::filesystem::path& output, std::string_view text) {
    struct stat st{};
    if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        int fd = ::open(output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return fail(AppError::last_os_error());
        auto r = write_all(fd, text);
        if (::close(fd) != 0 && r) return fail(AppError::last_os_error());
        return r;
    }
    std::error_code ec;
    std::filesystem::path target = output;
    if (std::filesystem::is_symlink(output, ec)) {
        auto resolved = std::filesystem::weakly_canonical(output, ec);
        if (!ec) target = resolved;
    }
    return write_file_atomic(target, text);
}

}  // namespace

Status prepare_output_path(const std::filesystem::path& output) {
    struct stat st{};
    if (::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail(AppError::configuration(output.string() + " is a directory"));
    auto parent = output.parent_path();
    if (!parent.empty()) return create_dir_all(parent);
    return {};
}

std::string ics_from_events(const std::vector<CalendarEvent>& events, const IcsStampSource& stamps) {
    return Writer(stamps).finish(events);
}

std::string ics_from_events(const std::vector<CalendarEvent>& events) {
    IcsStampSource stamps{now_utc, new_uuid_v4};
    return ics_from_events(events, stamps);
}

Status export_ics(const AppPaths& paths, const std::filesystem::path& output) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    auto events = store->list_events();
    if (!events) return fail(events.error());
    if (auto r = prepare_output_path(output); !r) return r;
    std::string text = ics_from_events(*events);
    if (auto r = write_output(output, text); !r) return r;
    std::string line = "Exported " + std::to_string(events->size()) + " events to " + output.string() + "\n";
    std::fputs(line.c_str(), stdout);
    return {};
}

}  // namespace pellor
