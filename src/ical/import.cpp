#include "ical/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "ical/ics_text.hpp"
#include "ical/reader.hpp"
#include "calendar/occurrences.hpp"
#include "calendar/zones.hpp"
#include "storage/database.hpp"
#include "support/text.hpp"

namespace pellor {

namespace {

using namespace std::chrono;

// Dates of years 1 to 9999, the four digits the formats have room for.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;
constexpr std::chrono::sys_days kFirstDay = std::chrono::year{1} / 1 / 1;
constexpr std::chrono::sys_days kLastDay = std::chrono::year{9999} / 12 / 31;

// Events stored per transaction. Each upsert is a savepoint inside it, so a
// failing event undoes only itself, while the disk is synced once per batch
// instead of once per event.
constexpr size_t kImportBatch = 500;

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// The civil date, or a description of why it is not one.
std::optional<year_month_day> civil_date(int y, int m, int d, std::string& why) {
    year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || y < kMinYear || y > kMaxYear || sys_days{ymd} < kFirstDay || sys_days{ymd} > kLastDay) {
        why = "input is out of range";
        return std::nullopt;
    }
    return ymd;
}

int64_t day_number(year_month_day ymd) { return sys_days{ymd}.time_since_epoch().count(); }

Instant from_seconds(int64_t s) { return Instant{seconds{s}}; }

// Local midnight at the start of a date, the all-day convention.
Instant local_midnight(year_month_day ymd) { return from_seconds(wall_to_utc(local_zone(), day_number(ymd) * 86400)); }

Result<year_month_day> parse_date8(std::string_view value) {
    std::string why = "input contains invalid characters";
    if (all_digits(value)) {
        auto ymd = civil_date(number(value.substr(0, 4)), number(value.substr(4, 2)), number(value.substr(6, 2)), why);
        if (ymd) return *ymd;
    }
    return fail(AppError::ics("invalid date " + std::string(value) + ": " + why));
}

std::optional<Instant> parse_rfc3339(std::string_view value) {
    // The same years as the basic forms.
    if (value.size() < 4 || !all_digits(value.substr(0, 4))) return std::nullopt;
    int y = number(value.substr(0, 4));
    if (y < kMinYear || y > kMaxYear) return std::nullopt;
    return parse_timestamp(value);
}

// "%Y%m%dT%H%M%S" as wall-clock seconds.
std::optional<WallSeconds> parse_basic_datetime(std::string_view s) {
    if (s.size() != 15 || s[8] != 'T' || !all_digits(s.substr(0, 8)) || !all_digits(s.substr(9))) return std::nullopt;
    std::string why;
    auto ymd = civil_date(number(s.substr(0, 4)), number(s.substr(4, 2)), number(s.substr(6, 2)), why);
    int h = number(s.substr(9, 2)), mi = number(s.substr(11, 2)), sec = number(s.substr(13, 2));
    if (!ymd || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    if (sec == 60) sec = 59;  // a leap second reads as the second before it
    return day_number(*ymd) * 86400 + h * 3600 + mi * 60 + sec;
}

// One date or date-time value, read in `zone` when it carries neither Z
// nor an offset. Dates are local days whatever the zone.
Result<Instant> read_time(std::string_view value, const Zone& zone) {
    if (value.size() == 8) {
        auto d = parse_date8(value);
        if (!d) return fail(d.error());
        return local_midnight(*d);
    }
    if (auto t = parse_rfc3339(value)) return *t;
    std::string_view basic = value;
    bool utc = false;
    while (!basic.empty() && basic.back() == 'Z') {
        basic.remove_suffix(1);
        utc = true;
    }
    if (auto wall = parse_basic_datetime(basic)) return from_seconds(utc ? *wall : wall_to_utc(zone, *wall));
    return fail(AppError::ics("unsupported datetime: " + std::string(value)));
}

// A date-time that names its instant itself (UTC, or an RFC 3339 offset),
// whatever TZID the line carries.
bool written_in_utc(std::string_view value) {
    if (value.size() == 8) return false;
    if (parse_rfc3339(value)) return true;
    return value.ends_with('Z') && parse_basic_datetime(value.substr(0, value.find('Z')));
}

// A content line's parameters written back, quoted where a value needs it.
void append_params(std::string& out, const ical::ContentLine& line, std::string_view skip = {}) {
    for (const auto& p : line.params) {
        if (!skip.empty() && p.name == skip) continue;
        out += ';';
        out += p.name;
        out += '=';
        bool quote =
            p.value.find_first_of(":;,") != std::string_view::npos && p.value.find('"') == std::string_view::npos;
        if (quote) out += '"';
        out.append(p.value);
        if (quote) out += '"';
    }
}

std::string_view param_value(const ical::ContentLine& line, std::string_view name) {
    auto p = line.param(name);
    return p ? p->value : std::string_view{};
}

// A property kept whole for the recurrence record: name, parameters, value.
struct RawProperty {
    std::string name;
    std::string params;  // ";NAME=value..." as written back
    std::optional<std::string> tzid;
    std::string value;
};

RawProperty raw_property(const ical::ContentLine& line) {
    RawProperty p;
    p.name = line.name;
    append_params(p.params, line);
    if (auto tz = line.param("TZID")) p.tzid.emplace(tz->value);
    p.value.assign(line.value);
    return p;
}

struct RawTime {
    std::string value;
    std::optional<std::string> value_param;
    std::optional<std::string> tzid;
};

RawTime raw_time(const ical::ContentLine& line) {
    RawTime t;
    t.value.assign(line.value);
    if (auto p = line.param("VALUE")) t.value_param.emplace(p->value);
    if (auto p = line.param("TZID")) t.tzid.emplace(p->value);
    return t;
}

struct RawAlarm {
    std::string trigger;
    bool related_end = false;
    bool absolute = false;
};

// What one VEVENT holds that the import uses; everything else is dropped
// while reading, so memory follows the events, not the file.
struct RawEvent {
    std::optional<RawTime> dtstart, dtend;
    std::optional<std::string> duration;
    std::optional<RawProperty> recurrence_id;
    std::optional<std::string> uid, summary, description, location, rrule;
    std::vector<RawProperty> exdates, rdates;
    std::vector<RawAlarm> alarms;
};

void keep_first(std::optional<std::string>& slot, std::string_view value) {
    if (!slot) slot.emplace(value);
}

void keep_first_text(std::optional<std::string>& slot, std::string_view value) {
    if (!slot) slot = ical::unescape_text(value);
}

class EventCollector : public ical::Handler {
public:
    std::vector<RawEvent> events;
    ZoneSet zones;
    std::optional<std::string> calendar_zone;  // X-WR-TIMEZONE
    std::vector<std::string> skipped;          // what the user hears of broken components

    bool may_skip(std::string_view name, size_t depth) override { return import_skips_component(name, depth); }
    void broken_component(std::string_view name, size_t first_line, size_t last_line) override {
        skipped.push_back("skipped a malformed " + std::string(name) + " (lines " + std::to_string(first_line) + "-" +
                          std::to_string(last_line) + ")");
    }

    void begin_component(std::string_view name, size_t depth) override {
        if (zone_depth_) {
            zone_text_ += "BEGIN:";
            zone_text_.append(name);
            zone_text_ += "\r\n";
            return;
        }
        if (depth == 1 && name == "VEVENT") {
            events.emplace_back();
            in_event_ = true;
        } else if (depth == 1 && name == "VTIMEZONE") {
            zone_depth_ = depth;
            zone_tzid_.reset();
            zone_text_ = "BEGIN:VTIMEZONE\r\n";
        } else if (in_event_ && depth == 2 && name == "VALARM") {
            in_alarm_ = true;
            alarm_.reset();
        }
    }

    void property(const ical::ContentLine& line, size_t depth) override {
        if (zone_depth_) {
            if (depth == *zone_depth_ && line.name == "TZID" && !zone_tzid_) zone_tzid_.emplace(line.value);
            zone_text_ += line.name;
            append_params(zone_text_, line);
            zone_text_ += ':';
            zone_text_.append(line.value);
            zone_text_ += "\r\n";
            return;
        }
        if (depth == 0 && line.name == "X-WR-TIMEZONE") {
            if (!calendar_zone) calendar_zone = ical::unescape_text(trim(line.value));
            return;
        }
        if (in_alarm_ && depth == 2) {
            if (line.name == "TRIGGER" && !alarm_) {
                alarm_.emplace();
                alarm_->trigger.assign(line.value);
                alarm_->related_end = iequals(param_value(line, "RELATED"), "END");
                alarm_->absolute = iequals(param_value(line, "VALUE"), "DATE-TIME");
            }
            return;
        }
        if (!in_event_ || depth != 1) return;
        RawEvent& e = events.back();
        const std::string& n = line.name;
        if (n == "DTSTART") {
            if (!e.dtstart) e.dtstart = raw_time(line);
        } else if (n == "DTEND") {
            if (!e.dtend) e.dtend = raw_time(line);
        } else if (n == "DURATION") {
            keep_first(e.duration, line.value);
        } else if (n == "RECURRENCE-ID") {
            if (!e.recurrence_id) e.recurrence_id = raw_property(line);
        } else if (n == "UID") {
            keep_first_text(e.uid, line.value);
        } else if (n == "SUMMARY") {
            keep_first_text(e.summary, line.value);
        } else if (n == "DESCRIPTION") {
            keep_first_text(e.description, line.value);
        } else if (n == "LOCATION") {
            keep_first_text(e.location, line.value);
        } else if (n == "RRULE") {
            keep_first(e.rrule, line.value);
        } else if (n == "EXDATE") {
            e.exdates.push_back(raw_property(line));
        } else if (n == "RDATE") {
            e.rdates.push_back(raw_property(line));
        }
    }

    void end_component(std::string_view name, size_t depth) override {
        if (zone_depth_) {
            zone_text_ += "END:";
            zone_text_.append(name);
            zone_text_ += "\r\n";
            if (depth == *zone_depth_) {
                zone_depth_.reset();
                if (zone_tzid_) zones.define(std::move(*zone_tzid_), std::move(zone_text_));
                zone_text_.clear();
            }
            return;
        }
        if (in_alarm_ && depth == 2) {
            in_alarm_ = false;
            if (alarm_) events.back().alarms.push_back(std::move(*alarm_));
        } else if (in_event_ && depth == 1) {
            in_event_ = false;
        }
    }

private:
    bool in_event_ = false;
    bool in_alarm_ = false;
    std::optional<RawAlarm> alarm_;
    std::optional<size_t> zone_depth_;
    std::optional<std::string> zone_tzid_;
    std::string zone_text_;
};

// Reads the file's times: which zone a TZID or a floating time means. Zones
// are looked up only for wall-clock times, the one kind of value they
// change, so a file whose times are all in UTC never needs zone rules.
class TimeReader {
public:
    TimeReader(ZoneSet& zones, const std::optional<std::string>& calendar_zone, std::vector<std::string>& notes)
        : zones_(zones), notes_(notes), calendar_zone_(calendar_zone) {}

    // The zone of a TZID (none: floating). An unknown one reads as floating
    // and is reported once.
    const Zone& zone(const std::optional<std::string>& tzid) {
        if (!tzid) return floating();
        if (const Zone* z = find(*tzid)) return *z;
        if (!missing_support_ && warned_.insert(*tzid).second)
            notes_.push_back("unknown time zone \"" + *tzid + "\": its times are read as local time");
        return floating();
    }

    // The zone name a row keeps for a TZID: the system's name for a zone it
    // knows (a Windows name becomes its IANA zone, which every reader of
    // the store and every peer of the export knows), else the TZID itself.
    const std::string& stored_zone_name(const std::string& tzid) {
        if (auto it = stored_names_.find(tzid); it != stored_names_.end()) return it->second;
        return stored_names_.emplace(tzid, system_zone_name(tzid).value_or(tzid)).first->second;
    }

    // Set once a zone was named that only libical could have read: every
    // time in it would be hours off, so the file must not be stored.
    const std::optional<AppError>& missing_support() const { return missing_support_; }

    Result<Instant> read(const RawTime& t) {
        if (!parse_basic_datetime(t.value)) return read_time(t.value, local_zone());
        return read_time(t.value, zone(t.tzid));
    }

    // A recurrence property kept for the record. Date-times in a zone only
    // this file defines, and floating ones (which follow the event's start,
    // whose TZID is `event_tzid`), are written in UTC, since a reader of the
    // stored entry has neither the file's definitions nor its floating zone.
    // Values in a system zone, dates and periods stay as written.
    std::string entry(const RawProperty& p, const std::optional<std::string>& event_tzid) {
        std::string as_written = p.name + p.params + ":" + p.value;
        if (p.tzid && !find(*p.tzid)) return as_written;
        if (p.tzid) {
            // A zone the system knows keeps its wall times, under the name
            // the system knows it by.
            const std::string& known = stored_zone_name(*p.tzid);
            if (known == *p.tzid) {
                if (system_zone(known) || !zones_.defined_in_file(*p.tzid)) return as_written;
            } else {
                std::string out = p.name;
                for (const auto& param : split_params(p.params))
                    out += param.starts_with(";TZID=") ? ";TZID=" + known : param;
                return out + ":" + p.value;
            }
        }
        std::string converted;
        std::string_view rest = p.value;
        for (;;) {
            size_t comma = rest.find(',');
            std::string_view one = rest.substr(0, comma);
            auto wall = one.size() == 15 ? parse_basic_datetime(one) : std::nullopt;
            if (!wall) return as_written;
            const Zone& z = p.tzid ? *zones_.find(*p.tzid) : zone(event_tzid);
            if (!converted.empty()) converted += ',';
            converted += basic_utc(wall_to_utc(z, *wall));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        std::string out = p.name;
        for (const auto& param : split_params(p.params))
            if (!param.starts_with(";TZID=")) out += param;
        return out + ":" + converted;
    }

private:
    // X-WR-TIMEZONE when the file names one the system or the file knows,
    // else the user's zone.
    const Zone& floating() {
        if (!floating_) {
            floating_ = &local_zone();
            if (calendar_zone_ && !calendar_zone_->empty())
                if (const Zone* z = find(*calendar_zone_)) floating_ = z;
        }
        return *floating_;
    }

    const Zone* find(std::string_view name) {
        const Zone* z = zones_.find(name);
        if (!z && !missing_support_)
            if (auto support = zone_support(); !support) missing_support_ = support.error();
        return z;
    }

    static std::string basic_utc(int64_t secs) {
        sys_seconds s{seconds{secs}};
        auto day = floor<days>(s);
        year_month_day ymd{day};
        hh_mm_ss<seconds> hms{s - day};
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                      static_cast<int>(hms.seconds().count()));
        return buf;
    }

    // ";A=x;B=\"y;z\"" into its parameters, quotes respected.
    static std::vector<std::string> split_params(std::string_view s) {
        std::vector<std::string> out;
        bool quoted = false;
        for (char c : s) {
            if (c == ';' && !quoted) out.emplace_back();
            if (c == '"') quoted = !quoted;
            if (!out.empty()) out.back() += c;
        }
        return out;
    }

    ZoneSet& zones_;
    std::vector<std::string>& notes_;
    std::map<std::string, std::string, std::less<>> stored_names_;
    const std::optional<std::string>& calendar_zone_;
    const Zone* floating_ = nullptr;
    std::set<std::string> warned_;
    std::optional<AppError> missing_support_;
};

// "-PT<n>M" as older files of ours and sloppy writers have it, with the
// prefix or the unit repeated and a sign inside.
std::optional<int64_t> loose_minutes_trigger(std::string_view value) {
    std::string_view s = trim_unicode(value);
    if (s.size() < 3 || !s.starts_with("-PT") || !s.ends_with('M')) return std::nullopt;
    while (s.starts_with("-PT")) s.remove_prefix(3);
    while (s.ends_with('M')) s.remove_suffix(1);
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    int64_t out = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return out;
}

// Seconds as whole minutes before the start, rounded so that the reminder
// never comes later than the file asks.
int64_t minutes_before(int64_t seconds_before) {
    int64_t m = seconds_before / 60;
    if (seconds_before % 60 > 0) m++;
    return m;
}

std::optional<int64_t> alarm_minutes(const RawAlarm& a, Instant start, Instant end) {
    if (a.absolute) {
        auto at = parse_rfc3339(a.trigger);
        if (!at) {
            std::string_view basic = trim(a.trigger);
            bool utc = basic.ends_with('Z') || basic.ends_with('z');
            if (utc) basic.remove_suffix(1);
            auto wall = parse_basic_datetime(basic);
            if (!wall) return std::nullopt;
            at = from_seconds(utc ? *wall : wall_to_utc(local_zone(), *wall));
        }
        return minutes_before(duration_cast<seconds>(start - *at).count());
    }
    int64_t before;
    if (auto offset = parse_ics_duration(a.trigger))
        before = -*offset;
    else if (auto loose = loose_minutes_trigger(a.trigger); loose && !a.related_end)
        return loose;
    else
        return std::nullopt;
    if (a.related_end) before -= duration_cast<seconds>(end - start).count();
    return minutes_before(before);
}

Result<CalendarEvent> build_event(RawEvent&& raw, int64_t calendar_id, Instant now, TimeReader& times) {
    CalendarEvent e;
    const RawTime& dtstart = *raw.dtstart;
    auto start = times.read(dtstart);
    if (!start) return fail(start.error());
    e.start_utc = *start;
    e.all_day = dtstart.value_param ? iequals(*dtstart.value_param, "DATE") : dtstart.value.size() == 8;
    if (raw.dtend) {
        auto end = times.read(*raw.dtend);
        if (!end) return fail(end.error());
        e.end_utc = *end;
    } else if (auto dur = raw.duration ? parse_ics_duration(*raw.duration) : std::nullopt; dur && *dur >= 0) {
        if (e.all_day && *dur % 86400 == 0) {
            // Whole days of an all-day event are local days, whatever their
            // length in seconds across a change of offset.
            auto first = parse_date8(dtstart.value);
            if (!first) return fail(first.error());
            auto last = add_days(*first, *dur / 86400);
            if (!last || !last->ok() || sys_days{*last} > kLastDay + days{1})
                return fail(AppError::ics("invalid date " + dtstart.value + ": input is out of range"));
            e.end_utc = local_midnight(*last);
        } else {
            // Past the last representable instant (with its day of margin)
            // there is no end to store.
            int64_t start_secs = floor<seconds>(e.start_utc).time_since_epoch().count();
            int64_t last_secs = (kLastDay + days{2}).time_since_epoch().count() * int64_t{86400};
            if (*dur > last_secs - start_secs) return fail(AppError::ics("unsupported duration: " + *raw.duration));
            e.end_utc = e.start_utc + seconds{*dur};
        }
    } else if (e.all_day && dtstart.value.size() == 8) {
        auto first = parse_date8(dtstart.value);
        if (!first) return fail(first.error());
        e.end_utc = local_midnight(*add_days(*first, 1));
    } else {
        e.end_utc = e.start_utc + hours{1};
    }
    std::string uid = raw.uid ? std::move(*raw.uid) : std::string{};
    // A UID of nothing but blanks and control characters is no key: the
    // export cannot write those characters, so it would come back as none.
    std::string visible;
    ical::append_without_controls(visible, uid);
    if (trim_unicode(visible).empty()) uid = new_uuid_v4() + "@import.pellor-calendar";
    e.calendar_id = calendar_id;
    e.recurrence.rrule = std::move(raw.rrule);
    // All EXDATE entries first, then all RDATE entries, each in file order;
    // a moved instance's RECURRENCE-ID last.
    for (const auto& p : raw.exdates) e.recurrence.raw_properties.push_back(times.entry(p, dtstart.tzid));
    for (const auto& p : raw.rdates) e.recurrence.raw_properties.push_back(times.entry(p, dtstart.tzid));
    if (raw.recurrence_id) {
        std::string entry = times.entry(*raw.recurrence_id, dtstart.tzid);
        // A moved instance is a row of its own beside its series: its key
        // is the series UID with the instance it replaces.
        // Without control characters, as the export writes the value back,
        // so that a re-import finds the same key.
        uid += kMovedInstanceKey;
        ical::append_without_controls(uid, std::string_view(entry).substr(entry.rfind(':') + 1));
        e.recurrence.raw_properties.push_back(std::move(entry));
    }
    e.uid = std::move(uid);
    for (const auto& a : raw.alarms)
        if (auto m = alarm_minutes(a, e.start_utc, e.end_utc))
            e.reminders.push_back(ReminderRecord{std::nullopt, std::nullopt, *m, std::nullopt});
    e.title = raw.summary ? std::move(*raw.summary) : "Untitled event";
    e.description = std::move(raw.description);
    e.location = std::move(raw.location);
    // The zone a series repeats in is the one its start was written in. An
    // all-day event's instants are this machine's midnights: its zone is
    // kept so that its dates read back the same from any other zone. A
    // start in UTC repeats at the same UTC instant, while a floating one
    // (no zone at all) follows the local wall clock.
    if (e.all_day)
        e.timezone = local_zone_name();
    else if (written_in_utc(dtstart.value))
        e.timezone = "UTC";
    else if (dtstart.tzid)
        e.timezone = times.stored_zone_name(*dtstart.tzid);
    e.created_at = now;
    e.updated_at = now;
    e.source = EventSource::Ics;
    e.dirty = false;
    e.deleted = false;
    return e;
}

// The whole file, refusing sizes no calendar reaches before reading them.
Result<std::string> read_ics_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(AppError::last_os_error());
    auto too_large = [&] {
        ::close(fd);
        return fail(AppError::ics("failed to parse ICS: the file is larger than " +
                                  std::to_string(kMaxIcsFileBytes >> 20) + " MiB"));
    };
    struct stat st{};
    std::string out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<uint64_t>(st.st_size) > kMaxIcsFileBytes) return too_large();
        out.reserve(static_cast<size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(AppError::io(e));
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > kMaxIcsFileBytes) return too_large();
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

bool import_skips_component(std::string_view name, size_t depth) {
    return depth == 1 && name != "VEVENT" && name != "VTIMEZONE";
}

Result<Instant> parse_ics_datetime(std::string_view value, const Zone& zone) { return read_time(value, zone); }

Result<Instant> parse_ics_datetime(std::string_view value) { return read_time(value, local_zone()); }

std::optional<int64_t> parse_ics_duration(std::string_view value) {
    std::string_view s = trim(value);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || (s[0] != 'P' && s[0] != 'p')) return std::nullopt;
    s.remove_prefix(1);
    // Units in their order of RFC 5545: weeks or days, then after T hours,
    // minutes, seconds; each at most once.
    static constexpr struct {
        char unit;
        int64_t seconds;
        bool after_t;
    } kUnits[] = {{'W', 604800, false}, {'D', 86400, false}, {'H', 3600, true}, {'M', 60, true}, {'S', 1, true}};
    size_t next_unit = 0;
    bool in_time = false, any = false, time_part_empty = true;
    __int128 total = 0;
    while (!s.empty()) {
        if (s[0] == 'T' || s[0] == 't') {
            if (in_time) return std::nullopt;
            in_time = true;
            s.remove_prefix(1);
            continue;
        }
        size_t digits = 0;
        while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') digits++;
        if (digits == 0 || digits > 12 || digits == s.size()) return std::nullopt;
        int64_t n = 0;
        std::from_chars(s.data(), s.data() + digits, n);
        char unit = s[digits];
        if (unit >= 'a' && unit <= 'z') unit = static_cast<char>(unit - 'a' + 'A');
        while (next_unit < std::size(kUnits) && kUnits[next_unit].unit != unit) next_unit++;
        if (next_unit == std::size(kUnits) || kUnits[next_unit].after_t != in_time) return std::nullopt;
        total += static_cast<__int128>(n) * kUnits[next_unit].seconds;
        next_unit++;
        any = true;
        if (in_time) time_part_empty = false;
        s.remove_prefix(digits + 1);
    }
    if (!any || (in_time && time_part_empty)) return std::nullopt;
    return static_cast<int64_t>(negative ? -total : total);
}

