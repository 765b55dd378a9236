/*
 * Turns the text of an RRULE into a RecurrenceRule, or into an error that quotes the text and says
 * what is wrong with it. parse_rrule upper-cases a copy, cuts it at semicolons and hands each
 * value to a small reader that checks its syntax and range. The readers report failure by an empty
 * optional or false, and parse_rrule alone words the error. Conditions that span several parts are
 * checked after the loop, since parts may come in any order. No dates are expanded here.
 */
#include "calendar/rrule.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "support/text.hpp"

namespace pellor {

namespace {

using namespace std::chrono;

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The pieces are views into the text behind `s`, which must outlive them. Empty pieces are kept:
// "1,,2" gives three and an empty text gives one, so the list readers refuse stray commas.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// A signed decimal with nothing around it.
std::optional<int64_t> integer(std::string_view s) {
    // from_chars reads a minus sign but no plus, so the plus of "+2" is dropped first.
    if (s.starts_with('+')) s.remove_prefix(1);
    // Twelve characters stay far inside int64_t; callers still check the range before narrowing to
    // int.
    if (s.empty() || s.size() > 12) return std::nullopt;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Stopping early means trailing characters, as in "5x".
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Counts from Monday as 0 to Sunday as 6, and matches capitals only.
std::optional<int> weekday(std::string_view s) {
    static constexpr std::string_view kNames[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    for (int i = 0; i < 7; i++)
        if (s == kNames[i]) return i;
    return std::nullopt;
}

std::optional<Frequency> frequency(std::string_view s) {
    static constexpr std::pair<std::string_view, Frequency> kNames[] = {
        {"SECONDLY", Frequency::Secondly}, {"MINUTELY", Frequency::Minutely}, {"HOURLY", Frequency::Hourly},
        {"DAILY", Frequency::Daily},       {"WEEKLY", Frequency::Weekly},     {"MONTHLY", Frequency::Monthly},
        {"YEARLY", Frequency::Yearly}};
    for (auto [name, f] : kNames)
        if (s == name) return f;
    return std::nullopt;
}

std::optional<RuleUntil> until(std::string_view s) {
    RuleUntil u;
    if (s.size() < 8 || !all_digits(s.substr(0, 8))) return std::nullopt;
    year_month_day ymd{year{digits_value(s.substr(0, 4))}, month{static_cast<unsigned>(digits_value(s.substr(4, 2)))},
                       day{static_cast<unsigned>(digits_value(s.substr(6, 2)))}};
    // ok() refuses days the month lacks, such as 20250230.
    if (!ymd.ok() || ymd.year() < year{1}) return std::nullopt;
    // Days since 1970-01-01, negative before it.
    u.days = sys_days{ymd}.time_since_epoch().count();
    if (s.size() == 8) return u;
    std::string_view t = s.substr(8);
    u.kind = RuleUntil::Kind::Floating;
    if (t.ends_with('Z')) {
        u.kind = RuleUntil::Kind::Utc;
        t.remove_suffix(1);
    }
    if (t.size() != 7 || t[0] != 'T' || !all_digits(t.substr(1))) return std::nullopt;
    int h = digits_value(t.substr(1, 2)), m = digits_value(t.substr(3, 2)), sec = digits_value(t.substr(5, 2));
    if (h > 23 || m > 59 || sec > 60) return std::nullopt;
    // A leap second counts as the second before it: 235960 becomes 86399, so the value stays
    // within the day.
    u.seconds = h * 3600 + m * 60 + std::min(sec, 59);
    return u;
}

// A list of numbers within [-limit, -1] and [low, limit] (negatives only
// when `negatives`).
bool number_list(std::string_view value, int low, int limit, bool negatives, std::vector<int>& out) {
    for (auto item : split(value, ',')) {
        auto v = integer(item);
        if (!v) return false;
        // With low 1 and negatives allowed, zero falls between the two ranges and is refused: for
        // limit 31, -31 to -1 and 1 to 31 pass.
        bool ok = (*v >= low && *v <= limit) || (negatives && *v <= -1 && *v >= -limit);
        if (!ok) return false;
        out.push_back(static_cast<int>(*v));
    }
    return true;
}

bool weekday_list(std::string_view value, std::vector<WeekdayNum>& out) {
    for (auto item : split(value, ',')) {
        if (item.size() < 2) return false;
        // The day is the last two letters and anything before it the ordinal: "-1FR" gives ordinal
        // -1 and weekday 4.
        auto wd = weekday(item.substr(item.size() - 2));
        if (!wd) return false;
        WeekdayNum w{0, *wd};
        std::string_view ord = item.substr(0, item.size() - 2);
        if (!ord.empty()) {
            auto n = integer(ord);
            // Zero is refused because ordinal 0 marks a day written without a number.
            if (!n || *n == 0 || *n > 53 || *n < -53) return false;
            w.ordinal = static_cast<int>(*n);
        }
        out.push_back(w);
    }
    return true;
}

AppError invalid(std::string_view text, const std::string& why) {
    return AppError::ics("invalid RRULE " + std::string(text) + ": " + why);
}

}  // namespace

Result<RecurrenceRule> parse_rrule(std::string_view text) {
    RecurrenceRule r;
    // The parts below are views into this copy, so it must live through the loop; `text` keeps the
    // original spelling for errors.
    std::string rule = upper(text);
    std::vector<std::string> seen;
    bool has_freq = false;
    for (auto part : split(rule, ';')) {
        if (part.empty()) continue;  // a trailing ";" is common enough
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) return fail(invalid(text, "part without a value: " + std::string(part)));
        std::string name(part.substr(0, eq));
        std::string_view value = part.substr(eq + 1);
        // Skipped before the duplicate check, so extension parts may repeat.
        if (name.starts_with("X-")) continue;
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return fail(invalid(text, name + " is given twice"));
        seen.push_back(name);
        bool ok = !value.empty();
        // An empty value skips every reader and ends at the bad-value error below.
        if (!ok) {
        } else if (name == "FREQ") {
            auto f = frequency(value);
            ok = f.has_value();
            if (ok) r.freq = *f;
            has_freq = ok;
        } else if (name == "INTERVAL") {
            auto v = integer(value);
            ok = v && *v >= 1;
            if (ok) r.interval = *v;
        } else if (name == "COUNT") {
            auto v = integer(value);
            ok = v && *v >= 1;
            if (ok) r.count = *v;
        } else if (name == "UNTIL") {
            r.until = until(value);
            ok = r.until.has_value();
        } else if (name == "WKST") {
            auto wd = weekday(value);
            ok = wd.has_value();
            if (ok) r.week_start = *wd;
        } else if (name == "BYSECOND") {
            ok = number_list(value, 0, 60, false, r.by_second);
        } else if (name == "BYMINUTE") {
            ok = number_list(value, 0, 59, false, r.by_minute);
        } else if (name == "BYHOUR") {
            ok = number_list(value, 0, 23, false, r.by_hour);
        } else if (name == "BYDAY") {
            ok = weekday_list(value, r.by_day);
        } else if (name == "BYMONTHDAY") {
            ok = number_list(value, 1, 31, true, r.by_month_day);
        } else if (name == "BYYEARDAY") {
            ok = number_list(value, 1, 366, true, r.by_year_day);
        } else if (name == "BYWEEKNO") {
            ok = number_list(value, 1, 53, true, r.by_week_no);
        } else if (name == "BYMONTH") {
            ok = number_list(value, 1, 12, false, r.by_month);
        } else if (name == "BYSETPOS") {
            ok = number_list(value, 1, 366, true, r.by_set_pos);
        } else {
            return fail(invalid(text, "unknown part " + name));
        }
        if (!ok) return fail(invalid(text, "bad value for " + name + ": " + std::string(value)));
    }
    if (!has_freq) return fail(invalid(text, "no FREQ"));
    if (r.count && r.until) return fail(invalid(text, "COUNT and UNTIL together"));
    // Leaves each list ascending without repeats: 15,-1,15 becomes -1,15. The order is numeric, so
    // days counted from the end come first. by_day is left as written, repeats included.
    for (auto* list : {&r.by_second, &r.by_minute, &r.by_hour, &r.by_month_day, &r.by_year_day, &r.by_week_no,
                       &r.by_month, &r.by_set_pos}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return r;
}

}  // namespace pellor
