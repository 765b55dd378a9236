/*
 * Expands a stored series into the occurrences that overlap a window. expand_occurrences drives
 * the work: expand_rule walks the rule's periods through RulePeriods, then the series' own first
 * occurrence and its RDATE values are added, EXDATE values removed, range changes applied and
 * moved rows put in place. Rule arithmetic runs in wall seconds of the series' zone and becomes
 * instants when an occurrence is built, which keeps a repeating event at its local hour across
 * offset changes. Exclusions must come before range changes, because all-day values are matched by
 * the day an occurrence stands on, and a change shifts that day. Results point into the caller's
 * moved rows, so those must outlive them.
 */
#include "calendar/occurrences.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "calendar/rrule.hpp"
#include "support/text.hpp"

namespace pellor {

namespace {

using namespace std::chrono;

constexpr int64_t kDay = 86400;
// The last day a date may have: the formats hold four-digit years.
constexpr int64_t kLastDay = sys_days{year{9999} / 12 / 31}.time_since_epoch().count();

// Rounds towards minus infinity where plain division rounds towards zero. Second -1 belongs to day
// -1, not day 0: -1 / 86400 is 0, the remainder is not zero and the signs differ, so 1 is taken
// off.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t to_seconds(Instant t) { return floor<seconds>(t).time_since_epoch().count(); }
Instant from_seconds(int64_t s) { return Instant{seconds{s}}; }
int64_t day_of(Date d) { return sys_days{d}.time_since_epoch().count(); }
Date date_of(int64_t day) { return Date{sys_days{days{day}}}; }

// The offset is the one in force at this instant, so the same zone can give different results on
// the two sides of a clock change.
WallSeconds to_wall(const Zone& zone, Instant t) {
    int64_t s = to_seconds(t);
    return s + zone.utc_offset(s);
}

// Monday 0 .. Sunday 6; 1970-01-01 was a Thursday.
int weekday_of(int64_t day) { return static_cast<int>(((day % 7) + 7 + 3) % 7); }

int days_in_month(int y, unsigned m) {
    return static_cast<int>(static_cast<unsigned>((year{y} / month{m} / last).day()));
}

bool leap(int y) { return year{y}.is_leap(); }

struct Civil {
    int y;
    unsigned m;
    int d;
};

Civil civil(int64_t day) {
    Date ymd = date_of(day);
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<int>(unsigned(ymd.day()))};
}

// ---- The rule's periods ------------------------------------------------

// One RRULE over its DTSTART, as periods of its frequency numbered from the
// one holding DTSTART: each gives its candidates in order, BYSETPOS applied.
class RulePeriods {
public:
    // Defaults are filled in before anything else uses the rule. unit0_ then numbers the period
    // holding DTSTART in units of the frequency: January 2024 is month 2024 * 12 + 0 = 24288. A
    // week is numbered by the day it starts on, so a Wednesday start with Monday weeks goes back
    // two days.
    RulePeriods(const RecurrenceRule& rule, WallSeconds dtstart) : r_(rule) {
        int64_t d0 = floor_div(dtstart, kDay);
        int64_t tod = dtstart - d0 * kDay;
        Civil c = civil(d0);
        fill_defaults(c, weekday_of(d0), tod);
        switch (r_.freq) {
            case Frequency::Yearly: unit0_ = c.y; break;
            case Frequency::Monthly: unit0_ = int64_t{c.y} * 12 + (c.m - 1); break;
            case Frequency::Weekly: unit0_ = d0 - (weekday_of(d0) - r_.week_start + 7) % 7; break;
            case Frequency::Daily: unit0_ = d0; break;
            case Frequency::Hourly: unit0_ = floor_div(dtstart, 3600); break;
            case Frequency::Minutely: unit0_ = floor_div(dtstart, 60); break;
            case Frequency::Secondly: unit0_ = dtstart; break;
        }
    }

    const RecurrenceRule& rule() const { return r_; }

    // First second of period k.
    WallSeconds period_start(int64_t k) const {
        int64_t u = unit0_ + k * step();
        switch (r_.freq) {
            // Past year 9999 this gives the second after the last permitted day, which expand_rule
            // takes as the end of the walk. The check comes before the conversion because the date
            // library's year type cannot hold arbitrarily large values.
            case Frequency::Yearly: return u > 9999 ? kLastDay * kDay + kDay : day_of(year{int(u)} / 1 / 1) * kDay;
            case Frequency::Monthly: {
                if (u >= 10000 * 12) return kLastDay * kDay + kDay;
                // Undoes the month numbering: 24301 gives year 2025 with 1 left over, which is
                // February.
                return day_of(year{int(floor_div(u, 12))} / month{unsigned(u - floor_div(u, 12) * 12 + 1)} / 1) * kDay;
            }
            case Frequency::Weekly: return u * kDay;
            case Frequency::Daily: return u * kDay;
            case Frequency::Hourly: return u * 3600;
            case Frequency::Minutely: return u * 60;
            case Frequency::Secondly: return u;
        }
        return 0;
    }

    // The last period starting at or before t (0 at the latest).
    int64_t period_at(WallSeconds t) const { return std::max<int64_t>(0, floor_div(unit_of(t) - unit0_, step())); }
    // The first period starting at or after t.
    int64_t period_from(WallSeconds t) const {
        // period_at rounds down, so its period may begin before t; in that case the next one is
        // the first that does not. Interval phase is kept because periods are counted from
        // DTSTART.
        int64_t k = period_at(t);
        return period_start(k) < t ? k + 1 : k;
    }

    // The candidates of period k within days [lo, hi] (all when BYSETPOS
    // needs the whole period to number them).
    void candidates(int64_t k, int64_t lo, int64_t hi, std::vector<WallSeconds>& out) const {
        out.clear();
        if (!r_.by_set_pos.empty()) lo = INT64_MIN, hi = INT64_MAX;
        WallSeconds ps = period_start(k);
        int64_t first = floor_div(ps, kDay), last = first;
        switch (r_.freq) {
            // The last day is inclusive, hence 365 for a leap year's 366 days. Frequencies finer
            // than a day keep last equal to first, the day that holds the period.
            case Frequency::Yearly: last = first + (leap(civil(first).y) ? 365 : 364); break;
            case Frequency::Monthly: last = first + days_in_month(civil(first).y, civil(first).m) - 1; break;
            case Frequency::Weekly: last = first + 6; break;
            default: break;
        }
        first = std::max(first, lo);
        // Clipping to the requested days saves testing days far from the window, and the last
        // permitted day bounds a period that would run past it.
        last = std::min({last, hi, kLastDay});
        if (r_.freq == Frequency::Yearly && !r_.by_month.empty()) {
            // Only the chosen months: a birthday looks at one month, not 365 days.
            int y = civil(floor_div(ps, kDay)).y;
            for (int m : r_.by_month) {
                int64_t a = day_of(year{y} / month{unsigned(m)} / 1);
                int64_t b = a + days_in_month(y, unsigned(m)) - 1;
                // A month outside the clipped range gives a first day later than its last and adds
                // nothing. The rule may list months in whatever order, since add_days sorts the
                // whole of out after each month.
                add_days(std::max(a, first), std::min(b, last), ps, out);
            }
        } else {
            add_days(first, last, ps, out);
        }
        if (!r_.by_set_pos.empty()) apply_set_pos(out);
    }

