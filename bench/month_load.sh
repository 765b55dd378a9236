#!/usr/bin/env bash
# Time of the popup's visible-events load with 50,000 stored events: the
# median over navigation loads (goal: under 8 ms) and the first load after
# a write.
#
#   bench/month_load.sh [LOADS]      (default 300; BUILD_DIR selects the build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake --build "$build" --target month_load_bench >/dev/null
"$build/bench/month_load_bench" "${1:-300}"
