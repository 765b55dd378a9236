#!/usr/bin/env python3
"""Where a process's resident memory goes, beside another's.

    bench/memory_breakdown.py PID [FLOOR_PID]

Sums the resident size of every mapping of /proc/PID/smaps by what it maps
(a library, a font, the heap, thread arenas and stacks) and prints the
largest, with the floor process's figure and the difference beside them.
bench/memory_breakdown.sh runs it on the popup and on a bare GTK 4 window.
"""
import collections
import os
import re
import sys

MAPPING = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")


def groups(pid):
    out = collections.Counter()
    name = None
    for line in open(f"/proc/{pid}/smaps"):
        if MAPPING.match(line):
            fields = line.split()
            path = fields[5] if len(fields) > 5 else ""
            if not path:
                # Anonymous memory: glibc's per-thread arenas are 64 MB aligned
                # reservations; the rest is thread stacks and other blocks.
                start = int(fields[0].split("-")[0], 16)
                name = "[thread arenas]" if start % (64 << 20) == 0 else "[anonymous: stacks, blocks]"
            elif path.endswith((".ttf", ".otf", ".pcf.gz", ".ttc")):
                name = "[fonts]"
            else:
                name = path.rsplit("/", 1)[-1]
        elif line.startswith("Rss:") and name:
            out[name] += int(line.split()[1])
    return out


def main():
    # Mappings under this size are summed in one line (SMALLEST_KB=0: none).
    smallest_kb = int(os.environ.get("SMALLEST_KB", "256"))
    ours = groups(sys.argv[1])
    floor = groups(sys.argv[2]) if len(sys.argv) > 2 else collections.Counter()
    mb = lambda kb: f"{kb / 1024:7.2f}"
    print(f"{'mapping':40} {'ours MB':>8} {'floor MB':>8} {'more MB':>8}")
    keys = sorted(set(ours) | set(floor), key=lambda k: -max(ours[k], floor[k]))
    rest = [0, 0]
    for k in keys:
        if max(ours[k], floor[k]) < smallest_kb:
            rest[0] += ours[k]
            rest[1] += floor[k]
            continue
        print(f"{k[:40]:40} {mb(ours[k])} {mb(floor[k])} {mb(ours[k] - floor[k])}")
    print(f"{'(smaller mappings)':40} {mb(rest[0])} {mb(rest[1])} {mb(rest[0] - rest[1])}")
    a, b = sum(ours.values()), sum(floor.values())
    print(f"{'total':40} {mb(a)} {mb(b)} {mb(a - b)}")


if __name__ == "__main__":
    main()
