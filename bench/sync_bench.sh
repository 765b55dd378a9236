#!/usr/bin/env bash
# The first sync of a CalDAV calendar of EVENTS events (default 1,000) from
# a local Radicale, beside Debian's vdirsyncer syncing the same collection
# into a local directory: `pellor-calendar account add` (discovery, the
# account stored, the first sync) against `vdirsyncer discover` plus
# `vdirsyncer sync`, each from scratch, RUNS times (default 5). Then the
# reminder service's resident memory with that account, once it has synced,
# and the CPU of its idle ticks.
# Usage: bench/sync_bench.sh BUILD_DIR [EVENTS] [RUNS]
set -euo pipefail
build="$(cd "${1:?build dir}" && pwd)"
events="${2:-1000}"
runs="${3:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
printf 'bench:bench\n' >"$work/htpasswd"
/usr/bin/python3 -m radicale --config "" --storage-filesystem-folder "$work/radicale" --auth-type htpasswd \
  --auth-htpasswd-filename "$work/htpasswd" --auth-htpasswd-encryption plain --rights-type owner_only \
  --server-hosts "127.0.0.1:$port" >"$work/radicale.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null && break
  sleep 0.1
done
/usr/bin/python3 "$root/bench/sync_seed.py" "http://127.0.0.1:$port/bench/calendar/" bench bench "$events"
printf '#!/bin/sh\necho bench\n' >"$work/password" && chmod +x "$work/password"

ms() { date +%s%N; }
ours=()
theirs=()
for run in $(seq "$runs"); do
  home="$work/ours-$run"
  mkdir -p "$home"
  start="$(ms)"
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
      XDG_CONFIG_HOME="$home/config" "$build/pellor-calendar" account add "http://127.0.0.1:$port/" \
      --user bench --password-command "$work/password" >"$work/ours.log" 2>&1 ||
    { cat "$work/ours.log" >&2; echo "sync_bench: account add failed" >&2; exit 1; }
  ours+=("$(( ($(ms) - start) / 1000 ))")

  dir="$work/theirs-$run"
  mkdir -p "$dir/local"
  cat >"$dir/config" <<CONF
[general]
status_path = "$dir/status/"
[pair bench]
a = "local"
b = "remote"
collections = ["from b"]
[storage local]
type = "filesystem"
path = "$dir/local/"
fileext = ".ics"
[storage remote]
type = "caldav"
url = "http://127.0.0.1:$port/"
username = "bench"
password = "bench"
CONF
  start="$(ms)"
  { { yes || true; } | vdirsyncer -c "$dir/config" discover bench && vdirsyncer -c "$dir/config" sync bench; } \
    >"$work/theirs.log" 2>&1 || { cat "$work/theirs.log" >&2; echo "sync_bench: vdirsyncer failed" >&2; exit 1; }
  theirs+=("$(( ($(ms) - start) / 1000 ))")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'; }
ours_med="$(median "${ours[@]}")"
theirs_med="$(median "${theirs[@]}")"
synced="$(find "$work/theirs-1/local" -name '*.ics' | wc -l)"

# The service with that account: its memory once the first sync is done.
home="$work/ours-1"
mkdir -p "$home/cache/pellor-calendar"
printf 'true\n' >"$home/cache/pellor-calendar/events-enabled"
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    "$build/pellor-calendar" service >/dev/null 2>&1 &
service=$!
pids+=("$service")
# Past its first sync and the tick after it, which reads the events that
# sync wrote once: the ticks after that are the idle ones.
sleep "${SETTLE:-40}"
service_rss="$(awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$service/status")"
# Then its idle ticks with the account: the service's own CPU (a sync runs
# in a child process of its own), over IDLE seconds of 30-second ticks.
cpu_ns() { cat /proc/"$service"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f", s }'; }
idle="${IDLE:-60}"
cpu_start="$(cpu_ns)"
sleep "$idle"
kill -0 "$service" 2>/dev/null || { echo "sync_bench: the service ended early" >&2; exit 1; }
cpu_end="$(cpu_ns)"
ticks=$(( idle / 30 ))
tick_ms="$(awk -v c="$((cpu_end - cpu_start))" -v t="$ticks" 'BEGIN { printf "%.2f", c / 1e6 / (t > 0 ? t : 1) }')"

printf '%-60s %10s\n' "first sync of $events events: pellor-calendar account add (ms)" "$ours_med"
printf '%-60s %10s\n' "first sync of $events events: vdirsyncer discover + sync (ms)" "$theirs_med"
printf '%-60s %10s\n' "vdirsyncer's events synced (check)" "$synced"
printf '%-60s %10s\n' "service with one account, after its sync: resident memory (MB)" "$service_rss"
printf '%-60s %10s\n' "service with one account: CPU per idle tick (ms)" "$tick_ms"
printf 'RESULT\tfirst_sync\t%s\t%s\tms\t%s events\n' "$ours_med" "$theirs_med" "$events"
printf 'RESULT\tservice_rss_sync\t%s\t\tMB\tone account\n' "$service_rss"
printf 'RESULT\tservice_sync_tick_cpu\t%s\t\tms\tone account, %s s idle\n' "$tick_ms" "$idle"
