#!/usr/bin/python3
"""Kills pellor-calendar with SIGKILL at random moments and checks what it leaves.

Run through scripts/crash-safety, which builds the programs and owns the work
directory. Four scenarios, each round on fresh copies of prepared files:

  import   `import FILE` of a multi-thousand-event file into a database that
           already holds events: the database stays intact, every imported
           event has all its reminders or is absent, older events are
           untouched, and a follow-up import completes the set.
  export   `export TARGET` over an older export: TARGET is the old text or the
           whole new text, nothing else.
  config   the configuration writer saving A and B in turn: the file is
           exactly A or B and loads.
  service  `service` with many reminders due, on a private session bus with a
           notification server: the database stays intact, every reminder is
           fired or not (never half-written, never marked without having been
           shown), and a restarted service shows the rest.

Every round draws its kill delay from its own seed, so a failing round can be
run again with --replay SCENARIO:SEED (timing is the machine's, so a replay
lands near, not exactly on, the same moment).
"""

import argparse
import datetime
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import time

SCENARIOS = ('import', 'export', 'config', 'service')

IMPORT_EVENTS = 3000      # events of the file being imported
PRE_EVENTS = 200          # events the database holds before
REMINDER_OFFSETS = (5, 15, 30, 60)
SERVICE_EVENTS = 120      # each with one due reminder and some with a later one
TIMESTAMP = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$')


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --------------------------------------------------------------------------
# Processes. Every child gets its own process group, so a kill also reaches
# whatever it started (a sound player, the bus daemon), and nothing outlives
# the run.

CHILDREN = []    # ended after every round
LONG_LIVED = []  # ended when the run ends


def spawn(argv, env, stdout, stderr, stdin=subprocess.DEVNULL, long_lived=False):
    p = subprocess.Popen(argv, env=env, stdin=stdin, stdout=stdout, stderr=stderr, start_new_session=True)
    (LONG_LIVED if long_lived else CHILDREN).append(p)
    return p


def kill_group(p, sig=signal.SIGKILL):
    try:
        os.killpg(p.pid, sig)
    except ProcessLookupError:
        pass


def reap(p):
    p.wait()
    # Grandchildren left in the group (a detached sound player) go too.
    kill_group(p)
    if p in CHILDREN:
        CHILDREN.remove(p)


def cleanup_children(everything=False):
    groups = [CHILDREN, LONG_LIVED] if everything else [CHILDREN]
    for group in groups:
        for p in group:
            kill_group(p)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        group.clear()


class Home:
    """A HOME with every XDG base inside it."""

    def __init__(self, root):
        self.root = root
        self.data = os.path.join(root, 'data', 'pellor-calendar')
        self.db = os.path.join(self.data, 'calendar.db')
        self.cache = os.path.join(root, 'cache', 'pellor-calendar')
        self.config_file = os.path.join(root, 'config', 'pellor-calendar', 'config.toml')

    def env(self, ctx, extra=None):
        env = {
            'HOME': os.path.join(self.root, 'home'),
            'XDG_DATA_HOME': os.path.join(self.root, 'data'),
            'XDG_STATE_HOME': os.path.join(self.root, 'state'),
            'XDG_CACHE_HOME': os.path.join(self.root, 'cache'),
            'XDG_CONFIG_HOME': os.path.join(self.root, 'config'),
            'PATH': ctx.fake_bin + ':/usr/bin:/bin',
            'LANG': 'C.UTF-8',
            'TZ': 'UTC',
            # No autolaunched session bus for commands that never need one.
            'DBUS_SESSION_BUS_ADDRESS': 'disabled:',
        }
        env.update(extra or {})
        return env

    def copy_to(self, root):
        shutil.copytree(self.root, root, symlinks=True)
        return Home(root)


def run_pellor(ctx, home, args, timeout=300):
    out = subprocess.run([ctx.exe] + args, env=home.env(ctx), stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, timeout=timeout)
    return out


def must_run(ctx, home, args):
    r = run_pellor(ctx, home, args)
    check(r.returncode == 0, f"pellor-calendar {' '.join(args)} exited {r.returncode}: {r.stderr.strip()[-500:]}")
    return r


# --------------------------------------------------------------------------
# Kill moments.