    // A period worth looking at after k, which failed: a finer frequency
    // whose day (or hour, minute) cannot match skips to the next one.
    int64_t next_after_empty(int64_t k) const {
        // From a day upwards there is no finer part to skip over, so the walk simply goes on to
        // the next period.
        if (r_.freq >= Frequency::Daily) return k + 1;
        WallSeconds ps = period_start(k);
        int64_t day = floor_div(ps, kDay);
        // An hourly rule limited to Mondays leaves Tuesday at once for the first period starting
        // on or after Wednesday's midnight. Taking at least k + 1 guarantees progress, without
        // which expand_rule could loop on the same period.
        if (!day_matches(day)) return std::max(k + 1, period_from((day + 1) * kDay));
        int tod = static_cast<int>(ps - day * kDay);
        // A rule by the second with BYHOUR=9 that stands at 10:00:00 goes straight to 11:00:00,
        // one step in place of 3600. Hourly rules are left out because their own period is the
        // hour.
        if (r_.freq < Frequency::Hourly && !contains(r_.by_hour, tod / 3600))
            return std::max(k + 1, period_from(day * kDay + (tod / 3600 + 1) * 3600));
        if (r_.freq < Frequency::Minutely && !contains(r_.by_minute, tod / 60 % 60))
            return std::max(k + 1, period_from(day * kDay + (tod / 60 + 1) * 60));
        return k + 1;
    }

    // Occurrences in every period after the first, when that number does not
    // depend on the period (so COUNT can be spent without walking).
    std::optional<int64_t> uniform_count() const {
        bool no_days = r_.by_week_no.empty() && r_.by_year_day.empty();
        int64_t per = static_cast<int64_t>(hours_.size() * minutes_.size() * seconds_.size());
        // Days 1 to 28 exist in every month, so their number is constant. Days 29 to 31 may be
        // missing, and negative days could name the same date as a positive one, so these rules
        // are walked instead.
        bool small_days =
            std::all_of(r_.by_month_day.begin(), r_.by_month_day.end(), [](int d) { return d >= 1 && d <= 28; });
        std::optional<int64_t> n;
        switch (r_.freq) {
            case Frequency::Yearly:
                // With months 3 and 9, days 1 and 15 and one time of day, each year gives 2 * 2 *
                // 1 = 4. A plain yearly rule also qualifies if it starts on day 28 or earlier,
                // because fill_defaults has already given it a month and a day.
                if (no_days && r_.by_day.empty() && !r_.by_month_day.empty() && small_days)
                    n = per *
                        static_cast<int64_t>((r_.by_month.empty() ? 12 : r_.by_month.size()) * r_.by_month_day.size());
                break;
            case Frequency::Monthly:
                if (no_days && r_.by_day.empty() && r_.by_month.empty() && !r_.by_month_day.empty() && small_days)
                    n = per * static_cast<int64_t>(r_.by_month_day.size());
                break;
            case Frequency::Weekly:
                if (no_days && r_.by_month.empty() && r_.by_month_day.empty()) {
                    // Marking weekdays in a table counts a repeated one once, as day_matches does
                    // when it accepts or refuses a day.
                    std::array<bool, 7> wd{};
                    for (auto w : r_.by_day) wd[size_t(w.weekday)] = true;
                    n = per * std::count(wd.begin(), wd.end(), true);
                }
                break;
            default:
                if (no_days && r_.by_day.empty() && r_.by_month.empty() && r_.by_month_day.empty() &&
                    (r_.freq >= Frequency::Hourly || r_.by_hour.empty()) &&
                    (r_.freq >= Frequency::Minutely || r_.by_minute.empty()) &&
                    (r_.freq >= Frequency::Secondly || r_.by_second.empty()))
                    n = r_.freq == Frequency::Daily      ? per
                        : r_.freq == Frequency::Hourly   ? int64_t(minutes_.size() * seconds_.size())
                        : r_.freq == Frequency::Minutely ? int64_t(seconds_.size())
                                                         : 1;
                break;
        }
        if (!n || r_.by_set_pos.empty()) return n;
        // Positions are mapped onto n slots so that two naming the same candidate count once: with
        // n = 1, positions 1 and -1 both give slot 0. Positions beyond n select nothing, which
        // matches apply_set_pos.
        std::vector<bool> picked(size_t(*n), false);
        for (int p : r_.by_set_pos) {
            int64_t i = p > 0 ? p - 1 : *n + p;
            if (i >= 0 && i < *n) picked[size_t(i)] = true;
        }
        return std::count(picked.begin(), picked.end(), true);
    }

private:
    // Weekly periods are counted in days, so two weeks is a step of 14.
    int64_t step() const { return r_.freq == Frequency::Weekly ? 7 * r_.interval : r_.interval; }

    int64_t unit_of(WallSeconds t) const {
        int64_t day = floor_div(t, kDay);
        switch (r_.freq) {
            case Frequency::Yearly: return civil(day).y;
            case Frequency::Monthly: {
                Civil c = civil(day);
                return int64_t{c.y} * 12 + (c.m - 1);
            }
            // The day itself is enough for a week, because period_at rounds the difference down.
            // With a week starting on day 100 and an interval of 2, day 115 gives 15 / 14 = 1, the
            // period that starts on day 114.
            case Frequency::Weekly:
            case Frequency::Daily: return day;
            case Frequency::Hourly: return floor_div(t, 3600);
            case Frequency::Minutely: return floor_div(t, 60);
            case Frequency::Secondly: return t;
        }
        return 0;
    }

    static bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

