#!/usr/bin/python3
"""Soak run: the popup, the reminder service and a loop of one-shot commands
on one data directory, then checks of what they left behind.

    soak.py --exe BUILD/pellor-calendar --work DIR [--seconds N]

Everything lives under DIR (HOME, the XDG directories, fake tools, logs,
the generated calendar file). Every process started here is stopped before
the end, also on failure. Exit status 0 when every check passed.
"""

import argparse
import math
import os
import re
import signal
import subprocess
import sys
import time
from datetime import datetime, timezone

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
NOTIFICATION_SERVER = os.path.join(HERE, '..', 'tools', 'notification_server.py')
SESSION_BUS_CONF = os.path.join(HERE, '..', 'tools', 'session-bus.conf')

EVENT_COUNT = 1000
TICK = 30             # the service's sleep between ticks
TICK_SLACK = 10       # room for a tick's own work and a busy machine
COMMAND_TIMEOUT = 60  # a one-shot command that takes longer has hung
LOCK_WORDS = re.compile(r'database is locked|database table is locked|busy', re.IGNORECASE)
CURSOR_JSON = '{"x": 1700, "y": 30}'
MONITORS_JSON = '[{"x":0,"y":0,"width":1920,"height":1080,"reserved":[0,30,0,0]}]'


def utc_text(t):
    return datetime.fromtimestamp(t, timezone.utc).strftime('%Y%m%dT%H%M%SZ')


def hm(t):
    return datetime.fromtimestamp(t, timezone.utc).strftime('%H:%M')


def clock(t, t0):
    return '+%.0fs' % (t - t0)


# ---------------------------------------------------------------- calendar

class Plan:
    """The generated calendar: its events, and every reminder the service
    may show during the run with the moment it falls due."""

    def __init__(self, t0, seconds):
        self.t0 = t0
        self.events = []      # dicts: uid, title, start, end, all_day, alarms, rrule, description, location
        self.reminders = {}   # (title, minutes) -> due time (epoch seconds)

    def add(self, **event):
        event.setdefault('alarms', [])
        event.setdefault('all_day', False)
        self.events.append(event)
        return event


