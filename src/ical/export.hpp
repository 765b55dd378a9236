#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "calendar/event.hpp"
#include "support/error.hpp"
#include "config/paths.hpp"

namespace pellor {

// Writes every stored event to an iCalendar file and prints the count.
Status export_ics(const AppPaths& paths, const std::filesystem::path& output);

// Refuses a directory and creates missing parent directories.
Status prepare_output_path(const std::filesystem::path& output);

// The whole file text for the events, in their order.
std::string ics_from_events(const std::vector<CalendarEvent>& events);

// Where the writer gets its DTSTAMP times and alarm UIDs; tests fix them.
struct IcsStampSource {
    std::function<Instant()> now;
    std::function<std::string()> uid;
};
std::string ics_from_events(const std::vector<CalendarEvent>& events, const IcsStampSource& stamps);

// The fixed PRODID of the files we write.
inline constexpr const char* kIcsProductId = "-//Pellor//pellor-calendar iCalendar writer//EN";

}  // namespace pellor