    // The parts RFC 5545 takes from DTSTART when the rule leaves them out.
    void fill_defaults(Civil c, int wd, int64_t tod) {
        bool day_parts =
            !r_.by_week_no.empty() || !r_.by_year_day.empty() || !r_.by_month_day.empty() || !r_.by_day.empty();
        // A yearly rule starting on 15 March with no parts becomes month 3, day 15; if it already
        // names month 6, it falls on 15 June. Once some day part is given nothing is added, since
        // the start's day would then narrow the rule.
        if (!day_parts) {
            if (r_.freq == Frequency::Yearly) {
                if (r_.by_month.empty()) r_.by_month = {int(c.m)};
                r_.by_month_day = {c.d};
            } else if (r_.freq == Frequency::Monthly) {
                r_.by_month_day = {c.d};
            } else if (r_.freq == Frequency::Weekly) {
                r_.by_day = {{0, wd}};
            }
        }
        // A BY list expands when the frequency is coarser than its unit, and then supplies the
        // times directly. Otherwise DTSTART's value is stored and the list acts as a filter in
        // add_times: BYHOUR=9,17 gives two times on each day of a daily rule, but merely limits an
        // hourly one.
        auto own = [](const std::vector<int>& by, int dflt, bool expands) {
            std::vector<int> v = by.empty() || !expands ? std::vector<int>{dflt} : by;
            std::erase_if(v, [](int x) { return x > 59; });  // a leap second has no wall time of its own
            return v;
        };
        hours_ = own(r_.by_hour, int(tod / 3600), r_.freq > Frequency::Hourly);
        minutes_ = own(r_.by_minute, int(tod / 60 % 60), r_.freq > Frequency::Minutely);
        seconds_ = own(r_.by_second, int(tod % 60), r_.freq > Frequency::Secondly);
        std::erase_if(r_.by_second, [](int x) { return x > 59; });
        // An ordinal such as the 2 in 2MO needs a month or year to count in. Clearing it elsewhere
        // makes day_matches accept every such weekday in the period.
        for (auto& w : r_.by_day)
            if (r_.freq < Frequency::Monthly || (r_.freq == Frequency::Yearly && !r_.by_week_no.empty())) w.ordinal = 0;
        bool no_dates =
            r_.by_month.empty() && r_.by_month_day.empty() && r_.by_year_day.empty() && r_.by_week_no.empty();
        bool plain_weekdays =
            std::all_of(r_.by_day.begin(), r_.by_day.end(), [](WeekdayNum w) { return w.ordinal == 0; });
        // An empty BYDAY list also counts as plain, in which case day_matches accepts every day
        // without working out a civil date.
        weekdays_only_ = no_dates && plain_weekdays;
        for (auto w : r_.by_day) weekday_set_[size_t(w.weekday)] = true;
        // BYMONTH and BYDAY may still be present here: add_days visits the named days and
        // day_matches applies the other limits.
        month_days_only_ = !r_.by_month_day.empty() && r_.by_year_day.empty() && r_.by_week_no.empty();
    }

    // Week number of a day with weeks starting on WKST, week 1 being the
    // first with four days in its year; and the weeks of that year.
    std::pair<int, int> week_number(int64_t day) const {
        // Finds the day week 1 begins on, which can lie in the neighbouring year. With Monday
        // weeks, a Thursday 1 January has off = 3, so week 1 began three days earlier; a Friday
        // has off = 4, so it begins on 4 January.
        auto week1 = [this](int y) {
            int64_t jan1 = day_of(year{y} / 1 / 1);
            int off = (weekday_of(jan1) - r_.week_start + 7) % 7;
            return off <= 3 ? jan1 - off : jan1 + 7 - off;
        };
        int y = civil(day).y;
        int64_t w = week1(y);
        // Days near New Year may belong to a week of the year before or after. With Monday weeks,
        // 29 December 2025 starts week 1 of 2026, so y moves on to 2026 and the count of 53 weeks
        // is that year's.
        if (day < w)
            w = week1(--y);
        else if (int64_t next = week1(y + 1); day >= next)
            w = next, ++y;
        int weeks = static_cast<int>((week1(y + 1) - w) / 7);
        return {static_cast<int>((day - w) / 7) + 1, weeks};
    }

    // Every part present must accept the day, and within one part a single matching value is
    // enough. The month is tested first because it needs no further calendar work.
    bool day_matches(int64_t day) const {
        if (weekdays_only_) return r_.by_day.empty() || weekday_set_[size_t(weekday_of(day))];
        Civil c = civil(day);
        if (!r_.by_month.empty() && !contains(r_.by_month, int(c.m))) return false;
        int dim = days_in_month(c.y, c.m);
        // A negative value counts from the end of the month: day 30 of a 30-day month becomes 30 -
        // 30 - 1 = -1. Year days and week numbers below are turned round in the same way.
        if (!r_.by_month_day.empty() && !contains(r_.by_month_day, c.d) && !contains(r_.by_month_day, c.d - dim - 1))
            return false;
        int doy = static_cast<int>(day - day_of(year{c.y} / 1 / 1)) + 1;
        int diy = leap(c.y) ? 366 : 365;
        if (!r_.by_year_day.empty() && !contains(r_.by_year_day, doy) && !contains(r_.by_year_day, doy - diy - 1))
            return false;
        if (!r_.by_week_no.empty()) {
            auto [w, weeks] = week_number(day);
            if (!contains(r_.by_week_no, w) && !contains(r_.by_week_no, w - weeks - 1)) return false;
        }
        if (r_.by_day.empty()) return true;
        int wd = weekday_of(day);
        // Ordinals count within the month for a monthly rule or when months are named, and
        // otherwise within the year.
        bool in_month = r_.freq == Frequency::Monthly || !r_.by_month.empty();
        int pos = in_month ? c.d : doy, len = in_month ? dim : diy;
        for (auto w : r_.by_day) {
            if (w.weekday != wd) continue;
            if (w.ordinal == 0) return true;
            // The tenth day gives (10 - 1) / 7 + 1 = 2, so a Tuesday there is the second. Counted
            // from the end, day 27 of 30 gives (30 - 27) / 7 + 1 = 1, the last of its weekday.
            if (w.ordinal > 0 && (pos - 1) / 7 + 1 == w.ordinal) return true;
            if (w.ordinal < 0 && (len - pos) / 7 + 1 == -w.ordinal) return true;
        }
        return false;
    }

