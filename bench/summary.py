#!/usr/bin/env python3
"""One table of every benchmark's headline figures, against their goals.

Reads the RESULT lines the bench scripts print (tab-separated: RESULT, key,
ours, peer, unit and an optional detail; an empty or non-numeric peer means
none was measured) from the files named on the command line or from stdin,
and prints a Markdown table: figure | ours | peer | ratio | goal | met?
Figures are medians. A row whose figure is missing says "not measured".

    bench/summary.py RESULTS_FILE...
"""
import sys

# key, figure, peer's name, goal text, goal test (ours, peer) -> bool or None.
# Rows without a goal are informative.
ROWS = [
    ("warm_click", "warm bar click, wall (`toggle`, popup running)",
     "/bin/true", "< 5 ms", lambda o, p: o < 5),
    ("warm_click_cpu", "warm bar click, client CPU",
     "/bin/true", "< 5 ms", lambda o, p: o < 5),
    ("cold_start", "popup cold start until mapped",
     "gsimplecal", "<= gsimplecal", lambda o, p: None if p is None else o <= p),
    ("cold_start_wayland", "popup cold start until the first committed buffer (headless sway)",
     "gsimplecal", "<= 0.75 x gsimplecal", lambda o, p: None if p is None else o <= 0.75 * p),
    ("hide_no_popup", "`hide`, no popup running, wall",
     "/bin/true", "< 5 ms", lambda o, p: o < 5),
    ("hide_no_popup_cpu", "`hide`, no popup running, CPU",
     "/bin/true", "< 5 ms", lambda o, p: o < 5),
    ("month_load", "month load, 50,000 events of which 3,000 series",
     None, "< 8 ms", lambda o, p: o < 8),
    ("month_load_after_save", "month load after a save in the popup, 50,000 events of which 3,000 series",
     None, "< 16 ms", lambda o, p: o < 16),
    ("month_load_after_write", "month load after another process's write, 50,000 events of which 3,000 series",
     None, None, None),
    ("expand_month", "expansion of 3,000 series over a month (CPU, expander alone)",
     None, None, None),
    ("import", "import of 5,000 events (wall)",
     "calcurse -i", "<= 0.5 x calcurse", lambda o, p: None if p is None else o <= p / 2),
    ("import_cpu", "import of 5,000 events (CPU)",
     "calcurse -i", "<= 0.5 x calcurse", lambda o, p: None if p is None else o <= p / 2),
    ("export", "export of 5,000 events (wall)",
     "calcurse -x", "< 100 ms", lambda o, p: o < 100),
    ("export_cpu", "export of 5,000 events (CPU)",
     "calcurse -x", "< 100 ms", lambda o, p: o < 100),
    ("service_rss", "service at rest: resident memory",
     None, "< 15 MB", lambda o, p: o < 15),
    ("service_tick_cpu", "service: CPU per tick (in process)",
     None, "< 10 ms", lambda o, p: o < 10),
    ("service_tick_cpu_after_change", "service: CPU of a tick after a write",
     None, None, None),
    ("service_idle_cpu", "service: idle CPU per tick",
     None, "< 10 ms", lambda o, p: o < 10),
    ("service_series_rss", "service at rest with 3,000 series: resident memory",
     None, "< 15 MB", lambda o, p: o < 15),
    ("service_series_tick_cpu", "service, 3,000 series: CPU per tick (in process)",
     None, "< 10 ms", lambda o, p: o < 10),
    ("service_series_tick_cpu_after_change", "service, 3,000 series: CPU of a tick after a write",
     None, None, None),
    ("first_sync", "first sync of 1,000 events from Radicale (`account add`)",
     "vdirsyncer", "<= 0.5 x vdirsyncer", lambda o, p: None if p is None else o <= p / 2),
    ("service_rss_sync", "service with one CalDAV account, after its sync: resident memory",
     None, "< 20 MB", lambda o, p: o < 20),
    ("service_sync_tick_cpu", "service with one CalDAV account: idle CPU per tick",
     None, "< 10 ms", lambda o, p: o < 10),
    ("status", "`status`",
     None, None, None),
    ("popup_rss", "popup resident memory after start",
     "gsimplecal", "< 60 MB", lambda o, p: o < 60),
    ("popup_rss_wayland", "popup resident memory at the first frame (headless sway)",
     "gsimplecal", "<= 1.15 x gsimplecal", lambda o, p: None if p is None else o <= 1.15 * p),
    ("popup_rss_floor", "popup resident memory when mapped, beside the floor (Xvfb)",
     "bare GTK 4 window", "<= 1.15 x bare window", lambda o, p: None if p is None else o <= 1.15 * p),
    ("popup_rss_running", "popup resident memory",
     None, "< 60 MB", lambda o, p: o < 60),
    ("popup_idle_switches", "hidden popup: context switches per minute, all threads (Xvfb)",
     None, "< 10", lambda o, p: o < 10),
    ("popup_idle_switches_wayland", "hidden popup: context switches per minute, all threads (headless sway)",
     None, "< 10", lambda o, p: o < 10),
]

NOTES = """\
Medians. The database holds 10,000 events unless a row says otherwise; the
popup runs under Xvfb; peers run side by side on the same machine. CPU rows
count user and system time, the steadier figures on a busy machine."""


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def fmt(value):
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def read_results(streams):
    results = {}
    for stream in streams:
        for line in stream:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 5 or fields[0] != "RESULT":
                continue
            key, ours, peer, unit = fields[1:5]
            detail = fields[5] if len(fields) > 5 else ""
            results[key] = (number(ours), number(peer), unit, detail)
    return results


def rows(results):
    known = set()
    for key, figure, peer_name, goal, test in ROWS:
        known.add(key)
        yield key, figure, peer_name, goal, test, results.get(key)
    for key in sorted(set(results) - known):  # a figure no row names yet
        yield key, key, None, None, None, results[key]


def table(results):
    header = ["figure", "ours (median)", "peer (median)", "ratio", "goal", "met?"]
    lines = []
    met = missed = unknown = 0
    for key, figure, peer_name, goal, test, result in rows(results):
        ours = peer = None
        unit = detail = ""
        if result:
            ours, peer, unit, detail = result
        if detail:
            figure += f" ({detail})"
        if ours is None:
            cells = [figure, "not measured", "", "", goal or "", "n/a" if goal else ""]
            if goal:
                unknown += 1
            lines.append(cells)
            continue
        peer_cell = ""
        if peer_name:
            peer_cell = f"{fmt(peer)} {unit} ({peer_name})" if peer is not None else f"not measured ({peer_name})"
        ratio = f"{ours / peer:.2f}" if peer else ""
        verdict = ""
        if goal:
            ok = test(ours, peer)
            if ok is None:
                verdict, unknown = "n/a", unknown + 1
            elif ok:
                verdict, met = "yes", met + 1
            else:
                verdict, missed = "NO", missed + 1
        lines.append([figure, f"{fmt(ours)} {unit}", peer_cell, ratio, goal or "", verdict])
    widths = [max(len(r[i]) for r in lines + [header]) for i in range(len(header))]

    def render(cells):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"

    out = [render(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [render(r) for r in lines]
    summary = f"goals met: {met} of {met + missed + unknown}"
    if missed:
        summary += f", missed: {missed}"
    if unknown:
        summary += f", not measured: {unknown}"
    return "\n".join(out) + "\n\n" + NOTES + "\n\n" + summary + "\n"


def main(argv):
    if len(argv) > 1:
        streams = [open(name, encoding="utf-8") for name in argv[1:]]
    else:
        streams = [sys.stdin]
    sys.stdout.write(table(read_results(streams)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
