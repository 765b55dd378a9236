#!/usr/bin/python3
"""The popup as a screen reader sees it: its accessible tree over AT-SPI.

usage: accessible_tree.py PELLOR_EXE LANGUAGE

Runs inside a private session bus (dbus-run-session) on a display of its
own (xvfb-run): starts the accessibility bus, imports two events for today
into a fresh home, opens the popup in LANGUAGE (en-US or pt-BR) and walks
the month page, a day with events, the editor (new and existing) and the
settings, reached the way a user reaches them, through the controls' own
actions. Every focusable node that is shown must have a name that is not
empty and not a toolkit type name; day cells, agenda rows and the fields
must say what they are. Prints each failure and exits with 1 if any.
"""
import datetime
import os
import re
import subprocess
import sys
import tempfile
import time

import pyatspi

EXE, LANGUAGE = sys.argv[1], sys.argv[2]
PT = LANGUAGE == "pt-BR"
TODAY = datetime.date.today()
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def states(node):
    return node.getState().getStates()


def walk(node, out):
    try:
        st = states(node)
    except Exception:
        return
    # GTK 4.8 marks no node as showing: visible is what it says.
    if pyatspi.STATE_VISIBLE in st or node.getRole() == pyatspi.ROLE_APPLICATION:
        out.append(node)
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, out)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "pellor-calendar":
            return a
    return None


def nodes():
    out = []
    walk(app(), out)
    return out


def eventually(probe, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = probe()
        except Exception:
            value = None
        if value:
            return value
        time.sleep(0.2)
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "activate", "press"):
            action.doAction(i)
            return
    action.doAction(0)


def find_now(pattern, role=None):
    for n in nodes():
        try:
            if (role is None or n.getRole() == role) and re.fullmatch(pattern, n.name or ""):
                return n
        except Exception:
            # A node the popup dropped meanwhile (the day list is rebuilt).
            continue
    return None


def find(pattern, role=None, seconds=5):
    return eventually(lambda: find_now(pattern, role), seconds)


TOOLKIT_NAME = re.compile(r"(Gtk|Pellor)[A-Z]\w*")


def every_focusable_named(page):
    time.sleep(0.5)
    for n in nodes():
        try:
            st = states(n)
            name = (n.name or "").strip()
        except Exception:
            continue
        if pyatspi.STATE_FOCUSABLE not in st or pyatspi.STATE_VISIBLE not in st:
            continue
        if not name:
            fail(f"{page}: a {n.getRoleName()} has no name")
        elif TOOLKIT_NAME.fullmatch(name):
            fail(f"{page}: a {n.getRoleName()} is named by its type, {name}")
        elif re.fullmatch(r"[‹›●•\d]+", name):
            fail(f"{page}: a {n.getRoleName()} is named by its glyphs, {name}")


def spoken_date(d):
    if PT:
        weekdays = ["segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado", "domingo"]
        months = ["janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro",
                  "outubro", "novembro", "dezembro"]
        return f"{weekdays[d.weekday()]}, {d.day} de {months[d.month - 1]} de {d.year}"
    weekdays = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
    months = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
              "November", "December"]
    return f"{weekdays[d.weekday()]} {d.day} {months[d.month - 1]} {d.year}"


def main():
    with tempfile.TemporaryDirectory(prefix="pellor-a11y-") as home:
        run(home)


def run(home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_STATE_HOME=f"{home}/state", XDG_CACHE_HOME=f"{home}/cache", GTK_A11Y="atspi")
    env.pop("LANG", None)
    os.makedirs(f"{home}/config/pellor-calendar")
    with open(f"{home}/config/pellor-calendar/config.toml", "w") as f:
        f.write(f'[calendar]\nshow_events = true\n\n[locale]\nlanguage = "{LANGUAGE}"\n')
    # Late in the day so that a test run near midnight still finds them today.
    events = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//pellor tests//EN"]
    for uid, title, where, start in (("a", "Team standup", "Room 4", "2330"), ("b", "Late call", None, "2340")):
        events += ["BEGIN:VEVENT", f"UID:{uid}@a11y.test", f"SUMMARY:{title}",
                   f"DTSTART:{TODAY:%Y%m%d}T{start}00", f"DTEND:{TODAY:%Y%m%d}T{start[:2]}{int(start[2:]) + 5}00"]
        events += [f"LOCATION:{where}"] if where else []
        events += ["END:VEVENT"]
    events.append("END:VCALENDAR")
    with open(f"{home}/events.ics", "w") as f:
        f.write("\r\n".join(events) + "\r\n")
    subprocess.run([EXE, "import", f"{home}/events.ics"], env=env, check=True, stdout=subprocess.DEVNULL)

    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env)
    time.sleep(0.5)
    popup = subprocess.Popen([EXE, "--x", "100", "--y", "30"], env=env, stderr=subprocess.PIPE, text=True)
    try:
        if not eventually(lambda: app() and find_now(r".+", pyatspi.ROLE_PUSH_BUTTON), 30):
            fail("the popup never showed in the accessible tree")
            return
        check_month()
        check_editor_new()
        check_editor_existing()
        check_settings()
    finally:
        popup.terminate()
        popup.wait(10)
        bus.terminate()
        bus.wait(10)
        log = popup.stderr.read()
        if log.strip():
            print(log)


