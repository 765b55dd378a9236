/*
 * Converts between instants, timestamp text, calendar dates and the local wall clock. UTC work is
 * plain chrono arithmetic on seconds or days since 1970. Local work goes through local_fields,
 * which makes sure tzset has run before it asks localtime_r; the C library's zone data is the
 * state these calls share. Going from wall clock to UTC has no direct call, so local_to_utc and
 * local_day_start guess an instant from nearby offsets and check it by converting back.
 */
#include "calendar/time.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>

namespace pellor {

using namespace std::chrono;

// The system clock may tick finer than a microsecond, and chrono does not drop precision without
// an explicit rounding.
Instant now_utc() { return floor<Instant::duration>(system_clock::now()); }

namespace {

// Splits an instant into whole seconds (floored) and the nanoseconds left.
void split(Instant t, sys_seconds& secs, long long& nanos) {
    // Rounding down keeps the fraction non-negative before 1970: a quarter second before it splits
    // into second -1 and 750000000 ns, printed as 23:59:59.750.
    secs = floor<seconds>(t);
    nanos = duration_cast<nanoseconds>(t - secs).count();
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    // Checks the bounds itself, so callers may pass a position near or past the end. On failure
    // out is left untouched.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::string format_timestamp(Instant t) {
    sys_seconds secs;
    long long nanos;
    split(t, secs, nanos);
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss<seconds> hms{secs - day};
    int y = static_cast<int>(ymd.year());
    char buf[64];
    // The sign counts towards the width of five, so year -5 prints as -0005 and 12000 as +12000.
    if (y >= 0 && y <= 9999)
        std::snprintf(buf, sizeof buf, "%04d", y);
    else
        std::snprintf(buf, sizeof buf, "%+05d", y);
    std::string out = buf;
    std::snprintf(buf, sizeof buf, "-%02u-%02uT%02d:%02d:%02d", static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    out += buf;
    if (nanos != 0) {
        // Picks the shortest of the three widths that loses nothing: 250000000 prints .250 and
        // 1500000 prints .001500.
        if (nanos % 1000000 == 0)
            std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1000000);
        else if (nanos % 1000 == 0)
            std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1000);
        else
            std::snprintf(buf, sizeof buf, ".%09lld", nanos);
        out += buf;
    }
    out += "+00:00";
    return out;
}

std::optional<Instant> parse_timestamp(std::string_view s) {
    int y, mo, d, h, mi, sec;
    // The length test comes before the first direct index; from here on, positions up to 18 can be
    // read without a further check.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    size_t pos = 19;
    long long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        pos++;
        size_t start = pos;
        // The first digit is worth 100 ms, so .5 adds 500000000. After nine digits the scale
        // reaches 0, and a longer fraction is read through without adding to the sum or
        // overflowing it.
        long long scale = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            pos++;
        }
        if (pos == start) return std::nullopt;
    }
    // A timestamp without Z or an offset names no instant and is refused.
    if (pos >= s.size()) return std::nullopt;
    int offset_min = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        pos++;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // The offset is east of UTC and is subtracted at the end: 10:00+02:00 gives 120 minutes
        // and becomes 08:00 UTC.
        offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    if (sec == 60) sec = 59;  // a leap second reads as the second before it
    auto base = checked_date_at_utc(ymd, h, mi, sec);
    if (!base) return std::nullopt;
    // Digits past the microsecond are dropped.
    return *base + duration_cast<Instant::duration>(nanoseconds{nanos}) - minutes{offset_min};
}

// The time of day is simply added, so hour 24 gives the next day's midnight.
Instant date_at_utc(Date d, int hour, int minute, int second) {
    return sys_days{d} + hours{hour} + minutes{minute} + seconds{second};
}

namespace {
// Whole seconds that an Instant can hold, with a day of margin for offsets.
constexpr long long kTicksPerSecond = Instant::period::den;
// Instant counts in 64-bit microseconds, so a second outside these limits could overflow when
// multiplied by 1000000. The spare day leaves room for parse_timestamp to apply an offset of up to
// 23:59 afterwards.
constexpr long long kMinSeconds = std::numeric_limits<long long>::min() / kTicksPerSecond + 86400;
constexpr long long kMaxSeconds = std::numeric_limits<long long>::max() / kTicksPerSecond - 86400;
bool seconds_in_range(long long s) { return s >= kMinSeconds && s <= kMaxSeconds; }
}  // namespace

std::optional<Instant> checked_date_at_utc(Date d, int hour, int minute, int second) {
    // An invalid day would otherwise convert silently: 30 February turns into a day in March.
    if (!d.ok()) return std::nullopt;
    long long s = static_cast<long long>(sys_days{d}.time_since_epoch().count()) * 86400LL + hour * 3600LL +
                  minute * 60LL + second;
    if (!seconds_in_range(s)) return std::nullopt;
    return Instant{seconds{s}};
}

// Rounding down matters before 1970: one microsecond before it belongs to 1969-12-31.
Date utc_date(Instant t) { return year_month_day{floor<days>(t)}; }

namespace {
// Unlike localtime, localtime_r is not required to read TZ itself, so tzset must come first; the
// flag lets threads race to the first lookup.
std::once_flag tz_once;
void ensure_tz() { std::call_once(tz_once, [] { ::tzset(); }); }

// Offset east of UTC in seconds at the instant, and the local fields.
bool local_fields(time_t t, struct tm& out) {
    ensure_tz();
    return ::localtime_r(&t, &out) != nullptr;
}
}  // namespace