class Spread:
    """Where the kills of a scenario landed, against its measured duration."""

    NAMES = ('start', 'early', 'middle', 'late', 'at the write', 'after end')

    def __init__(self):
        self.counts = dict.fromkeys(self.NAMES, 0)

    def add(self, delay, finished, duration):
        """delay: seconds after the start, or None for a kill aimed at the write."""
        if finished:
            name = 'after end'
        elif delay is None:
            name = 'at the write'
        elif delay == 0:
            name = 'start'
        else:
            name = self.NAMES[1 + min(2, int(3 * delay / duration))]  # past the median counts as late
        self.counts[name] += 1

    def text(self):
        return ', '.join(f'{n} {c}' for n, c in self.counts.items())


def kill_delay(rng, duration):
    # One round in ten kills right after exec; the rest are spread evenly over
    # the measured duration and a little past it, so early, middle and late
    # moments all come up, the last commit and rename included.
    if rng.random() < 0.1:
        return 0.0
    return rng.uniform(0, 1.1 * duration)


def kill_after(p, delay):
    """SIGKILL after the delay; true when the process had already ended."""
    if delay > 0:
        time.sleep(delay)
    finished = p.poll() is not None
    kill_group(p)
    reap(p)
    return finished


def kill_at_write(p, rng, directory, target, timeout):
    """SIGKILL shortly after the process starts writing the file (a new entry
    beside it, or the file itself changing): that moment is a sliver of the
    whole run, which evenly spread delays rarely hit."""
    def state():
        try:
            st = os.stat(target)
            return sorted(os.listdir(directory)), (st.st_ino, st.st_size, st.st_mtime_ns)
        except FileNotFoundError:
            return sorted(os.listdir(directory)), None
    before = state()
    deadline = time.monotonic() + timeout
    while p.poll() is None and state() == before and time.monotonic() < deadline:
        pass
    # Log-uniform from 0.1 ms to 100 ms: a short write and a long one (data,
    # sync, rename) are both hit at every stage.
    time.sleep(0.0001 * 1000 ** rng.random())
    return kill_after(p, 0)


def median_duration(samples):
    return max(statistics.median(samples), 0.001)


# --------------------------------------------------------------------------
# Database checks.

def open_db(path):
    # Opening it the ordinary way: a hot journal left by the kill is rolled
    # back here, as any reader would.
    return sqlite3.connect(f'file:{path}?mode=rw', uri=True, timeout=10)


def check_integrity(path):
    check(os.path.exists(path), 'the database file is gone')
    with open_db(path) as db:
        result = [r[0] for r in db.execute('PRAGMA integrity_check')]
        check(result == ['ok'], f'integrity_check: {result[:5]}')
        bad = db.execute('PRAGMA foreign_key_check').fetchall()
        check(not bad, f'foreign_key_check: {bad[:5]}')
        version = db.execute('PRAGMA user_version').fetchone()[0]
        check(version == 1, f'user_version is {version}')
    db.close()


def events_and_reminders(path, uid_like):
    """uid -> (event row, sorted reminder rows), for the events matching."""
    db = open_db(path)
    try:
        db.row_factory = None
        events = {}
        for row in db.execute('SELECT * FROM events WHERE uid LIKE ? ORDER BY id', (uid_like,)):
            events[row[1]] = (row, [])
        by_id = {row[0]: uid for uid, (row, _) in events.items()}
        for r in db.execute('SELECT id, event_id, minutes_before, fired_at FROM reminders ORDER BY id'):
            uid = by_id.get(r[1])
            if uid is not None:
                events[uid][1].append(r)
        return events
    finally:
        db.close()


def check_opens(ctx, home):
    r = run_pellor(ctx, home, ['status'])
    check(r.returncode == 0, f'status after the kill exited {r.returncode}: {r.stderr.strip()[-300:]}')


def stray_files(directory, keep):
    """Files a writer left behind: visible ones (a failure) and hidden temporaries."""
    visible, hidden = [], []
    for name in os.listdir(directory):
        if name in keep:
            continue
        (hidden if name.startswith('.') else visible).append(name)
    return visible, hidden


# --------------------------------------------------------------------------
# iCalendar files.

def fold(line):
    """RFC 5545 folding at 75 octets, never inside a UTF-8 sequence."""
    data = line.encode()
    parts, limit = [], 75
    while len(data) > limit:
        cut = limit
        while cut > 0 and (data[cut] & 0xC0) == 0x80:
            cut -= 1
        parts.append(data[:cut])
        data = data[cut:]
        limit = 74
    parts.append(data)
    return b'\r\n '.join(parts).decode()


