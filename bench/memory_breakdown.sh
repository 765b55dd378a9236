#!/usr/bin/env bash
# Where the popup's resident memory goes beyond a bare GTK 4 window's: both
# run on one Xvfb, drawn the same way (cairo, no GL, no accessibility bus);
# after SETTLE seconds (default 5: the popup's index is built by then) each
# mapping's resident size is summed by what it maps.
# Usage: bench/memory_breakdown.sh BUILD_DIR [EVENTS]   (EVENTS default 10000)
set -euo pipefail
build="$(cd "${1:?build dir}" && pwd)"
events="${2:-10000}"
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
home="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
       XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
       DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-session-bus"
"$build/bench/seed_events" "$XDG_DATA_HOME/pellor-calendar/calendar.db" "$events"
mkdir -p "$XDG_CACHE_HOME/pellor-calendar"
printf 'true\n' >"$XDG_CACHE_HOME/pellor-calendar/events-enabled"
"$build/pellor-calendar" status >/dev/null
# A first start leaves the record of the settings icon's file that every
# later start uses, as on a user's machine after the first day.
"$build/pellor-calendar" --x 1700 --y 30 >/dev/null 2>&1 &
first=$!
for _ in $(seq 100); do
  [ -f "$XDG_CACHE_HOME/pellor-calendar/settings-icon" ] && break
  sleep 0.05
done
kill "$first" 2>/dev/null || true
wait "$first" 2>/dev/null || true

"$build/pellor-calendar" --x 1700 --y 30 >/dev/null 2>&1 &
pids+=($!)
GDK_DEBUG=gl-disable GSK_RENDERER=cairo GTK_A11Y=none "$build/bench/bare_window" >/dev/null 2>&1 &
pids+=($!)
sleep "${SETTLE:-5}"
echo "popup with $events events (left) beside a bare GTK 4 window with 42 buttons (right), resident memory:"
/usr/bin/python3 "$root/bench/memory_breakdown.py" "${pids[0]}" "${pids[1]}"
