#!/usr/bin/env bash
# The client side of a bar click: `pellor-calendar hide` with no popup
# running and 10,000 stored events, against /bin/true. Prints a table row
# per figure: name, median ms, p90 ms, median CPU ms; then RESULT lines (key, ours, peer,
# unit) for scripts/bench's summary table.
set -euo pipefail
build="${1:?build dir}"
runs="${RUNS:-200}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
       XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
"$build/bench/seed_events" "$XDG_DATA_HOME/pellor-calendar/calendar.db" 10000
"$build/pellor-calendar" status >/dev/null   # purge what has ended, as every start does
read -r true_med true_p90 true_cpu < <("$build/bench/spawn_time" "$runs" -- /bin/true)
read -r hide_med hide_p90 hide_cpu < <("$build/bench/spawn_time" "$runs" -- "$build/pellor-calendar" hide)
read -r stat_med stat_p90 stat_cpu < <("$build/bench/spawn_time" 20 -- "$build/pellor-calendar" status)
printf '%-44s %10s %10s %10s\n' "figure" "median ms" "p90 ms" "CPU ms"
printf '%-44s %10s %10s %10s\n' "/bin/true" "$true_med" "$true_p90" "$true_cpu"
printf '%-44s %10s %10s %10s\n' "pellor-calendar hide (10,000 events)" "$hide_med" "$hide_p90" "$hide_cpu"
printf '%-44s %10s %10s %10s\n' "pellor-calendar status (10,000 events)" "$stat_med" "$stat_p90" "$stat_cpu"
awk -v a="$hide_med" -v b="$true_med" 'BEGIN { printf "hide / true ratio: %.1f (goal: hide under 5 ms)\n", a / b }'
printf 'RESULT\thide_no_popup\t%s\t%s\tms\n' "$hide_med" "$true_med"
printf 'RESULT\thide_no_popup_cpu\t%s\t%s\tms\n' "$hide_cpu" "$true_cpu"
printf 'RESULT\tstatus\t%s\t\tms\n' "$stat_med"
