/*
 * Holds the interface texts in one constant table and finds them by using the numeric value of a
 * TextKey as the row index. That works only while the rows stand in the order of the enum, so two
 * compile-time checks compare the table with it. A key that is added, removed or moved in the enum
 * therefore needs the same change here, or the build stops.
 */
#include "i18n/texts.hpp"

namespace pellor {

namespace {

using K = TextKey;

// Each row gives the key, its name as a string, the English text and the Portuguese text, in that
// order. The checks below look at the row count and the key column alone; a misspelt name or two
// swapped translations would still compile. Some texts are fragments to be joined with others:
// spoken_events has no number in it, while spoken_one_event already includes its "1", and
// save_failed ends in a colon with no space after it.
constexpr TextRow kTexts[] = {
    {K::previous_year_tooltip, "previous_year_tooltip", "Previous year", "Ano anterior"},
    {K::previous_month_tooltip, "previous_month_tooltip", "Previous month", "Mês anterior"},
    {K::today_tooltip, "today_tooltip", "Today", "Hoje"},
    {K::next_month_tooltip, "next_month_tooltip", "Next month", "Próximo mês"},
    {K::next_year_tooltip, "next_year_tooltip", "Next year", "Próximo ano"},
    {K::settings_tooltip, "settings_tooltip", "Settings", "Configurações"},
    {K::add_event_button, "add_event_button", "+ EVENT", "+ EVENTO"},
    {K::past_date_tooltip, "past_date_tooltip", "Past dates cannot receive new events",
     "Datas anteriores não aceitam novos eventos"},
    {K::all_day_time, "all_day_time", "ALL DAY", "DIA INTEIRO"},
    {K::no_events, "no_events", "NO EVENTS", "NENHUM EVENTO"},
    {K::agenda_all_day, "agenda_all_day", "all day", "dia todo"},
    {K::new_event_title, "new_event_title", "NEW EVENT", "NOVO EVENTO"},
    {K::edit_event_title, "edit_event_title", "EDIT EVENT", "EDITAR EVENTO"},
    {K::back_tooltip, "back_tooltip", "Back", "Voltar"},
    {K::title_label, "title_label", "TITLE", "TÍTULO"},
    {K::date_label, "date_label", "DATE", "DATA"},
    {K::start_time_label, "start_time_label", "START TIME", "HORA INICIAL"},
    {K::end_time_label, "end_time_label", "END TIME", "HORA FINAL"},
    {K::all_day_check, "all_day_check", "ALL DAY", "DIA INTEIRO"},
    {K::location_label, "location_label", "LOCATION", "LOCAL"},
    {K::description_label, "description_label", "DESCRIPTION", "DESCRIÇÃO"},
    {K::reminder_check, "reminder_check", "REMINDER", "LEMBRETE"},
    {K::hours_unit, "hours_unit", "H", "H"},
    {K::minutes_unit, "minutes_unit", "M", "M"},
    {K::before_label, "before_label", "BEFORE", "ANTES"},
    {K::repeat_check, "repeat_check", "REPEAT", "REPETIR"},
    {K::delete_button, "delete_button", "DELETE", "EXCLUIR"},
    {K::cancel_button, "cancel_button", "CANCEL", "CANCELAR"},
    {K::save_button, "save_button", "SAVE", "SALVAR"},
    // Followed by the error's own text, which is English in every language.
    {K::save_failed, "save_failed", "Could not save:", "Não foi possível salvar:"},
    {K::delete_failed, "delete_failed", "Could not delete:", "Não foi possível excluir:"},
    // The repeat choice: its caption, then the drop-down's items.
    {K::repeat_label, "repeat_label", "REPEATS", "REPETE"},
    {K::repeat_never, "repeat_never", "NEVER", "NUNCA"},
    {K::repeat_daily, "repeat_daily", "DAILY", "DIARIAMENTE"},
    {K::repeat_weekly, "repeat_weekly", "WEEKLY", "SEMANALMENTE"},
    {K::repeat_monthly, "repeat_monthly", "MONTHLY", "MENSALMENTE"},
    {K::repeat_yearly, "repeat_yearly", "YEARLY", "ANUALMENTE"},
    {K::repeat_custom, "repeat_custom", "CUSTOM", "PERSONALIZADO"},
    // Asked before a save or delete of one occurrence of a repeating event,
    // followed by its two answers.
    {K::save_scope_question, "save_scope_question", "SAVE FOR", "SALVAR PARA"},
    {K::delete_scope_question, "delete_scope_question", "DELETE", "EXCLUIR"},
    {K::this_occurrence_button, "this_occurrence_button", "THIS EVENT", "ESTE EVENTO"},
    {K::all_occurrences_button, "all_occurrences_button", "ALL EVENTS", "TODOS OS EVENTOS"},
    // The event's calendar, named or chosen, when there is more than Local;
    // and why a subscription's event cannot be changed.
    {K::calendar_label, "calendar_label", "CALENDAR", "CALENDÁRIO"},
    {K::subscription_note, "subscription_note", "FROM A SUBSCRIPTION: READ ONLY", "DE UMA ASSINATURA: SOMENTE LEITURA"},
    {K::settings_title, "settings_title", "Settings", "Configurações"},
    {K::font_family_label, "font_family_label", "FONT FAMILY", "FAMÍLIA DA FONTE"},
    {K::font_size_label, "font_size_label", "FONT SIZE", "TAMANHO DA FONTE"},
    {K::theme_label, "theme_label", "THEME", "TEMA"},
    {K::language_label, "language_label", "LANGUAGE", "IDIOMA"},
    {K::week_start_label, "week_start_label", "WEEK STARTS", "SEMANA COMEÇA"},
    {K::events_label, "events_label", "Events", "Eventos"},
    {K::experimental_badge, "experimental_badge", "Experimental", "Experimental"},
    {K::experimental_tooltip, "experimental_tooltip", "May contain inconsistencies", "Pode conter inconsistências"},
    {K::default_length_label, "default_length_label", "DEFAULT LENGTH (MIN)", "DURAÇÃO PADRÃO (MIN)"},
    {K::default_reminder_label, "default_reminder_label", "DEFAULT REMINDER (MIN)", "LEMBRETE PADRÃO (MIN)"},
    {K::sync_every_label, "sync_every_label", "SYNC EVERY", "SINCRONIZAR A CADA"},
    {K::editor_heading, "editor_heading", "EDITOR", "EDITOR"},
    {K::terminal_heading, "terminal_heading", "TERMINAL", "TERMINAL"},
    {K::command_label, "command_label", "COMMAND", "COMANDO"},
    {K::args_label, "args_label", "ARGS", "ARGUMENTOS"},
    {K::edit_config_button, "edit_config_button", "Edit config file", "Editar arquivo de configuração"},
    {K::spoken_today, "spoken_today", "today", "hoje"},
    {K::spoken_one_event, "spoken_one_event", "1 event", "1 evento"},
    {K::spoken_events, "spoken_events", "events", "eventos"},
    {K::spoken_time_to, "spoken_time_to", "to", "até"},
    {K::spoken_all_day, "spoken_all_day", "all day", "dia inteiro"},
    {K::spoken_read_only, "spoken_read_only", "read only", "somente leitura"},
};

// kTextCount is the value of spoken_read_only plus one, so that key has to remain the last of the
// enum. A key placed after it would not be counted, and this check would not ask for its row.
static_assert(sizeof kTexts / sizeof kTexts[0] == kTextCount, "one row per key");

// Runs at compile time only, as the condition of the assertion below. It compares each row's key
// with the row's position and stops at the first mismatch, for example when two neighbouring rows
// are swapped.
constexpr bool rows_in_key_order() {
    // The row count has been checked above, so kTextCount is also the number of rows and the loop
    // covers the whole table.
    for (std::size_t i = 0; i < kTextCount; i++)
        if (static_cast<std::size_t>(kTexts[i].key) != i) return false;
    return true;
}
// Together with the count this proves that each key has exactly one row: a duplicated row would
// put some key at a position that is not its own.
static_assert(rows_in_key_order(), "rows are indexed by key");

}  // namespace

// today_tooltip is the third key, value 2, so PtBr gives "Hoje" from row 2 and EnUs gives "Today".
// The result points to a string literal, which the caller must not free and may keep for the whole
// run.
const char* tr(Language lang, TextKey key) {
    // There is no range check: the key must be one of the enumerators, since a number cast to
    // TextKey could index past the table.
    const TextRow& row = kTexts[static_cast<std::size_t>(key)];
    return lang == Language::PtBr ? row.pt_br : row.en_us;
}

// The pointer carries no length; callers walk kTextCount rows from it. The table is constant and
// has static storage, so the pointer stays valid.
const TextRow* text_table() { return kTexts; }

}  // namespace pellor
