#pragma once
// The popup's two interface languages, their weekday and month names and
// the date titles.
#include <string>
#include <string_view>

#include "calendar/time.hpp"

namespace pellor {

enum class Language { EnUs, PtBr };

// "en-US" and "pt-BR" are taken as they are; anything else ("auto") looks
// at LC_ALL, LC_MESSAGES and LANG, in that order.
Language detect_language(std::string_view configured);

// weekday counted from Monday (0..6), month from January (1..12).
const char* weekday_short_name(Language lang, int weekday);
const char* month_short_name(Language lang, unsigned month);
const char* month_full_name(Language lang, unsigned month);
// The month grid's column heads.
const char* weekday_header_name(Language lang, int weekday);

// "MON 05 JAN"
std::string format_day_title(Language lang, Date date);
// "Wednesday 16 December 2026", "quarta-feira, 16 de dezembro de 2026":
// a date as a screen reader speaks it.
std::string format_spoken_date(Language lang, Date date);
// "MARCH 2026"
std::string format_month_title(Language lang, Date date);

}  // namespace pellor
