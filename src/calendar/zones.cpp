#include "calendar/zones.hpp"

#include <dlfcn.h>
#include <libical/ical.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "calendar/rrule.hpp"
#include "support/text.hpp"

namespace pellor {

namespace {

// The part of libical the zones need, bound at run time.
struct Libical {
    decltype(&icalparser_parse_string) parse_string;
    decltype(&icalcomponent_isa) isa;
    decltype(&icalcomponent_free) component_free;
    decltype(&icalcomponent_as_ical_string_r) as_string;
    decltype(&icaltimezone_new) zone_new;
    decltype(&icaltimezone_set_component) set_component;
    decltype(&icaltimezone_free) zone_free;
    decltype(&icaltimezone_get_builtin_timezone) builtin;
    decltype(&icaltimezone_get_utc_timezone) utc;
    decltype(&icaltimezone_get_utc_offset_of_utc_time) offset_of_utc;
    decltype(&icaltimezone_get_component) get_component;
    decltype(&icaltime_from_timet_with_zone) from_timet;
    decltype(&icalmemory_free_buffer) free_buffer;
    decltype(&icalerror_set_errors_are_fatal) errors_are_fatal;
};

// libical as loaded on first use, or why it could not be.
struct LoadedLibical {
    std::optional<Libical> lib;
    std::string why;
};

const LoadedLibical& load_libical() {
    // Never unloaded: the zones it hands out live until the process ends.
    static const LoadedLibical loaded = [] {
        LoadedLibical out;
        void* lib = ::dlopen("libical.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* e = ::dlerror();
            out.why = e ? e : "dlopen failed";
            return out;
        }
        Libical l{};
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            if (!fn && out.why.empty()) out.why = std::string("libical.so.3 has no ") + name;
        };
        bind(l.parse_string, "icalparser_parse_string");
        bind(l.isa, "icalcomponent_isa");
        bind(l.component_free, "icalcomponent_free");
        bind(l.as_string, "icalcomponent_as_ical_string_r");
        bind(l.zone_new, "icaltimezone_new");
        bind(l.set_component, "icaltimezone_set_component");
        bind(l.zone_free, "icaltimezone_free");
        bind(l.builtin, "icaltimezone_get_builtin_timezone");
        bind(l.utc, "icaltimezone_get_utc_timezone");
        bind(l.offset_of_utc, "icaltimezone_get_utc_offset_of_utc_time");
        bind(l.get_component, "icaltimezone_get_component");
        bind(l.from_timet, "icaltime_from_timet_with_zone");
        bind(l.free_buffer, "icalmemory_free_buffer");
        bind(l.errors_are_fatal, "icalerror_set_errors_are_fatal");
        if (!out.why.empty()) return out;
        // A malformed definition must come back as an error, never abort.
        l.errors_are_fatal(0);
        out.lib = l;
        return out;
    }();
    return loaded;
}

const Libical* libical() {
    const LoadedLibical& loaded = load_libical();
    return loaded.lib ? &*loaded.lib : nullptr;
}

class FixedZone : public Zone {
public:
    explicit FixedZone(int offset) : offset_(offset) {}
    int utc_offset(UtcSeconds) const override { return offset_; }

private:
    int offset_;
};

class LocalZone : public Zone {
public:
    LocalZone() { ::tzset(); }
    int utc_offset(UtcSeconds t) const override {
        time_t tt = static_cast<time_t>(t);
        struct tm tm {};
        if (!::localtime_r(&tt, &tm)) return 0;
        return static_cast<int>(tm.tm_gmtoff);
    }
};

// A libical zone. Offsets change a few times a year at most, so each day
// whose offset stays the same from its first second to its last is
// remembered, and most look-ups never reach libical.
class LibicalZone : public Zone {
public:
    LibicalZone(const Libical& lib, icaltimezone* zone, bool owned) : lib_(lib), zone_(zone), owned_(owned) {}
    ~LibicalZone() override {
        if (owned_) lib_.zone_free(zone_, 1);
    }
    int utc_offset(UtcSeconds t) const override {
        UtcSeconds day = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
        auto it = days_.find(day);
        if (it == days_.end()) {
            int first = ask(day * 86400), last = ask(day * 86400 + 86399);
            it = days_.emplace(day, first == last ? std::optional<int>(first) : std::nullopt).first;
        }
        return it->second ? *it->second : ask(t);
    }

private:
    int ask(UtcSeconds t) const {
        // libical expands every rule up to the year asked about. Yearly
        // rules repeat with the calendar every 400 years, weekdays
        // included, so a far year is asked as its twin before 2200 and the
        // expansion never runs to year 9999.
        constexpr UtcSeconds kCycle = 146097LL * 86400;
        constexpr UtcSeconds kFoldFrom = 7'289'654'400;  // 2201-01-01
        if (t >= kFoldFrom) t -= ((t - kFoldFrom) / kCycle + 1) * kCycle;
        icaltimetype tt = lib_.from_timet(static_cast<time_t>(t), 0, lib_.utc());
        int daylight = 0;
        return lib_.offset_of_utc(zone_, &tt, &daylight);
    }

