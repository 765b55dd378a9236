#!/usr/bin/env bash
# The popup's three figures, with Debian's gsimplecal (a GTK 3 popup
# calendar) measured side by side on the same X server:
#   - warm click: `pellor-calendar toggle --x --y` while the popup runs
#     (client process from fork to exit), against /bin/true;
#   - cold start: fork until the popup's window is mapped;
#   - resident memory of the running popup.
# Usage: bench/popup_bench.sh BUILD_DIR. Runs under xvfb-run when no display
# is set. RUNS (warm clicks, default 200) and COLD_RUNS (default 15).
set -euo pipefail
build="$(cd "${1:?build dir}" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build"
fi
runs="${RUNS:-200}"
cold_runs="${COLD_RUNS:-15}"
home="$(mktemp -d)"
popup_pid=""
cleanup() {
  [ -n "$popup_pid" ] && kill "$popup_pid" 2>/dev/null && wait "$popup_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
       XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
# Without a session bus GTK 3's accessibility bridge would autolaunch one
# through dbus-launch at every start (and leave it running); an address
# that leads nowhere makes both programs give up at once.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-session-bus"
fi
# The same events as the start-up bench; events shown, so the agenda is built.
"$build/bench/seed_events" "$XDG_DATA_HOME/pellor-calendar/calendar.db" 10000
mkdir -p "$XDG_CACHE_HOME/pellor-calendar"
printf 'true\n' > "$XDG_CACHE_HOME/pellor-calendar/events-enabled"
"$build/pellor-calendar" status >/dev/null

read -r cold_med cold_p90 rss_med < <("$build/bench/popup_map_time" "$cold_runs" -- "$build/pellor-calendar" --x 1700 --y 30)
gs_line="n/a n/a n/a"
if command -v gsimplecal >/dev/null 2>&1; then
  gs_line="$("$build/bench/popup_map_time" "$cold_runs" -- gsimplecal)"
fi
read -r gs_med gs_p90 gs_rss <<<"$gs_line"
# The floor: a bare GTK 4 window with a month grid's buttons, drawn the way
# the popup draws (cairo, no GL, no accessibility bus).
floor_line="n/a n/a n/a"
if [ -x "$build/bench/bare_window" ]; then
  floor_line="$("$build/bench/popup_map_time" "$cold_runs" -- env GDK_DEBUG=gl-disable GSK_RENDERER=cairo GTK_A11Y=none "$build/bench/bare_window")"
fi
read -r floor_med floor_p90 floor_rss <<<"$floor_line"

"$build/pellor-calendar" --x 1700 --y 30 >/dev/null 2>&1 &
popup_pid=$!
# Until the popup serves its socket: a client started earlier would
# become a second popup itself.
sock="$XDG_CACHE_HOME/pellor-calendar/pellor-calendar.sock"
for _ in $(seq 200); do
  [ -S "$sock" ] && break
  sleep 0.05
done
[ -S "$sock" ] || { echo "popup_bench: the popup did not start" >&2; exit 1; }
read -r true_med true_p90 true_cpu < <("$build/bench/spawn_time" "$runs" -- /bin/true)
read -r warm_med warm_p90 warm_cpu < <("$build/bench/spawn_time" "$runs" -- "$build/pellor-calendar" toggle --x 1700 --y 30)
sleep 1
running_rss="$(awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$popup_pid/status")"

printf '%-52s %10s %10s %10s\n' "figure" "median" "p90" "CPU"
printf '%-52s %10s %10s %10s\n' "/bin/true (ms)" "$true_med" "$true_p90" "$true_cpu"
printf '%-52s %10s %10s %10s\n' "warm click: pellor-calendar toggle (ms)" "$warm_med" "$warm_p90" "$warm_cpu"
printf '%-52s %10s %10s\n' "cold start until mapped: pellor-calendar (ms)" "$cold_med" "$cold_p90"
printf '%-52s %10s %10s\n' "cold start until mapped: gsimplecal (ms)" "$gs_med" "$gs_p90"
printf '%-52s %10s\n' "resident memory at start: pellor-calendar (MB)" "$rss_med"
printf '%-52s %10s\n' "resident memory at start: gsimplecal (MB)" "$gs_rss"
printf '%-52s %10s\n' "resident memory at start: bare GTK 4 window (MB)" "$floor_rss"
printf '%-52s %10s\n' "resident memory after ${runs} toggles (MB)" "$running_rss"
awk -v a="$warm_med" -v b="$true_med" 'BEGIN { printf "warm click / true ratio: %.1f (goal: warm click under 5 ms)\n", a / b }'
awk -v a="$cold_med" -v b="$gs_med" 'BEGIN { if (b > 0) printf "cold start / gsimplecal ratio: %.2f (goal: no slower)\n", a / b }'
awk -v a="$rss_med" 'BEGIN { printf "resident memory goal: under 60 MB (%s)\n", (a < 60 ? "met" : "missed") }'
# For scripts/bench's summary table: key, ours, peer ("n/a": not measured), unit, detail.
printf 'RESULT\twarm_click\t%s\t%s\tms\n' "$warm_med" "$true_med"
printf 'RESULT\twarm_click_cpu\t%s\t%s\tms\n' "$warm_cpu" "$true_cpu"
printf 'RESULT\tcold_start\t%s\t%s\tms\n' "$cold_med" "$gs_med"
printf 'RESULT\tpopup_rss\t%s\t%s\tMB\n' "$rss_med" "$gs_rss"
printf 'RESULT\tpopup_rss_floor\t%s\t%s\tMB\n' "$rss_med" "$floor_rss"
printf 'RESULT\tpopup_rss_running\t%s\t\tMB\tafter %s toggles\n' "$running_rss" "$runs"
