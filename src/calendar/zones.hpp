#pragma once
// Time zones of iCalendar files: the file's own VTIMEZONE definitions, the
// system's zone database by IANA name, and the user's local zone, all as
// UTC offsets over instants, plus the wall-clock reading RFC 5545 asks for.
//
// Zone rules come from libical, loaded on first use, so a program run that
// meets no time zone never maps it. Without it only UTC and the local zone
// are known, and a caller that meets any other zone must say so through
// zone_support() instead of reading its times in the wrong zone.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace pellor {

// Seconds since the epoch, UTC.
using UtcSeconds = int64_t;
// A wall-clock time counted as if it were UTC: date and time of day in
// seconds since 1970-01-01 00:00, in no zone.
using WallSeconds = int64_t;

class Zone {
public:
    virtual ~Zone() = default;
    // Seconds east of UTC in effect at the instant.
    virtual int utc_offset(UtcSeconds t) const = 0;
};

// Nothing when zone rules can be read; otherwise the error that names the
// missing library and why it could not be loaded.
Status zone_support();

// The user's zone (TZ, else the system's).
const Zone& local_zone();

// The instant of a wall-clock time in a zone. A time skipped by a change of
// offset is read with the offset before the change (so it moves forward by
// the gap), and a time that occurs twice takes the first occurrence.
UtcSeconds wall_to_utc(const Zone& zone, WallSeconds wall);

// The zones one calendar file may name: its own VTIMEZONE definitions first,
// then the system database.
class ZoneSet {
public:
    ZoneSet();
    ~ZoneSet();
    ZoneSet(const ZoneSet&) = delete;
    ZoneSet& operator=(const ZoneSet&) = delete;

    // A VTIMEZONE component as content lines (BEGIN to END), for its TZID.
    // A later definition of the same TZID is ignored, as the first one wins.
    void define(std::string tzid, std::string vtimezone_text);
    // The zone of that TZID, or nullptr when neither the file nor the
    // system knows it (or its definition cannot be read). A definition of a
    // zone the system knows too serves only from its first observance on;
    // earlier instants take the system's rules.
    const Zone* find(std::string_view tzid);
    // True when the TZID is one the file defines itself.
    bool defined_in_file(std::string_view tzid) const;

private:
    struct Entry;
    std::map<std::string, std::string, std::less<>> definitions_;
    std::map<std::string, std::unique_ptr<Entry>, std::less<>> resolved_;
};

// The IANA name of the zone this process runs in: TZ (":Area/City", a path
// under a zoneinfo folder, or a name), else where /etc/localtime points;
// none when neither names a zone the system knows.
std::optional<std::string> local_zone_name();

// A system zone by IANA name, or by the Windows name Outlook and Exchange
// write ("Pacific Standard Time", through CLDR's table); nullptr when the
// name is neither.
const Zone* system_zone(std::string_view name);
// The name the system knows that zone by: the IANA name itself, the IANA
// zone of a Windows name, or none.
std::optional<std::string> system_zone_name(std::string_view name);

// The VTIMEZONE component of a system zone as unfolded content lines, BEGIN
// to END, its TZID lines still libical's own; none when the zone is unknown.
std::optional<std::vector<std::string>> system_vtimezone_lines(std::string_view name);

}  // namespace pellor
