#!/usr/bin/env bash
# iCalendar import and export of a generated calendar (default 5,000 events)
# and calcurse's import of the same file, medians of several runs. Goals:
# our import at most half of calcurse's time, our export under 100 ms.
#
#   bench/ical.sh [EVENTS] [RUNS]     (BUILD_DIR selects the build; use a
#                                      Release or RelWithDebInfo one)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake --build "$build" --target ical_bench pellor-calendar >/dev/null
echo "build: $build ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2))"
"$build/bench/ical_bench" --events "${1:-5000}" --runs "${2:-7}" --exe "$build/pellor-calendar"
# The same size again with every event in a zone the file defines.
"$build/bench/ical_bench" --events "${1:-5000}" --runs "${2:-7}" --exe "$build/pellor-calendar" --zoned 1 | grep -v "^RESULT"
