#!/usr/bin/env bash
# The popup's cold start on a real Wayland compositor (headless sway), with
# Debian's gsimplecal (GTK 3's Wayland backend) measured the same way: fork
# until the first buffer is committed, and the resident memory then.
# Usage: bench/wayland_bench.sh BUILD_DIR. COLD_RUNS (default 15).
# Sway refuses root: as root, sway and both clients run as `nobody`.
set -euo pipefail
build="$(cd "${1:?build dir}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
cold_runs="${COLD_RUNS:-15}"
for tool in sway swaymsg; do
  command -v "$tool" >/dev/null || { echo "wayland_bench: $tool is not installed" >&2; exit 1; }
done
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi

work="$(mktemp -d)"
sway_pid=""
cleanup() {
  [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
# Staged: the build tree may sit where `nobody` cannot read.
mkdir -p "$work/bin" "$work/runtime" "$work/home"
cp "$build/pellor-calendar" "$build/pellor-popup.so" "$root/bench/first_commit.py" "$work/bin/"
chmod -R a+rX "$work/bin"
# The same events as the other popup figures; events shown.
"$build/bench/seed_events" "$work/home/.local/share/pellor-calendar/calendar.db" "${EVENTS:-10000}"
mkdir -p "$work/home/.cache/pellor-calendar"
printf 'true\n' >"$work/home/.cache/pellor-calendar/events-enabled"
chmod 700 "$work/runtime"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$work/runtime" "$work/home"
printf 'output HEADLESS-1 resolution 1920x1080 position 0 0\noutput * bg #204060 solid_color\n' >"$work/sway.conf"

session=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8)
"${session[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 200); do
  [ -S "$work/runtime/wayland-1" ] && break
  sleep 0.05
done
[ -S "$work/runtime/wayland-1" ] || { echo "wayland_bench: sway did not start" >&2; cat "$work/sway.log" >&2; exit 1; }
client=("${session[@]}" WAYLAND_DISPLAY=wayland-1 GDK_BACKEND=wayland DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
  "${as_user[@]}" /usr/bin/python3 "$work/bin/first_commit.py" "$cold_runs" --)
# The popup status first: its store is created outside the timing.
"${session[@]}" "${as_user[@]}" "$work/bin/pellor-calendar" status >/dev/null

read -r cold_med cold_p90 rss_med < <("${client[@]}" "$work/bin/pellor-calendar" --x 1700 --y 30)
gs_line="n/a n/a n/a"
if command -v gsimplecal >/dev/null 2>&1; then
  gs_line="$("${client[@]}" gsimplecal)"
fi
read -r gs_med gs_p90 gs_rss <<<"$gs_line"
kill -0 "$sway_pid" 2>/dev/null || { echo "wayland_bench: sway died" >&2; exit 1; }

printf '%-58s %10s %10s\n' "figure (headless sway)" "median" "p90"
printf '%-58s %10s %10s\n' "cold start until first committed buffer: pellor-calendar (ms)" "$cold_med" "$cold_p90"
printf '%-58s %10s %10s\n' "cold start until first committed buffer: gsimplecal (ms)" "$gs_med" "$gs_p90"
printf '%-58s %10s\n' "resident memory at first frame: pellor-calendar (MB)" "$rss_med"
printf '%-58s %10s\n' "resident memory at first frame: gsimplecal (MB)" "$gs_rss"
printf 'RESULT\tcold_start_wayland\t%s\t%s\tms\n' "$cold_med" "$gs_med"
printf 'RESULT\tpopup_rss_wayland\t%s\t%s\tMB\n' "$rss_med" "$gs_rss"
