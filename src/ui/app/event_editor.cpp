/*
 * Fills the editor's form from a date or a stored event, and turns it back into rows when it is
 * saved or deleted. save_editor_form computes the UTC span and reminder rows, then stores a new
 * event, a moved instance, one occurrence of a series, or the whole series. A change to one row is
 * announced for the popup's next load; a change to several runs in a store batch that commits
 * last. form.existing holds the stored event throughout, and series saves compare against it to
 * tell what changed.
 */
#include "ui/app/event_editor.hpp"

#include <algorithm>
#include <limits>

#include "calendar/month.hpp"
#include "calendar/occurrences.hpp"
#include "storage/database.hpp"
#include "storage/visible_events.hpp"
#include "support/text.hpp"
#include "ui/app/calendars.hpp"

namespace pellor {

using namespace std::chrono;

namespace {

uint32_t saturate_u32(int64_t v) {
    if (v < 0) return 0;
    if (v > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// Form values are unchecked; anything beyond an int is as invalid as 24.
int time_field(uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, 1000)); }

// Minutes as a duration, saturated far beyond any real calendar so that the
// instant arithmetic cannot overflow.
Instant::duration minutes_span(int64_t m) {
    constexpr int64_t kLimit = 100LL * 366 * 24 * 60;
    return minutes{std::clamp<int64_t>(m, -kLimit, kLimit)};
}

}  // namespace

EditorForm new_editor_form(Date date, const AppConfig& config) {
    EditorForm form;
    form.date = date;
    form.start_hour = 9;
    form.start_minute = 0;
    form.end_hour = 10;
    form.end_minute = 0;
    form.reminder_enabled = true;
    // A negative default counts as 0, a reminder at the start. A default of 90 minutes fills the
    // form with 1 hour and 30 minutes.
    int64_t r = std::max<int64_t>(config.calendar.default_reminder_minutes, 0);
    form.reminder_hours = saturate_u32(r / 60);
    form.reminder_minutes = static_cast<uint32_t>(r % 60);
    form.repeat_hours = 2;
    form.repeat_minutes = 0;
    form.all_day = false;
    form.repeat_all_day = false;
    return form;
}

// Only a working copy is moved to the occurrence opened; form.existing keeps the stored times.
// form.occurrence is set just for a moved instance or a row that repeats, so a plain event never
// raises the scope question.
EditorForm editor_form_from_event(const CalendarEvent& stored, std::optional<Instant> occurrence) {
    EditorForm form;
    const bool moved = is_moved_instance(stored);
    form.repeat = moved ? RepeatChoice::Never : repeat_choice_of(stored.recurrence);
    CalendarEvent event = stored;
    if (occurrence && (moved || !stored.recurrence.is_empty())) {
        form.occurrence = occurrence;
        // A series row stands for its first occurrence: show the one opened.
        if (!moved && event.all_day) {
            // The date is read on the clock of the series' zone and then placed at the start of
            // that date here, so an all-day event keeps its calendar date when the two zones
            // differ.
            auto secs = floor<seconds>(*occurrence).time_since_epoch().count();
            WallSeconds wall = secs + series_zone(stored).utc_offset(secs);
            // Division truncates towards zero, so a negative remainder takes one more day off:
            // wall -1 gives 0 - 1 = -1, the day before 1970-01-01, while -86400 gives -1 - 0.
            Date day{sys_days{days{wall / 86400 - (wall % 86400 < 0)}}};
            if (auto start = local_day_start(day)) {
                // The end goes first: the length is taken from start_utc before the next line
                // overwrites it.
                event.end_utc = *start + (event.end_utc - event.start_utc);
                event.start_utc = *start;
            }
        } else if (!moved) {
            event.end_utc = *occurrence + (event.end_utc - event.start_utc);
            event.start_utc = *occurrence;
        }
    }
    form.title = event.title;
    form.location = event.location.value_or("");
    form.description = event.description.value_or("");
    form.existing = stored;
    LocalDateTime start = to_local(event.start_utc);
    LocalDateTime end = to_local(event.end_utc);
    form.date = start.date;
    form.start_hour = static_cast<uint32_t>(start.hour);
    form.start_minute = static_cast<uint32_t>(start.minute);
    form.end_hour = static_cast<uint32_t>(end.hour);
    form.end_minute = static_cast<uint32_t>(end.minute);
    form.all_day = event.all_day;

    // Values of 0 or more lie before or at the start; negative ones lie after it and belong to the
    // repeat below. The form shows the first lead found.
    auto lead = std::find_if(event.reminders.begin(), event.reminders.end(),
                             [](const ReminderRecord& r) { return r.minutes_before >= 0; });
    if (lead != event.reminders.end()) {
        form.reminder_enabled = true;
        form.reminder_hours = saturate_u32(lead->minutes_before / 60);
        form.reminder_minutes = static_cast<uint32_t>(lead->minutes_before % 60);
    } else {
        form.reminder_enabled = false;
        form.reminder_hours = 0;
        form.reminder_minutes = 0;
    }

    // The interval is not stored; it is recovered as the smallest distance after the start. Rows
    // of -120, -240 and -360 give 120, shown as 2 hours 0 minutes.
    std::optional<uint64_t> repeat;
    for (const auto& r : event.reminders) {
        if (r.minutes_before >= 0) continue;
        uint64_t v = 0 - static_cast<uint64_t>(r.minutes_before);  // |INT64_MIN| included
        if (!repeat || v < *repeat) repeat = v;
    }
    if (repeat) {
        form.repeat_all_day = true;
        form.repeat_hours = saturate_u32(static_cast<int64_t>(std::min<uint64_t>(*repeat / 60, UINT32_MAX)));
        form.repeat_minutes = static_cast<uint32_t>(*repeat % 60);
    } else {
        form.repeat_all_day = false;
        form.repeat_hours = 2;
        form.repeat_minutes = 0;
    }
    return form;
}

std::vector<ReminderRecord> editor_reminder_rows(const EditorForm& form, Instant start, Instant end, Instant now) {
    std::vector<ReminderRecord> rows;
    if (form.reminder_enabled) {
        int64_t m = int64_t{form.reminder_hours} * 60 + form.reminder_minutes;
        // A reminder that would already be due fires at the start instead.
        if (m > 0) {
            // The most whole minutes that fit in 64-bit nanoseconds; a longer lead counts as due
            // before the subtraction could overflow. With a start at 10:00, a lead of 30 and now
            // 9:45, 9:30 has passed and the lead becomes 0.
            constexpr int64_t kMaxSpan = std::numeric_limits<int64_t>::max() / 60'000'000'000LL;
            bool already_due = m > kMaxSpan || start - minutes{m} <= now;
            if (already_due) m = 0;
        }
        ReminderRecord r;
        r.minutes_before = m;
        rows.push_back(r);
    }
    if (form.all_day && form.repeat_all_day) {
        int64_t r = int64_t{form.repeat_hours} * 60 + form.repeat_minutes;
        // An interval of 0 would never advance the loop below.
        if (r != 0) {
            int64_t length = duration_cast<minutes>(end - start).count();
            // The end itself gets no row: a 1440-minute day with a 120-minute interval gives -120
            // to -1320, eleven rows.
            for (int64_t at = r; at < length; at += r) {
                ReminderRecord row;
                row.minutes_before = -at;
                rows.push_back(row);
            }
        }
    }
    return rows;
}

bool save_asks_scope(const EditorForm& form) {
    return form.occurrence && form.existing && form.existing->id && !is_moved_instance(*form.existing);
}

// Unlike a save, a delete asks for a moved instance too, because it can mean that occurrence or
// the series it came from.
bool delete_asks_scope(const EditorForm& form) { return form.occurrence && form.existing && form.existing->id; }

namespace {

// The form's start and end on `date`.
Result<std::pair<Instant, Instant>> form_span(const EditorForm& form, Date date, const AppConfig& config) {
    if (!form.all_day) {
        // A time that does not exist on the date, or an hour such as 24, gives no instant; the
        // start then falls back to 9:00, and the end to the start plus the configured duration.
        auto s = local_to_utc(date, time_field(form.start_hour), time_field(form.start_minute));
        if (!s) s = local_to_utc(date, 9, 0);
        if (!s) return fail(AppError::configuration("the start time does not exist on " + format_date(date)));
        auto e = local_to_utc(date, time_field(form.end_hour), time_field(form.end_minute));
        Instant end = e ? *e : *s + minutes_span(config.calendar.default_event_duration_minutes);
        // An end before the start is raised to it: 10:00 to 9:00 is kept as an event of no length
        // at 10:00.
        return std::pair{*s, std::max(end, *s)};
    }
    auto s = local_to_utc(date, 0, 0);
    // The end is the next local midnight, not 24 hours later, so a day lengthened or shortened by
    // a clock change is covered exactly.
    auto next = step_days(date, 1);
    auto e = next ? local_to_utc(*next, 0, 0) : std::nullopt;
    if (!s || !e) return fail(AppError::configuration("local midnight does not exist around " + format_date(date)));
    return std::pair{*s, *e};
}

// An empty title keeps the one the event has, while an empty location or description clears it.
// Recurrence, uid and id are left to the caller.
void apply_form(CalendarEvent& event, const EditorForm& form, std::pair<Instant, Instant> span,
                std::vector<ReminderRecord> rows) {
    if (!form.title.empty()) event.title = form.title;
    event.location = form.location.empty() ? std::nullopt : std::optional<std::string>(form.location);
    event.description = form.description.empty() ? std::nullopt : std::optional<std::string>(form.description);
    event.start_utc = span.first;
    event.end_utc = span.second;
    event.all_day = form.all_day;
    event.dirty = true;
    event.reminders = std::move(rows);
}

// One row written: the popup's next load takes in just that row.
Status write_one(EventStore& store, const std::filesystem::path& database_file, CalendarEvent& event) {
    // The mark is taken before the write and handed back with the row's id once it has succeeded;
    // a failed write returns without the notice.
    auto mark = visible_events_write_mark(database_file);
    auto id = store.upsert_event(event);
    if (!id) return fail(id.error());
    visible_events_row_written(database_file, mark, *id);
    return {};
}

Result<std::vector<CalendarEvent>> moved_instances_of(EventStore& store, const CalendarEvent& series) {
    auto rows = store.repeating_events();
    if (!rows) return fail(rows.error());
    // The calendar is compared as well as the uid, since two calendars can hold a series with the
    // same uid.
    std::erase_if(*rows, [&](const CalendarEvent& e) {
        return !is_moved_instance(e) || e.calendar_id != series.calendar_id || series_uid(e.uid) != series.uid;
    });
    return rows;
}

Result<std::optional<CalendarEvent>> series_of(EventStore& store, const CalendarEvent& moved) {
    auto rows = store.repeating_events();
    if (!rows) return fail(rows.error());
    for (auto& e : *rows)
        if (!is_moved_instance(e) && e.calendar_id == moved.calendar_id && e.uid == series_uid(moved.uid))
            return std::optional<CalendarEvent>(std::move(e));
    return std::optional<CalendarEvent>();
}

// The occurrence alone: a moved instance, keyed and marked as the import
// keys and marks one, so that the export and a later import agree on it.
Status save_occurrence(EventStore& store, const std::filesystem::path& database_file, const EditorForm& form,
                       std::pair<Instant, Instant> span, std::vector<ReminderRecord> rows, Instant now) {
    const CalendarEvent& series = *form.existing;
    // The key comes from the time the series gives this occurrence, not from the form: an
    // occurrence moved from 10:00 to 14:00 is still named by 10:00.
    std::string entry = recurrence_id_entry_for(*form.occurrence, series.all_day, series_zone(series));
    CalendarEvent moved = series;
    // Without an id the copy becomes a new row beside the series instead of replacing it.
    moved.id.reset();
    moved.uid = moved_instance_uid(series.uid, entry);
    moved.recurrence = Recurrence{std::nullopt, {std::move(entry)}};
    moved.created_at = now;
    moved.deleted = false;
    apply_form(moved, form, span, std::move(rows));
    return write_one(store, database_file, moved);
}

// The whole series from a form opened at any of its occurrences: it keeps
// its first date and takes the form's times; when its time of day moves,
// its EXDATEs and its moved instances' RECURRENCE-IDs move with it so that
// they still name the same occurrences.
Status save_series(EventStore& store, const std::filesystem::path& database_file, const AppConfig& config,
                   const EditorForm& form, std::pair<Instant, Instant> span, Instant now) {
    const CalendarEvent& stored = *form.existing;
    const Zone& zone = series_zone(stored);
    if (form.occurrence) {
        // The form's date is that of the occurrence opened, so only its times are used: a series
        // begun on 3 March, opened on 17 March and set to 11:00, starts on 3 March at 11:00.
        auto first = form_span(form, local_date(stored.start_utc), config);
        if (!first) return fail(first.error());
        span = *first;
    }
    CalendarEvent event = stored;
    apply_form(event, form, span, editor_reminder_rows(form, span.first, span.second, now));

    auto wall = [&](Instant t) {
        int64_t s = floor<seconds>(t).time_since_epoch().count();
        return s + zone.utc_offset(s);
    };
    // Measured on the series' own clock, so a change of the zone's offset stays out of it: 10:00
    // moved to 11:30 gives 5400. All-day events have no time of day to move.
    const int64_t shift = stored.all_day || event.all_day ? 0 : wall(event.start_utc) - wall(stored.start_utc);
    const bool never = form.repeat == RepeatChoice::Never && repeat_choice_of(stored.recurrence) != RepeatChoice::Never;
    if (never) {
        // A single event has no other occurrences to exclude, add or move.
        event.recurrence = Recurrence{};
    } else {
        // The rule is rewritten only for a different, definite choice; otherwise the stored text
        // is kept, with any parts the form does not show.
        if (form.repeat != repeat_choice_of(stored.recurrence) && form.repeat != RepeatChoice::Custom)
            event.recurrence.rrule = repeat_rule(form.repeat);
        for (auto& raw : event.recurrence.raw_properties)
            if (iequals(std::string_view(raw).substr(0, 6), "EXDATE")) raw = shift_entry(raw, shift, zone);
    }

    std::vector<CalendarEvent> moved;
    // The moved instances matter only when they must go or be renamed; a change of title alone
    // skips the scan and writes one row.
    if (never || shift != 0) {
        auto rows = moved_instances_of(store, stored);
        if (!rows) return fail(rows.error());
        moved = std::move(*rows);
    }
    if (moved.empty()) return write_one(store, database_file, event);

    // Several rows: the next load reads everything again.
    (void)visible_events_write_mark(database_file);
    // Every failure below returns before commit, which is reached only once the series and its
    // instances are written.
    auto batch = store.begin_batch();
    if (!batch) return fail(batch.error());
    if (auto id = store.upsert_event(event); !id) return fail(id.error());
    for (auto& m : moved) {
        if (auto r = store.soft_delete_event(*m.id); !r) return fail(r.error());
        if (never) continue;
        // The key names the occurrence, so a moved one is stored anew.
        auto entry = recurrence_id_entry(m);
        if (!entry) continue;
        std::string shifted = shift_entry(*entry, shift, zone);
        m.id.reset();
        m.uid = moved_instance_uid(event.uid, shifted);
        std::erase(m.recurrence.raw_properties, *entry);
        m.recurrence.raw_properties.push_back(std::move(shifted));
        m.dirty = true;
        if (auto id = store.upsert_event(m); !id) return fail(id.error());
    }
    return batch->commit();
}

// A subscription's events are the feed's: the next fetch would undo any
// change made here.
Status refuse_read_only(EventStore& store, const CalendarEvent& event) {
    auto calendars = store.list_calendars();
    if (!calendars) return fail(calendars.error());
    const CalendarRecord* calendar = find_calendar(*calendars, event.calendar_id);
    if (calendar && is_read_only_calendar(*calendar))
        return fail(AppError::configuration("events of a subscription cannot be changed"));
    return {};
}

// The calendar a new event goes to and the source it is stored with: Local,
// or a CalDAV calendar that is still there and enabled, where the next sync
// creates it on the server.
Result<std::pair<int64_t, EventSource>> new_event_calendar(EventStore& store, const EditorForm& form,
                                                           int64_t local_id) {
    if (!form.calendar_id || *form.calendar_id == local_id) return std::pair{local_id, EventSource::Local};
    auto calendars = store.list_calendars();
    if (!calendars) return fail(calendars.error());
    const CalendarRecord* calendar = find_calendar(*calendars, *form.calendar_id);
    if (!calendar || !calendar->enabled || calendar->source != EventSource::CalDav)
        return fail(AppError::configuration("the chosen calendar is no longer available"));
    return std::pair{calendar->id, EventSource::CalDav};
}

}  // namespace

Status save_editor_form(const std::filesystem::path& database_file, const AppConfig& config, EditorForm form,
                        Instant now, EditScope scope) {
    // Days are compared, not times, so an event earlier today is accepted. An occurrence brings
    // its own date, which lets a series begun long ago be changed.
    if (form.date < local_date(now))
        return fail(AppError::configuration("cannot create or update an event in the past"));
    auto store = EventStore::open(database_file);
    if (!store) return fail(store.error());
    auto calendar_id = store->local_calendar_id();
    if (!calendar_id) return fail(calendar_id.error());
    auto span = form_span(form, form.date, config);
    if (!span) return fail(span.error());
    auto rows = editor_reminder_rows(form, span->first, span->second, now);

    if (!form.existing) {
        auto target = new_event_calendar(*store, form, *calendar_id);
        if (!target) return fail(target.error());
        CalendarEvent event = CalendarEvent::create(
            target->first, form.title.empty() ? std::string("New event") : form.title, span->first);
        event.source = target->second;
        apply_form(event, form, *span, std::move(rows));
        event.recurrence.rrule = repeat_rule(form.repeat);
        return write_one(*store, database_file, event);
    }
    if (auto r = refuse_read_only(*store, *form.existing); !r) return r;
    // Tested before the scope, which has no effect here: the instance's own row is rewritten, and
    // its recurrence entries, untouched by apply_form, still name the occurrence it replaces.
    if (is_moved_instance(*form.existing)) {
        CalendarEvent event = *form.existing;
        apply_form(event, form, *span, std::move(rows));
        return write_one(*store, database_file, event);
    }
    if (form.occurrence && scope == EditScope::Occurrence)
        return save_occurrence(*store, database_file, form, *span, std::move(rows), now);
    // A single event ends up here as well, with its span used as computed; a new repeat choice
    // turns it into a series.
    return save_series(*store, database_file, config, form, *span, now);
}

Status delete_editor_event(const std::filesystem::path& database_file, const EditorForm& form, EditScope scope) {
    if (!form.existing || !form.existing->id) return {};
    const CalendarEvent& shown = *form.existing;
    auto store = EventStore::open(database_file);
    if (!store) return fail(store.error());
    if (auto r = refuse_read_only(*store, shown); !r) return r;
    const bool moved = is_moved_instance(shown);
    if (!moved && shown.recurrence.is_empty()) {
        auto mark = visible_events_write_mark(database_file);
        if (auto r = store->soft_delete_event(*shown.id); !r) return fail(r.error());
        visible_events_row_written(database_file, mark, *shown.id);
        return {};
    }

    std::optional<CalendarEvent> series;
    if (moved) {
        auto found = series_of(*store, shown);
        if (!found) return fail(found.error());
        series = std::move(*found);
    } else {
        series = shown;
    }
    // Several rows: the next load reads everything again.
    (void)visible_events_write_mark(database_file);
    auto batch = store->begin_batch();
    if (!batch) return fail(batch.error());
    // One occurrence is removed by an EXDATE on its series, which keeps the rule from producing it
    // again. Without an occurrence, or with the wider scope, the whole series goes below.
    if (form.occurrence && scope == EditScope::Occurrence) {
        if (series) {
            std::string entry = exdate_entry(*form.occurrence, series->all_day, series_zone(*series));
            auto& raw = series->recurrence.raw_properties;
            if (std::find(raw.begin(), raw.end(), entry) == raw.end()) raw.push_back(std::move(entry));
            if (auto id = store->upsert_event(*series); !id) return fail(id.error());
        }
        // An occurrence after a moved instance that changes the following
        // ones opens that instance, which must stay for the others.
        const bool own =
            !moved || !series || !changes_following(shown) || moved_instance_id(shown, *series) == form.occurrence;
        // When own is false the row stays, and the EXDATE alone removes the occurrence.
        if (moved && own)
            if (auto r = store->soft_delete_event(*shown.id); !r) return fail(r.error());
        return batch->commit();
    }
    // A moved instance whose series is not in the store has only its own row to delete.
    if (!series) {
        if (auto r = store->soft_delete_event(*shown.id); !r) return fail(r.error());
        return batch->commit();
    }
    // The instances are rows of their own, so deleting only the series would leave them in the
    // store.
    auto instances = moved_instances_of(*store, *series);
    if (!instances) return fail(instances.error());
    for (const auto& row : *instances)
        if (auto r = store->soft_delete_event(*row.id); !r) return fail(r.error());
    if (auto r = store->soft_delete_event(*series->id); !r) return fail(r.error());
    return batch->commit();
}

}  // namespace pellor