    const Libical& lib_;
    icaltimezone* zone_;
    bool owned_;
    // Day number: its one offset, or none on a day the offset changes.
    mutable std::unordered_map<UtcSeconds, std::optional<int>> days_;
};

bool is_utc_name(std::string_view name) {
    return name == "UTC" || name == "Etc/UTC" || name == "GMT" || name == "Etc/GMT" || name == "Z" || name == "Zulu";
}

const FixedZone& utc_zone() {
    static const FixedZone zone(0);
    return zone;
}

// libical works out a zone's offsets by expanding each observance's rule
// from the observance's start to the year asked about, so a rule that
// changes the offset every day, or many rules walked from year 1, would
// hold a reader for minutes. Real zones change a few times a year: their
// rules are yearly, give one day a year, and a file holds a few of them
// starting in 1601 (Outlook), 1970 or their own history. A definition
// beyond that is not read.
constexpr int64_t kMaxRuleYears = 10000;

bool tame_observance_rule(std::string_view value) {
    auto rule = parse_rrule(value);
    if (!rule || rule->freq != Frequency::Yearly) return false;
    if (!rule->by_second.empty() || !rule->by_minute.empty() || !rule->by_hour.empty() || !rule->by_year_day.empty() ||
        !rule->by_week_no.empty() || !rule->by_set_pos.empty() || rule->by_month.size() > 1)
        return false;
    // One change a year: the anniversary, a day of the month, the n-th
    // weekday ("-1SU"), or a weekday within a week of days ("SU" on
    // BYMONTHDAY=8,...,14).
    if (rule->by_day.empty()) return rule->by_month_day.size() <= 1;
    if (rule->by_day.size() > 1) return false;
    if (rule->by_day[0].ordinal != 0) return rule->by_month_day.empty();
    return !rule->by_month_day.empty() && rule->by_month_day.size() <= 7;
}

// The next content line of a definition as its name and value; false at the
// end. Lines without a name and a value are passed over.
bool next_definition_line(std::string_view& text, std::string_view& name, std::string_view& value) {
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t name_end = line.find_first_of(";:");
        size_t colon = line.find(':');
        if (name_end == std::string_view::npos || colon == std::string_view::npos) continue;
        name = line.substr(0, name_end);
        value = line.substr(colon + 1);
        return true;
    }
    return false;
}

bool tame_zone_definition(std::string_view text) {
    // Years walked by all the rules, each from its observance's start to
    // the last year asked of libical (far years are folded below 2201).
    int64_t rule_years = 0;
    int64_t start_year = 0;
    bool has_rule = false;
    std::string_view name, value;
    while (next_definition_line(text, name, value)) {
        if (iequals(name, "BEGIN")) {
            start_year = 0;
            has_rule = false;
        } else if (iequals(name, "DTSTART")) {
            start_year = value.size() >= 4 && all_digits(value.substr(0, 4)) ? digits_value(value.substr(0, 4)) : 0;
        } else if (iequals(name, "RRULE")) {
            if (has_rule || !tame_observance_rule(value)) return false;
            has_rule = true;
        } else if (iequals(name, "END") && has_rule) {
            rule_years += std::max<int64_t>(1, 2201 - start_year);
            if (rule_years > kMaxRuleYears) return false;
            has_rule = false;
        }
    }
    return true;
}

// CLDR's Windows zone names with their IANA zones, sorted by Windows name.
struct WindowsZone {
    std::string_view windows;
    std::string_view iana;
};
constexpr WindowsZone kWindowsZones[] = {
#include "calendar/windows_zones.inc"
};

std::optional<std::string_view> iana_of_windows_name(std::string_view name) {
    auto it = std::lower_bound(std::begin(kWindowsZones), std::end(kWindowsZones), name,
                               [](const WindowsZone& z, std::string_view n) { return z.windows < n; });
    if (it == std::end(kWindowsZones) || it->windows != name) return std::nullopt;
    return it->iana;
}

// The name libical knows a zone by: the name, else the IANA zone of a
// Windows name.
std::optional<std::string> builtin_name(const Libical& lib, std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string key(name);
    if (lib.builtin(key.c_str())) return key;
    if (auto iana = iana_of_windows_name(name)) {
        key.assign(*iana);
        if (lib.builtin(key.c_str())) return key;
    }
    return std::nullopt;
}

