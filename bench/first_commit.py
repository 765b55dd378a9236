#!/usr/bin/env python3
"""Cold start until the first committed buffer, for any Wayland client.

Starts COMMAND with WAYLAND_DEBUG=1 (the client's own trace of its protocol
messages, on its standard error) and times fork until the client commits a
surface after attaching a buffer to it: its first frame is then the
compositor's. Also reads the client's resident memory half a second later.
Prints one line: median and 90th percentile (ms), median resident memory (MB).

    bench/first_commit.py RUNS -- COMMAND...
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import time

ATTACH = re.compile(r"-> wl_surface@(\d+)\.attach\(wl_buffer@")
COMMIT = re.compile(r"-> wl_surface@(\d+)\.commit\(\)")


def first_commit(command):
    start = time.monotonic()
    env = dict(os.environ, WAYLAND_DEBUG="1")
    child = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, errors="replace", start_new_session=True)
    attached = set()
    elapsed = None
    for line in child.stderr:
        m = ATTACH.search(line)
        if m:
            attached.add(m.group(1))
            continue
        m = COMMIT.search(line)
        if m and m.group(1) in attached:
            elapsed = (time.monotonic() - start) * 1000
            break
    rss = None
    if elapsed is not None:
        # Drained meanwhile: a full pipe would stall the client.
        deadline = time.monotonic() + 0.5
        os.set_blocking(child.stderr.fileno(), False)
        while time.monotonic() < deadline:
            try:
                child.stderr.read()
            except (BlockingIOError, TypeError):
                pass
            time.sleep(0.02)
        try:
            with open(f"/proc/{child.pid}/status") as status:
                for field in status:
                    if field.startswith("VmRSS:"):
                        rss = int(field.split()[1]) / 1024
        except OSError:
            pass
    try:
        os.killpg(child.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    child.wait()
    return elapsed, rss


def main():
    args = sys.argv[1:]
    if len(args) < 3 or args[1] != "--":
        sys.exit(__doc__)
    runs, command = int(args[0]), args[2:]
    times, memory = [], []
    for _ in range(runs):
        elapsed, rss = first_commit(command)
        if elapsed is None:
            sys.exit(f"first_commit: {command[0]} committed no buffer")
        times.append(elapsed)
        if rss is not None:
            memory.append(rss)
        time.sleep(0.2)
    times.sort()
    p90 = times[min(len(times) - 1, int(round(0.9 * (len(times) - 1))))]
    rss = f"{statistics.median(memory):.1f}" if memory else "n/a"
    print(f"{statistics.median(times):.1f} {p90:.1f} {rss}")


if __name__ == "__main__":
    main()