    void add_days(int64_t first, int64_t last, WallSeconds ps, std::vector<WallSeconds>& out) const {
        if (month_days_only_ && first <= last) {
            // Only the named days of each month, not every day of it.
            for (int64_t m0 = first; m0 <= last;) {
                Civil c = civil(m0);
                int dim = days_in_month(c.y, c.m);
                int64_t month_first = m0 - (c.d - 1);
                for (int d : r_.by_month_day) {
                    // Day -1 in a 30-day month gives offset 29, the thirtieth.
                    int64_t day = month_first + (d > 0 ? d - 1 : dim + d);
                    // The length test keeps day 31 of April from becoming 1 May. The range test is
                    // needed because a clipped first or last day may fall inside a month.
                    if (day >= first && day <= last && (d > 0 ? d <= dim : -d <= dim) && day_matches(day))
                        add_times(day, ps, out);
                }
                // Goes to the first of the next month, even when the walk began in the middle of
                // one.
                m0 = month_first + dim;
            }
            // Values follow the rule's order and can coincide, as 30 and -1 do in April. Both
            // BYSETPOS numbering and the walk in expand_rule need ascending times without repeats.
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
            return;
        }
        for (int64_t day = first; day <= last; day++) {
            if (day_matches(day)) add_times(day, ps, out);
        }
        std::sort(out.begin(), out.end());
    }

    void add_times(int64_t day, WallSeconds ps, std::vector<WallSeconds>& out) const {
        // From a day upwards the stored hours, minutes and seconds are combined: two hours and two
        // minutes with one second give four times.
        if (r_.freq >= Frequency::Daily) {
            for (int h : hours_)
                for (int m : minutes_)
                    for (int s : seconds_) out.push_back(day * kDay + h * 3600 + m * 60 + s);
            return;
        }
        // A finer frequency: the period's own hour (and minute, second).
        int64_t tod = ps - day * kDay;
        int h = int(tod / 3600), m = int(tod / 60 % 60), s = int(tod % 60);
        // Here BYHOUR can only reject the period. The two tests after it do the same for minutes
        // and seconds, but just where the period is finer than those units.
        if (!r_.by_hour.empty() && !contains(r_.by_hour, h)) return;
        if (r_.freq < Frequency::Hourly && !r_.by_minute.empty() && !contains(r_.by_minute, m)) return;
        if (r_.freq < Frequency::Minutely && !r_.by_second.empty() && !contains(r_.by_second, s)) return;
        // An hourly period expands minutes and seconds, a minutely one seconds alone, and a
        // secondly one is a single time. An hourly period at 09 with BYMINUTE=0,30 and second 0
        // therefore gives 09:00:00 and 09:30:00.
        const std::vector<int> own_m{m}, own_s{s};
        for (int mm : r_.freq == Frequency::Hourly ? minutes_ : own_m)
            for (int ss : r_.freq >= Frequency::Minutely ? seconds_ : own_s)
                out.push_back(day * kDay + h * 3600 + mm * 60 + ss);
    }

    // Expects v sorted and complete for the period. With five candidates, position 2 takes index 1
    // and -1 takes index 4; a position that does not exist is dropped, so the result may be empty.
    void apply_set_pos(std::vector<WallSeconds>& v) const {
        std::vector<WallSeconds> picked;
        auto n = static_cast<int64_t>(v.size());
        for (int p : r_.by_set_pos) {
            int64_t i = p > 0 ? p - 1 : n + p;
            if (i >= 0 && i < n) picked.push_back(v[size_t(i)]);
        }
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        v = std::move(picked);
    }

    // A copy, because fill_defaults writes DTSTART's parts into it and the caller's rule must stay
    // as parsed.
    RecurrenceRule r_;
    int64_t unit0_ = 0;
    // Shortcuts: a day is chosen by its weekday alone; or only the named
    // days of a month can be chosen.
    bool weekdays_only_ = false;
    std::array<bool, 7> weekday_set_{};
    bool month_days_only_ = false;
    std::vector<int> hours_, minutes_, seconds_;
};

// ---- Values of RDATE, EXDATE and RECURRENCE-ID entries ------------------

struct TimeValue {
    enum class Kind { Date, Zoned, Utc, Floating };
    Kind kind = Kind::Date;
    WallSeconds written = 0;  // as written, in its own zone
    Instant at{};             // the instant (a date: midnight in the series' zone)
    std::optional<Instant> period_end;
};

// Accepts eight digits, or eight digits, T and six digits, with no zone suffix. date_only has
// meaning just when a value is returned.
std::optional<WallSeconds> basic_wall(std::string_view s, bool& date_only) {
    if (s.size() < 8 || !all_digits(s.substr(0, 8))) return std::nullopt;
    Date d{year{digits_value(s.substr(0, 4))}, month{unsigned(digits_value(s.substr(4, 2)))},
           day{unsigned(digits_value(s.substr(6, 2)))}};
    if (!d.ok() || d.year() < year{1} || d.year() > year{9999}) return std::nullopt;
    date_only = s.size() == 8;
    if (date_only) return day_of(d) * kDay;
    if (s.size() != 15 || s[8] != 'T' || !all_digits(s.substr(9))) return std::nullopt;
    int h = digits_value(s.substr(9, 2)), m = digits_value(s.substr(11, 2)), sec = digits_value(s.substr(13, 2));
    if (h > 23 || m > 59 || sec > 60) return std::nullopt;
    // Second 60 is accepted but stored as 59, so a leap second stays within its own minute.
    return day_of(d) * kDay + h * 3600 + m * 60 + std::min(sec, 59);
}

// ISO 8601 duration in seconds (weeks, days, hours, minutes, seconds).
std::optional<int64_t> duration_seconds(std::string_view s) {
    bool neg = s.starts_with('-');
    if (neg || s.starts_with('+')) s.remove_prefix(1);
    if (!s.starts_with('P')) return std::nullopt;
    s.remove_prefix(1);
    int64_t total = 0, n = 0;
    bool any = false, have = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            // Tested before another digit is taken in, so a number stays below about ten thousand
            // million and its product with a week's seconds fits in 64 bits.
            if (n > 1'000'000'000) return std::nullopt;
            n = n * 10 + (c - '0'), have = true;
            continue;
        }
        if (c == 'T') continue;
        int64_t unit = c == 'W' ? 7 * kDay : c == 'D' ? kDay : c == 'H' ? 3600 : c == 'M' ? 60 : c == 'S' ? 1 : 0;
        if (!unit || !have) return std::nullopt;
        // Each unit letter uses up the number before it: P1DT2H adds 86400 and then 7200, giving
        // 93600.
        total += n * unit, n = 0, have = false, any = true;
    }
    // Fails when there was no number with a unit, as in a bare P, or when digits are left over
    // without one.
    if (!any || have) return std::nullopt;
    return neg ? -total : total;
}