void reload_local_zone() {
    // Uses up the flag first, so that a later lookup does not run tzset again.
    ensure_tz();
    ::tzset();
}

LocalDateTime to_local(Instant t) {
    sys_seconds secs = floor<seconds>(t);
    struct tm tm{};
    time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
    LocalDateTime out;
    // When the C library cannot express the year, the result is the UTC date at 00:00:00.
    if (!local_fields(tt, tm)) {
        out.date = utc_date(t);
        return out;
    }
    out.date = year_month_day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                              day{static_cast<unsigned>(tm.tm_mday)}};
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return out;
}

Date local_date(Instant t) { return to_local(t).date; }
Date local_today() { return local_date(now_utc()); }

std::optional<Instant> local_to_utc(Date d, int hour, int minute) {
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || !d.ok()) return std::nullopt;
    // The wall-clock time read as if it were UTC; the real instant is that
    // minus the zone's offset. Offsets a day either side bound every
    // transition, so each valid reading is one of these two candidates.
    long long wall = (sys_days{d}.time_since_epoch().count()) * 86400LL + hour * 3600LL + minute * 60LL;
    std::optional<long long> found;
    int matches = 0;
    for (long long probe : {wall - 86400, wall + 86400}) {
        struct tm tm{};
        if (!local_fields(static_cast<time_t>(probe), tm)) return std::nullopt;
        long long candidate = wall - tm.tm_gmtoff;
        // Away from a clock change both probes give the same candidate; counting it twice would
        // make an ordinary time look repeated.
        if (found && *found == candidate) continue;
        struct tm back{};
        if (!local_fields(static_cast<time_t>(candidate), back)) continue;
        long long back_wall = candidate + back.tm_gmtoff;
        // A candidate counts only if it reads back as the time asked for. Going from +1 to +2 at
        // 02:00, 02:30 yields 01:30Z and 00:30Z, which read back as 03:30 and 01:30, so neither
        // matches. When the clocks go back, both match and the time is ambiguous.
        if (back_wall == wall) {
            found = candidate;
            matches++;
        }
    }
    // The count is tested first, since found is empty when nothing matched.
    if (matches != 1 || !seconds_in_range(*found)) return std::nullopt;
    return Instant{seconds{*found}};
}

std::optional<Instant> local_day_start(Date d) {
    if (!d.ok()) return std::nullopt;
    long long wall = sys_days{d}.time_since_epoch().count() * 86400LL;
    // Two days of margin cover the probes a day away and the candidates after their offset is
    // applied.
    if (!seconds_in_range(wall - 2 * 86400) || !seconds_in_range(wall + 2 * 86400)) return std::nullopt;
    // As in local_to_utc: midnight read with the offsets in force a day
    // before and a day after. A repeated midnight takes its first reading.
    std::optional<long long> found;
    long long early = 0, late = 0;
    bool first = true;
    for (long long probe : {wall - 86400, wall + 86400}) {
        struct tm tm {};
        if (!local_fields(static_cast<time_t>(probe), tm)) return std::nullopt;
        long long candidate = wall - tm.tm_gmtoff;
        // Keeps the earlier and later candidate as the bounds of the search below.
        early = first ? candidate : std::min(early, candidate);
        late = first ? candidate : std::max(late, candidate);
        first = false;
        struct tm back {};
        if (!local_fields(static_cast<time_t>(candidate), back)) return std::nullopt;
        if (candidate + back.tm_gmtoff == wall && (!found || candidate < *found)) found = candidate;
    }
    if (!found) {
        // Midnight was skipped. The day begins at the jump, which lies
        // between the two readings: before it the early one reads as the
        // day before, after it the late one reads past midnight.
        while (early + 1 < late) {
            long long mid = early + (late - early) / 2;
            struct tm tm {};
            if (!local_fields(static_cast<time_t>(mid), tm)) return std::nullopt;
            if (mid + tm.tm_gmtoff >= wall)
                late = mid;
            else
                early = mid;
        }
        // The search stops at the first second that reads midnight or later. If 23:30 at -3 jumps
        // to 00:30 at -2, the bounds are 02:00Z and 03:00Z and the day starts at 02:30Z.
        found = late;
    }
    return Instant{seconds{*found}};
}

std::optional<Date> add_days(Date d, long long n) {
    long long base = sys_days{d}.time_since_epoch().count();
    long long r = base + n;
    // year_month_day keeps years in -32767..32767.
    constexpr long long lo = sys_days{year{-32767} / January / 1}.time_since_epoch().count();
    constexpr long long hi = sys_days{year{32767} / December / 31}.time_since_epoch().count();
    if (n > 0 && r < base) return std::nullopt;
    // Must precede the conversion back, because a year outside the range does not fit the date
    // type and would come out wrong.
    if (r < lo || r > hi) return std::nullopt;
    return year_month_day{sys_days{days{r}}};
}

int weekday_from_monday(Date d) {
    unsigned wd = weekday{sys_days{d}}.c_encoding();  // Sunday 0
    // Turns Sunday 0 into 6 and Monday 1 into 0.
    return static_cast<int>((wd + 6) % 7);
}

std::string format_date(Date d) {
    char buf[32];
    int y = static_cast<int>(d.year());
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

std::string format_hm(int hour, int minute) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
    return buf;
}

}  // namespace pellor