std::optional<int64_t> parse_trigger_minutes(std::string_view value) {
    if (auto offset = parse_ics_duration(trim_unicode(value))) return minutes_before(-*offset);
    return loose_minutes_trigger(value);
}

Result<std::vector<CalendarEvent>> parse_ics_text(std::string_view text, int64_t calendar_id, Instant now,
                                                  std::vector<std::string>* notes) {
    EventCollector collector;
    if (auto err = ical::read_document(text, collector)) {
        if (err->kind == ical::ReadError::Kind::Utf8) return fail(AppError::io(EILSEQ, err->message));
        return fail(AppError::ics("failed to parse ICS: " + err->message));
    }
    std::vector<std::string> own_notes;
    if (notes) notes->insert(notes->end(), collector.skipped.begin(), collector.skipped.end());
    TimeReader times(collector.zones, collector.calendar_zone, notes ? *notes : own_notes);
    std::vector<CalendarEvent> out;
    out.reserve(collector.events.size());
    for (auto& raw : collector.events) {
        // Events without a start are neither imported nor counted.
        if (!raw.dtstart) continue;
        auto e = build_event(std::move(raw), calendar_id, now, times);
        if (!e) return fail(e.error());
        if (times.missing_support()) return fail(*times.missing_support());
        out.push_back(std::move(*e));
    }
    return out;
}