def ics_stamp(t):
    return t.strftime('%Y%m%dT%H%M%SZ')


def write_ics(path, events):
    """events: dicts with uid, start, summary, description, alarms (minutes before)."""
    lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//pellor crash checks//EN']
    for e in events:
        lines += ['BEGIN:VEVENT', 'UID:' + e['uid'], 'DTSTAMP:20250101T000000Z',
                  'DTSTART:' + ics_stamp(e['start']),
                  'DTEND:' + ics_stamp(e['start'] + datetime.timedelta(hours=1)),
                  'SUMMARY:' + e['summary']]
        if e.get('description'):
            lines.append('DESCRIPTION:' + e['description'])
        for m in e['alarms']:
            lines += ['BEGIN:VALARM', 'ACTION:DISPLAY', 'DESCRIPTION:Reminder', f'TRIGGER:-PT{m}M', 'END:VALARM']
        lines.append('END:VEVENT')
    lines.append('END:VCALENDAR')
    with open(path, 'w', encoding='utf-8', newline='') as f:
        f.write(''.join(fold(line) + '\r\n' for line in lines))


def import_alarms(i):
    """The reminders of imported event i: one to four, a known set."""
    return REMINDER_OFFSETS[:1 + i % len(REMINDER_OFFSETS)]


def import_events():
    base = datetime.datetime(2031, 1, 1, tzinfo=datetime.timezone.utc)
    text = ('Planning notes\\, agenda\\; café ☕ and a long line that the writer folds. ' * 4).strip()
    return [{'uid': f'crash-import-{i}@pellor.test', 'start': base + datetime.timedelta(hours=i),
             'summary': f'Crash import event {i}', 'description': f'{i}: {text}', 'alarms': import_alarms(i)}
            for i in range(IMPORT_EVENTS)]


def pre_events():
    base = datetime.datetime(2032, 6, 1, 8, tzinfo=datetime.timezone.utc)
    return [{'uid': f'pre-{i}@pellor.test', 'start': base + datetime.timedelta(days=i),
             'summary': f'Existing event {i}', 'alarms': (10, 0)} for i in range(PRE_EVENTS)]


# --------------------------------------------------------------------------
# Shared preparation.