// "+0100", "-0500", "+013000": seconds east of UTC.
std::optional<int> parse_utc_offset(std::string_view v) {
    if (v.size() != 5 && v.size() != 7) return std::nullopt;
    if (v[0] != '+' && v[0] != '-') return std::nullopt;
    std::string_view digits = v.substr(1);
    if (!all_digits(digits)) return std::nullopt;
    int secs = digits_value(digits.substr(0, 2)) * 3600 + digits_value(digits.substr(2, 2)) * 60 +
               (digits.size() == 6 ? digits_value(digits.substr(4, 2)) : 0);
    return v[0] == '-' ? -secs : secs;
}

// "19700329T020000" as seconds in no zone.
std::optional<WallSeconds> parse_wall(std::string_view v) {
    if (v.size() != 15 || v[8] != 'T' || !all_digits(v.substr(0, 8)) || !all_digits(v.substr(9, 6)))
        return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{year{digits_value(v.substr(0, 4))}, month{unsigned(digits_value(v.substr(4, 2)))},
                       day{unsigned(digits_value(v.substr(6, 2)))}};
    if (!ymd.ok()) return std::nullopt;
    return sys_days{ymd}.time_since_epoch().count() * int64_t{86400} + digits_value(v.substr(9, 2)) * 3600 +
           digits_value(v.substr(11, 2)) * 60 + digits_value(v.substr(13, 2));
}

// The first instant a VTIMEZONE's observances speak for: the earliest onset
// (DTSTART in the offset it changes from). Exporters often write only the
// observances around the day they wrote the file; before them the
// definition knows nothing. None when an observance cannot be read.
std::optional<UtcSeconds> first_onset(std::string_view text) {
    std::optional<UtcSeconds> first;
    // An observance's DTSTART and TZOFFSETFROM, once read.
    bool have_start = false, have_from = false;
    WallSeconds start = 0;
    int from = 0;
    int depth = 0;
    std::string_view name, value;
    while (next_definition_line(text, name, value)) {
        if (iequals(name, "BEGIN")) {
            depth++;
            have_start = have_from = false;
        } else if (iequals(name, "END")) {
            if (depth-- == 2) {
                if (!have_start || !have_from) return std::nullopt;
                UtcSeconds onset = start - from;
                if (!first || onset < *first) first = onset;
            }
        } else if (depth == 2 && iequals(name, "DTSTART")) {
            auto wall = parse_wall(value);
            have_start = wall.has_value();
            start = wall.value_or(0);
        } else if (depth == 2 && iequals(name, "TZOFFSETFROM")) {
            auto offset = parse_utc_offset(value);
            have_from = offset.has_value();
            from = offset.value_or(0);
        }
    }
    return first;
}

// A file's definition of a zone the system also knows: the file speaks for
// the instants its observances cover, the system's rules for the rest.
class CoveredZone : public Zone {
public:
    CoveredZone(const Zone& file, const Zone& system, UtcSeconds covered_from)
        : file_(file), system_(system), covered_from_(covered_from) {}
    int utc_offset(UtcSeconds t) const override {
        return t >= covered_from_ ? file_.utc_offset(t) : system_.utc_offset(t);
    }

private:
    const Zone& file_;
    const Zone& system_;
    UtcSeconds covered_from_;
};

}  // namespace

Status zone_support() {
    const LoadedLibical& loaded = load_libical();
    if (loaded.lib) return {};
    return fail(AppError::configuration("time zone support is missing: libical 3 (libical.so.3) could not be loaded: " +
                                        loaded.why));
}

const Zone& local_zone() {
    static const LocalZone zone;
    return zone;
}

UtcSeconds wall_to_utc(const Zone& zone, WallSeconds wall) {
    // Offsets a day either side bound every change, so each valid reading
    // is one of these two candidates.
    int before = zone.utc_offset(wall - 86400);
    int after = zone.utc_offset(wall + 86400);
    UtcSeconds first = wall - before;
    UtcSeconds second = wall - after;
    bool first_ok = first + zone.utc_offset(first) == wall;
    bool second_ok = second + zone.utc_offset(second) == wall;
    if (first_ok && second_ok) return std::min(first, second);
    if (second_ok && !first_ok) return second;
    // Valid with the earlier offset, or skipped: the earlier offset moves a
    // skipped time forward by the size of the gap.
    return first;
}

