#!/usr/bin/env bash
# The reminder service at rest: resident memory and CPU time of
# `pellor-calendar service` over a few minutes with 10,000 events, then the
# CPU time of a single tick measured in-process.
#
#   bench/service_bench.sh [SECONDS]     (default 180; BUILD_DIR selects the build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds="${1:-180}"
cmake --build "$build" --target pellor-calendar service_tick_bench >/dev/null

work="$(mktemp -d /tmp/pellor-service-bench-XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CACHE_HOME/pellor-calendar"
echo true > "$XDG_CACHE_HOME/pellor-calendar/events-enabled"
"$build/bench/service_tick_bench" make-db "$XDG_DATA_HOME/pellor-calendar/calendar.db"

"$build/pellor-calendar" service 2>"$work/stderr" &
pid=$!
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }

sleep 2  # start-up and the first tick
rss_start=$(rss_kb)
cpu_start=$(cpu_ticks)
sleep "$seconds"
rss_end=$(rss_kb)
hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
cpu_end=$(cpu_ticks)
ticks=$(( (seconds + 29) / 30 ))

echo "pellor-calendar service, 10000 events, ${seconds} s idle (${ticks} ticks after the first)"
echo "resident memory:      $((rss_start)) kB after the first tick, $((rss_end)) kB at the end, peak $hwm kB"
awk -v c="$((cpu_end - cpu_start))" -v hz="$hz" -v t="$ticks" -v s="$seconds" 'BEGIN {
  printf "cpu time:             %.0f ms over %d s (%.2f ms per tick, clock ticks of %.0f ms)\n", c * 1000 / hz, s, c * 1000 / hz / t, 1000 / hz }'
if [ -s "$work/stderr" ]; then echo "service stderr:"; cat "$work/stderr"; fi
"$build/bench/service_tick_bench" 200