def make_plan(t0, seconds):
    """1,000 events with stable UIDs. Reminders fall due across the run (and a
    little after it), a few shortly before it; an event with no alarm starts during the run and gets
    the service's own start reminder; the rest lie well away from the run:
    ended events with stale alarms, future ones, all-day and recurring ones."""
    plan = Plan(t0, seconds)
    base = int(t0)
    n = 0

    def next_id():
        nonlocal n
        n += 1
        return n

    # Missed while the service was not running yet: its first tick shows
    # them, as their events have not started.
    for i, m in enumerate((10, 15, 30, 5)):
        k = next_id()
        title = 'Soak %04d missed' % k
        due = base - 120 + 30 * i
        plan.reminders[(title, m)] = due
        plan.add(uid='soak-%04d@pellor-soak' % k, title=title, start=due + 60 * m, end=due + 60 * m + 3600,
                 alarms=[m])

    # Reminders due from 5 s after the start until 20 s after the end, evenly.
    due_count = max(40, min(300, seconds // 3))
    span = seconds + 15
    offsets = [0, 1, 5, 10, 15, 30]
    for i in range(due_count):
        due = base + 5 + (span * i) // (due_count - 1)
        m = offsets[i % len(offsets)]
        k = next_id()
        title = 'Soak %04d due' % k
        start = due + 60 * m
        alarms = [m]
        plan.reminders[(title, m)] = due
        if m > 0 and i % 3 == 0:
            # A second alarm one minute closer to the start: due a minute later.
            alarms.append(m - 1)
            plan.reminders[(title, m - 1)] = due + 60
        plan.add(uid='soak-%04d@pellor-soak' % k, title=title, start=start, end=start + 7200, alarms=alarms,
                 description='due at %s, %d minutes before; a comma, a semicolon; done' % (utc_text(due), m))

    # No alarm, starting during the run: the service adds a start reminder.
    for i in range(max(3, seconds // 60)):
        k = next_id()
        title = 'Soak %04d starts' % k
        start = base + 10 + (seconds * i) // max(1, seconds // 60)
        plan.reminders[(title, 0)] = start
        plan.add(uid='soak-%04d@pellor-soak' % k, title=title, start=start, end=start + 3600,
                 location='Room %d' % k)

    # The rest must never notify during the run.
    day = 86400
    while len(plan.events) < EVENT_COUNT:
        k = next_id()
        kind = k % 5
        uid = 'soak-%04d@pellor-soak' % k
        if kind == 0:   # ended days ago, with an alarm long stale
            start = base - day * (1 + k % 30) - 3600
            plan.add(uid=uid, title='Soak %04d past' % k, start=start, end=start + 1800, alarms=[10])
        elif kind == 1:  # a later day, with alarms
            start = base + day * (1 + k % 60) + 600 * (k % 50)
            plan.add(uid=uid, title='Soak %04d later' % k, start=start, end=start + 3600, alarms=[15, 60])
        elif kind == 2:  # a later day, no alarm
            start = base + day * (2 + k % 90)
            plan.add(uid=uid, title='Reunião %04d later' % k, start=start, end=start + 5400,
                     description='Sala 3; café, pão')
        elif kind == 3:  # all-day, next weeks
            start = (base // day + 7 + k % 40) * day
            plan.add(uid=uid, title='Soak %04d all-day' % k, start=start, end=start + day, all_day=True)
        else:            # recurring, started last year
            start = base - 300 * day + 3600 * (k % 24)
            plan.add(uid=uid, title='Soak %04d weekly' % k, start=start, end=start + 3600,
                     rrule='FREQ=WEEKLY;COUNT=80', alarms=[5])
    return plan


def write_ics(plan, path):
    lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//pellor soak//EN']
    for e in plan.events:
        lines += ['BEGIN:VEVENT', 'UID:' + e['uid'], 'SUMMARY:' + e['title']]
        if e['all_day']:
            lines += ['DTSTART;VALUE=DATE:' + utc_text(e['start'])[:8], 'DTEND;VALUE=DATE:' + utc_text(e['end'])[:8]]
        else:
            lines += ['DTSTART:' + utc_text(e['start']), 'DTEND:' + utc_text(e['end'])]
        if e.get('description'):
            lines.append('DESCRIPTION:' + e['description'].replace(',', '\\,').replace(';', '\\;'))
        if e.get('location'):
            lines.append('LOCATION:' + e['location'])
        if e.get('rrule'):
            lines.append('RRULE:' + e['rrule'])
        for m in e['alarms']:
            lines += ['BEGIN:VALARM', 'ACTION:DISPLAY', 'DESCRIPTION:' + e['title'], 'TRIGGER:-PT%dM' % m,
                      'END:VALARM']
        lines.append('END:VEVENT')
    lines.append('END:VCALENDAR')
    with open(path, 'w', encoding='utf-8', newline='') as f:
        f.write('\r\n'.join(lines) + '\r\n')


# ---------------------------------------------------------------- processes

class Soak:
    def __init__(self, exe, work, seconds):
        self.exe = exe
        self.work = work
        self.seconds = seconds
        self.logs = os.path.join(work, 'logs')
        self.bin = os.path.join(work, 'bin')
        self.children = {}    # name -> Popen, each the leader of its own process group
        self.failures = []
        self.counts = {}
        self.command_log = open(os.path.join(self.logs, 'commands.log'), 'w', encoding='utf-8')
        self.env = self.base_env()

    def fail(self, text):
        self.failures.append(text)
        print('soak: FAIL: ' + text, file=sys.stderr, flush=True)

    def base_env(self):
        w = self.work
        env = {
            'HOME': os.path.join(w, 'home'),
            'XDG_DATA_HOME': os.path.join(w, 'data'),
            'XDG_STATE_HOME': os.path.join(w, 'state'),
            'XDG_CACHE_HOME': os.path.join(w, 'cache'),
            'XDG_CONFIG_HOME': os.path.join(w, 'config'),
            'XDG_RUNTIME_DIR': os.path.join(w, 'runtime'),
            'PATH': self.bin + ':/usr/local/bin:/usr/bin:/bin',
            'TZ': 'UTC',
            'LANG': 'C.UTF-8',
            'PELLOR_LOG': 'warn',
            'PELLOR_LOG_STYLE': 'never',
        }
        for var in ('HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME',
                    'XDG_RUNTIME_DIR'):
            os.makedirs(env[var], mode=0o700, exist_ok=True)
        return env

    def prepare_files(self):
        os.makedirs(self.bin, exist_ok=True)
        # Tools that cannot run here: each records its arguments.
        record = '#!/bin/sh\necho "$(basename "$0") $*" >> "%s"\n' % os.path.join(self.logs, 'tools.log')
        for tool in ('canberra-gtk-play', 'paplay', 'pw-play', 'systemctl', 'pkill'):
            self.write_exe(os.path.join(self.bin, tool), record)
        with open(os.path.join(self.bin, 'cursorpos.json'), 'w') as f:
            f.write(CURSOR_JSON)
        with open(os.path.join(self.bin, 'monitors.json'), 'w') as f:
            f.write(MONITORS_JSON)
        self.write_exe(os.path.join(self.bin, 'hyprctl'),
                       record + 'case "$1" in\n'
                       '  cursorpos) cat "%s/cursorpos.json" ;;\n'
                       '  monitors) cat "%s/monitors.json" ;;\n'
                       '  *) exit 1 ;;\nesac\n' % (self.bin, self.bin))
        # Events on, for the popup and for the service.
        os.makedirs(os.path.join(self.env['XDG_CONFIG_HOME'], 'pellor-calendar'), exist_ok=True)
        with open(os.path.join(self.env['XDG_CONFIG_HOME'], 'pellor-calendar', 'config.toml'), 'w') as f:
            f.write('[calendar]\nshow_events = true\n')
        os.makedirs(os.path.join(self.env['XDG_CACHE_HOME'], 'pellor-calendar'), exist_ok=True)
        with open(os.path.join(self.env['XDG_CACHE_HOME'], 'pellor-calendar', 'events-enabled'), 'w') as f:
            f.write('true\n')

    @staticmethod
    def write_exe(path, text):
        with open(path, 'w') as f:
            f.write(text)
        os.chmod(path, 0o755)

    def start(self, name, argv, env, stdin=None, stdout=None):
        log = open(os.path.join(self.logs, name + '.log'), 'w')
        p = subprocess.Popen(argv, env=env, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                             stdout=stdout if stdout is not None else log, stderr=log,
                             start_new_session=True, text=True)
        self.children[name] = p
        with open(os.path.join(self.work, 'pids'), 'a') as f:
            f.write('%d\n' % p.pid)
        return p

    def stop_all(self):
        """Stops every process started here, the program's own first, then the
        bus and the display: the whole process group of each (the bus
        daemon, the mock server)."""
        for name, p in reversed(list(self.children.items())):
            if name == 'bus' and p.poll() is None and p.stdin:
                try:
                    p.stdin.close()  # the server script stops the mock and ends the session
                    p.wait(timeout=10)
                except (OSError, subprocess.TimeoutExpired):
                    pass
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(p.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    p.wait(timeout=5)
                    break
                except subprocess.TimeoutExpired:
                    continue
            try:  # the group may outlive its leader
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.children.clear()

    # -- the display and the bus

    def start_display(self):
        if os.environ.get('DISPLAY'):
            self.env['DISPLAY'] = os.environ['DISPLAY']
            if os.environ.get('XAUTHORITY'):
                self.env['XAUTHORITY'] = os.environ['XAUTHORITY']
            return
        r, w = os.pipe()
        log = open(os.path.join(self.logs, 'xvfb.log'), 'w')
        p = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
                             pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             start_new_session=True)
        self.children['xvfb'] = p
        with open(os.path.join(self.work, 'pids'), 'a') as f:
            f.write('%d\n' % p.pid)
        os.close(w)
        number = b''
        with os.fdopen(r, 'rb') as pipe:
            while not number.endswith(b'\n'):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError('Xvfb did not start (see %s)' % log.name)
        self.env['DISPLAY'] = ':' + number.decode().strip()

    def start_bus(self):
        p = self.start('bus', ['dbus-run-session', '--config-file=' + SESSION_BUS_CONF, '--', '/usr/bin/python3', NOTIFICATION_SERVER],
                       dict(self.env), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = p.stdout.readline().strip()
        if not line.startswith('address '):
            raise RuntimeError('no session bus: %r' % line)
        self.env['DBUS_SESSION_BUS_ADDRESS'] = line[len('address '):]
        p.stdin.write('start\n')
        p.stdin.flush()
        reply = p.stdout.readline().strip()
        if reply != 'ok':
            raise RuntimeError('notification server: ' + reply)

    def notifications(self):
        """The Notify calls with the server's time stamps (whole seconds)."""
        bus = dbus.bus.BusConnection(self.env['DBUS_SESSION_BUS_ADDRESS'])
        try:
            mock = dbus.Interface(bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications'),
                                  'org.freedesktop.DBus.Mock')
            return [(int(stamp), [a for a in args]) for stamp, args in mock.GetMethodCalls('Notify')]
        finally:
            bus.close()

    # -- the commands

    def run(self, kind, args, expect_out=None):
        t = time.time()
        try:
            r = subprocess.run([self.exe] + args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=COMMAND_TIMEOUT, start_new_session=True)
            status, out, err = r.returncode, r.stdout, r.stderr
        except subprocess.TimeoutExpired as e:
            status, out, err = 'timeout', e.stdout or '', e.stderr or ''
            if isinstance(out, bytes):
                out, err = out.decode(errors='replace'), (err or b'').decode(errors='replace')
        took = time.time() - t
        self.counts[kind] = self.counts.get(kind, 0) + 1
        self.command_log.write('== %s %s: status %s, %.3f s\n%s%s' % (clock(t, self.t0), ' '.join(args), status,
                                                                      took, out, err))
        what = '`%s` at %s' % (' '.join(args), clock(t, self.t0))
        if status != 0:
            self.fail('%s exited with %s: %s' % (what, status, (err or out).strip()[:300]))
        elif expect_out is not None and not re.fullmatch(expect_out, out):
            self.fail('%s printed %r' % (what, out[:300]))
        elif err:
            self.fail('%s wrote to standard error: %r' % (what, err[:300]))
        return out

    # -- the run

    def main(self):
        self.t0 = time.time()
        self.plan = make_plan(self.t0, self.seconds)
        ics = os.path.join(self.work, 'soak.ics')
        write_ics(self.plan, ics)
        self.prepare_files()
        self.start_display()
        self.start_bus()
        db = os.path.join(self.env['XDG_DATA_HOME'], 'pellor-calendar', 'calendar.db')

        popup = self.start('popup', [self.exe], dict(self.env))
        # The popup is up once it answers on its socket.
        deadline = time.time() + 30
        while True:
            r = subprocess.run([self.exe, 'reload'], env=self.env, capture_output=True, text=True, timeout=30)
            if r.returncode == 0 and r.stderr == '':
                break
            if popup.poll() is not None:
                raise RuntimeError('the popup ended at start with status %s (see %s/popup.log)'
                                   % (popup.returncode, self.logs))
            if time.time() > deadline:
                raise RuntimeError('the popup did not answer on its socket (see %s/popup.log)' % self.logs)
            time.sleep(0.2)

        export = os.path.join(self.work, 'export.ics')
        loop_start = time.time()
        end = loop_start + self.seconds
        service = None
        rounds = 0
        while time.time() < end:
            rounds += 1
            self.run('import', ['import', ics], r'Imported %d events into the Local calendar\n' % EVENT_COUNT)
            if service is None:
                # From the first import on, so that its first tick has the
                # missed reminders to show and a later tick can show them again.
                service_env = dict(self.env, PELLOR_LOG='warn,pellor_calendar::reminders::scheduler=debug')
                service = self.start('service', [self.exe, 'service'], service_env)
                self.ready = time.time()
                print('soak: popup pid %d, service pid %d, display %s; running %d s'
                      % (popup.pid, service.pid, self.env['DISPLAY'], self.seconds), flush=True)
            self.run('toggle', ['toggle', '--x', '1700', '--y', '30'], '')
            self.run('status', ['status'], r'(?s).*\nEvents: %d\n.*' % EVENT_COUNT)
            self.run('hide', ['hide'], '')
            self.run('export', ['export', export], r'Exported %d events to %s\n' % (EVENT_COUNT, re.escape(export)))
            self.run('toggle', [], '')  # a bar click: no subcommand, the position from hyprctl
            self.run('hide', ['hide'], '')
            for name, p in (('popup', popup), ('service', service)):
                if p.poll() is not None:
                    self.fail('the %s ended during the run (status %s)' % (name, p.returncode))
            if self.failures and any('ended during the run' in f for f in self.failures):
                break
        stop = time.time()
        self.rounds = rounds
        if service is None:
            raise RuntimeError('the command loop never ran')
        self.check_popup_alive(popup)

        calls = self.notifications()
        for name, p in (('popup', popup), ('service', service)):
            if p.poll() is not None:
                if not any(('the %s ended' % name) in f for f in self.failures):
                    self.fail('the %s ended during the run (status %s)' % (name, p.returncode))
        self.stop_all()

        self.check_logs(stop)
        self.check_database(db)
        self.check_notifications(calls, stop)
        self.summary(stop - self.t0, loop_start, stop, len(calls))
        return 1 if self.failures else 0

    # -- the checks

    def window_visible(self, pid):
        r = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid)], env=self.env,
                           capture_output=True, text=True, timeout=30)
        return r.returncode == 0 and r.stdout.strip() != ''

    def check_popup_alive(self, popup):
        """The popup's main loop still handles what its socket receives: a
        show maps its window and a hide unmaps it."""
        for args, visible in ((['show'], True), (['hide'], False)):
            self.run(args[0], args, '')
            deadline = time.time() + 10
            while self.window_visible(popup.pid) != visible:
                if time.time() > deadline:
                    self.fail('after `%s` the popup window is %s' % (args[0], 'hidden' if visible else 'shown'))
                    break
                time.sleep(0.2)

    def check_logs(self, stop):
        found = 0
        for path in [os.path.join(self.logs, f) for f in sorted(os.listdir(self.logs))]:
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    if LOCK_WORDS.search(line):
                        found += 1
                        if found <= 5:
                            self.fail('%s:%d: %s' % (os.path.basename(path), number, line.strip()[:300]))
        if found > 5:
            self.fail('%d more lines about a locked or busy database' % (found - 5))
        self.ticks = 0
        with open(os.path.join(self.logs, 'service.log'), encoding='utf-8', errors='replace') as f:
            for line in f:
                if 'tick failed' in line:
                    self.fail('service: ' + line.strip()[:300])
                if re.search(r'scheduler\] fired \d+ reminders$', line):
                    self.ticks += 1
        # A tick starts at most a period and its own work after the last one.
        least = 1 + int((stop - self.ready) // (TICK + TICK_SLACK))
        if self.ticks < least:
            self.fail('the service ticked %d times in %.0f s' % (self.ticks, stop - self.ready))

    def sql(self, db, query):
        r = subprocess.run(['sqlite3', '-readonly', '-batch', db, query], capture_output=True, text=True)
        if r.returncode != 0:
            self.fail('sqlite3 %r: %s' % (query, r.stderr.strip()))
        return r.stdout

    def check_database(self, db):
        integrity = self.sql(db, 'PRAGMA integrity_check').strip()
        if integrity != 'ok':
            self.fail('integrity_check: ' + integrity[:500])
        rows = self.sql(db, "SELECT uid, count(*) FROM events WHERE deleted = 0 GROUP BY uid").splitlines()
        counts = dict(line.rsplit('|', 1) for line in rows if '|' in line)
        expected = {e['uid'] for e in self.plan.events}
        missing = sorted(expected - counts.keys())
        extra = sorted(counts.keys() - expected)
        twice = sorted(uid for uid, c in counts.items() if c != '1')
        if missing:
            self.fail('%d imported events missing, e.g. %s' % (len(missing), missing[:3]))
        if extra:
            self.fail('%d events nobody imported, e.g. %s' % (len(extra), extra[:3]))
        if twice:
            self.fail('%d events stored more than once, e.g. %s' % (len(twice), twice[:3]))
        self.stored_events = len(counts)
        # The last export, written while the others ran: every event once.
        with open(os.path.join(self.work, 'export.ics'), encoding='utf-8', newline='') as f:
            exported = re.findall(r'^UID:(soak-\d+@pellor-soak)\r$', f.read(), re.MULTILINE)
        if len(exported) != EVENT_COUNT or set(exported) != expected:
            self.fail('the last export holds %d event UIDs, %d distinct' % (len(exported), len(set(exported))))

    def check_notifications(self, calls, stop):
        """Each reminder due at least one tick before the end was shown exactly
        once, not before its time and within a tick of it (or of the first
        import, for one due earlier); later ones at most once; nothing else."""
        seen = {}
        self.unknown = 0
        for stamp, args in calls:
            summary, body = str(args[3]), str(args[4])
            first = body.split('\n', 1)[0]
            m = re.fullmatch(r'Starts in (\d+) minutes', first)
            minutes = int(m.group(1)) if m else 0 if first == 'Starts now' else None
            key = (summary, minutes)
            if key not in self.plan.reminders and minutes is not None:
                # Shown over a minute late, a reminder tells the time left
                # (rounded up) instead of its offset. The server's stamps are
                # cut to whole seconds, so one of 60 may stand for 60.9 s late.
                mine = [k for k in self.plan.reminders if k[0] == summary]
                if len(mine) == 1 and stamp + 1 - self.plan.reminders[mine[0]] > 60:
                    start = next(e for e in self.plan.events if e['title'] == summary)['start']
                    if abs(minutes - math.ceil((start - stamp) / 60)) <= 1:
                        key = mine[0]
            if key not in self.plan.reminders:
                self.unknown += 1
                self.fail('a notification nobody planned at %s: %r / %r' % (clock(stamp, self.t0), summary, body))
                continue
            seen.setdefault(key, []).append(stamp)
            due = self.plan.reminders[key]
            event = next(e for e in self.plan.events if e['title'] == summary)
            if body.split('\n', 1)[1:] != [hm(event['start'])]:
                self.fail('%r: body %r, start %s' % (summary, body, hm(event['start'])))
        self.expected = 0
        self.late_ok = 0
        ready = self.ready
        self.rechecked = 0
        for key, due in sorted(self.plan.reminders.items(), key=lambda kv: kv[1]):
            stamps = seen.get(key, [])
            shown_from = max(due, ready)
            if len(stamps) > 1:
                self.fail('%r (%d min) due at %s shown %d times, at %s' % (
                    key[0], key[1], clock(due, self.t0), len(stamps), ', '.join(clock(s, self.t0) for s in stamps)))
            for s in stamps:
                if s < int(due):
                    self.fail('%r (%d min) due at %s shown early, at %s' % (key[0], key[1], clock(due, self.t0),
                                                                          clock(s, self.t0)))
                elif s > shown_from + TICK + TICK_SLACK + 1:
                    self.fail('%r (%d min) due at %s shown late, at %s' % (key[0], key[1], clock(due, self.t0),
                                                                         clock(s, self.t0)))
            if shown_from + TICK + TICK_SLACK <= stop:
                self.expected += 1
                if not stamps:
                    self.fail('%r (%d min) due at %s never shown' % (key[0], key[1], clock(due, self.t0)))
            elif stamps:
                self.late_ok += 1
            if stamps and stamps[0] + TICK + TICK_SLACK <= stop:
                self.rechecked += 1  # a later tick had its chance to show it again
        if self.rechecked == 0:
            self.fail('no reminder was shown a whole tick before the end: exactly once is not proved')

    def summary(self, duration, loop_start, stop, notifications):
        print('soak: %.0f s in all, %.0f s of command loop (%d rounds)' % (duration, stop - loop_start, self.rounds))
        print('soak: commands: ' + ', '.join('%s %d' % kv for kv in sorted(self.counts.items()))
              + ' (%d in all)' % sum(self.counts.values()))
        print('soak: service: %d ticks' % getattr(self, 'ticks', 0))
        print('soak: notifications: %d seen; %d reminders were due a tick before the end, %d due later were'
              ' already shown; %d planned in all; %d shown a tick or more before the end'
              % (notifications, getattr(self, 'expected', 0), getattr(self, 'late_ok', 0),
                 len(self.plan.reminders), getattr(self, 'rechecked', 0)))
        print('soak: database: %d events stored' % getattr(self, 'stored_events', 0))
        tools = os.path.join(self.logs, 'tools.log')
        if os.path.exists(tools):
            with open(tools) as f:
                words = [line.split(' ', 1)[0] for line in f]
            print('soak: fake tools run: ' + ', '.join('%s %d' % (w, words.count(w)) for w in sorted(set(words))))
        if self.failures:
            print('soak: FAILED (%d problems; logs in %s)' % (len(self.failures), self.logs))
        else:
            print('soak: passed')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--exe', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--seconds', type=int, default=600)
    a = parser.parse_args()
    os.makedirs(os.path.join(a.work, 'logs'), exist_ok=True)
    soak = Soak(os.path.abspath(a.exe), a.work, a.seconds)

    def on_signal(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, on_signal)
    try:
        return soak.main()
    except KeyboardInterrupt:
        print('soak: interrupted', file=sys.stderr)
        return 130
    except Exception as e:  # a set-up step failed: say which, then clean up
        print('soak: FAIL: %s: %s' % (type(e).__name__, e), file=sys.stderr)
        return 1
    finally:
        soak.stop_all()


if __name__ == '__main__':
    sys.exit(main())
