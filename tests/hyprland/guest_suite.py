#!/usr/bin/python3
"""The Hyprland suite, run inside the test machine as the test user: the
popup as installed from the package, on Debian 13's Hyprland, clicked and
typed at like a user would, on every page at each output scale, under
Waybar's top and bottom bar, and across two outputs. Each case writes a
line to the shared folder's results.jsonl, which the host reads.

    guest_suite.py GROUP...   (scales, guard, waybar, outputs)
"""
import datetime
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guest_lib import HOST, Hyprland, Popup, Results, eventually, log  # noqa: E402

OUTPUT = "Virtual-1"
MODE = "1920x1080@60"
# Hyprland takes 1.75 as 1.67, the nearest scale that leaves 1920x1080
# whole in logical pixels.
SCALES = ["1", "1.25", "1.5", "1.75", "2"]
# Releases that crash on the popup's surface when it is not whole in device
# pixels at a fractional scale; the popup keeps it whole because of them.
CRASHING_RELEASES = {"v0.55.2"}
results = Results()


def monitor(hypr, name=OUTPUT):
    for m in hypr.monitors() or []:
        if m.get("name") == name:
            return m
    return None


def logical_size(m):
    scale = float(m["scale"])
    w, h = m["width"], m["height"]
    if m.get("transform", 0) % 2:
        w, h = h, w
    return round(w / scale), round(h / scale)


def whole_at(value, scale):
    return abs(value * scale - round(value * scale)) < 0.01


def hyprland_alive(hypr, what):
    if hypr.alive():
        return results.record(f"{what}: Hyprland alive", True)
    report = hypr.crash_report()
    first = next((line for line in report.splitlines() if "signal" in line), "no crash report")
    return results.record(f"{what}: Hyprland alive", False, first)


def alive_after_page(hypr, case, popup):
    """Hyprland alive 3 seconds after a page is on screen (the crash of
    0.55.2 came within 3), and the card's size whole in device pixels
    there. Each scale ends with a longer wait of its own."""
    ok = True
    time.sleep(3)
    if not hyprland_alive(hypr, f"{case}, 3 s after"):
        return False
    card = popup.card(5)
    m = monitor(hypr)
    if card and m:
        scale = float(m["scale"])
        whole = whole_at(card[3], scale) and whole_at(card[4], scale)
        ok = results.record(f"{case}: the surface is whole in device pixels", whole,
                            f"{card[3]}x{card[4]} at {scale}")
    return ok


def write_events(path, day, count, start_hour):
    """An iCalendar file with `count` half-hour events on `day`."""
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//pellor tests//EN"]
    for i in range(count):
        start = datetime.datetime.combine(day, datetime.time(start_hour)) + datetime.timedelta(minutes=40 * i)
        end = start + datetime.timedelta(minutes=30)
        lines += ["BEGIN:VEVENT", f"UID:hypr-{day}-{i}@pellor.test", f"SUMMARY:Event {i + 1}",
                  f"DTSTART:{start:%Y%m%dT%H%M%S}", f"DTEND:{end:%Y%m%dT%H%M%S}", "END:VEVENT"]
    lines.append("END:VCALENDAR")
    with open(path, "w") as f:
        f.write("\r\n".join(lines) + "\r\n")


def events_popup(hypr, name):
    """A home with events on: two today, ten tomorrow."""
    popup = Popup(hypr, name)
    popup.write_config("[calendar]\nshow_events = true\n")
    today = datetime.date.today()
    for day, count in ((today, 2), (today + datetime.timedelta(days=1), 10)):
        path = f"{popup.home}/events-{day}.ics"
        write_events(path, day, count, 12 if day == today else 9)
        out = popup.run("import", path)
        if out.returncode != 0:
            raise RuntimeError(f"import failed: {out.stderr}")
    return popup


def point_at_top_right(hypr):
    """The pointer where a bar's clock would be: the output's top-right."""
    w, _ = logical_size(monitor(hypr))
    hypr.move_pointer(w - 40, 15)


