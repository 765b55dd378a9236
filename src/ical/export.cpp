#include "ical/export.hpp"

#include <fcntl.h>
#include <sys/random.h>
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
    // Instants span years 1677 to 2262, always four digits.
    unsigned y = static_cast<unsigned>(static_cast<int>(ymd.year()));
    std::string out;
    out.reserve(16);
    append_two(out, y / 100);
    append_two(out, y % 100);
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
        add("UID", e.uid);
        add("SUMMARY", e.title);
        add("DTSTART", start);
        add("DTEND", end);
        if (e.description) add("DESCRIPTION", *e.description);
        if (e.location) add("LOCATION", *e.location);
        if (e.recurrence.rrule) add("RRULE", *e.recurrence.rrule);
        for (const auto& raw : e.recurrence.raw_properties) {
            std::string_view entry = raw;
            auto colon = entry.find(':');
            if (colon == std::string_view::npos) continue;
            add(entry.substr(0, colon), entry.substr(colon + 1));
        }
        // Lines of the same name keep their stored order.
        std::sort(props_.begin(), props_.end(), [](const Prop& a, const Prop& b) {
            return a.name != b.name ? a.name < b.name : a.order < b.order;
        });
        for (const auto& p : props_) line(p.name, p.value);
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
    struct Prop {
        std::string_view name;
        std::string_view value;
        size_t order;
    };
    std::vector<Prop> props_;

    void add(std::string_view name, std::string_view value) { props_.push_back(Prop{name, value, props_.size()}); }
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

// Version-4 UUIDs from random bytes fetched in bulk: one system call for
// many alarms instead of one or more each.
class UuidSource {
public:
    std::string next() {
        if (used_ + 16 > sizeof pool_ && !refill()) return new_uuid_v4();
        unsigned char* b = pool_ + used_;
        used_ += 16;
        b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
        b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        out.reserve(36);
        for (int i = 0; i < 16; i++) {
            if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
            out += kHex[b[i] >> 4];
            out += kHex[b[i] & 0x0F];
        }
        return out;
    }

private:
    bool refill() {
        size_t got = 0;
        while (got < sizeof pool_) {
            ssize_t n = ::getrandom(pool_ + got, sizeof pool_ - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        used_ = 0;
        return true;
    }

    unsigned char pool_[4096];
    size_t used_ = sizeof pool_;
};

std::string ics_from_events(const std::vector<CalendarEvent>& events) {
    UuidSource uuids;
    IcsStampSource stamps{now_utc, [&uuids] { return uuids.next(); }};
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
