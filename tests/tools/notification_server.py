#!/usr/bin/python3
"""A freedesktop notification server on a private session bus, for tests.

Run it inside its own bus:

    dbus-run-session -- /usr/bin/python3 notification_server.py

It prints "address <bus address>" and then answers one command per line on
standard input, each with one line on standard output:

    start          start python3-dbusmock's notification_daemon   -> ok
    start refuse   the same, but every Notify call is answered with an error
    stop           stop the server (the bus stays)                 -> ok
    calls          the Notify calls the running server has logged  -> JSON

Each call in the JSON list is the list of its arguments, each as
{"type": <D-Bus signature>, "value": ...}; variant values nested in the hints
carry their own signature the same way. End of input stops everything.
"""

import json
import os
import subprocess
import sys
import time

import dbus

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'

SIMPLE = {
    dbus.String: 's', dbus.ObjectPath: 'o', dbus.Signature: 'g', dbus.Boolean: 'b',
    dbus.Byte: 'y', dbus.Int16: 'n', dbus.UInt16: 'q', dbus.Int32: 'i', dbus.UInt32: 'u',
    dbus.Int64: 'x', dbus.UInt64: 't', dbus.Double: 'd',
}


def typed(value):
    """A D-Bus value with its wire type, as JSON."""
    kind = type(value)
    if kind in SIMPLE:
        plain = str(value) if kind in (dbus.String, dbus.ObjectPath, dbus.Signature) else \
            bool(value) if kind is dbus.Boolean else \
            float(value) if kind is dbus.Double else int(value)
        return {'type': SIMPLE[kind], 'value': plain}
    if kind is dbus.Dictionary:
        return {'type': 'a{' + str(value.signature) + '}',
                'value': {str(k): typed(v) for k, v in value.items()}}
    if kind is dbus.Array:
        return {'type': 'a' + str(value.signature), 'value': [typed(v) for v in value]}
    if kind is dbus.Struct:
        return {'type': 'struct', 'value': [typed(v) for v in value]}
    return {'type': '?', 'value': repr(value)}


def wait_for_owner(bus, present, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if bool(bus.name_has_owner(NAME)) == present:
            return True
        time.sleep(0.01)
    return False


def main():
    bus = dbus.SessionBus()
    server = None
    print('address', os.environ['DBUS_SESSION_BUS_ADDRESS'], flush=True)

    def stop():
        nonlocal server
        if server is not None:
            server.terminate()
            server.wait()
            server = None
            wait_for_owner(bus, False)

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        reply = 'ok'
        if words[0] == 'start':
            stop()
            server = subprocess.Popen([sys.executable, '-m', 'dbusmock', '--template', 'notification_daemon'],
                                      stdout=subprocess.DEVNULL)
            if not wait_for_owner(bus, True):
                reply = 'error: the notification server did not start'
            elif words[1:] == ['refuse']:
                mock = dbus.Interface(bus.get_object(NAME, PATH), MOCK_IFACE)
                mock.AddMethod(NAME, 'Notify', 'susssasa{sv}i', 'u',
                               'raise dbus.exceptions.DBusException("notification refused", '
                               'name="org.freedesktop.Notifications.Error.Refused")')
        elif words[0] == 'stop':
            stop()
        elif words[0] == 'calls':
            if server is None:
                reply = '[]'
            else:
                mock = dbus.Interface(bus.get_object(NAME, PATH), MOCK_IFACE)
                calls = mock.GetMethodCalls('Notify')
                reply = json.dumps([[typed(arg) for arg in args] for _stamp, args in calls])
        else:
            reply = 'error: unknown command ' + words[0]
        print(reply, flush=True)
    stop()


if __name__ == '__main__':
    main()
