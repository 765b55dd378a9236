#!/usr/bin/python3
"""Runs an installed pellor-calendar from its install tree, as a user would.

    installed_check.py PREFIX [--user NAME] [--skip-popup]

PREFIX holds bin/pellor-calendar (an unpacked package's usr, or the prefix of
a per-user install). Every program runs with a private HOME and XDG
directories under a fresh temporary directory, with its own X server and its
own session bus, so nothing of the machine's desktop is used. With --user
(only as root) every program runs as that user, through setpriv; whatever it
runs is staged where that user can read it.

Checks: --version; status; an import and an export; a file in several time
zones imported and its export's instants compared; the popup under Xvfb
(mapped, toggled, hidden); `service` against the test notification server
(one notification for one due reminder, and a second service that finds the
first and ends with status 0).
"""

import argparse
import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NOTIFICATION_SERVER = os.path.join(HERE, '..', 'tools', 'notification_server.py')


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print(f'ok: {what}', flush=True)


def eventually(predicate, seconds=15.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class Runner:
    def __init__(self, prefix, user, tmp):
        self.exe = os.path.join(prefix, 'bin', 'pellor-calendar')
        self.tmp = tmp
        self.user = user
        self.wrap = []
        if user:
            setpriv = shutil.which('setpriv') or '/usr/bin/setpriv'
            self.wrap = [setpriv, f'--reuid={user}', f'--regid={user_group(user)}', '--clear-groups']
        home = os.path.join(tmp, 'home')
        os.makedirs(home)
        self.env = {
            'PATH': '/usr/bin:/bin',
            'HOME': home,
            'XDG_CONFIG_HOME': os.path.join(home, '.config'),
            'XDG_DATA_HOME': os.path.join(home, '.local', 'share'),
            'XDG_STATE_HOME': os.path.join(home, '.local', 'state'),
            'XDG_CACHE_HOME': os.path.join(home, '.cache'),
            'XDG_RUNTIME_DIR': os.path.join(tmp, 'runtime'),
            'LANG': 'C.UTF-8',
        }
        os.makedirs(self.env['XDG_RUNTIME_DIR'], mode=0o700)
        if user:
            chown_tree(tmp, user)

    def popen(self, argv, **kw):
        kw.setdefault('env', self.env)
        return subprocess.Popen(self.wrap + argv, **kw)

    def run(self, args, timeout=30, env=None):
        return subprocess.run(self.wrap + [self.exe] + args, env=env or self.env, capture_output=True,
                              text=True, timeout=timeout)

    def write(self, path, text):
        with open(path, 'w') as f:
            f.write(text)
        if self.user:
            shutil.chown(path, self.user, user_group(self.user))


def user_group(user):
    import grp
    import pwd
    return grp.getgrgid(pwd.getpwnam(user).pw_gid).gr_name


def chown_tree(path, user):
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            shutil.chown(os.path.join(root, name), user, user_group(user))
    shutil.chown(path, user, user_group(user))


def check_commands(r):
    out = r.run(['--version'])
    check(out.returncode == 0 and out.stdout.strip() == 'pellor-calendar 0.1.2', f'--version: {out.stdout.strip()!r}')

    out = r.run(['status'])
    check(out.returncode == 0 and r.env['XDG_DATA_HOME'] in out.stdout, 'status runs and names the data directory')
    check(out.stderr == '', f'status prints nothing on stderr: {out.stderr!r}')

    ics = os.path.join(r.tmp, 'in.ics')
    r.write(ics, 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//check//EN\r\nBEGIN:VEVENT\r\n'
                 'UID:installed-check-1@example.org\r\nDTSTAMP:20261201T090000Z\r\n'
                 'DTSTART:20261224T180000Z\r\nDTEND:20261224T200000Z\r\nSUMMARY:Installed supper\r\n'
                 'END:VEVENT\r\nEND:VCALENDAR\r\n')
    out = r.run(['import', ics])
    check(out.returncode == 0, f'import: {out.stdout.strip()} {out.stderr.strip()}')
    exported = os.path.join(r.tmp, 'out.ics')
    out = r.run(['export', exported])
    check(out.returncode == 0, f'export: {out.stderr.strip()}')
    with open(exported) as f:
        text = f.read()
    check('SUMMARY:Installed supper' in text and 'installed-check-1@example.org' in text,
          'the export holds the imported event')


# Zones of every kind a file may use, each with the instants its export must
# hold: a system zone by name, a floating time in the calendar's zone, a zone
# the file defines itself, and a series with an exception, which stays in
# its zone and brings the zone's definition along.
ZONED_ICS = (
    'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//check//EN\r\nX-WR-TIMEZONE:America/New_York\r\n'
    'BEGIN:VTIMEZONE\r\nTZID:Check/Plus5\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n'
    'TZOFFSETFROM:+0500\r\nTZOFFSETTO:+0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n'
    'BEGIN:VEVENT\r\nUID:by-name\r\nDTSTART;TZID=America/New_York:20261007T093000\r\n'
    'DTEND;TZID=America/New_York:20261007T103000\r\nSUMMARY:By name\r\nEND:VEVENT\r\n'
    'BEGIN:VEVENT\r\nUID:floating\r\nDTSTART:20261201T093000\r\nDTEND:20261201T100000\r\n'
    'SUMMARY:Floating\r\nEND:VEVENT\r\n'
    'BEGIN:VEVENT\r\nUID:own-zone\r\nDTSTART;TZID=Check/Plus5:20261007T093000\r\n'
    'DTEND;TZID=Check/Plus5:20261007T100000\r\nSUMMARY:Own zone\r\nEND:VEVENT\r\n'
    'BEGIN:VEVENT\r\nUID:series\r\nDTSTART;TZID=America/New_York:20261026T093000\r\n'
    'DTEND;TZID=America/New_York:20261026T094500\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n'
    'EXDATE;TZID=America/New_York:20261102T093000\r\nSUMMARY:Series\r\nEND:VEVENT\r\n'
    'END:VCALENDAR\r\n')
ZONED_EXPECTED = {
    'by-name': ['DTEND:20261007T143000Z', 'DTSTART:20261007T133000Z'],
    'floating': ['DTEND:20261201T150000Z', 'DTSTART:20261201T143000Z'],
    'own-zone': ['DTEND:20261007T050000Z', 'DTSTART:20261007T043000Z'],
    'series': ['DTEND;TZID=America/New_York:20261026T094500', 'DTSTART;TZID=America/New_York:20261026T093000',
               'EXDATE;TZID=America/New_York:20261102T093000'],
}


def exported_times(text):
    """UID -> the sorted DTSTART, DTEND and EXDATE lines of its VEVENT."""
    times, uid, lines = {}, None, []
    for line in text.replace('\r\n ', '').split('\r\n'):
        if line == 'BEGIN:VEVENT':
            uid, lines = None, []
        elif line.startswith('UID:') and uid is None:  # the event's, before its alarms'
            uid = line[4:]
        elif line.split(':')[0].split(';')[0] in ('DTSTART', 'DTEND', 'EXDATE'):
            lines.append(line)
        elif line == 'END:VEVENT':
            times[uid] = sorted(lines)
    return times


def check_zoned(r):
    ics = os.path.join(r.tmp, 'zoned.ics')
    r.write(ics, ZONED_ICS)
    out = r.run(['import', ics])
    check(out.returncode == 0 and out.stderr == '', f'a zoned file imports: {out.stdout.strip()} {out.stderr.strip()}')
    exported = os.path.join(r.tmp, 'zoned-out.ics')
    out = r.run(['export', exported])
    check(out.returncode == 0, f'its export: {out.stderr.strip()}')
    with open(exported, newline='') as f:
        text = f.read()
    times = exported_times(text)
    for uid, expected in ZONED_EXPECTED.items():
        check(times.get(uid) == expected, f'{uid}: the export has {times.get(uid)}, expected {expected}')
    check('BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n' in text, 'the series\' zone is defined in the export')


def start_xvfb(r):
    read, write = os.pipe()
    xvfb = r.popen(['Xvfb', '-displayfd', str(write), '-nolisten', 'tcp', '-screen', '0', '1920x1080x24'],
                   pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        raise Failure('Xvfb did not start')
    return xvfb, ':' + number


def window_visible(r, env, pid):
    out = subprocess.run(r.wrap + ['xdotool', 'search', '--onlyvisible', '--pid', str(pid)], env=env,
                         capture_output=True, text=True, timeout=30)
    return out.returncode == 0 and out.stdout.strip() != ''


def check_popup(r):
    xvfb, display = start_xvfb(r)
    env = dict(r.env, DISPLAY=display, GDK_BACKEND='x11')
    err = open(os.path.join(r.tmp, 'popup.err'), 'w')
    popup = r.popen([r.exe, '--x', '1700', '--y', '30'], env=env, stdout=subprocess.DEVNULL, stderr=err)
    try:
        # A sanitizer build on a busy machine can take a while to map its
        # first window; the wait ends as soon as it is there.
        check(eventually(lambda: window_visible(r, env, popup.pid), seconds=60), 'the popup is mapped')
        for args, visible in ((['toggle'], False), (['toggle', '--x', '1700', '--y', '30'], True),
                              (['hide'], False), (['show'], True), (['hide'], False)):
            out = r.run(args, env=env)
            check(out.returncode == 0 and out.stderr == '', f'{" ".join(args)} reaches the popup')
            check(eventually(lambda: window_visible(r, env, popup.pid) == visible),
                  f'after {args[0]} the popup is {"shown" if visible else "hidden"}')
        check(popup.poll() is None, 'the popup still runs')
    finally:
        popup.terminate()
        popup.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        err.close()
    with open(os.path.join(r.tmp, 'popup.err')) as f:
        text = f.read()
    check('Error' not in text and 'CRITICAL' not in text, f'the popup printed no error: {text!r}')


def check_service(r):
    staged = os.path.join(r.tmp, 'notification_server.py')
    shutil.copy(NOTIFICATION_SERVER, staged)
    os.chmod(staged, 0o755)
    server = r.popen(['dbus-run-session', '--', '/usr/bin/python3', staged], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, text=True)
    services = []
    try:
        def ask(line):
            server.stdin.write(line + '\n')
            server.stdin.flush()
            return server.stdout.readline().strip()

        address = server.stdout.readline().strip()
        check(address.startswith('address '), 'the test notification server runs')
        check(ask('start') == 'ok', 'the notification daemon is on the bus')
        env = dict(r.env, DBUS_SESSION_BUS_ADDRESS=address.split(' ', 1)[1], PATH='/nonexistent')

        start = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=5)
        stamp = start.strftime('%Y%m%dT%H%M%SZ')
        end = (start + datetime.timedelta(hours=1)).strftime('%Y%m%dT%H%M%SZ')
        ics = os.path.join(r.tmp, 'due.ics')
        r.write(ics, 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//check//EN\r\nBEGIN:VEVENT\r\n'
                     'UID:installed-check-due@example.org\r\nDTSTAMP:20261201T090000Z\r\n'
                     f'DTSTART:{stamp}\r\nDTEND:{end}\r\nSUMMARY:Installed reminder\r\n'
                     'BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n'
                     'END:VEVENT\r\nEND:VCALENDAR\r\n')
        check(r.run(['import', ics]).returncode == 0, 'a reminder that is due is imported')
        switch = os.path.join(r.env['XDG_CACHE_HOME'], 'pellor-calendar', 'events-enabled')
        r.write(switch, 'true\n')

        err_path = os.path.join(r.tmp, 'service.err')
        first_err = open(err_path, 'w')
        services.append(r.popen([r.exe, 'service'], env=env, stdout=subprocess.DEVNULL, stderr=first_err))

        def stderr_text():
            with open(err_path) as f:
                return f.read()
        check(eventually(lambda: stderr_text() == 'pellor-calendar: fired 1 reminders\n'),
              f'the service fires the reminder: {stderr_text()!r}')
        second = r.run(['service'], env=env)
        check(second.returncode == 0 and second.stderr == 'pellor-calendar: the reminder service is already running\n',
              f'a second service ends at once: {second.returncode} {second.stderr!r}')
        calls = json.loads(ask('calls'))
        check(len(calls) == 1, f'one Notify call: {len(calls)}')
        check(services[0].poll() is None, 'the first service still runs')
    finally:
        for s in services:
            s.terminate()
            s.wait(10)
        server.stdin.close()
        server.wait(20)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('prefix')
    parser.add_argument('--user')
    parser.add_argument('--skip-popup', action='store_true')
    args = parser.parse_args()
    if args.user and os.getuid() != 0:
        args.user = None  # already unprivileged
    tmp = tempfile.mkdtemp(prefix='pellor-installed-')
    os.chmod(tmp, 0o755)
    try:
        r = Runner(os.path.abspath(args.prefix), args.user, tmp)
        check_commands(r)
        check_zoned(r)
        if not args.skip_popup:
            check_popup(r)
        check_service(r)
    except Failure as e:
        print(f'FAILED: {e}', file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('installed program: all checks passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