def pages_at_scale(hypr, scale):
    """Every page of the popup at one scale, each shown fresh or reached by
    the keys a user presses."""
    hypr.stop()
    hypr.monitor_lines = [f"monitor={OUTPUT},{MODE},0x0,{scale}"]
    hypr.start()
    case = f"scale {scale}"
    m = monitor(hypr)
    log(f"{case}: Hyprland's scale {m['scale']}, logical {logical_size(m)}")

    plain = Popup(hypr, f"plain-{scale}")
    point_at_top_right(hypr)
    plain.start()
    if not results.record(f"{case}, month without events: shown", plain.card(90) is not None):
        return
    alive_after_page(hypr, f"{case}, month without events", plain)
    plain.stop()
    if not hypr.alive():
        hypr.start()

    popup = events_popup(hypr, f"events-{scale}")
    point_at_top_right(hypr)
    popup.start()
    card = popup.card(90)
    if not results.record(f"{case}, month with events: shown", card is not None):
        return
    month_height = card[4]
    if not alive_after_page(hypr, f"{case}, month with events", popup):
        return
    # Settings: the sixth stop of a fresh month page's focus chain; back to
    # the month with its back button.
    hypr.keys(*(["-k", "Tab"] * 6), "-s", "300", "-k", "space")
    settings = popup.card(20, lambda c: c[4] > month_height)
    results.record(f"{case}, settings: shown", settings is not None, str(settings))
    if not alive_after_page(hypr, f"{case}, settings", popup):
        return
    hypr.keys("-M", "shift", "-k", "Tab", "-m", "shift", "-s", "300", "-k", "space")
    popup.card(20, lambda c: c[4] == month_height)
    # Tomorrow's ten events, in the agenda's own scrolled list.
    hypr.keys("-k", "Right")
    time.sleep(1.5)
    day = popup.card(20)
    results.record(f"{case}, day with 10 events: shown", day is not None, str(day))
    if not alive_after_page(hypr, f"{case}, day with 10 events", popup):
        return
    # The editor.
    hypr.keys("n")
    editor = popup.card(20, lambda c: c[4] != month_height)
    results.record(f"{case}, editor: shown", editor is not None, str(editor))
    if not alive_after_page(hypr, f"{case}, editor", popup):
        return
    time.sleep(5)
    hyprland_alive(hypr, f"{case}, 8 s after the last page")
    popup.stop()


def group_scales():
    hypr = Hyprland([])
    for scale in SCALES:
        try:
            pages_at_scale(hypr, scale)
        except RuntimeError as e:
            results.record(f"scale {scale}", False, str(e))
    hypr.stop()


def probe(hypr, name, *args):
    point_at_top_right(hypr)
    with open(f"{HOST}/probe-{name}.log", "w") as out:
        subprocess.run([f"{HOST}/pellor-layer-probe", *args, "--seconds", "4"], env=dict(hypr.env, WAYLAND_DEBUG="client"),
                       stdout=out, stderr=subprocess.STDOUT, timeout=60)
    time.sleep(3)
    return hypr.alive()


def group_guard():
    """Whether this Hyprland still needs the popup's whole-pixel surface:
    the popup with it turned off (PELLOR_WHOLE_PIXEL_SURFACE=0) at 1.25,
    where the month's 398 pixels are 497.5, crashed Hyprland 0.55.2 within
    3 seconds. On a listed release it must still crash (else the strip can
    go); on any other it must not (else that release joins the list). The
    probe of tests/tools shows what Hyprland does with a whole surface."""
    hypr = Hyprland([f"monitor={OUTPUT},{MODE},0x0,1.25"])
    hypr.start()
    release = hypr.version()
    popup = Popup(hypr, "guard")
    point_at_top_right(hypr)
    popup.start(extra_env={"PELLOR_WHOLE_PIXEL_SURFACE": "0"})
    card = popup.card(90)
    time.sleep(3)
    survived = hypr.alive()
    detail = f"{release}: {'survived' if survived else 'crashed'} a {card[3] if card else '?'}-pixel-wide surface"
    if release in CRASHING_RELEASES:
        results.record("guard: without its whole-pixel surface the popup still crashes this Hyprland", not survived,
                       detail)
    else:
        results.record("guard: this Hyprland survives the popup without its whole-pixel surface (else list it)",
                       survived, f"{detail}; known to crash: {sorted(CRASHING_RELEASES)}")
    popup.stop()
    # The crashed compositor's popup says so; that line is this case's own.
    for path in popup.logs:
        os.rename(path, path.replace("popup-", "guard-popup-"))
    hypr.stop()
    hypr.start()
    whole = probe(hypr, "whole", "--fractional", "--size", "400", "272", "--margins", "27", "4", "0", "0")
    results.record("guard: a surface whole in device pixels leaves Hyprland alive", whole, release)
    hypr.stop()


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    return width, height, parts[4][-width * height * 3:]


def dark_pixels(hypr, card, scale, name):
    """Pixels of the card's header row that are nearly black: a button drawn
    as a black box. The card's own colours are all lighter."""
    path = f"/tmp/{name}.ppm"
    if subprocess.run(["grim", "-t", "ppm", "-o", OUTPUT, path], env=hypr.env, timeout=60).returncode != 0:
        return None
    width, height, rgb = read_ppm(path)
    x0, y0 = int(card[1] * scale), int(card[2] * scale)
    count = 0
    for y in range(y0 + int(8 * scale), min(y0 + int(40 * scale), height)):
        for x in range(x0 + int(8 * scale), min(x0 + int((card[3] - 8) * scale), width)):
            i = (y * width + x) * 3
            if max(rgb[i], rgb[i + 1], rgb[i + 2]) < 12:
                count += 1
    return count


