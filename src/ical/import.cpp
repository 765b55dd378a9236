#include "ical/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "ical/ics_text.hpp"
#include "ical/reader.hpp"
#include "storage/database.hpp"
#include "text.hpp"

namespace pellor {

namespace {

using namespace std::chrono;

// Instants are nanoseconds in 64 bits, so only years 1678 to 2261 fit with
// room for the hour added to a missing end and for any UTC offset.
constexpr int kMinYear = 1678;
constexpr int kMaxYear = 2261;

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
    if (!ymd.ok() || y < kMinYear || y > kMaxYear) {
        why = "input is out of range";
        return std::nullopt;
    }
    return ymd;
}

Result<Instant> parse_date8(std::string_view value) {
    std::string why = "input contains invalid characters";
    if (all_digits(value)) {
        auto ymd = civil_date(number(value.substr(0, 4)), number(value.substr(4, 2)), number(value.substr(6, 2)), why);
        if (ymd) return Instant{sys_days{*ymd}};
    }
    return fail(AppError::ics("invalid date " + std::string(value) + ": " + why));
}

std::optional<Instant> parse_rfc3339(std::string_view value) {
    // parse_timestamp works in nanoseconds too; keep years it cannot hold
    // away from it.
    if (value.size() < 4 || !all_digits(value.substr(0, 4))) return std::nullopt;
    int y = number(value.substr(0, 4));
    if (y < kMinYear || y > kMaxYear) return std::nullopt;
    return parse_timestamp(value);
}

// "%Y%m%dT%H%M%S".
std::optional<Instant> parse_basic_datetime(std::string_view s) {
    if (s.size() != 15 || s[8] != 'T' || !all_digits(s.substr(0, 8)) || !all_digits(s.substr(9))) return std::nullopt;
    std::string why;
    auto ymd = civil_date(number(s.substr(0, 4)), number(s.substr(4, 2)), number(s.substr(6, 2)), why);
    int h = number(s.substr(9, 2)), mi = number(s.substr(11, 2)), sec = number(s.substr(13, 2));
    if (!ymd || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    if (sec == 60) sec = 59;  // a leap second reads as the second before it
    return Instant{sys_days{*ymd} + hours{h} + minutes{mi} + seconds{sec}};
}

// What one VEVENT holds that the import uses; everything else is dropped
// while reading, so memory follows the events, not the file.
struct RawEvent {
    std::optional<std::string> dtstart;
    std::optional<std::string> dtstart_value_param;
    std::optional<std::string> dtstart_tzid;
    std::optional<std::string> dtend;
    std::optional<std::string> uid, summary, description, location, rrule;
    std::vector<std::string> exdates, rdates;  // whole entries: "EXDATE:..."
    std::vector<int64_t> reminder_minutes;
};

// A recurrence entry: the name, a colon and the value, parameters dropped.
std::string raw_entry(std::string_view prefix, std::string_view value) {
    std::string out;
    out.reserve(prefix.size() + value.size());
    out.append(prefix);
    out.append(value);
    return out;
}

void keep_first(std::optional<std::string>& slot, std::string_view value) {
    if (!slot) slot.emplace(value);
}

void keep_first_text(std::optional<std::string>& slot, std::string_view value) {
    if (!slot) slot = ical::unescape_text(value);
}

class EventCollector : public ical::Handler {
public:
    std::vector<RawEvent> events;

    void begin_component(std::string_view name, size_t depth) override {
        if (depth == 1 && name == "VEVENT") {
            events.emplace_back();
            in_event_ = true;
        } else if (in_event_ && depth == 2 && name == "VALARM") {
            in_alarm_ = true;
            trigger_.reset();
        }
    }

    void property(const ical::ContentLine& line, size_t depth) override {
        if (in_alarm_ && depth == 2) {
            if (line.name == "TRIGGER") keep_first(trigger_, line.value);
            return;
        }
        if (!in_event_ || depth != 1) return;
        RawEvent& e = events.back();
        const std::string& n = line.name;
        if (n == "DTSTART") {
            if (e.dtstart) return;
            e.dtstart.emplace(line.value);
            if (auto p = line.param("VALUE")) e.dtstart_value_param.emplace(p->value);
            if (auto p = line.param("TZID")) e.dtstart_tzid.emplace(p->value);
        } else if (n == "DTEND") {
            keep_first(e.dtend, line.value);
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
            e.exdates.push_back(raw_entry("EXDATE:", line.value));
        } else if (n == "RDATE") {
            e.rdates.push_back(raw_entry("RDATE:", line.value));
        }
    }

    void end_component(std::string_view, size_t depth) override {
        if (in_alarm_ && depth == 2) {
            in_alarm_ = false;
            if (trigger_)
                if (auto minutes = parse_trigger_minutes(*trigger_)) events.back().reminder_minutes.push_back(*minutes);
        } else if (in_event_ && depth == 1) {
            in_event_ = false;
        }
    }

private:
    bool in_event_ = false;
    bool in_alarm_ = false;
    std::optional<std::string> trigger_;
};

Result<CalendarEvent> build_event(RawEvent&& raw, int64_t calendar_id, Instant now) {
    CalendarEvent e;
    auto start = parse_ics_datetime(*raw.dtstart);
    if (!start) return fail(start.error());
    e.start_utc = *start;
    if (raw.dtend) {
        auto end = parse_ics_datetime(*raw.dtend);
        if (!end) return fail(end.error());
        e.end_utc = *end;
    } else {
        e.end_utc = e.start_utc + hours{1};
    }
    e.all_day = raw.dtstart_value_param ? *raw.dtstart_value_param == "DATE" : raw.dtstart->size() == 8;
    e.uid = raw.uid ? std::move(*raw.uid) : new_uuid_v4() + "@import.pellor-calendar";
    e.calendar_id = calendar_id;
    e.recurrence.rrule = std::move(raw.rrule);
    // All EXDATE entries first, then all RDATE entries, each in file order.
    e.recurrence.raw_properties = std::move(raw.exdates);
    e.recurrence.raw_properties.reserve(e.recurrence.raw_properties.size() + raw.rdates.size());
    for (auto& entry : raw.rdates) e.recurrence.raw_properties.push_back(std::move(entry));
    for (int64_t m : raw.reminder_minutes)
        e.reminders.push_back(ReminderRecord{std::nullopt, std::nullopt, m, std::nullopt});
    e.title = raw.summary ? std::move(*raw.summary) : "Untitled event";
    e.description = std::move(raw.description);
    e.location = std::move(raw.location);
    e.timezone = std::move(raw.dtstart_tzid);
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

Result<Instant> parse_ics_datetime(std::string_view value) {
    if (value.size() == 8) return parse_date8(value);
    if (auto t = parse_rfc3339(value)) return *t;
    std::string_view basic = value;
    while (!basic.empty() && basic.back() == 'Z') basic.remove_suffix(1);
    if (auto t = parse_basic_datetime(basic)) return *t;
    return fail(AppError::ics("unsupported datetime: " + std::string(value)));
}

std::optional<int64_t> parse_trigger_minutes(std::string_view value) {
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

Result<std::vector<CalendarEvent>> parse_ics_text(std::string_view text, int64_t calendar_id, Instant now) {
    EventCollector collector;
    if (auto err = ical::read_document(text, collector)) {
        if (err->kind == ical::ReadError::Kind::Utf8) return fail(AppError::io(EILSEQ, err->message));
        return fail(AppError::ics("failed to parse ICS: " + err->message));
    }
    std::vector<CalendarEvent> out;
    out.reserve(collector.events.size());
    for (auto& raw : collector.events) {
        // Events without a start are neither imported nor counted.
        if (!raw.dtstart) continue;
        auto e = build_event(std::move(raw), calendar_id, now);
        if (!e) return fail(e.error());
        out.push_back(std::move(*e));
    }
    return out;
}

Result<std::vector<CalendarEvent>> parse_ics_events(const std::filesystem::path& file, int64_t calendar_id) {
    auto text = read_ics_file(file);
    if (!text) return fail(text.error());
    return parse_ics_text(*text, calendar_id, now_utc());
}

Status import_ics(const AppPaths& paths, const std::filesystem::path& file) {
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    auto calendar = store->local_calendar_id();
    if (!calendar) return fail(calendar.error());
    // Everything is parsed before the first write, so a broken file stores
    // nothing.
    auto events = parse_ics_events(file, *calendar);
    if (!events) return fail(events.error());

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
