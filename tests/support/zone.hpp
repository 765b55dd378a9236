#pragma once
// Test helpers for dates and the local time zone.
#include <optional>

#include "calendar/time.hpp"
#include "temp_dir.hpp"

namespace pellor::test {

inline Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// Sets TZ for the scope and makes the program read it again; restores both.
class LocalZone {
public:
    explicit LocalZone(const char* tz) {
        env_.emplace("TZ", tz);
        reload_local_zone();
    }
    ~LocalZone() {
        env_.reset();
        reload_local_zone();
    }

private:
    std::optional<ScopedEnv> env_;
};

}  // namespace pellor::test