def start_waybar(hypr, position):
    """Waybar with the README's Hyprland configuration, on a session bus of
    its own (it will not start without one)."""
    home = os.environ["HOME"]
    os.makedirs(f"{home}/.config/waybar", exist_ok=True)
    config = {
        "position": position,
        "height": 30,
        "modules-right": ["custom/agenda", "clock"],
        "clock": {"format": "{:%a %d %b %H:%M}", "on-click": "pellor-calendar"},
        "custom/agenda": {"exec": "pellor-calendar agenda --waybar", "return-type": "json", "interval": 60,
                          "on-click": "pellor-calendar"},
    }
    with open(f"{home}/.config/waybar/config", "w") as f:
        json.dump(config, f)
    if "DBUS_SESSION_BUS_ADDRESS" not in hypr.env:
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1"], capture_output=True,
                             text=True, timeout=30)
        hypr.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.splitlines()[0]
    log_path = f"{HOST}/waybar-{position}.log"
    proc = subprocess.Popen(["waybar"], env=hypr.env, stdout=open(log_path, "w"), stderr=subprocess.STDOUT,
                            start_new_session=True)
    bar = eventually(lambda: [c for c in hypr.layers("waybar") if c[4] > 0], 60)
    if not bar:
        raise RuntimeError("Waybar showed no bar within 60 s")
    eventually(lambda: monitor(hypr)["reserved"] != [0, 0, 0, 0], 20)
    return proc


def popups_of_waybar(hypr):
    """The popup Waybar starts runs with Waybar's environment, so its home
    is the test user's; its log is taken from the process tree."""
    p = Popup(hypr, "waybar")
    p.home = os.environ["HOME"]
    return p


def clock_point(hypr, position):
    w, h = logical_size(monitor(hypr))
    return (w - 40, 15 if position == "top" else h - 15)


