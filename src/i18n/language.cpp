/*
 * Picks English or Portuguese from the configured value or the locale environment, and builds the
 * date titles in the chosen language. Names sit in constant tables of language pairs; lookups
 * clamp their index first, so an out-of-range number gives the first or last name instead of
 * reading past a table. The returned names are string literals and stay valid for the whole run,
 * while the titles are new strings.
 */
#include "i18n/language.hpp"

#include <cstdio>
#include <cstdlib>

#include "support/text.hpp"

namespace pellor {

namespace {

struct NamePair {
    const char* en;
    const char* pt;
};

// Indexed from Monday = 0, like the other weekday tables; the month tables start at January = 0.
constexpr NamePair kWeekdayShort[7] = {
    {"MON", "SEG"}, {"TUE", "TER"}, {"WED", "QUA"}, {"THU", "QUI"},
    {"FRI", "SEX"}, {"SAT", "SÁB"}, {"SUN", "DOM"},
};

constexpr NamePair kWeekdayHeader[7] = {
    {"MO", "SEG"}, {"TU", "TER"}, {"WE", "QUA"}, {"TH", "QUI"},
    {"FR", "SEX"}, {"SA", "SÁB"}, {"SU", "DOM"},
};

constexpr NamePair kMonthShort[12] = {
    {"JAN", "JAN"}, {"FEB", "FEV"}, {"MAR", "MAR"}, {"APR", "ABR"}, {"MAY", "MAI"}, {"JUN", "JUN"},
    {"JUL", "JUL"}, {"AUG", "AGO"}, {"SEP", "SET"}, {"OCT", "OUT"}, {"NOV", "NOV"}, {"DEC", "DEZ"},
};

constexpr NamePair kMonthFull[12] = {
    {"JANUARY", "JANEIRO"},     {"FEBRUARY", "FEVEREIRO"}, {"MARCH", "MARÇO"},     {"APRIL", "ABRIL"},
    {"MAY", "MAIO"},            {"JUNE", "JUNHO"},         {"JULY", "JULHO"},      {"AUGUST", "AGOSTO"},
    {"SEPTEMBER", "SETEMBRO"}, {"OCTOBER", "OUTUBRO"},    {"NOVEMBER", "NOVEMBRO"}, {"DECEMBER", "DEZEMBRO"},
};

// As a screen reader speaks a day: written as in running text.
constexpr NamePair kWeekdayFull[7] = {
    {"Monday", "segunda-feira"},  {"Tuesday", "terça-feira"}, {"Wednesday", "quarta-feira"},
    {"Thursday", "quinta-feira"}, {"Friday", "sexta-feira"},  {"Saturday", "sábado"},
    {"Sunday", "domingo"},
};

constexpr NamePair kMonthSpoken[12] = {
    {"January", "janeiro"},    {"February", "fevereiro"}, {"March", "março"},       {"April", "abril"},
    {"May", "maio"},           {"June", "junho"},         {"July", "julho"},        {"August", "agosto"},
    {"September", "setembro"}, {"October", "outubro"},    {"November", "novembro"}, {"December", "dezembro"},
};

// Languages other than PtBr get the English text.
const char* pick(const NamePair& p, Language lang) { return lang == Language::PtBr ? p.pt : p.en; }

// Takes a long long so that a caller's month - 1 can be negative: month 0 gives -1 and so index 0,
// month 13 gives 12 and so index 11.
int clamp_index(long long i, int size) { return i < 0 ? 0 : (i >= size ? size - 1 : static_cast<int>(i)); }

}  // namespace

Language detect_language(std::string_view configured) {
    if (configured == "pt-BR") return Language::PtBr;
    if (configured == "en-US") return Language::EnUs;
    std::string_view locale;
    bool found = false;
    // The first variable that is set, valid UTF-8 and not blank decides alone: LC_ALL=de_DE gives
    // English even when LANG is pt_BR.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !valid_utf8(value)) continue;
        std::string_view trimmed = trim_unicode(value);
        if (trimmed.empty()) continue;
        locale = trimmed;
        found = true;
        break;
    }
    if (!found || locale == "C" || locale == "POSIX") return Language::EnUs;
    // Cuts the encoding and modifier: "pt_BR.UTF-8" becomes "pt_BR". "C.UTF-8" passes the test
    // above, becomes "C" here and ends as English through the length check below.
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Only the language letters count, in either case, so "pt_PT" also selects PtBr.
    if (locale.size() >= 2 && (locale[0] == 'p' || locale[0] == 'P') && (locale[1] == 't' || locale[1] == 'T'))
        return Language::PtBr;
    return Language::EnUs;
}

const char* weekday_short_name(Language lang, int weekday) { return pick(kWeekdayShort[clamp_index(weekday, 7)], lang); }

const char* weekday_header_name(Language lang, int weekday) {
    return pick(kWeekdayHeader[clamp_index(weekday, 7)], lang);
}

const char* month_short_name(Language lang, unsigned month) {
    // Widened before the subtraction: in unsigned arithmetic month 0 would wrap to a huge number
    // and clamp to December instead of January.
    return pick(kMonthShort[clamp_index(static_cast<long long>(month) - 1, 12)], lang);
}

const char* month_full_name(Language lang, unsigned month) {
    return pick(kMonthFull[clamp_index(static_cast<long long>(month) - 1, 12)], lang);
}

std::string format_day_title(Language lang, Date date) {
    // Sizes are in bytes, and "SÁB" takes four in UTF-8; the longest title is still far below 64.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %02u %s", weekday_short_name(lang, weekday_from_monday(date)),
                  static_cast<unsigned>(date.day()), month_short_name(lang, static_cast<unsigned>(date.month())));
    return buf;
}

std::string format_month_title(Language lang, Date date) {
    return std::string(month_full_name(lang, static_cast<unsigned>(date.month()))) + " " +
           std::to_string(static_cast<int>(date.year()));
}

std::string format_spoken_date(Language lang, Date date) {
    const char* weekday = pick(kWeekdayFull[clamp_index(weekday_from_monday(date), 7)], lang);
    const char* month = pick(kMonthSpoken[clamp_index(static_cast<unsigned>(date.month()) - 1, 12)], lang);
    char buf[96];
    if (lang == Language::PtBr)
        std::snprintf(buf, sizeof buf, "%s, %u de %s de %d", weekday, static_cast<unsigned>(date.day()), month,
                      static_cast<int>(date.year()));
    else
        std::snprintf(buf, sizeof buf, "%s %u %s %d", weekday, static_cast<unsigned>(date.day()), month,
                      static_cast<int>(date.year()));
    return buf;
}

}  // namespace pellor