struct Entry {
    std::string name;  // upper case
    std::vector<TimeValue> values;
    bool this_and_future = false;  // RANGE=THISANDFUTURE
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

std::optional<TimeValue> time_value(std::string_view v, const Zone* tz, const Zone& zone) {
    TimeValue t;
    bool utc = v.ends_with('Z') || v.ends_with('z');
    if (utc) v.remove_suffix(1);
    bool date_only = false;
    auto wall = basic_wall(v, date_only);
    if (!wall) return std::nullopt;
    t.written = *wall;
    // The date form is tested before the zone, so a bare date means midnight in the series' zone
    // even with a TZID or a trailing Z.
    if (date_only) {
        t.kind = TimeValue::Kind::Date;
        t.at = from_seconds(wall_to_utc(zone, *wall));
    } else if (utc) {
        t.kind = TimeValue::Kind::Utc;
        t.at = from_seconds(*wall);
    } else {
        // Without a TZID the wall time is read in the series' zone, and the kind records that it
        // named none.
        t.kind = tz ? TimeValue::Kind::Zoned : TimeValue::Kind::Floating;
        t.at = from_seconds(wall_to_utc(tz ? *tz : zone, *wall));
    }
    return t;
}

// "NAME;PARAM=x;...:v1,v2": the values read, those that do not read skipped.
Entry parse_entry(std::string_view text, const Zone& zone) {
    Entry e;
    size_t colon = std::string_view::npos;
    bool quoted = false;
    // The separator is the first colon outside quotes, since a quoted parameter value may hold
    // colons of its own. Text without one gives an entry with an empty name and no values, which
    // callers pass over.
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return e;
    std::string_view head = text.substr(0, colon), value = text.substr(colon + 1);
    size_t semi = head.find(';');
    e.name = upper(head.substr(0, semi));
    const Zone* tz = nullptr;
    while (semi != std::string_view::npos) {
        head.remove_prefix(semi + 1);
        semi = head.find(';');
        std::string_view p = head.substr(0, semi);
        if (upper(p.substr(0, 5)) == "TZID=") {
            std::string_view name = p.substr(5);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            // An unknown zone reads as floating, as the import does.
            tz = system_zone(name);
        } else if (upper(p) == "RANGE=THISANDFUTURE") {
            e.this_and_future = true;
        }
    }
    for (;;) {
        size_t comma = value.find(',');
        std::string_view one = value.substr(0, comma);
        size_t slash = one.find('/');
        if (auto t = time_value(one.substr(0, slash), tz, zone)) {
            if (slash != std::string_view::npos) {
                std::string_view rest = one.substr(slash + 1);
                // After a slash comes either an end time or a length, so the time is tried first.
                // 20240301T090000/PT1H30M ends 5400 seconds after its start; if neither reads, or
                // the length is negative, the value stays without an end.
                if (auto end = time_value(rest, tz, zone))
                    t->period_end = end->at;
                else if (auto dur = duration_seconds(rest); dur && *dur >= 0)
                    t->period_end = t->at + seconds{*dur};
            }
            e.values.push_back(*t);
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return e;
}

// The day an all-day series reads a value as.
int64_t value_day(const TimeValue& v, const Zone& zone) {
    // A UTC value is moved into the series' zone before its day is taken: 23:00Z on 1 March is 2
    // March in a zone two hours ahead. Other kinds keep the day they were written with.
    if (v.kind == TimeValue::Kind::Utc) return floor_div(to_wall(zone, v.at), kDay);
    return floor_div(v.written, kDay);
}

bool value_matches(const TimeValue& v, const Occurrence& o, const Zone& zone) {
    if (o.all_day) return value_day(v, zone) == day_of(o.first_day);
    // A bare date matches whatever the timed series has on that day in its own zone. Matching goes
    // by recurrence_id and not by start, so the original time counts.
    if (v.kind == TimeValue::Kind::Date)
        return floor_div(to_wall(zone, o.recurrence_id), kDay) == floor_div(v.written, kDay);
    return to_seconds(v.at) == to_seconds(o.recurrence_id);
}

// ---- Expansion -----------------------------------------------------------

struct Series {
    // The references are borrowed for the length of one expansion. Rule arithmetic uses zone,
    // while viewer decides where all-day occurrences begin and end as instants.
    const CalendarEvent& event;
    const Zone& zone;
    const Zone& viewer;
    WallSeconds start_wall = 0;
    int64_t length = 0;  // seconds; whole days for all-day series
};

// from is included and to is not, but last_day is itself part of the window.
struct Window {
    Instant from, to;
    int64_t first_day = 0, last_day = 0;  // viewer's days, all-day series
};

// An all-day occurrence runs between the viewer's midnights, so it covers the same dates wherever
// it is looked at. Its recurrence_id uses the series' zone instead, which keeps it the same for
// all viewers.
Occurrence all_day_occurrence(const Series& s, int64_t day, int64_t length_days) {
    Occurrence o;
    o.all_day = true;
    o.first_day = date_of(day);
    o.end_day = date_of(day + length_days);
    o.start = from_seconds(wall_to_utc(s.viewer, day * kDay));
    o.end = from_seconds(wall_to_utc(s.viewer, (day + length_days) * kDay));
    o.recurrence_id = from_seconds(wall_to_utc(s.zone, day * kDay));
    return o;
}

Occurrence timed_occurrence(Instant start, Instant end) {
    Occurrence o;
    o.start = start;
    o.end = end;
    o.recurrence_id = start;
    return o;
}

bool overlaps(const Occurrence& o, const Window& w) {
    if (o.all_day) return day_of(o.first_day) <= w.last_day && day_of(o.end_day) > w.first_day;
    // An occurrence without length would fail the usual overlap test at the window's start. It is
    // accepted at from and refused at to, so adjoining windows show it once.
    if (o.start == o.end) return o.start >= w.from && o.start < w.to;
    return o.start < w.to && o.end > w.from;
}

// The occurrence of a wall time of the series.
Occurrence occurrence_at(const Series& s, WallSeconds wall) {
    if (s.event.all_day) return all_day_occurrence(s, floor_div(wall, kDay), s.length / kDay);
    // The first one exactly as stored, even in the second run of a repeated hour.
    if (wall == s.start_wall) return timed_occurrence(s.event.start_utc, s.event.start_utc + seconds{s.length});
    Instant start = from_seconds(wall_to_utc(s.zone, wall));
    return timed_occurrence(start, start + seconds{s.length});
}

// The limit is inclusive. A UTC limit is compared as an instant for a timed series, but for an
// all-day one it first becomes a day in the series' zone.
bool before_until(const RuleUntil& u, const Series& s, WallSeconds wall) {
    switch (u.kind) {
        case RuleUntil::Kind::Date:
            // A date ends a timed series at the end of that day.
            return floor_div(wall, kDay) <= u.days;
        case RuleUntil::Kind::Floating:
            return s.event.all_day ? floor_div(wall, kDay) <= u.days : wall <= u.days * kDay + u.seconds;
        case RuleUntil::Kind::Utc: {
            int64_t utc = u.days * kDay + u.seconds;
            if (s.event.all_day) return floor_div(wall, kDay) <= floor_div(utc + s.zone.utc_offset(utc), kDay);
            return wall_to_utc(s.zone, wall) <= utc;
        }
    }
    return true;
}

// The rule's occurrences in the window, appended in order. Returns whether
// a cap cut the walk short.
bool expand_rule(const RecurrenceRule& rule, const Series& s, const Window& w, const ExpandOptions& opt,
                 std::vector<Occurrence>& out) {
    RulePeriods periods(rule, s.start_wall);
    // Wall times that may give an occurrence overlapping the window: offsets
    // stay within a day, and a long event reaches in from before.
    WallSeconds lo, hi;
    if (s.event.all_day) {
        lo = (w.first_day - s.length / kDay - 1) * kDay;
        hi = (w.last_day + 1) * kDay + kDay - 1;
    } else {
        // The margins are generous on purpose: candidates are wall times and the window is in
        // instants, so the exact decision is left to overlaps.
        lo = to_seconds(w.from) - s.length - 2 * kDay;
        hi = to_seconds(w.to) + 2 * kDay;
    }
    int64_t lo_day = floor_div(lo, kDay), hi_day = floor_div(hi, kDay);
    // A rule without COUNT can start near the window. With COUNT the walk starts at period 0,
    // since earlier occurrences use the count up.
    int64_t k = rule.count ? 0 : periods.period_at(std::max(lo, s.start_wall));
    int64_t counted = 0, empty = 0, walked = 0;
    // Periods that each give the same number of occurrences (0: they differ).
    int64_t uniform = rule.count ? periods.uniform_count().value_or(0) : 0;
    std::vector<WallSeconds> cand;
    WallSeconds last = INT64_MIN;
    for (;; walked++) {
        WallSeconds ps = periods.period_start(k);
        if (ps > hi || ps > kLastDay * kDay + kDay - 1) return false;
        // These limits stop a rule that matches rarely or never, and the caller learns that the
        // result may be incomplete. empty counts consecutive periods without candidates and is
        // reset by the next one that has some.
        if (walked >= opt.max_periods || empty >= opt.max_empty_periods) return true;
        // COUNT needs every candidate counted, the others only those near the window.
        bool whole = rule.count.has_value();
        periods.candidates(k, whole ? INT64_MIN : lo_day, whole ? INT64_MAX : hi_day, cand);
        if (cand.empty()) {
            empty++;
            k = periods.next_after_empty(k);
            continue;
        }
        empty = 0;
        for (WallSeconds c : cand) {
            // The first period may hold times before DTSTART; they are not occurrences and must
            // not use up COUNT.
            if (c < s.start_wall) continue;
            if (rule.until && !before_until(*rule.until, s, c)) return false;
            // Counting comes before the window test, so that occurrences before the window are
            // spent as well.
            if (rule.count && ++counted > *rule.count) return false;
            // last keeps the accepted times strictly ascending.
            if (c < lo || c <= last) continue;
            last = c;
            Occurrence o = occurrence_at(s, c);
            if (!overlaps(o, w)) continue;
            if (out.size() >= opt.max_occurrences) return true;
            if (!out.empty() && out.back().recurrence_id == o.recurrence_id) continue;  // a gap moved it onto the next
            out.push_back(o);
        }
        // Period 0 is left out because it may have lost candidates that precede DTSTART.
        if (uniform > 0 && k >= 1) {
            // Every period from here to the window's gives the same number,
            // and lies wholly before the window: spend COUNT without walking.
            int64_t target = periods.period_at(lo);
            if (target > k + 1) {
                // For a daily rule with COUNT=1000 and the window at period 500, counted is 2
                // after period 1. Periods 2 to 499 are skipped, 498 of them, so counted becomes
                // 500. If the skipped periods need more than what is left of COUNT, the series
                // ended before the window.
                int64_t skipped = target - k - 1;
                if (skipped > (*rule.count - counted) / uniform) return false;
                counted += skipped * uniform;
                k = target;
                continue;
            }
        }
        k++;
    }
}

int64_t series_length(const CalendarEvent& e, const Zone& zone) {
    if (!e.all_day) return std::max<int64_t>(0, to_seconds(e.end_utc) - to_seconds(e.start_utc));
    // Days are counted on the wall clock, not by dividing elapsed seconds, so a day of 23 or 25
    // hours still counts as one. An end on the start's day gives one day.
    int64_t first = floor_div(to_wall(zone, e.start_utc), kDay);
    int64_t last = floor_div(to_wall(zone, e.end_utc), kDay);
    return std::max<int64_t>(1, last - first) * kDay;
}

void add_rdates(const Series& s, const Window& w, std::vector<Occurrence>& out) {
    for (const auto& raw : s.event.recurrence.raw_properties) {
        Entry e = parse_entry(raw, s.zone);
        if (e.name != "RDATE") continue;
        for (const auto& v : e.values) {
            Occurrence o;
            if (s.event.all_day) {
                int64_t day = value_day(v, s.zone);
                int64_t len = s.length / kDay;
                // A period gives the added occurrence its own length, at least one day, in place
                // of the series' length.
                if (v.period_end) len = std::max<int64_t>(1, floor_div(to_wall(s.zone, *v.period_end), kDay) - day);
                o = all_day_occurrence(s, day, len);
            } else if (v.kind == TimeValue::Kind::Date) {
                // A date in a timed series: that day at the series' time.
                o = occurrence_at(s, v.written + (s.start_wall - floor_div(s.start_wall, kDay) * kDay));
            } else {
                o = timed_occurrence(v.at, v.period_end.value_or(v.at + seconds{s.length}));
            }
            if (overlaps(o, w)) out.push_back(o);
        }
    }
}

void drop_excluded(const Series& s, std::vector<Occurrence>& out) {
    std::vector<Entry> excluded;
    for (const auto& raw : s.event.recurrence.raw_properties) {
        Entry e = parse_entry(raw, s.zone);
        if (e.name == "EXDATE") excluded.push_back(std::move(e));
    }
    if (excluded.empty()) return;
    // The entries were parsed once beforehand, so this test compares values without reading the
    // text again for each occurrence.
    std::erase_if(out, [&](const Occurrence& o) {
        for (const auto& e : excluded)
            for (const auto& v : e.values)
                if (value_matches(v, o, s.zone)) return true;
        return false;
    });
}

// The RECURRENCE-ID of one of the series' moved instances, read in the
// series' zone; none for a row of another series or without a value.
std::optional<Entry> moved_id(const Series& s, const CalendarEvent& m) {
    if (!is_moved_instance(m) || series_uid(m.uid) != series_uid(s.event.uid)) return std::nullopt;
    auto entry = recurrence_id_entry(m);
    if (!entry) return std::nullopt;
    Entry id = parse_entry(*entry, s.zone);
    if (id.values.empty()) return std::nullopt;
    return id;
}

void place_moved(const Series& s, const Window& w, std::span<const CalendarEvent> moved, std::vector<Occurrence>& out) {
    for (const auto& m : moved) {
        auto found = moved_id(s, m);
        if (!found) continue;
        const Entry& id = *found;
        // The occurrence being replaced goes even if its replacement lies outside the window. One
        // that merely followed a range change is replaced too, but a moved row already placed
        // stays.
        std::erase_if(out, [&](const Occurrence& o) {
            return (!o.moved || o.following) && value_matches(id.values[0], o, s.zone);
        });
        Occurrence o = timed_occurrence(m.start_utc, m.end_utc);
        if (m.all_day) {
            const Zone& mz = series_zone(m);
            int64_t first = floor_div(to_wall(mz, m.start_utc), kDay);
            int64_t last = std::max(first + 1, floor_div(to_wall(mz, m.end_utc), kDay));
            o = all_day_occurrence(s, first, last - first);
        }
        // The identity remains the original time, not the new start, so the instance can still be
        // traced to its place in the series.
        o.recurrence_id = s.event.all_day ? from_seconds(wall_to_utc(s.zone, value_day(id.values[0], s.zone) * kDay))
                                          : id.values[0].at;
        o.moved = &m;
        // Tested by the new times, so a row moved into the window from elsewhere appears.
        if (overlaps(o, w)) out.push_back(o);
    }
}

// A moved instance with RANGE=THISANDFUTURE: it changes every later
// occurrence of the series too, each shifted as it was and given its text
// and reminders.
struct RangeChange {
    Instant from;  // its RECURRENCE-ID
    const CalendarEvent* row;
    int64_t shift = 0;   // seconds, or days for an all-day series
    int64_t length = 0;  // seconds, or days for an all-day series
};

std::vector<RangeChange> range_changes(const Series& s, std::span<const CalendarEvent> moved) {
    std::vector<RangeChange> out;
    for (const auto& m : moved) {
        auto found = moved_id(s, m);
        if (!found || !found->this_and_future) continue;
        const Entry& id = *found;
        RangeChange c{id.values[0].at, &m};
        if (s.event.all_day) {
            int64_t day = value_day(id.values[0], s.zone);
            c.from = from_seconds(wall_to_utc(s.zone, day * kDay));
            int64_t first = floor_div(to_wall(s.zone, m.start_utc), kDay);
            c.shift = first - day;
            c.length = std::max<int64_t>(1, floor_div(to_wall(s.zone, m.end_utc), kDay) - first);
        } else {
            // A row for the 09:00 occurrence that now runs from 10:30 to 11:15 gives a shift of
            // 5400 and a length of 2700 seconds.
            c.shift = to_seconds(m.start_utc) - to_seconds(c.from);
            c.length = std::max<int64_t>(0, to_seconds(m.end_utc) - to_seconds(m.start_utc));
        }
        out.push_back(c);
    }
    // apply_range_changes searches this list by halving, which needs it in order of from.
    std::sort(out.begin(), out.end(), [](const RangeChange& a, const RangeChange& b) { return a.from < b.from; });
    return out;
}

// How far the changes may move an occurrence, so the series is expanded
// that much wider than the window.
int64_t range_reach(const Series& s, const std::vector<RangeChange>& changes) {
    int64_t reach = 0;
    for (const auto& c : changes) {
        // The sign of the shift is dropped because the window is widened on both sides. The length
        // is added since a longer occurrence can reach in from further away.
        int64_t r = std::abs(c.shift) + c.length;
        reach = std::max(reach, s.event.all_day ? r * kDay : r);
    }
    return reach;
}

// Each occurrence takes the nearest earlier change alone; shifts from several changes do not add
// up.
void apply_range_changes(const Series& s, const std::vector<RangeChange>& changes, std::vector<Occurrence>& out) {
    for (Occurrence& o : out) {
        if (o.moved) continue;
        auto after = std::upper_bound(changes.begin(), changes.end(), o.recurrence_id,
                                      [](Instant t, const RangeChange& c) { return t <= c.from; });
        // The last change strictly before it; the one on it is its own moved instance.
        if (after == changes.begin()) continue;
        const RangeChange& c = *std::prev(after);
        // Saved because all_day_occurrence builds a new identity from the shifted day, while the
        // original one is needed.
        const Instant rid = o.recurrence_id;
        if (s.event.all_day) {
            o = all_day_occurrence(s, day_of(o.first_day) + c.shift, c.length);
        } else {
            o.start = o.start + seconds{c.shift};
            o.end = o.start + seconds{c.length};
        }
        o.recurrence_id = rid;
        o.moved = c.row;
        // Tells a shifted occurrence from the moved row itself, both of which have moved set;
        // place_moved relies on the difference.
        o.following = true;
    }
}

bool earlier(const Occurrence& a, const Occurrence& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
}

}  // namespace

// A local event marked UTC takes the local zone, in line with the fallback in
// CalendarEvent::create. From other sources UTC is taken literally, and a name the system lacks
// also ends at the local zone.
const Zone& series_zone(const CalendarEvent& e) {
    if (e.timezone && !(e.source == EventSource::Local && *e.timezone == "UTC"))
        if (const Zone* z = system_zone(*e.timezone)) return *z;
    return local_zone();
}

bool is_moved_instance(const CalendarEvent& e) { return e.uid.find(kMovedInstanceKey) != std::string::npos; }

bool changes_following(const CalendarEvent& moved) {
    if (!is_moved_instance(moved)) return false;
    auto entry = recurrence_id_entry(moved);
    // The parser needs some zone, but the flag read here does not depend on which.
    return entry && parse_entry(*entry, local_zone()).this_and_future;
}

std::optional<Instant> moved_instance_id(const CalendarEvent& moved, const CalendarEvent& series) {
    auto entry = recurrence_id_entry(moved);
    if (!entry) return std::nullopt;
    const Zone& zone = series_zone(series);
    Entry id = parse_entry(*entry, zone);
    if (id.values.empty()) return std::nullopt;
    if (series.all_day) return from_seconds(wall_to_utc(zone, value_day(id.values[0], zone) * kDay));
    return id.values[0].at;
}

// A uid without the key comes back whole, since the search then gives the largest length. The
// result is a view into the argument and must not outlive it.
std::string_view series_uid(std::string_view uid) { return uid.substr(0, uid.find(kMovedInstanceKey)); }

std::vector<SeriesGroup> group_series(std::vector<CalendarEvent> rows) { return group_rows(rows); }
std::vector<SeriesGroup> group_series(std::deque<CalendarEvent> rows) { return group_rows(rows); }

std::optional<std::string> recurrence_id_entry(const CalendarEvent& moved) {
    // Searched from the back, so the last such property wins. The character after the name is
    // checked to keep out longer names that begin alike.
    for (auto it = moved.recurrence.raw_properties.rbegin(); it != moved.recurrence.raw_properties.rend(); ++it)
        if (upper(it->substr(0, 13)) == "RECURRENCE-ID" && (it->size() == 13 || (*it)[13] == ';' || (*it)[13] == ':'))
            return *it;
    // Without a property, the text after the key in the uid serves as the value.
    size_t at = moved.uid.find(kMovedInstanceKey);
    if (at == std::string::npos) return std::nullopt;
    return "RECURRENCE-ID:" + moved.uid.substr(at + kMovedInstanceKey.size());
}

bool entry_matches(std::string_view entry, const Occurrence& occurrence, const Zone& zone) {
    Entry e = parse_entry(entry, zone);
    return std::any_of(e.values.begin(), e.values.end(),
                       [&](const TimeValue& v) { return value_matches(v, occurrence, zone); });
}

Expansion expand_occurrences(const CalendarEvent& series, Instant from, Instant to,
                             std::span<const CalendarEvent> moved, const ExpandOptions& options) {
    Expansion result;
    const Zone& zone = options.zone ? *options.zone : series_zone(series);
    const Zone& viewer = options.viewer_zone ? *options.viewer_zone : local_zone();
    Series s{series, zone, viewer, to_wall(zone, series.start_utc), series_length(series, zone)};
    // All-day candidates stand at midnight, so a stored start at another hour is brought down to
    // its day.
    if (series.all_day) s.start_wall = floor_div(s.start_wall, kDay) * kDay;
    // One microsecond is taken off the exclusive end, so a window that ends at midnight does not
    // take in the following day.
    const Window shown{from, to, floor_div(to_wall(viewer, from), kDay),
                       floor_div(to_wall(viewer, to - microseconds{1}), kDay)};
    if (to <= from) return result;
    const std::vector<RangeChange> changes =
        is_moved_instance(series) ? std::vector<RangeChange>{} : range_changes(s, moved);
    // Occurrences that a change moves into the window come from outside it.
    Window w = shown;
    if (int64_t reach = range_reach(s, changes); reach > 0) {
        const Instant earliest = from_seconds(day_of(year{1} / 1 / 1) * kDay);
        const Instant latest = from_seconds((kLastDay + 1) * kDay);
        // The widened ends stay within years 1 to 9999, the dates the later calculations can hold.
        w.from = std::max(earliest, from - seconds{reach});
        w.to = std::min(latest, to + seconds{reach});
        w.first_day -= reach / kDay + 1;
        w.last_day += reach / kDay + 1;
    }

    std::vector<Occurrence>& out = result.occurrences;
    std::optional<RecurrenceRule> rule;
    if (series.recurrence.rrule && !is_moved_instance(series)) {
        auto parsed = parse_rrule(*series.recurrence.rrule);
        // An unreadable rule does not end the expansion: the error is reported, and the first
        // occurrence and RDATE values still appear.
        if (parsed)
            rule = std::move(*parsed);
        else
            result.rule_error = parsed.error();
    }
    if (rule) result.cut = expand_rule(*rule, s, w, options, out);
    // The first occurrence is always one, whether or not the rule gives it.
    Occurrence first = occurrence_at(s, s.start_wall);
    // length holds whole seconds, so the stored end is used to keep fractions; an end before the
    // start is raised to it.
    if (!series.all_day) first.end = std::max(series.end_utc, series.start_utc);
    bool have_first = std::any_of(out.begin(), out.end(),
                                  [&](const Occurrence& o) { return o.recurrence_id == first.recurrence_id; });
    // A series starting on a Tuesday with BYDAY=MO is an example where the rule leaves its start
    // out. It is added before exclusions run, so an EXDATE can still remove it.
    if (!have_first && overlaps(first, w)) out.push_back(first);
    // A moved row expanded by itself is just its own occurrence; RDATE, EXDATE and other rows do
    // not apply.
    if (is_moved_instance(series)) return result;
    add_rdates(s, w, out);
    drop_excluded(s, out);
    if (!changes.empty()) {
        apply_range_changes(s, changes, out);
        // The widened window let in occurrences that did not move into view, so the original one
        // is applied again.
        std::erase_if(out, [&](const Occurrence& o) { return !overlaps(o, shown); });
    }
    place_moved(s, shown, moved, out);

    std::stable_sort(out.begin(), out.end(), earlier);
    // An RDATE may repeat an occurrence of the rule.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const Occurrence& a, const Occurrence& b) {
                              // Sorting has put equal starts together. Moved instances are never
                              // merged, even when they share a start.
                              return !a.moved && !b.moved && a.recurrence_id == b.recurrence_id && a.start == b.start;
                          }),
              out.end());
    // The walk's own limit covers the rule alone, so RDATE values and moved rows can still push
    // the total over it.
    if (out.size() > options.max_occurrences) {
        out.resize(options.max_occurrences);
        result.cut = true;
    }
    return result;
}

Expansion first_occurrence_from(const CalendarEvent& series, Instant t, std::span<const CalendarEvent> moved,
                                const ExpandOptions& options) {
    const Instant end_of_time = from_seconds((kLastDay + 1) * kDay);
    Expansion result;
    auto span = days{1};
    // Windows adjoin and grow from 1 to 16 to 256 days, so a near occurrence is found cheaply,
    // while from a present-day start seven windows reach the end of year 9999.
    for (Instant from = t; from < end_of_time; span *= 16) {
        // The remaining time is compared first, so a large span is never added beyond the last
        // permitted day.
        Instant to = span > duration_cast<days>(end_of_time - from) ? end_of_time : from + span;
        Expansion part = expand_occurrences(series, from, to, moved, options);
        // A cut in an earlier window is remembered, because an occurrence may have been missed
        // there.
        result.cut = result.cut || part.cut;
        result.rule_error = part.rule_error;
        for (auto& o : part.occurrences)
            if (o.start >= t) {
                result.occurrences.push_back(o);
                return result;
            }
        from = to;
    }
    return result;
}

}  // namespace pellor