const Zone* system_zone(std::string_view name) {
    if (is_utc_name(name)) return &utc_zone();
    const Libical* lib = libical();
    if (!lib || name.empty()) return nullptr;
    // Built-in zones live as long as libical; one wrapper per name is kept.
    static std::map<std::string, std::unique_ptr<LibicalZone>, std::less<>> cache;
    if (auto it = cache.find(name); it != cache.end()) return it->second.get();
    auto known = builtin_name(*lib, name);
    icaltimezone* z = known ? lib->builtin(known->c_str()) : nullptr;
    std::unique_ptr<LibicalZone> wrapped = z ? std::make_unique<LibicalZone>(*lib, z, false) : nullptr;
    return cache.emplace(std::string(name), std::move(wrapped)).first->second.get();
}

std::optional<std::string> system_zone_name(std::string_view name) {
    if (is_utc_name(name)) return std::string(name);
    const Libical* lib = libical();
    if (!lib) return std::nullopt;
    return builtin_name(*lib, name);
}

struct ZoneSet::Entry {
    std::unique_ptr<Zone> own;
    std::unique_ptr<Zone> covered;
    const Zone* zone = nullptr;
};

ZoneSet::ZoneSet() = default;
ZoneSet::~ZoneSet() = default;

void ZoneSet::define(std::string tzid, std::string vtimezone_text) {
    definitions_.emplace(std::move(tzid), std::move(vtimezone_text));
}

bool ZoneSet::defined_in_file(std::string_view tzid) const { return definitions_.find(tzid) != definitions_.end(); }

const Zone* ZoneSet::find(std::string_view tzid) {
    if (auto it = resolved_.find(tzid); it != resolved_.end()) return it->second->zone;
    auto entry = std::make_unique<Entry>();
    if (auto def = definitions_.find(tzid); def != definitions_.end()) {
        const Libical* lib = tame_zone_definition(def->second) ? libical() : nullptr;
        if (lib) {
            icalcomponent* comp = lib->parse_string(def->second.c_str());
            if (comp && lib->isa(comp) == ICAL_VTIMEZONE_COMPONENT) {
                icaltimezone* z = lib->zone_new();
                if (z && lib->set_component(z, comp)) {
                    entry->own = std::make_unique<LibicalZone>(*lib, z, true);
                    entry->zone = entry->own.get();
                    comp = nullptr;  // the zone owns it now
                } else if (z) {
                    lib->zone_free(z, 1);
                }
            }
            if (comp) lib->component_free(comp);
        }
    }
    // A definition that cannot be read falls back on the name, as if the
    // file had not defined it.
    const Zone* system = system_zone(tzid);
    if (!entry->zone) {
        entry->zone = system;
    } else if (system) {
        auto def = definitions_.find(tzid);
        if (auto from = first_onset(def->second)) {
            entry->covered = std::make_unique<CoveredZone>(*entry->zone, *system, *from);
            entry->zone = entry->covered.get();
        }
    }
    const Zone* out = entry->zone;
    resolved_.emplace(std::string(tzid), std::move(entry));
    return out;
}

std::optional<std::string> local_zone_name() {
    auto known = [](std::string_view name) -> std::optional<std::string> {
        if (name.empty() || name.front() == '/') return std::nullopt;
        if (is_utc_name(name)) return std::string(name);
        const Libical* lib = libical();
        std::string key(name);
        if (!lib || !lib->builtin(key.c_str())) return std::nullopt;
        return key;
    };
    auto after_zoneinfo = [](std::string_view path) {
        size_t at = path.rfind("zoneinfo/");
        return at == std::string_view::npos ? path : path.substr(at + 9);
    };
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view v(tz);
        if (v.front() == ':') v.remove_prefix(1);
        return known(after_zoneinfo(v));
    }
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (ec) return std::nullopt;
    std::string text = target.string();
    std::string_view name = after_zoneinfo(text);
    if (name == text) return std::nullopt;
    return known(name);
}

std::optional<std::vector<std::string>> system_vtimezone_lines(std::string_view name) {
    const Libical* lib = libical();
    if (!lib || name.empty()) return std::nullopt;
    auto key = is_utc_name(name) ? std::nullopt : builtin_name(*lib, name);
    icaltimezone* z = key ? lib->builtin(key->c_str()) : nullptr;
    if (!z) return std::nullopt;
    icalcomponent* comp = lib->get_component(z);
    if (!comp) return std::nullopt;
    char* text = lib->as_string(comp);
    if (!text) return std::nullopt;
    std::string raw = text;
    lib->free_buffer(text);

    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t nl = raw.find('\n', pos);
        std::string_view line(raw.data() + pos, (nl == std::string::npos ? raw.size() : nl) - pos);
        pos = nl == std::string::npos ? raw.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if ((line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back().append(line.substr(1));
        else
            lines.emplace_back(line);
    }
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("X-LIC-LOCATION"); });
    return lines;
}

}  // namespace pellor