Result<std::vector<CalendarEvent>> parse_ics_text(std::string_view text, int64_t calendar_id, Instant now) {
    return parse_ics_text(text, calendar_id, now, nullptr);
}

Result<std::vector<CalendarEvent>> parse_ics_events(const std::filesystem::path& file, int64_t calendar_id,
                                                    std::vector<std::string>* notes) {
    auto text = read_ics_file(file);
    if (!text) return fail(text.error());
    return parse_ics_text(*text, calendar_id, now_utc(), notes);
}

Result<std::vector<CalendarEvent>> parse_ics_events(const std::filesystem::path& file, int64_t calendar_id) {
    return parse_ics_events(file, calendar_id, nullptr);
}

Status import_ics(const AppPaths& paths, const std::filesystem::path& file) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    auto calendar = store->local_calendar_id();
    if (!calendar) return fail(calendar.error());
    // Everything is parsed before the first write, so a broken file stores
    // nothing.
    std::vector<std::string> notes;
    auto events = parse_ics_events(file, *calendar, &notes);
    if (!events) return fail(events.error());
    for (const auto& note : notes) std::fputs(("pellor-calendar: " + note + "\n").c_str(), stderr);

    for (size_t next = 0; next < events->size();) {
        auto batch = store->begin_batch();
        if (!batch) return fail(batch.error());
        size_t end = std::min(events->size(), next + kImportBatch);
        for (; next < end; next++) {
            auto stored = store->upsert_event((*events)[next]);
            if (!stored) {
                // The events before the failing one stay stored.
                (void)batch->commit();
                return fail(stored.error());
            }
        }
        if (auto r = batch->commit(); !r) return fail(r.error());
    }

    std::string line = "Imported " + std::to_string(events->size()) + " events into the Local calendar\n";
    std::fputs(line.c_str(), stdout);
    return {};
}

}  // namespace pellor
