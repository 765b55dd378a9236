#!/usr/bin/env bash
# Time of the popup's visible-events load with 50,000 stored events, 3,000
# of them series: the median over navigation loads (goal: under 8 ms), the
# first load after a save in the popup (goal: under 16 ms) and after
# another process's write.
#
#   bench/month_load.sh [LOADS]      (default 300; BUILD_DIR selects the build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake --build "$build" --target month_load_bench >/dev/null
"$build/bench/month_load_bench" "${1:-300}"
