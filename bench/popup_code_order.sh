#!/usr/bin/env bash
# Writes cmake/popup-code.order: the executable's functions that the popup
# runs in a day's use (its start with 10,000 events, the index, a pointer
# over it, a month forward and back, hide and show), one symbol a line,
# sorted. The link places them side by side, so the popup maps those pages
# of the executable and not every page that also holds a little of them
# (the kernel maps a file's pages around each one touched). The popup module
# is small enough that the popup maps all of it either way.
# A stale list costs memory, never correctness: rerun this after large
# changes to what the popup calls.
# Usage: bench/popup_code_order.sh BUILD_DIR (a Release build). Needs
# valgrind, xdotool and Xvfb.
set -euo pipefail
build="$(cd "${1:?build dir}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
for tool in valgrind callgrind_control xdotool; do
  command -v "$tool" >/dev/null || { echo "popup_code_order: $tool is not installed" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
work="$(mktemp -d)"
popup=""
cleanup() {
  if [ -n "$popup" ]; then
    kill -KILL "$popup" 2>/dev/null || true
    wait "$popup" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
       XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
       DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$build/bench/seed_events" "$XDG_DATA_HOME/pellor-calendar/calendar.db" 10000
mkdir -p "$XDG_CACHE_HOME/pellor-calendar"
printf 'true\n' >"$XDG_CACHE_HOME/pellor-calendar/events-enabled"
"$build/pellor-calendar" status >/dev/null

# Under valgrind everything runs some fifty times slower: the waits are long.
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/callgrind.out" \
  "$build/pellor-calendar" --x 1700 --y 30 >/dev/null 2>"$work/valgrind.log" &
popup=$!
window=""
for _ in $(seq 120); do
  window="$(xdotool search --onlyvisible --pid "$popup" 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || { echo "popup_code_order: the popup never mapped" >&2; cat "$work/valgrind.log" >&2; exit 1; }
sleep 20
xdotool mousemove --window "$window" 120 120
sleep 5
for key in Page_Down Right Page_Up; do
  xdotool key --window "$window" "$key"
  sleep 4
done
"$build/pellor-calendar" hide
sleep 4
"$build/pellor-calendar" show
sleep 8
callgrind_control --dump "$popup" >/dev/null 2>&1
sleep 2

# The functions of the executable that ran, by their symbols: each is in a
# section of its own (.text.NAME, or .text.startup.NAME for start-up code).
/usr/bin/python3 - "$work" "$build/pellor-calendar" "$root/cmake/popup-code.order" <<'EOF'
import glob, os, re, subprocess, sys
work, exe, out = sys.argv[1:4]
# Valgrind names no object for code outside an executable's .text section,
# which is where an earlier list put these functions; the executable's own
# symbols tell them from any other object's.
at, defined = {}, set()
nm = subprocess.run(["nm", "--defined-only", exe], capture_output=True, text=True, check=True)
for line in nm.stdout.splitlines():
    fields = line.split()
    if len(fields) == 3 and fields[1] in "tTwW":
        at.setdefault(fields[0], set()).add(fields[2])
        defined.add(fields[2])
names = set()
line_re = re.compile(r"^\s*[\d,]+ \([^)]*\)\s+\S*?:([A-Za-z_][\w.$]*)(?: \[(.*)\])?$")
for dump in [d for d in glob.glob(f"{work}/callgrind.out*") if os.path.getsize(d)]:
    report = subprocess.run(["callgrind_annotate", "--threshold=100", dump],
                            capture_output=True, text=True, check=True).stdout
    for line in report.splitlines():
        m = line_re.match(line)
        if m and m.group(2) in (None, "???", exe) and m.group(1) in defined:
            names.add(m.group(1))
# A function's section is named after one of its symbols, which need not be
# the one the profile saw: a constructor's complete-object symbol is an alias
# of its base-object one, whose section it is. So every symbol at the
# address of one seen counts.
for aliases in at.values():
    if aliases & names:
        names |= aliases
names = {n.removesuffix(".localalias") for n in names}
if len(names) < 50:
    sys.exit(f"popup_code_order: only {len(names)} functions seen; was the build stripped?")
with open(out, "w") as f:
    f.write("".join(f"{n}\n" for n in sorted(names)))
print(f"{len(names)} functions written to {out}")
EOF
