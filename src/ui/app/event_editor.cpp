#include "ui/app/event_editor.hpp"

#include <algorithm>
#include <limits>

#include "calendar/month.hpp"
#include "storage/database.hpp"
#include "storage/visible_events.hpp"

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
    int64_t r = std::max<int64_t>(config.calendar.default_reminder_minutes, 0);
    form.reminder_hours = saturate_u32(r / 60);
    form.reminder_minutes = static_cast<uint32_t>(r % 60);
    form.repeat_hours = 2;
    form.repeat_minutes = 0;
    form.all_day = false;
    form.repeat_all_day = false;
    return form;
}

EditorForm editor_form_from_event(const CalendarEvent& event) {
    EditorForm form;
    form.title = event.title;
    form.location = event.location.value_or("");
    form.description = event.description.value_or("");
    form.existing = event;
    LocalDateTime start = to_local(event.start_utc);
    LocalDateTime end = to_local(event.end_utc);
    form.date = start.date;
    form.start_hour = static_cast<uint32_t>(start.hour);
    form.start_minute = static_cast<uint32_t>(start.minute);
    form.end_hour = static_cast<uint32_t>(end.hour);
    form.end_minute = static_cast<uint32_t>(end.minute);
    form.all_day = event.all_day;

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
        if (r != 0) {
            int64_t length = duration_cast<minutes>(end - start).count();
            for (int64_t at = r; at < length; at += r) {
                ReminderRecord row;
                row.minutes_before = -at;
                rows.push_back(row);
            }
        }
    }
    return rows;
}

Status save_editor_form(const std::filesystem::path& database_file, const AppConfig& config, EditorForm form,
                        Instant now) {
    if (form.date < local_date(now))
        return fail(AppError::configuration("cannot create or update an event in the past"));
    auto store = EventStore::open(database_file);
    if (!store) return fail(store.error());
    auto calendar_id = store->local_calendar_id();
    if (!calendar_id) return fail(calendar_id.error());

    Instant start, end;
    if (!form.all_day) {
        auto s = local_to_utc(form.date, time_field(form.start_hour), time_field(form.start_minute));
        if (!s) s = local_to_utc(form.date, 9, 0);
        if (!s) return fail(AppError::configuration("the start time does not exist on " + format_date(form.date)));
        start = *s;
        auto e = local_to_utc(form.date, time_field(form.end_hour), time_field(form.end_minute));
        end = e ? *e : start + minutes_span(config.calendar.default_event_duration_minutes);
        if (end < start) end = start;
    } else {
        auto s = local_to_utc(form.date, 0, 0);
        auto next = step_days(form.date, 1);
        auto e = next ? local_to_utc(*next, 0, 0) : std::nullopt;
        if (!s || !e)
            return fail(AppError::configuration("local midnight does not exist around " + format_date(form.date)));
        start = *s;
        end = *e;
    }

    auto rows = editor_reminder_rows(form, start, end, now);

    CalendarEvent event;
    if (form.existing) {
        event = *form.existing;
        if (!form.title.empty()) event.title = form.title;
    } else {
        event = CalendarEvent::create(*calendar_id, form.title.empty() ? std::string("New event") : form.title, start);
    }
    event.location = form.location.empty() ? std::nullopt : std::optional<std::string>(form.location);
    event.description = form.description.empty() ? std::nullopt : std::optional<std::string>(form.description);
    event.start_utc = start;
    event.end_utc = end;
    event.all_day = form.all_day;
    event.dirty = true;
    event.reminders = std::move(rows);
    auto mark = visible_events_write_mark(database_file);
    auto id = store->upsert_event(event);
    if (!id) return fail(id.error());
    visible_events_row_written(database_file, mark, *id);
    return {};
}

}  // namespace pellor
