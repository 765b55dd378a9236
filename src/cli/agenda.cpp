/*
 * Writes the occurrences of some local days as text by day, a JSON array or one Waybar line.
 * print_agenda opens the store and picks the language, then hands the Waybar format to
 * print_waybar, which works from the current time and ignores the requested days. The other
 * formats turn each date into a LocalDay and query the whole span once; text then groups the
 * result with on_day, while JSON prints each occurrence once. A failure returns before anything is
 * written, so an error leaves no partial output.
 */
#include "cli/agenda.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "calendar/occurrences.hpp"
#include "i18n/language.hpp"
#include "i18n/texts.hpp"
#include "storage/database.hpp"
#include "storage/occurrence_list.hpp"

namespace pellor {

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// How far ahead the bar looks for the next event, and when it is close.
constexpr auto kWaybarLookahead = 12h;
constexpr auto kWaybarSoon = 15min;

// A local date with its span of instants, half-open: `end` already belongs to the next day.
struct LocalDay {
    Date date;
    Instant start;
    Instant end;
};

// The end is the next date's start, not start plus 24 hours, so a day with a clock change keeps
// its real length.
Result<LocalDay> local_day(Date d) {
    auto next = add_days(d, 1);
    std::optional<Instant> start = local_day_start(d);
    std::optional<Instant> end = next ? local_day_start(*next) : std::nullopt;
    if (!start || !end) return fail(AppError::configuration("the date " + format_date(d) + " is out of range"));
    return LocalDay{d, *start, *end};
}

// All-day events are matched by date, with end_day exclusive: 3 May to 5 May covers the 3rd and
// 4th.
bool on_day(const ListedOccurrence& o, const LocalDay& day) {
    if (o.event.all_day)
        return std::chrono::sys_days{o.first_day} <= std::chrono::sys_days{day.date} &&
               std::chrono::sys_days{day.date} < std::chrono::sys_days{o.end_day};
    Instant start = o.event.start_utc, end = o.event.end_utc;
    // The overlap test below would drop an event of no length at midnight from both days, so it
    // counts for the day that holds its start.
    if (start == end) return start >= day.start && start < day.end;
    // Touching ends do not count: 22:00 to 00:00 stays off the following day.
    return start < day.end && end > day.start;
}

std::string hm(Instant t) {
    LocalDateTime local = to_local(t);
    return format_hm(local.hour, local.minute);
}

// Empty when nothing falls on the day, which agenda_text uses to skip it. An event across midnight
// appears under each listed day it touches, with the same hours.
std::string day_text(const LocalDay& day, const std::vector<ListedOccurrence>& occurrences, Language lang) {
    std::string out;
    for (const auto& o : occurrences) {
        if (!on_day(o, day)) continue;
        if (out.empty()) out = format_day_title(lang, day.date) + "\n";
        if (o.event.all_day)
            out += tr(lang, TextKey::agenda_all_day);
        else
            out += hm(o.event.start_utc) + "-" + hm(o.event.end_utc);
        out += "  " + o.event.title + "\n";
    }
    return out;
}

// Days without occurrences are left out; a blank line separates the others.
std::string agenda_text(const std::vector<LocalDay>& days, const std::vector<ListedOccurrence>& occurrences,
                        Language lang) {
    std::string out;
    for (const auto& day : days) {
        std::string text = day_text(day, occurrences, lang);
        if (text.empty()) continue;
        if (!out.empty()) out += "\n";
        out += text;
    }
    return out;
}

// Unset values are written as null rather than left out, so each object has the same keys.
json occurrence_json(const ListedOccurrence& o, const std::map<int64_t, std::string>& calendar_names) {
    auto name = calendar_names.find(o.event.calendar_id);
    return json{
        {"uid", std::string(series_uid(o.event.uid))},
        {"title", o.event.title},
        {"location", o.event.location ? json(*o.event.location) : json(nullptr)},
        {"start", format_timestamp(o.event.start_utc)},
        {"end", format_timestamp(o.event.end_utc)},
        {"all_day", o.event.all_day},
        {"recurrence_id", o.recurrence_id ? json(format_timestamp(*o.recurrence_id)) : json(nullptr)},
        {"calendar", name != calendar_names.end() ? json(name->second) : json(nullptr)},
    };
}

// Stored text is not checked for UTF-8: a broken byte shows as U+FFFD
// rather than failing the whole listing.
std::string dump(const json& value, int indent) {
    // Indent -1 gives a single line; `false` writes non-ASCII characters as they are instead of
    // escaping them.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// Waybar reads text and tooltip as Pango markup, where a bare ampersand or angle bracket in a
// title would be taken as syntax.
std::string pango_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string waybar_line(std::string_view text, std::string_view tooltip, std::string_view css_class) {
    json line{{"text", pango_escape(text)}, {"tooltip", pango_escape(tooltip)}, {"class", std::string(css_class)}};
    return dump(line, -1) + "\n";
}

// The ongoing timed occurrence, else the next one within the look-ahead.
Status print_waybar(EventStore& store, Language lang, std::ostream& out) {
    Instant now = now_utc();
    auto today = local_day(local_date(now));
    if (!today) return fail(today.error());
    Instant horizon = now + std::chrono::duration_cast<Instant::duration>(kWaybarLookahead);
    // Covers today for the tooltip and the look-ahead for the text: at 20:00 the range runs to
    // 08:00 tomorrow, at 09:00 to midnight.
    auto occurrences = list_occurrences(store, today->start, std::max(today->end, horizon), {true, nullptr});
    if (!occurrences) return fail(occurrences.error());

    const ListedOccurrence* shown = nullptr;
    const char* css_class = "none";
    // The first match wins in both loops, so the second finds the nearest event only if the list
    // is sorted by start.
    for (const auto& o : *occurrences)
        if (!o.event.all_day && o.event.start_utc <= now && now < o.event.end_utc) {
            shown = &o;
            css_class = "ongoing";
            break;
        }
    if (!shown) {
        for (const auto& o : *occurrences)
            if (!o.event.all_day && o.event.start_utc > now && o.event.start_utc <= horizon) {
                shown = &o;
                css_class = o.event.start_utc - now <= kWaybarSoon ? "soon" : "next";
                break;
            }
    }
    std::string text = shown ? hm(shown->event.start_utc) + " " + shown->event.title : "";
    std::string tooltip = day_text(*today, *occurrences, lang);
    if (tooltip.ends_with('\n')) tooltip.pop_back();
    out << waybar_line(text, tooltip, css_class);
    return {};
}

}  // namespace

Status print_agenda(const AppPaths& paths, const AppConfig& config, const AgendaOptions& options, std::ostream& out) {
    auto store = EventStore::open_mapped(paths.database_file);
    if (!store) return fail(store.error());
    Language lang = detect_language(config.locale.language);
    if (options.format == AgendaFormat::Waybar) return print_waybar(*store, lang, out);

    Date first = options.from.value_or(local_today());
    std::vector<LocalDay> days;
    for (int i = 0; i < options.days; i++) {
        auto d = add_days(first, i);
        auto day = d ? local_day(*d) : Result<LocalDay>(fail(AppError::configuration("the date is out of range")));
        if (!day) return fail(day.error());
        days.push_back(*day);
    }
    // front() and back() need at least one day; agenda_option refuses a --days value below 1.
    auto occurrences = list_occurrences(*store, days.front().start, days.back().end, {true, nullptr});
    if (!occurrences) return fail(occurrences.error());

    if (options.format == AgendaFormat::Json) {
        auto calendars = store->list_calendars();
        if (!calendars) return fail(calendars.error());
        std::map<int64_t, std::string> names;
        for (const auto& c : *calendars) names[c.id] = c.name;
        // An explicit array, so that an empty result prints as [] and not as null.
        json list = json::array();
        for (const auto& o : *occurrences) list.push_back(occurrence_json(o, names));
        out << dump(list, 2) << "\n";
        return {};
    }
    out << agenda_text(days, *occurrences, lang);
    return {};
}

std::string waybar_error_line(const AppError& error) { return waybar_line("", error.display(), "error"); }

}  // namespace pellor