class Context:
    def __init__(self, args):
        self.exe = args.exe
        self.config_writer = args.config_writer
        self.notification_server = args.notification_server
        self.work = args.work
        self.fake_bin = os.path.join(self.work, 'bin')
        self.prepared = {}
        os.makedirs(self.fake_bin, exist_ok=True)
        # Sound players cannot play here: stand-ins that record their calls.
        for name in ('canberra-gtk-play', 'paplay', 'pw-play'):
            path = os.path.join(self.fake_bin, name)
            with open(path, 'w') as f:
                f.write('#!/bin/sh\necho "$0 $*" >> "${XDG_CACHE_HOME:-/dev/null}/sound-calls"\n')
            os.chmod(path, 0o755)

    def new_dir(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path


def prepare_import(ctx):
    """The file to import and a database holding the older events."""
    if 'import' in ctx.prepared:
        return ctx.prepared['import']
    root = ctx.new_dir('import-base')
    ics = os.path.join(root, 'import.ics')
    write_ics(ics, import_events())
    pre_ics = os.path.join(root, 'pre.ics')
    write_ics(pre_ics, pre_events())
    home = Home(os.path.join(root, 'home'))
    must_run(ctx, home, ['import', pre_ics])
    # Some of the older reminders have fired: that state must survive too.
    db = open_db(home.db)
    with db:
        db.execute("UPDATE reminders SET fired_at = '2030-01-01T00:00:00+00:00' WHERE id % 3 = 0")
    db.close()
    pre = events_and_reminders(home.db, 'pre-%')
    check(len(pre) == PRE_EVENTS, 'the older events were not all stored')
    expected = {e['uid']: sorted(e['alarms']) for e in import_events()}
    ctx.prepared['import'] = (home, ics, pre, expected)
    return ctx.prepared['import']


# --------------------------------------------------------------------------
# Scenario: import.

class ImportScenario:
    name = 'import'

    def __init__(self, ctx):
        self.ctx = ctx
        self.home, self.ics, self.pre, self.expected = prepare_import(ctx)
        self.outcomes = {'none imported': 0, 'part imported': 0, 'all imported': 0, 'hot journal': 0}

    def calibrate(self):
        samples = []
        for k in range(3):
            home = self.home.copy_to(os.path.join(self.ctx.new_dir('import-cal'), 'home'))
            start = time.monotonic()
            must_run(self.ctx, home, ['import', self.ics])
            samples.append(time.monotonic() - start)
            self.check_complete(home)
        return median_duration(samples)

    def check_complete(self, home):
        check_integrity(home.db)
        events = events_and_reminders(home.db, 'crash-import-%')
        check(len(events) == len(self.expected),
              f'after a full import {len(events)} of {len(self.expected)} events are stored')
        self.check_events(events)
        self.check_pre(home)
        db = open_db(home.db)
        total = db.execute('SELECT count(*) FROM events').fetchone()[0]
        db.close()
        check(total == PRE_EVENTS + IMPORT_EVENTS, f'{total} events after a full import (duplicates?)')

    def check_events(self, events):
        for uid, (row, reminders) in events.items():
            check(uid in self.expected, f'unexpected event {uid}')
            got = sorted(r[2] for r in reminders)
            check(got == self.expected[uid], f'{uid} has reminders {got}, expected {self.expected[uid]}')
            check(all(r[3] is None for r in reminders), f'{uid} has a fired reminder after import')
            check(row[17] == 0, f'{uid} is marked deleted')

    def check_pre(self, home):
        now = events_and_reminders(home.db, 'pre-%')
        check(now == self.pre, 'the events stored before the import changed')

    def round(self, rng, duration, round_dir):
        home = self.home.copy_to(os.path.join(round_dir, 'home'))
        with open(os.path.join(round_dir, 'out'), 'w') as out, open(os.path.join(round_dir, 'err'), 'w') as err:
            p = spawn([self.ctx.exe, 'import', self.ics], home.env(self.ctx), out, err)
            delay = kill_delay(rng, duration)
            finished = kill_after(p, delay)
        self.kill = (delay, finished)
        if os.path.exists(home.db + '-journal') and os.path.getsize(home.db + '-journal') > 0:
            self.outcomes['hot journal'] += 1
        check_opens(self.ctx, home)
        check_integrity(home.db)
        events = events_and_reminders(home.db, 'crash-import-%')
        self.check_events(events)
        self.check_pre(home)
        n = len(events)
        self.outcomes['none imported' if n == 0 else 'all imported' if n == IMPORT_EVENTS else 'part imported'] += 1
        r = must_run(self.ctx, home, ['import', self.ics])
        check(r.stdout == f'Imported {IMPORT_EVENTS} events into the Local calendar\n',
              f'follow-up import said {r.stdout!r}')
        self.check_complete(home)


# --------------------------------------------------------------------------
# Scenario: export.

def normalize_export(text):
    """The export without what changes on every run: stamps and alarm UIDs."""
    out, in_alarm = [], False
    for line in text.split('\r\n'):
        if line == 'BEGIN:VALARM':
            in_alarm = True
        elif line == 'END:VALARM':
            in_alarm = False
        if line.startswith('DTSTAMP:') or (in_alarm and line.startswith('UID:')):
            continue
        out.append(line)
    return '\r\n'.join(out)


class ExportScenario:
    name = 'export'

    def __init__(self, ctx):
        self.ctx = ctx
        home, ics, _, _ = prepare_import(ctx)
        root = ctx.new_dir('export-base')
        # The older export: what the file held when the database had only the
        # earlier events.
        self.old = self.export_text(home, os.path.join(root, 'old.ics'))
        self.home = home.copy_to(os.path.join(root, 'home'))
        must_run(ctx, self.home, ['import', ics])
        self.new = normalize_export(self.export_text(self.home, os.path.join(root, 'new.ics')))
        check(self.new.count('BEGIN:VEVENT') == PRE_EVENTS + IMPORT_EVENTS, 'the reference export is short')
        check(self.old.count('BEGIN:VEVENT') == PRE_EVENTS, 'the older export is wrong')
        self.outcomes = {'old text': 0, 'new text': 0, 'hidden temp left': 0}

    def export_text(self, home, target):
        must_run(self.ctx, home, ['export', target])
        with open(target, 'rb') as f:
            return f.read().decode('utf-8')

    def calibrate(self):
        samples = []
        for k in range(3):
            target = os.path.join(self.ctx.new_dir('export-cal'), 'calendar.ics')
            start = time.monotonic()
            must_run(self.ctx, self.home, ['export', target])
            samples.append(time.monotonic() - start)
        return median_duration(samples)

    def round(self, rng, duration, round_dir):
        out_dir = os.path.join(round_dir, 'out')
        os.makedirs(out_dir)
        target = os.path.join(out_dir, 'calendar.ics')
        with open(target, 'wb') as f:
            f.write(self.old.encode('utf-8'))
        with open(os.path.join(round_dir, 'out.log'), 'w') as out, \
                open(os.path.join(round_dir, 'err.log'), 'w') as err:
            p = spawn([self.ctx.exe, 'export', target], self.home.env(self.ctx), out, err)
            if rng.random() < 0.3:
                delay = None
                finished = kill_at_write(p, rng, out_dir, target, 3 * duration)
            else:
                delay = kill_delay(rng, duration)
                finished = kill_after(p, delay)
        self.kill = (delay, finished)
        check(os.path.isfile(target) and not os.path.islink(target), 'the target is no longer a regular file')
        with open(target, 'rb') as f:
            data = f.read()
        if data == self.old.encode('utf-8'):
            self.outcomes['old text'] += 1
        else:
            try:
                text = data.decode('utf-8')
            except UnicodeDecodeError:
                raise Failure(f'the target holds {len(data)} bytes that are not UTF-8')
            check(text.endswith('END:VCALENDAR\r\n') and normalize_export(text) == self.new,
                  f'the target holds {len(data)} bytes that are neither the old nor the new export')
            self.outcomes['new text'] += 1
        visible, hidden = stray_files(out_dir, {'calendar.ics'})
        check(not visible, f'stray files beside the target: {visible}')
        if hidden:
            self.outcomes['hidden temp left'] += 1


# --------------------------------------------------------------------------
# Scenario: settings save.

class ConfigScenario:
    name = 'config'

    def __init__(self, ctx):
        self.ctx = ctx
        root = ctx.new_dir('config-base')
        self.base = os.path.join(root, 'root')
        # The file holds B before the writer starts (it saves A first).
        self.writer(self.base, 'save', 'b')
        with open(os.path.join(self.base, 'config', 'pellor-calendar', 'config.toml'), 'rb') as f:
            self.text_b = f.read()
        ref = os.path.join(root, 'ref')
        self.writer(ref, 'save', 'a')
        with open(os.path.join(ref, 'config', 'pellor-calendar', 'config.toml'), 'rb') as f:
            self.text_a = f.read()
        check(self.text_a != self.text_b and len(self.text_a) > 4 * len(self.text_b), 'A and B are too alike')
        self.outcomes = {'A': 0, 'B': 0, 'hidden temp left': 0}

    def writer(self, root, *args):
        r = subprocess.run([self.ctx.config_writer, root] + list(args), stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60, env={'PATH': '/usr/bin:/bin'})
        check(r.returncode == 0, f"config writer {' '.join(args)}: {r.returncode} {r.stdout}{r.stderr}".strip())
        return r.stdout.strip()

    def calibrate(self):
        # Process start-up plus a stretch of saves: the kill lands anywhere
        # from before the first save to deep inside the loop.
        root = os.path.join(self.ctx.new_dir('config-cal'), 'root')
        per_save = int(self.writer(root, 'bench', '200')) / 1e6
        samples = []
        for k in range(3):
            start = time.monotonic()
            self.writer(root, 'save', 'a')
            samples.append(time.monotonic() - start)
        return median_duration(samples) + 20 * per_save

    def round(self, rng, duration, round_dir):
        root = os.path.join(round_dir, 'root')
        shutil.copytree(self.base, root)
        with open(os.path.join(round_dir, 'err.log'), 'w') as err:
            p = spawn([self.ctx.config_writer, root, 'loop'], {'PATH': '/usr/bin:/bin'}, subprocess.DEVNULL, err)
            delay = kill_delay(rng, duration)
            finished = kill_after(p, delay)
        self.kill = (delay, finished)
        check(not finished, 'the writer loop ended by itself')
        path = os.path.join(root, 'config', 'pellor-calendar', 'config.toml')
        with open(path, 'rb') as f:
            data = f.read()
        which = 'A' if data == self.text_a else 'B' if data == self.text_b else None
        check(which is not None, f'the configuration file holds {len(data)} bytes that are neither A nor B')
        verdict = self.writer(root, 'verify')
        check(verdict == which.lower(), f'load_config read {verdict!r} from the text of {which}')
        self.outcomes[which] += 1
        visible, hidden = stray_files(os.path.dirname(path), {'config.toml'})
        check(not visible, f'stray files beside the configuration: {visible}')
        if hidden:
            self.outcomes['hidden temp left'] += 1


# --------------------------------------------------------------------------
# Scenario: a reminder service tick.

class NotificationBus:
    """tests/tools/notification_server.py on its own session bus."""

    def __init__(self, ctx):
        self.log = open(os.path.join(ctx.work, 'bus.log'), 'w')
        bus_conf = os.path.join(os.path.dirname(ctx.notification_server), 'session-bus.conf')
        self.p = spawn(['dbus-run-session', '--config-file=' + bus_conf, '--', '/usr/bin/python3', ctx.notification_server],
                       dict(os.environ, PATH='/usr/bin:/bin'), subprocess.PIPE, self.log, stdin=subprocess.PIPE,
                       long_lived=True)
        line = self.p.stdout.readline().decode().strip()
        check(line.startswith('address '), f'no bus address: {line!r}')
        self.address = line[len('address '):]

    def command(self, cmd):
        self.p.stdin.write((cmd + '\n').encode())
        self.p.stdin.flush()
        return self.p.stdout.readline().decode().strip()

    def start_server(self):
        reply = self.command('start')
        check(reply == 'ok', f'notification server: {reply}')

    def notified(self):
        """(title, minutes before) of every Notify call, in order."""
        out = []
        for call in json.loads(self.command('calls')):
            title, body = call[3]['value'], call[4]['value']
            m = re.match(r'Starts in (\d+) minutes\n', body)
            out.append((title, int(m.group(1)) if m else body))
        return out

    def close(self):
        try:
            self.p.stdin.close()
            self.p.wait(timeout=15)
        except (subprocess.TimeoutExpired, BrokenPipeError, OSError):
            kill_group(self.p, signal.SIGTERM)
            try:
                self.p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        kill_group(self.p)
        if self.p in LONG_LIVED:
            LONG_LIVED.remove(self.p)
        self.log.close()


FIRED_LINE = re.compile(r'\] fired (\d+) reminders$', re.M)
TICK_FAILED = 'reminder scheduler tick failed'


class ServiceScenario:
    name = 'service'

    def __init__(self, ctx):
        self.ctx = ctx
        self.bus = NotificationBus(ctx)
        root = ctx.new_dir('service-base')
        # Events starting in 100 minutes: a reminder 150 or 120 minutes
        # before is due now and stays due for the whole run; one of 10
        # minutes on every third event is not due yet. One due reminder an
        # event: shown late, a reminder tells the time left, not its offset,
        # so its title is what names it.
        start = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) + datetime.timedelta(minutes=100)
        events = [{'uid': f'svc-{i}@pellor.test', 'start': start + datetime.timedelta(seconds=i),
                   'summary': f'Service event {i}',
                   'alarms': ((150,) if i % 2 == 0 else (120,)) + ((10,) if i % 3 == 0 else ())}
                  for i in range(SERVICE_EVENTS)]
        ics = os.path.join(root, 'service.ics')
        write_ics(ics, events)
        self.home = Home(os.path.join(root, 'home'))
        must_run(ctx, self.home, ['import', ics])
        os.makedirs(self.home.cache, exist_ok=True)
        with open(os.path.join(self.home.cache, 'events-enabled'), 'w') as f:
            f.write('true\n')
        db = open_db(self.home.db)
        with db:
            # Some were handled long ago: they must keep their mark and never show.
            db.execute("UPDATE reminders SET fired_at = '2020-01-01T00:00:00+00:00' WHERE minutes_before = 150"
                       " AND event_id IN (SELECT id FROM events WHERE CAST(substr(uid, 5) AS INTEGER) % 5 = 0)")
        self.rows = self.reminder_rows(self.home)
        self.due = {k for k, v in self.rows.items() if v is None and k[1] != 10}
        self.pre_fired = {k: v for k, v in self.rows.items() if v is not None}
        check(len(self.due) > 90, f'only {len(self.due)} reminders are due')
        self.outcomes = {'none marked': 0, 'some marked': 0, 'all marked': 0, 'shown, not marked': 0}

    def close(self):
        self.bus.close()

    def shown(self):
        """(title, minutes before) of every notification: a body that tells
        the time left names the one reminder of its event that is over a
        minute late, the one with the larger offset."""
        out = []
        for title, minutes in self.bus.notified():
            if (title, minutes) not in self.rows and isinstance(minutes, int):
                late = [k for k in self.rows if k[0] == title and k[1] > minutes]
                if len(late) == 1:
                    minutes = late[0][1]
            out.append((title, minutes))
        return out

    def reminder_rows(self, home):
        """(title, minutes before) -> fired_at, for every reminder row."""
        db = open_db(home.db)
        try:
            rows = db.execute('SELECT e.title, r.minutes_before, r.fired_at FROM reminders r'
                              ' JOIN events e ON e.id = r.event_id').fetchall()
        finally:
            db.close()
        out = {}
        for title, minutes, fired in rows:
            check((title, minutes) not in out, f'two reminder rows for {title} at {minutes}')
            out[(title, minutes)] = fired
        return out

    def env(self, home):
        return home.env(self.ctx, {'DBUS_SESSION_BUS_ADDRESS': self.bus.address,
                                   'PELLOR_LOG': 'pellor_calendar::reminders::scheduler=debug'})

    def run_one_tick(self, home, err_path, timeout=60):
        """Starts the service and waits for the end of its first tick: (fired, seconds)."""
        with open(err_path, 'w') as err:
            start = time.monotonic()
            p = spawn([self.ctx.exe, 'service'], self.env(home), subprocess.DEVNULL, err)
            try:
                while True:
                    with open(err_path) as f:
                        text = f.read()
                    check(TICK_FAILED not in text, f'the service tick failed: {text.strip()[-300:]}')
                    m = FIRED_LINE.search(text)
                    if m:
                        return int(m.group(1)), time.monotonic() - start
                    check(p.poll() is None, f'the service ended: {text.strip()[-300:]}')
                    check(time.monotonic() - start < timeout, 'the service tick did not end in time')
                    time.sleep(0.005)
            finally:
                kill_group(p)
                reap(p)

    def calibrate(self):
        samples = []
        for k in range(2):
            home = self.home.copy_to(os.path.join(self.ctx.new_dir('service-cal'), 'home'))
            self.bus.start_server()
            fired, seconds = self.run_one_tick(home, os.path.join(home.root, 'err.log'))
            check(fired == len(self.due), f'a full tick fired {fired} of {len(self.due)} reminders')
            samples.append(seconds)
        return median_duration(samples)

    def round(self, rng, duration, round_dir):
        home = self.home.copy_to(os.path.join(round_dir, 'home'))
        self.bus.start_server()  # a fresh call log
        with open(os.path.join(round_dir, 'err.log'), 'w') as err:
            p = spawn([self.ctx.exe, 'service'], self.env(home), subprocess.DEVNULL, err)
            delay = kill_delay(rng, duration)
            finished = kill_after(p, delay)
        self.kill = (delay, finished)

        shown = self.shown()
        check_opens(self.ctx, home)
        check_integrity(home.db)
        rows = self.reminder_rows(home)
        check(set(rows) == set(self.rows), 'reminder rows were added or lost')
        marked = set()
        for key, fired in rows.items():
            if key in self.pre_fired:
                check(fired == self.pre_fired[key], f'{key} lost its earlier mark')
                continue
            if fired is None:
                continue
            check(isinstance(fired, str) and TIMESTAMP.match(fired), f'{key} has fired_at {fired!r}')
            check(key in self.due, f'{key} was marked though it is not due')
            marked.add(key)
        check(len(shown) == len(set(shown)), 'a reminder was shown twice in one tick')
        check(set(shown) <= self.due, f'shown but not due: {sorted(set(shown) - self.due)[:3]}')
        check(marked <= set(shown), f'marked without being shown: {sorted(marked - set(shown))[:3]}')
        in_flight = set(shown) - marked
        check(len(in_flight) <= 1, f'{len(in_flight)} reminders shown but not marked')
        self.outcomes['none marked' if not marked else 'all marked' if marked == self.due else 'some marked'] += 1
        if in_flight:
            self.outcomes['shown, not marked'] += 1

        # The restarted service shows everything still unmarked, once.
        fired, _ = self.run_one_tick(home, os.path.join(round_dir, 'err2.log'))
        remaining = self.due - marked
        check(fired == len(remaining), f'the restarted service fired {fired}, {len(remaining)} were left')
        rows = self.reminder_rows(home)
        unmarked = {k for k in self.due if rows[k] is None}
        check(not unmarked, f'still unmarked after the restart: {sorted(unmarked)[:3]}')
        check(all(rows[k] is None for k in self.rows if k[1] == 10), 'a reminder not yet due was marked')
        total = self.shown()
        counts = {k: total.count(k) for k in self.due}
        check(all(c >= 1 for c in counts.values()), 'a due reminder was never shown')
        # Only the one reminder in flight at the kill (shown, not yet marked)
        # may be shown again; its call can reach the server after the kill.
        twice = [k for k, c in counts.items() if c > 1]
        check(len(twice) <= 1 and not set(twice) & marked, f'shown more than once: {twice[:3]}')
        check_integrity(home.db)