def bar_case(hypr, position, scale):
    case = f"Waybar {position}, scale {scale}"
    bar = start_waybar(hypr, position)
    popup = popups_of_waybar(hypr)
    w, h = logical_size(monitor(hypr))
    x, y = clock_point(hypr, position)
    hypr.click(x, y)
    card = popup.card(90)
    if not results.record(f"{case}: a click on the clock shows the card", card is not None):
        bar.kill()
        return
    reserved = monitor(hypr)["reserved"]
    results.record(f"{case}: 4 px from the right edge", card[1] + card[3] == w - 4, str(card))
    if position == "top":
        results.record(f"{case}: 12 px under the bar", card[2] == reserved[1] + 12, f"{card}, reserved {reserved}")
    else:
        results.record(f"{case}: 12 px above the bar", card[2] + card[4] == h - reserved[3] - 12,
                       f"{card}, reserved {reserved}")
    # The pointer still rests on the clock.
    time.sleep(1.5)
    dark = dark_pixels(hypr, card, float(monitor(hypr)["scale"]), f"header-{position}-{scale}")
    results.record(f"{case}: the header draws as it should with the pointer on the bar", dark == 0,
                   f"{dark} black pixels in the header")
    subprocess.run(["grim", "-t", "png", "-o", OUTPUT, f"{HOST}/hyprland-{position}-{scale}.png"], env=hypr.env)
    hypr.click(x, y)
    results.record(f"{case}: a second click on the clock hides it", popup.hidden(20) is not None)
    hypr.click(x, y)
    shown = popup.card(30)
    time.sleep(1.2)
    hypr.keys("-k", "Escape")
    results.record(f"{case}: Escape hides it", shown is not None and popup.hidden(20) is not None)
    hypr.click(x, y)
    shown = popup.card(30)
    time.sleep(1.2)
    hypr.click(w // 3, h // 2)
    results.record(f"{case}: a click on the empty desktop hides it",
                   shown is not None and popup.hidden(20) is not None)
    results.record(f"{case}: Hyprland alive", hypr.alive())
    bar.terminate()
    bar.wait(10)
    eventually(lambda: not hypr.layers("waybar"), 20)


def group_waybar():
    hypr = Hyprland([f"monitor={OUTPUT},{MODE},0x0,1"])
    hypr.start()
    # The agenda module's text: an event later today.
    now = datetime.datetime.now()
    home = os.environ["HOME"]
    if now.hour < 22:
        path = f"{home}/later.ics"
        start = now + datetime.timedelta(minutes=30)
        with open(path, "w") as f:
            f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//pellor tests//EN\r\nBEGIN:VEVENT\r\n"
                    "UID:later@pellor.test\r\nSUMMARY:Standup\r\n"
                    f"DTSTART:{start:%Y%m%dT%H%M00}\r\nDTEND:{start + datetime.timedelta(minutes=15):%Y%m%dT%H%M00}"
                    "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
        subprocess.run(["pellor-calendar", "import", path], env=hypr.env, capture_output=True, timeout=60)
        os.makedirs(f"{home}/.config/pellor-calendar", exist_ok=True)
        with open(f"{home}/.config/pellor-calendar/config.toml", "w") as f:
            f.write("[calendar]\nshow_events = true\n")
        out = subprocess.run(["pellor-calendar", "agenda", "--waybar"], env=hypr.env, capture_output=True, text=True,
                             timeout=60)
        try:
            line = json.loads(out.stdout)
        except json.JSONDecodeError:
            line = {}
        results.record("agenda --waybar gives the module its text", "Standup" in line.get("text", ""),
                       out.stdout.strip() + out.stderr.strip())
    try:
        for position in ("top", "bottom"):
            bar_case(hypr, position, "1")
        for scale in ("1.5", "2"):
            hypr.stop()
            hypr.monitor_lines = [f"monitor={OUTPUT},{MODE},0x0,{scale}"]
            hypr.start()
            bar_case(hypr, "top", scale)
    except RuntimeError as e:
        results.record("Waybar", False, str(e))
    hypr.stop()


def group_outputs():
    """A second output at scale 2, right of the first: the card opens on the
    output under the pointer, whole, on every page."""
    hypr = Hyprland([f"monitor={OUTPUT},{MODE},0x0,1", "monitor=HEADLESS-2,1920x1080@60,1920x0,2"])
    hypr.start()
    hypr.ctl("output", "create", "headless", "HEADLESS-2", parse=False)
    if not eventually(lambda: monitor(hypr, "HEADLESS-2"), 30):
        results.record("two outputs: the second output", False, "hyprctl output create headless made none")
        return
    second = monitor(hypr, "HEADLESS-2")
    sw, sh = logical_size(second)
    sx, sy = second["x"], second["y"]
    log(f"second output at {sx},{sy}, logical {sw}x{sh}, scale {second['scale']}")
    popup = events_popup(hypr, "outputs")
    hypr.move_pointer(sx + sw - 40, sy + 15)
    popup.start()
    card = popup.card(90)

    def whole_on_second(c):
        return c and c[0] == "HEADLESS-2" and sx <= c[1] and c[1] + c[3] <= sx + sw and sy <= c[2] and \
            c[2] + c[4] <= sy + sh

    results.record("two outputs: the card opens on the second, whole", whole_on_second(card), str(card))
    results.record("two outputs: 12 px under the pointer's row, 4 px from the right",
                   card is not None and card[2] == sy + 27 and card[1] + card[3] == sx + sw - 4, str(card))
    time.sleep(1)
    hypr.keys("n")
    editor = popup.card(20, lambda c: c[4] != card[4])
    results.record("two outputs: the editor stays whole on its output", whole_on_second(editor), str(editor))
    popup.stop()
    hypr.move_pointer(sx + sw - 40, sy + 15)
    popup.start()
    popup.card(90)
    time.sleep(1)
    hypr.keys(*(["-k", "Tab"] * 6), "-s", "300", "-k", "space")
    settings = popup.card(20, lambda c: c[4] != card[4])
    results.record("two outputs: the settings stay whole on their output (scrolled)", whole_on_second(settings),
                   str(settings))
    results.record("two outputs: Hyprland alive", hypr.alive())
    popup.stop()
    hypr.stop()


GROUPS = {"scales": group_scales, "guard": group_guard, "waybar": group_waybar, "outputs": group_outputs}


def quiet_popups(group):
    """The popup prints nothing when all is well: every line of the logs of
    the popups this group started is a warning or an error."""
    import glob
    lines = []
    for path in sorted(glob.glob(f"{HOST}/popup-*.log")):
        with open(path, errors="replace") as f:
            lines += [f"{os.path.basename(path)}: {line.rstrip()}" for line in f if line.strip()]
        os.rename(path, f"{path}.{group}")
    results.record("the popup's log has no warning or error line", not lines, "; ".join(lines[:5]))


def main(names):
    for name in names:
        log(f"group {name}")
        results.group = name
        try:
            GROUPS[name]()
        except Exception as e:  # a broken group must not hide the others' results
            results.record(f"group {name}", False, f"{type(e).__name__}: {e}")
        if name != "guard":
            quiet_popups(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or list(GROUPS)))
