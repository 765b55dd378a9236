#include "ical/export.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string_view>

#include "ical/ics_text.hpp"
#include "ical/import.hpp"
#include "calendar/occurrences.hpp"
#include "calendar/zones.hpp"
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

std::string wall_basic(sys_seconds secs, bool utc);

// "%Y%m%dT%H%M%SZ", seconds precision.
std::string utc_basic(Instant t) { return wall_basic(floor<seconds>(t), true); }

// "%Y%m%d", the date alone.
std::string date_basic(Date d) { return wall_basic(sys_days{d}, false).substr(0, 8); }

// "%Y%m%dT%H%M%S" with a Z when the time is UTC.
std::string wall_basic(sys_seconds secs, bool utc) {
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss<seconds> hms{secs - day};
    // Dates are read within years 1 to 9999; an offset or an added day can
    // step just outside them, and the nearest time the format holds is
    // written instead.
    int year_number = static_cast<int>(ymd.year());
    if (year_number > 9999) return utc ? "99991231T235959Z" : "99991231T235959";
    if (year_number < 0) return utc ? "00000101T000000Z" : "00000101T000000";
    unsigned y = static_cast<unsigned>(year_number);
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
    if (utc) out += 'Z';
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

// Where the name and parameters of a stored entry end: the first colon
// outside a quoted parameter value.
size_t entry_colon(std::string_view entry) {
    bool quoted = false;
    for (size_t i = 0; i < entry.size(); i++) {
        if (entry[i] == '"') quoted = !quoted;
        if (entry[i] == ':' && !quoted) return i;
    }
    return std::string_view::npos;
}

std::string_view bare_name(std::string_view name_and_params) {
    return name_and_params.substr(0, name_and_params.find(';'));
}

// The TZID parameter of a stored entry's name part, if any.
std::optional<std::string> entry_tzid(std::string_view head) {
    size_t at = head.find(";TZID=");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view v = head.substr(at + 6);
    if (v.starts_with('"')) {
        v.remove_prefix(1);
        return std::string(v.substr(0, v.find('"')));
    }
    return std::string(v.substr(0, v.find(';')));
}

// A system zone's definition with our TZID (the IANA name) in place of
// libical's prefixed one, in our line ends and folding.
std::optional<std::string> vtimezone_text(std::string_view name) {
    auto lines = system_vtimezone_lines(name);
    if (!lines) return std::nullopt;
    std::string out;
    for (const auto& l : *lines) {
        if (l.starts_with("TZID:") || l.starts_with("TZID;"))
            ical::append_folded_line(out, "TZID:" + ical::escape_text(name));
        else
            ical::append_folded_line(out, l);
    }
    return out;
}

bool is_utc_zone_name(std::string_view name) {
    return name == "UTC" || name == "Etc/UTC" || name == "GMT" || name == "Etc/GMT";
}

// The zone a recurring event is written in so that peers keep its series at
// the same local hour; none writes it in UTC.
std::optional<std::string_view> series_zone_name(const CalendarEvent& e) {
    if (e.all_day || e.recurrence.is_empty() || !e.timezone || is_utc_zone_name(*e.timezone)) return std::nullopt;
    if (e.timezone->find_first_of("\";:,\r\n") != std::string::npos) return std::nullopt;
    return *e.timezone;
}

// A timed series imported without a zone follows the local wall clock
// wherever it is read. Written floating, so that it keeps following the
// reader's clock; in UTC it would come back as a series of fixed instants.
bool floating_series(const CalendarEvent& e) {
    return !e.all_day && !e.recurrence.is_empty() && !is_moved_instance(e) && !e.timezone;
}

const Zone* written_zone(const CalendarEvent& e) {
    auto name = series_zone_name(e);
    return name ? system_zone(*name) : nullptr;
}

// The series UID of a moved instance, whose stored key also names the
// instance it replaces.
std::string_view series_uid(const CalendarEvent& e) {
    std::string_view uid = e.uid;
    for (const auto& raw : e.recurrence.raw_properties) {
        if (bare_name(std::string_view(raw).substr(0, entry_colon(raw))) != "RECURRENCE-ID") continue;
        size_t at = uid.rfind(kMovedInstanceKey);
        if (at != std::string_view::npos) return uid.substr(0, at);
    }
    return uid;
}

// The wall-clock text of an instant in a zone.
std::string local_text(const Zone& zone, Instant t) {
    auto secs = floor<seconds>(t);
    return wall_basic(secs + seconds{zone.utc_offset(secs.time_since_epoch().count())}, false);
}

// Local times that a reader maps back to the same instants: not the second
// pass through a repeated hour.
bool readable_locally(const Zone& zone, const CalendarEvent& e) {
    for (Instant t : {e.start_utc, e.end_utc}) {
        int64_t s = floor<seconds>(t).time_since_epoch().count();
        if (wall_to_utc(zone, s + zone.utc_offset(s)) != s) return false;
    }
    return true;
}

// A file that names a zone needs its rules: without them a series would be
// written in UTC and the TZIDs of its recurrence lines without definitions,
// which peers read hours off.
Status zones_available(const std::vector<CalendarEvent>& events) {
    for (const auto& e : events) {
        bool zoned = series_zone_name(e).has_value();
        for (const auto& raw : e.recurrence.raw_properties) {
            auto tz = entry_tzid(std::string_view(raw).substr(0, entry_colon(raw)));
            zoned = zoned || (tz && !is_utc_zone_name(*tz));
        }
        if (zoned) return zone_support();
    }
    return {};
}

class Writer {
public:
    explicit Writer(const IcsStampSource& stamps) : stamps_(stamps) {}

    // `head` is the property name, with parameters where there are any.
    void line(std::string_view head, std::string_view value) {
        scratch_.assign(head);
        scratch_ += ':';
        if (is_text_property(bare_name(head)))
            ical::append_escaped_text(scratch_, value);
        else
            ical::append_without_controls(scratch_, value);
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
        props_.clear();
        texts_.clear();
        add("UID", series_uid(e));
        add("SUMMARY", e.title);
        if (e.all_day) {
            // From the first day to the day after the last one, as dates of
            // the zone the event was made in, wherever it is written.
            const Zone& made_in = pellor::series_zone(e);
            auto wall = [&](Instant t) {
                auto secs = floor<seconds>(t);
                return secs + seconds{made_in.utc_offset(secs.time_since_epoch().count())};
            };
            Date first = Date{floor<days>(wall(e.start_utc))};
            auto end = wall(e.end_utc);
            Date after = Date{floor<days>(end)};
            if (end != floor<days>(end)) after = add_days(after, 1).value_or(after);
            if (sys_days{after} <= sys_days{first}) after = add_days(first, 1).value_or(first);
            add("DTSTART;VALUE=DATE", keep(date_basic(first)));
            add("DTEND;VALUE=DATE", keep(date_basic(after)));
        } else if (const Zone* zone = written_zone(e); zone && readable_locally(*zone, e)) {
            std::string head = ";TZID=" + *e.timezone;
            add(keep("DTSTART" + head), keep(local_text(*zone, e.start_utc)));
            add(keep("DTEND" + head), keep(local_text(*zone, e.end_utc)));
            zones_used_.insert(*e.timezone);
        } else if (floating_series(e) && readable_locally(local_zone(), e)) {
            add("DTSTART", keep(local_text(local_zone(), e.start_utc)));
            add("DTEND", keep(local_text(local_zone(), e.end_utc)));
        } else {
            add("DTSTART", keep(utc_basic(e.start_utc)));
            add("DTEND", keep(utc_basic(e.end_utc)));
        }
        if (e.description) add("DESCRIPTION", *e.description);
        if (e.location) add("LOCATION", *e.location);
        if (e.recurrence.rrule) add("RRULE", *e.recurrence.rrule);
        for (const auto& raw : e.recurrence.raw_properties) {
            std::string_view entry = raw;
            auto colon = entry_colon(entry);
            if (colon == std::string_view::npos) continue;
            add(entry.substr(0, colon), entry.substr(colon + 1));
        }
        // Lines of the same name keep their stored order.
        std::sort(props_.begin(), props_.end(), [](const Prop& a, const Prop& b) {
            std::string_view an = bare_name(a.head), bn = bare_name(b.head);
            return an != bn ? an < bn : a.order < b.order;
        });
        for (const auto& p : props_) line(p.head, p.value);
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
        std::string header = std::move(out_);
        out_.clear();
        for (const auto& e : events) {
            event(e);
            for (const auto& raw : e.recurrence.raw_properties)
                if (auto tz = entry_tzid(std::string_view(raw).substr(0, entry_colon(raw)))) zones_used_.insert(*tz);
        }
        line("END", "VCALENDAR");
        // Each zone named by a TZID gets its definition, ahead of the events.
        for (const auto& name : zones_used_)
            if (auto def = vtimezone_text(name)) header += *def;
        header += out_;
        return header;
    }

private:
    const IcsStampSource& stamps_;
    std::string out_;
    std::string scratch_;
    struct Prop {
        std::string_view head;
        std::string_view value;
        size_t order;
    };
    std::vector<Prop> props_;
    std::vector<std::string> texts_;  // values built for this event, owned while it is written
    std::set<std::string> zones_used_;

    std::string_view keep(std::string text) {
        // Reserved beyond the four texts an event needs, so that views into
        // the strings already kept stay valid.
        if (texts_.capacity() < 8) texts_.reserve(8);
        texts_.push_back(std::move(text));
        return texts_.back();
    }
    void add(std::string_view head, std::string_view value) { props_.push_back(Prop{head, value, props_.size()}); }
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
    auto store = EventStore::open_mapped(paths.database_file);
    if (!store) return fail(store.error());
    auto events = store->list_events();
    if (!events) return fail(events.error());
    if (auto r = zones_available(*events); !r) return r;
    if (auto r = prepare_output_path(output); !r) return r;
    std::string text = ics_from_events(*events);
    if (auto r = write_output(output, text); !r) return r;
    std::string line = "Exported " + std::to_string(events->size()) + " events to " + output.string() + "\n";
    std::fputs(line.c_str(), stdout);
    return {};
}

}  // namespace pellor