# --------------------------------------------------------------------------

def run_scenario(ctx, cls, rounds, master_seed, replay_seed, failures, summary):
    scenario = cls(ctx)
    try:
        duration = scenario.calibrate()
        spread = Spread()
        survived = 0
        seeds = [replay_seed] if replay_seed is not None else \
            [random.Random(f'{master_seed}:{cls.name}:{k}').getrandbits(32) for k in range(rounds)]
        started = time.monotonic()
        for k, seed in enumerate(seeds):
            round_dir = ctx.new_dir(f'{cls.name}-round')
            scenario.kill = None
            try:
                scenario.round(random.Random(seed), duration, round_dir)
                survived += 1
            except (Failure, subprocess.TimeoutExpired, OSError, sqlite3.Error) as e:
                failures.append((cls.name, k, seed, str(e)))
                print(f'FAIL {cls.name} round {k} seed {seed}: {e}', flush=True)
            finally:
                cleanup_children()
                shutil.rmtree(round_dir, ignore_errors=True)
                if scenario.kill:
                    spread.add(*scenario.kill, duration)
            if (k + 1) % 25 == 0:
                print(f'  {cls.name}: {k + 1}/{len(seeds)} rounds', flush=True)
        summary.append((cls.name, len(seeds), survived, duration, spread.text(), scenario.outcomes,
                        time.monotonic() - started))
    finally:
        if hasattr(scenario, 'close'):
            scenario.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--rounds', type=int, default=200, help='rounds per scenario (default 200)')
    parser.add_argument('--seed', type=int, help='master seed (default: from the clock)')
    parser.add_argument('--only', action='append', choices=SCENARIOS, help='run only this scenario (repeatable)')
    parser.add_argument('--replay', metavar='SCENARIO:SEED', help='run one round again')
    parser.add_argument('--exe', required=True)
    parser.add_argument('--config-writer', required=True)
    parser.add_argument('--notification-server', required=True)
    parser.add_argument('--work', required=True)
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error('--rounds must be at least 1')

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    master = args.seed if args.seed is not None else int(time.time())
    scenarios = list(args.only or SCENARIOS)
    replay_seed = None
    if args.replay:
        name, _, seed = args.replay.partition(':')
        if name not in SCENARIOS or not seed.isdigit():
            parser.error('--replay takes SCENARIO:SEED')
        scenarios, replay_seed = [name], int(seed)

    ctx = Context(args)
    classes = {c.name: c for c in (ImportScenario, ExportScenario, ConfigScenario, ServiceScenario)}
    failures, summary = [], []
    print(f'crash safety: master seed {master}, {args.rounds if replay_seed is None else 1} rounds per scenario',
          flush=True)
    try:
        for name in scenarios:
            print(f'== {name}', flush=True)
            try:
                run_scenario(ctx, classes[name], args.rounds, master, replay_seed, failures, summary)
            except Failure as e:
                failures.append((name, '-', '-', f'setup: {e}'))
                print(f'FAIL {name} setup: {e}', flush=True)
    finally:
        cleanup_children(everything=True)

    print('\nsummary')
    for name, rounds, survived, duration, spread, outcomes, elapsed in summary:
        print(f'  {name:8} {survived}/{rounds} rounds survived; operation {duration * 1000:.0f} ms; '
              f'{elapsed:.0f} s in all')
        print(f'           kills: {spread}')
        print('           after the kill: ' + ', '.join(f'{k} {v}' for k, v in outcomes.items()))
    if failures:
        print(f'\n{len(failures)} failures:')
        for name, k, seed, message in failures:
            replay = f' (replay: scripts/crash-safety --replay {name}:{seed})' if seed != '-' else ''
            print(f'  {name} round {k} seed {seed}: {message}{replay}')
        return 1
    print('\nno failures')
    return 0


if __name__ == '__main__':
    sys.exit(main())
