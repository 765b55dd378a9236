/*
 * Checks which interface language results from the configured value and the locale environment,
 * and which texts, names and date titles come back for English and Brazilian Portuguese. The tests
 * are mostly tables walked in a loop, with the expected strings written out in full, so a changed
 * translation or format shows up here and must be changed here too. Language detection reads the
 * process environment, so its test sets the locale variables anew for each case; the other tests
 * pass the language and the date in directly.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "i18n/language.hpp"
#include "i18n/texts.hpp"
#include "temp_dir.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::ScopedEnv;

namespace {
Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }
// Marks a variable that a case leaves out. It is distinct from "", which is a value that is
// present but blank; the table needs both, and the failure message prints this one as "-".
constexpr const char* kUnset = nullptr;
}  // namespace

// An exact "pt-BR" or "en-US" settles the language and the environment no longer counts. With
// other values the first usable one of LC_ALL, LC_MESSAGES and LANG decides, even if it is not
// Portuguese: LC_ALL=C with LANG=pt_BR.UTF-8 gives English, because C is already an answer.
TEST(DetectLanguage, ConfiguredValueThenLocaleVariables) {
    // The language part is compared whole and without regard to case, after trimming: "PT",
    // "pt@latin" and " pt_BR.UTF-8 " are Portuguese, while "xpt_BR" and "p" are not. A plain
    // search for "pt" would get "xpt_BR" wrong.
    struct Case {
        const char* configured;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        Language expected;
    } cases[] = {
        {"pt-BR", kUnset, kUnset, "en_US.UTF-8", Language::PtBr},
        {"en-US", kUnset, kUnset, "pt_BR.UTF-8", Language::EnUs},
        {"auto", "", kUnset, "pt_BR.UTF-8", Language::PtBr},     // blank LC_ALL skipped
        {"auto", "   ", kUnset, "pt_BR.UTF-8", Language::PtBr},
        {"auto", "C", kUnset, "pt_BR.UTF-8", Language::EnUs},     // LC_ALL wins, C is English
        {"auto", "POSIX", kUnset, "pt_BR.UTF-8", Language::EnUs},
        {"auto", kUnset, "pt_BR", "en_US.UTF-8", Language::PtBr}, // LC_MESSAGES before LANG
        {"auto", kUnset, kUnset, "pt_PT.UTF-8", Language::PtBr},
        {"auto", kUnset, kUnset, "de_DE@euro", Language::EnUs},
        {"auto", kUnset, kUnset, "pt@latin", Language::PtBr},
        {"auto", kUnset, kUnset, "PT", Language::PtBr},
        {"auto", kUnset, kUnset, " pt_BR.UTF-8 ", Language::PtBr},
        {"auto", kUnset, kUnset, "es_ES.UTF-8", Language::EnUs},
        {"auto", kUnset, kUnset, "xpt_BR", Language::EnUs},
        {"auto", kUnset, kUnset, "p", Language::EnUs},
        {"auto", "\xff\xfe", kUnset, "pt_BR.UTF-8", Language::PtBr},  // not text: skipped
        {"auto", kUnset, kUnset, kUnset, Language::EnUs},
        {"pt-br", kUnset, kUnset, kUnset, Language::EnUs},  // not the exact value: detection
        {"PT-BR", kUnset, kUnset, "pt_BR", Language::PtBr},
    };
    for (const auto& c : cases) {
        // All three variables are set for each case, or the locale of the machine running the
        // tests could decide the result. The guards live for one iteration.
        ScopedEnv all("LC_ALL", c.lc_all), messages("LC_MESSAGES", c.lc_messages), lang("LANG", c.lang);
        EXPECT_EQ(detect_language(c.configured), c.expected)
            << c.configured << " LC_ALL=" << (c.lc_all ? c.lc_all : "-")
            << " LC_MESSAGES=" << (c.lc_messages ? c.lc_messages : "-") << " LANG=" << (c.lang ? c.lang : "-");
    }
}

TEST(DateTitles, BothLanguages) {
    // A day title is the short weekday, the day in two digits and the short month; 5 January 2026
    // is a Monday.
    EXPECT_EQ(format_day_title(Language::EnUs, ymd(2026, 1, 5)), "MON 05 JAN");
    EXPECT_EQ(format_day_title(Language::PtBr, ymd(2026, 1, 5)), "SEG 05 JAN");
    EXPECT_EQ(format_day_title(Language::PtBr, ymd(2026, 2, 1)), "DOM 01 FEV");
    EXPECT_EQ(format_day_title(Language::EnUs, ymd(2026, 2, 1)), "SUN 01 FEB");
    EXPECT_EQ(format_day_title(Language::PtBr, ymd(2026, 8, 22)), "SÁB 22 AGO");
    EXPECT_EQ(format_month_title(Language::PtBr, ymd(2026, 3, 9)), "MARÇO 2026");
    EXPECT_EQ(format_month_title(Language::EnUs, ymd(2026, 3, 9)), "MARCH 2026");
    // The year is not padded: 987 stays three digits and does not become 0987.
    EXPECT_EQ(format_month_title(Language::EnUs, ymd(987, 12, 1)), "DECEMBER 987");
}

TEST(NameTables, MonthsAndWeekdays) {
    const char* en_full[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                             "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    const char* pt_short[] = {"JAN", "FEV", "MAR", "ABR", "MAI", "JUN", "JUL", "AGO", "SET", "OUT", "NOV", "DEZ"};
    // Months are numbered from 1 but the expected arrays start at 0, hence m - 1.
    for (unsigned m = 1; m <= 12; m++) {
        EXPECT_STREQ(month_full_name(Language::EnUs, m), en_full[m - 1]);
        EXPECT_STREQ(month_short_name(Language::PtBr, m), pt_short[m - 1]);
    }
    EXPECT_STREQ(month_full_name(Language::PtBr, 12), "DEZEMBRO");
    EXPECT_STREQ(month_short_name(Language::EnUs, 9), "SEP");

    const char* en_header[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    const char* pt_header[] = {"SEG", "TER", "QUA", "QUI", "SEX", "SÁB", "DOM"};
    const char* en_short[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    // Weekday 0 is Monday and 6 is Sunday, unlike tm_wday in the C library, where 0 is Sunday.
    for (int w = 0; w < 7; w++) {
        EXPECT_STREQ(weekday_header_name(Language::EnUs, w), en_header[w]);
        EXPECT_STREQ(weekday_header_name(Language::PtBr, w), pt_header[w]);
        EXPECT_STREQ(weekday_short_name(Language::EnUs, w), en_short[w]);
        // Portuguese uses one set of abbreviations for both functions, so pt_header serves twice;
        // English has two letters in the header and three elsewhere.
        EXPECT_STREQ(weekday_short_name(Language::PtBr, w), pt_header[w]);
    }
}

TEST(TextTable, EveryKeyHasBothTextsAndAUniqueName) {
    std::set<std::string> names;
    const TextRow* rows = text_table();
    for (size_t i = 0; i < kTextCount; i++) {
        // Row i must hold the key whose number is i, so that a key can serve as an index into the
        // table. A row put in out of order fails here.
        EXPECT_EQ(static_cast<size_t>(rows[i].key), i);
        // insert() reports false for a name already in the set, which is how a duplicate is found.
        EXPECT_TRUE(names.insert(rows[i].name).second) << rows[i].name;
        EXPECT_NE(std::string(rows[i].en_us), "") << rows[i].name;
        EXPECT_NE(std::string(rows[i].pt_br), "") << rows[i].name;
    }
    // Adding or removing a text means changing this number as well.
    EXPECT_EQ(kTextCount, 67u);
}

TEST(TextTable, PicksTheLanguageInForce) {
    // A sample of the keys, not the whole table. The last rows have the same text in both
    // languages, which is allowed; the test above asks just that neither text is empty.
    struct Case {
        TextKey key;
        const char* en;
        const char* pt;
    } cases[] = {
        {TextKey::past_date_tooltip, "Past dates cannot receive new events",
         "Datas anteriores não aceitam novos eventos"},
        {TextKey::add_event_button, "+ EVENT", "+ EVENTO"},
        {TextKey::all_day_time, "ALL DAY", "DIA INTEIRO"},
        {TextKey::no_events, "NO EVENTS", "NENHUM EVENTO"},
        {TextKey::calendar_label, "CALENDAR", "CALENDÁRIO"},
        {TextKey::subscription_note, "FROM A SUBSCRIPTION: READ ONLY", "DE UMA ASSINATURA: SOMENTE LEITURA"},
        {TextKey::edit_event_title, "EDIT EVENT", "EDITAR EVENTO"},
        {TextKey::description_label, "DESCRIPTION", "DESCRIÇÃO"},
        {TextKey::settings_title, "Settings", "Configurações"},
        {TextKey::week_start_label, "WEEK STARTS", "SEMANA COMEÇA"},
        {TextKey::default_reminder_label, "DEFAULT REMINDER (MIN)", "LEMBRETE PADRÃO (MIN)"},
        {TextKey::edit_config_button, "Edit config file", "Editar arquivo de configuração"},
        {TextKey::experimental_tooltip, "May contain inconsistencies", "Pode conter inconsistências"},
        {TextKey::save_failed, "Could not save:", "Não foi possível salvar:"},
        {TextKey::delete_failed, "Could not delete:", "Não foi possível excluir:"},
        {TextKey::repeat_label, "REPEATS", "REPETE"},
        {TextKey::repeat_weekly, "WEEKLY", "SEMANALMENTE"},
        {TextKey::repeat_custom, "CUSTOM", "PERSONALIZADO"},
        {TextKey::save_scope_question, "SAVE FOR", "SALVAR PARA"},
        {TextKey::this_occurrence_button, "THIS EVENT", "ESTE EVENTO"},
        {TextKey::all_occurrences_button, "ALL EVENTS", "TODOS OS EVENTOS"},
        // untranslated ones
        {TextKey::hours_unit, "H", "H"},
        {TextKey::minutes_unit, "M", "M"},
        {TextKey::experimental_badge, "Experimental", "Experimental"},
        {TextKey::editor_heading, "EDITOR", "EDITOR"},
        {TextKey::terminal_heading, "TERMINAL", "TERMINAL"},
    };
    for (const auto& c : cases) {
        // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(tr(Language::EnUs, c.key), c.en);
        EXPECT_STREQ(tr(Language::PtBr, c.key), c.pt);
    }
}

TEST(SpokenDate, ReadsAsRunningTextInBothLanguages) {
    using namespace std::chrono;
    const Date d = year{2026} / 12 / 16;
    EXPECT_EQ(format_spoken_date(Language::EnUs, d), "Wednesday 16 December 2026");
    EXPECT_EQ(format_spoken_date(Language::PtBr, d), "quarta-feira, 16 de dezembro de 2026");
    // A one-digit day is written without a leading zero here, unlike in the day titles, and
    // Portuguese names are in lower case with "de" between the parts.
    EXPECT_EQ(format_spoken_date(Language::PtBr, year{2027} / 3 / 7), "domingo, 7 de março de 2027");
}