def check_month():
    every_focusable_named("month")
    today = spoken_date(TODAY)
    word_today = "hoje" if PT else "today"
    events = "2 eventos" if PT else "2 events"
    cell = find(re.escape(f"{today}, {word_today}, {events}"), pyatspi.ROLE_PUSH_BUTTON)
    if not cell:
        fail(f"no day cell reads {today}, {word_today}, {events!r}: " +
             str([n.name for n in nodes() if n.getRole() == pyatspi.ROLE_PUSH_BUTTON][:12]))
    elif pyatspi.STATE_SELECTED not in states(cell):
        fail("the selected day (today) does not say it is selected")
    selected = [n.name for n in nodes() if pyatspi.STATE_SELECTED in states(n)
                and n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    if len(selected) != 1:
        fail(f"{len(selected)} day cells say they are selected: {selected}")
    for name in ("Ano anterior", "Mês anterior", "Hoje", "Próximo mês", "Próximo ano", "Configurações") if PT else \
            ("Previous year", "Previous month", "Today", "Next month", "Next year", "Settings"):
        if not find(re.escape(name), pyatspi.ROLE_PUSH_BUTTON):
            fail(f"no header button named {name}")
    to = "até" if PT else "to"
    if not find(rf"23:30 {to} 23:35, Team standup, Room 4", pyatspi.ROLE_PUSH_BUTTON):
        fail("the agenda row does not read its times, title and place: " +
             str([n.name for n in nodes() if n.getRole() == pyatspi.ROLE_PUSH_BUTTON][-4:]))


def back_to_month():
    back = find("Voltar" if PT else "Back", pyatspi.ROLE_PUSH_BUTTON)
    if back:
        press(back)
    find(r".*Team standup.*", pyatspi.ROLE_PUSH_BUTTON, 10)


def check_editor_new():
    add = find(r".*(EVENT|EVENTO).*", pyatspi.ROLE_PUSH_BUTTON)
    if not add:
        fail("no new-event button")
        return
    press(add)
    title = "TÍTULO" if PT else "TITLE"
    if not find(re.escape(title), pyatspi.ROLE_TEXT, 10):
        fail("the new event's title field is not named by its caption: " +
             str([(n.getRoleName(), n.name) for n in nodes() if n.getRole() == pyatspi.ROLE_TEXT]))
    every_focusable_named("editor, new event")
    back_to_month()


def check_editor_existing():
    row = find(r".*Team standup.*", pyatspi.ROLE_PUSH_BUTTON)
    if not row:
        fail("no agenda row to open")
        return
    press(row)
    if not find("EDITAR EVENTO" if PT else "EDIT EVENT", pyatspi.ROLE_LABEL, 10):
        fail("the agenda row did not open its event")
    every_focusable_named("editor, existing event")
    back_to_month()


def check_settings():
    settings = find("Configurações" if PT else "Settings", pyatspi.ROLE_PUSH_BUTTON)
    if not settings:
        return
    press(settings)
    week = "SEMANA COMEÇA" if PT else "WEEK STARTS"
    if not find(re.escape(week), None, 10):
        fail("the settings page's week start field is not named: " +
             str([(n.getRoleName(), n.name) for n in nodes() if pyatspi.STATE_FOCUSABLE in states(n)]))
    every_focusable_named("settings")


main()
if failures:
    print(f"{len(failures)} failures", flush=True)
    sys.exit(1)
print("every focusable node is named", flush=True)
