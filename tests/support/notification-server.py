#!/usr/bin/python3
"""The server half of with-notification-server.sh (read that script's header for the interface).

Runs inside the private session bus that with-notification-server.sh starts: claims
org.freedesktop.Notifications with python3-dbusmock's notification_daemon template, writes one
capture line for every method call the mock receives, runs COMMAND as a child and ends with
COMMAND's exit status once COMMAND has ended.

Usage: notification-server.py [--no-server] --capture FILE [--pid-file FILE] [--stderr-fd N]
                              -- COMMAND [ARG...]
"""

import argparse
import os
import signal
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
import dbusmock.mockobject
from gi.repository import GLib

TEMPLATE = "notification_daemon"
SETUP_FAILED = 70


def escape(data):
    """One capture field from bytes: backslash, TAB, LF, CR and other control bytes escaped."""
    named = {0x5C: b"\\\\", 0x09: b"\\t", 0x0A: b"\\n", 0x0D: b"\\r"}
    out = bytearray()
    for byte in data:
        if byte in named:
            out += named[byte]
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\x%02x" % byte
        else:
            out.append(byte)
    return bytes(out)


def scalar_field(value):
    """A value that takes one field."""
    if isinstance(value, (bool, dbus.Boolean)):
        return b"true" if value else b"false"
    if isinstance(value, int):  # every D-Bus integer type, and bytes of an array
        return str(int(value)).encode()
    if isinstance(value, float):
        return repr(float(value)).encode()
    if isinstance(value, str):
        return escape(value.encode("utf-8", "surrogateescape"))
    return escape(repr(value).encode("utf-8", "backslashreplace"))


def argument_fields(value):
    """The fields of one call argument: arrays and dictionaries are preceded by their size."""
    if isinstance(value, dict):
        fields = [str(len(value)).encode()]
        for key, item in value.items():
            fields += [scalar_field(key), scalar_field(item)]
        return fields
    if isinstance(value, list):
        return [str(len(value)).encode()] + [scalar_field(item) for item in value]
    return [scalar_field(value)]


def capture_line(method, args):
    fields = [escape(str(method).encode())]
    for arg in args:
        fields += argument_fields(arg)
    return b"\t".join(fields) + b"\n"


def start_server(capture_fd):
    """Claims the notification name on the session bus; returns the mock object."""
    bus = dbus.SessionBus()
    module = dbusmock.mockobject.load_module(TEMPLATE)
    name = dbus.service.BusName(module.BUS_NAME, bus, do_not_queue=True)
    # The mock writes its own log to stdout unless given a file; the capture replaces that log.
    mock = dbusmock.mockobject.DBusMockObject(name, module.MAIN_OBJ, module.MAIN_IFACE, {},
                                              os.devnull)
    mock.AddTemplate(TEMPLATE, {})
    dbusmock.mockobject.objects[module.MAIN_OBJ] = mock

    # Every call the mock handles passes through MethodCalled with the arguments as received,
    # before the mock computes its reply.
    emit = mock.MethodCalled

    def record(method, args):
        os.write(capture_fd, capture_line(method, args))
        emit(method, args)

    mock.MethodCalled = record
    return mock


def main():
    parser = argparse.ArgumentParser(description="Run COMMAND beside a mock notification server.")
    parser.add_argument("--no-server", action="store_true")
    parser.add_argument("--capture", required=True)
    parser.add_argument("--pid-file")
    parser.add_argument("--stderr-fd", type=int)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.stderr_fd is not None:
        os.dup2(args.stderr_fd, 2)
        os.close(args.stderr_fd)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no COMMAND given")

    capture = os.path.abspath(args.capture)
    try:
        capture_fd = os.open(capture, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
    except OSError as error:
        print(f"notification server: cannot write the capture: {error}", file=sys.stderr)
        return SETUP_FAILED

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    if not args.no_server:
        try:
            mock = start_server(capture_fd)  # noqa: F841 (kept alive for the whole run)
        except (dbus.exceptions.DBusException, ImportError, AttributeError) as error:
            print(f"notification server: cannot start: {error}", file=sys.stderr)
            return SETUP_FAILED

    if args.pid_file:
        with open(args.pid_file, "w", encoding="ascii") as pid_file:
            pid_file.write(f"{os.getpid()}\n")

    env = dict(os.environ, NOTIFICATION_CAPTURE=capture)
    try:
        child = subprocess.Popen(command, env=env)
    except OSError as error:
        print(f"notification server: cannot run {command[0]}: {error}", file=sys.stderr)
        return 127

    loop = GLib.MainLoop()
    status = {}

    def child_ended(_pid, wait_status):
        status["code"] = os.waitstatus_to_exitcode(wait_status)
        loop.quit()

    def pass_on(signum):
        child.send_signal(signum)
        return GLib.SOURCE_CONTINUE

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, pass_on, signum)
    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, child_ended)
    loop.run()

    code = status["code"]
    return 128 - code if code < 0 else code


if __name__ == "__main__":
    sys.exit(main())
