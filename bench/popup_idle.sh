#!/usr/bin/env bash
# Wake-ups of the hidden popup: context switches of the whole process (every
# thread, voluntary and not) while it sits hidden after a first click,
# under Xvfb and under headless sway. A popup at rest should not run at
# all; every switch is a wake-up.
#
#   bench/popup_idle.sh BUILD_DIR [SECONDS]   (window per display, default 60)
#
# The figure is given per minute (scaled when the window is shorter).
# Sway refuses root: as root, sway and the popup run as `nobody`.
set -euo pipefail
build="$(cd "${1:?build dir}" && pwd)"
seconds="${2:-60}"
settle=3  # start-up's one-shot work (first frame, theme, event index) ends

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/bin"
cp "$build/pellor-calendar" "$build/pellor-popup.so" "$work/bin/"
chmod -R a+rX "$work/bin"

# "TID COUNT" for each thread of the process.
thread_switches() {
  local f
  for f in /proc/"$1"/task/*/status; do
    awk '/^Pid:/ { t = $2 } /^(non)?voluntary_ctxt_switches:/ { s += $2 } END { if (t) print t, s }' "$f" 2>/dev/null
  done
}

# Switches of every thread of the process over SECONDS. Read from /proc
# each second, which does not wake the process: a thread that ends in the
# window keeps what it had at its last reading, one that starts counts
# from nothing.
switches_over() {
  local pid="$1" seconds="$2" tid n i total=0
  declare -A first=() last=()
  while read -r tid n; do first[$tid]=$n; last[$tid]=$n; done < <(thread_switches "$pid")
  for ((i = 0; i < seconds; i++)); do
    sleep 1
    while read -r tid n; do
      [ -n "${first[$tid]+x}" ] || first[$tid]=0
      last[$tid]=$n
    done < <(thread_switches "$pid")
  done
  for tid in "${!last[@]}"; do total=$((total + last[$tid] - first[$tid])); done
  echo "$total"
}

# Seeded like the other popup figures: 10,000 events, shown.
make_home() {
  local home="$1"
  "$build/bench/seed_events" "$home/.local/share/pellor-calendar/calendar.db" 10000
  mkdir -p "$home/.cache/pellor-calendar"
  printf 'true\n' >"$home/.cache/pellor-calendar/events-enabled"
}

# Starts the popup with the command given, hides it, lets it settle and
# counts its switches over the window, per minute, into `per_minute`.
measure() {
  local label="$1" sock="$2"
  shift 2
  local -a run=("$@")
  "${run[@]}" "$work/bin/pellor-calendar" --x 1700 --y 30 >"$work/$label.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do
    [ -S "$sock" ] && break
    sleep 0.05
  done
  [ -S "$sock" ] || { echo "popup_idle: the popup did not start ($label)" >&2; cat "$work/$label.log" >&2; exit 1; }
  sleep "$settle"
  "${run[@]}" "$work/bin/pellor-calendar" hide
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || { echo "popup_idle: the popup ended ($label)" >&2; cat "$work/$label.log" >&2; exit 1; }
  local threads count
  threads="$(ls /proc/"$pid"/task | wc -l)"
  count="$(switches_over "$pid" "$seconds")"
  kill -0 "$pid" 2>/dev/null || { echo "popup_idle: the popup ended ($label)" >&2; cat "$work/$label.log" >&2; exit 1; }
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$label: $count switches in ${seconds} s, $threads threads at the start" >&2
  per_minute="$(awk -v n="$count" -v s="$seconds" 'BEGIN { printf "%.0f", n * 60 / s }')"
}

# Under Xvfb, on a display number it picks itself.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=("$!")
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "popup_idle: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
x_home="$work/x-home"
make_home "$x_home"
x_run=(env DISPLAY=":$(head -n1 "$work/display")" GDK_BACKEND=x11 WAYLAND_DISPLAY= HOME="$x_home"
  XDG_DATA_HOME="$x_home/.local/share" XDG_STATE_HOME="$x_home/.local/state" XDG_CACHE_HOME="$x_home/.cache"
  XDG_CONFIG_HOME="$x_home/.config" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus")
measure x11 "$x_home/.cache/pellor-calendar/pellor-calendar.sock" "${x_run[@]}"
x11="$per_minute"

# Under headless sway, set up as bench/wayland_bench.sh does.
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
mkdir -p "$work/runtime" "$work/w-home"
make_home "$work/w-home"
chmod 700 "$work/runtime"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$work/runtime" "$work/w-home"
printf 'output HEADLESS-1 resolution 1920x1080 position 0 0\noutput * bg #204060 solid_color\n' >"$work/sway.conf"
session=(env -i PATH=/usr/bin:/bin HOME="$work/w-home" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8)
"${session[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
pids+=("$!")
for _ in $(seq 200); do
  [ -S "$work/runtime/wayland-1" ] && break
  sleep 0.05
done
[ -S "$work/runtime/wayland-1" ] || { echo "popup_idle: sway did not start" >&2; cat "$work/sway.log" >&2; exit 1; }
w_run=("${session[@]}" WAYLAND_DISPLAY=wayland-1 GDK_BACKEND=wayland
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "${as_user[@]}")
measure wayland "$work/w-home/.cache/pellor-calendar/pellor-calendar.sock" "${w_run[@]}"
wayland="$per_minute"

printf '%-58s %10s\n' "hidden popup: context switches per minute, Xvfb" "$x11"
printf '%-58s %10s\n' "hidden popup: context switches per minute, headless sway" "$wayland"
printf 'RESULT\tpopup_idle_switches\t%s\t\tper min\tall threads, hidden, Xvfb, %s s window\n' "$x11" "$seconds"
printf 'RESULT\tpopup_idle_switches_wayland\t%s\t\tper min\tall threads, hidden, headless sway, %s s window\n' \
  "$wayland" "$seconds"
