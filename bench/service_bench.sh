#!/usr/bin/env bash
# The reminder service at rest: resident memory and CPU time of
# `pellor-calendar service` over a few minutes with 10,000 events, then the
# CPU time of a single tick measured in-process; then the resident memory
# of the service over 3,000 repeating series (SERIES_SECONDS, default 35).
#
#   bench/service_bench.sh [SECONDS]     (default 180; BUILD_DIR selects the build)
#
# RESULT lines (key, ours, peer, unit, detail) feed scripts/bench's table.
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
# CPU time in nanoseconds, summed over the process's threads: the
# scheduler's own account, finer than the 10 ms clock ticks of /proc/PID/stat.
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f", s }'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }

alive() {
  kill -0 "$pid" 2>/dev/null && return 0
  echo "service_bench: the service ended early" >&2
  cat "$work/stderr" >&2
  exit 1
}
sleep 2  # start-up and the first tick
alive
rss_start=$(rss_kb)
cpu_start=$(cpu_ns)
sleep "$seconds"
alive
rss_end=$(rss_kb)
hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
cpu_end=$(cpu_ns)
# The service ticks at start and then every 30 s.
ticks=$(( (seconds + 2) / 30 ))

echo "pellor-calendar service, 10000 events, ${seconds} s idle (${ticks} ticks after the first)"
echo "resident memory:      $((rss_start)) kB after the first tick, $((rss_end)) kB at the end, peak $hwm kB"
awk -v c="$((cpu_end - cpu_start))" -v t="$ticks" -v s="$seconds" -v rss="$rss_end" -v hwm="$hwm" 'BEGIN {
  ms = c / 1e6
  if (t > 0) printf "cpu time:             %.2f ms over %d s (%.2f ms per tick)\n", ms, s, ms / t
  else printf "cpu time:             %.2f ms over %d s (no tick in that time)\n", ms, s
  printf "RESULT\tservice_rss\t%.1f\t\tMB\tpeak %.1f MB\n", rss / 1024, hwm / 1024
  if (t > 0) printf "RESULT\tservice_idle_cpu\t%.2f\t\tms\t%.2f ms in all over %d s, %d tick%s\n", ms / t, ms, s, t, (t == 1 ? "" : "s")
}'
if [ -s "$work/stderr" ]; then echo "service stderr:"; cat "$work/stderr"; fi
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

# The same service over 3,000 repeating series: the first tick expands
# every series; the quiet window keeps later ticks from doing it again.
rm -f "$XDG_DATA_HOME/pellor-calendar/calendar.db" "$XDG_STATE_HOME/pellor-calendar/purge-hint"
"$build/bench/service_tick_bench" make-series-db "$XDG_DATA_HOME/pellor-calendar/calendar.db"
"$build/pellor-calendar" service 2>"$work/stderr" &
pid=$!
sleep "${SERIES_SECONDS:-35}"
alive
echo "pellor-calendar service, 3000 series: resident memory $(rss_kb) kB," \
  "peak $(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status") kB"
awk -v rss="$(rss_kb)" 'BEGIN { printf "RESULT\tservice_series_rss\t%.1f\t\tMB\n", rss / 1024 }'
"$build/bench/service_tick_bench" "${TICKS:-200}"
