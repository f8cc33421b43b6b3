"""The private session bus of a test desktop: its one configuration, its start, the monitor
that records the calls made on it (the notifications above all) and a connection for asking it.
"""

import os
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from .base import NOTIFICATIONS, WATCHER, Timeout, wait_recorded  # noqa: E402

# The one configuration of the tests' session buses (with-notification-server.sh uses it too).
BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session-bus.conf")


def start_bus(pieces, bus_dir, env):
    """dbus-daemon with the configuration BUS_CONFIG, its socket in bus_dir, as the piece "dbus"; returns its
    address once it listens."""
    services = os.path.join(bus_dir, "services")
    os.makedirs(services, mode=0o700, exist_ok=True)
    config = os.path.join(bus_dir, "session.conf")
    with open(BUS_CONFIG, encoding="utf-8") as template:
        text = template.read().replace("@dir@", bus_dir).replace("@services@", services)
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)
    read_end, write_end = os.pipe()
    try:
        pieces.start("dbus", ["dbus-daemon", "--config-file", config, "--nofork",
                              f"--print-address={write_end}"], env, pass_fds=(write_end,))
    finally:
        os.close(write_end)
    with os.fdopen(read_end) as pipe:
        address = pipe.readline().strip()
    if not address:
        raise RuntimeError("the session bus did not start (see dbus.log)")
    return address


def connect(address):
    """A new client connection to the message bus at address."""
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


class Call(tuple):
    """(monotonic time, member, arguments) of a call the monitor saw; .sender is the caller's
    unique name."""


class BusMonitor:
    """Records the calls made on a bus to the notification server and to the tray's pieces,
    each with the time it passed the bus, and which connections left the bus.

    calls: list of Call (time, member, arguments), member being the method's name on the
    notification server's interface ("Notify") and "interface.method" on any other (property
    calls of a client's proxy: "org.freedesktop.DBus.Properties.GetAll"; a tray host's calls to
    an item and its menu: "com.canonical.dbusmenu.Event"; calls to the watcher); the Notify
    arguments are (app_name, replaces_id, app_icon, summary, body, actions, hints,
    expire_timeout) with the strings as bytes exactly as sent.
    """

    RULES = [f"type='method_call',interface='{NOTIFICATIONS}'",
             "type='method_call',interface='org.freedesktop.DBus.Properties'",
             "type='method_call',interface='com.canonical.dbusmenu'",
             "type='method_call',interface='org.kde.StatusNotifierItem'",
             f"type='method_call',interface='{WATCHER}'",
             "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'"]

    def __init__(self, address):
        self.calls = []
        self.left = []  # (time, unique name) of the connections that left the bus
        self._lock = threading.Condition()
        self._conn = connect(address)
        self._conn.add_filter(self._filter)
        self._conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                             GLib.Variant("(asu)", (self.RULES, 0)),
                             None, Gio.DBusCallFlags.NONE, 5000, None)

    def _filter(self, _conn, message, incoming):
        # Runs on GDBus's worker thread as the message arrives.
        if not incoming:
            return message
        kind = message.get_message_type()
        if kind == Gio.DBusMessageType.METHOD_CALL:
            now = time.monotonic()
            body = message.get_body()
            args = self._unpack(body) if body is not None else ()
            member = message.get_member()
            if message.get_interface() != NOTIFICATIONS:
                member = f"{message.get_interface()}.{member}"
            call = Call((now, member, args))
            call.sender = message.get_sender()
            with self._lock:
                self.calls.append(call)
                self._lock.notify_all()
            # A monitor must not answer what it sees; GDBus would, for a call it does not know.
            return None
        if kind == Gio.DBusMessageType.SIGNAL and message.get_member() == "NameOwnerChanged":
            name, _old, new = message.get_body().unpack()
            if name.startswith(":") and not new:
                with self._lock:
                    self.left.append((time.monotonic(), name))
                    self._lock.notify_all()
            return None
        return message

    @staticmethod
    def _unpack(body):
        # Strings as bytes: an application name need not be valid UTF-8 text.
        out = []
        for i in range(body.n_children()):
            child = body.get_child_value(i)
            if child.get_type_string() == "s":
                out.append(child.get_data_as_bytes().get_data().rstrip(b"\0"))
            else:
                out.append(child.unpack())
        return tuple(out)

    def notify_calls(self):
        """The Notify calls, as Call records."""
        with self._lock:
            return [c for c in self.calls if c[1] == "Notify"]

    def notifies(self):
        return [(c[0], c[2]) for c in self.notify_calls()]

    def wait_notify(self, count, timeout=10.0):
        """Waits until count Notify calls have been seen; returns the count-th (time, args)."""
        def found():
            seen = [(t, a) for t, m, a in self.calls if m == "Notify"]
            return seen[count - 1] if len(seen) >= count else None

        try:
            return wait_recorded(self._lock, found, timeout, f"Notify call {count}")
        except Timeout as error:
            raise Timeout(f"{error} (seen {len(self.notifies())})") from None

    def wait_call(self, member, match=lambda args: True, timeout=10.0, since=0.0):
        """Waits for a call of member ("com.canonical.dbusmenu.Event") at or after since whose
        arguments match; returns (time, arguments)."""
        def found():
            for t, m, args in self.calls:
                if m == member and t >= since and match(args):
                    return t, args
            return None

        try:
            return wait_recorded(self._lock, found, timeout, f"a call of {member}")
        except Timeout as error:
            seen = sorted({m for _, m, _ in self.calls})
            raise Timeout(f"{error} (calls seen: {', '.join(seen)})") from None

    def wait_left(self, unique_name, timeout=10.0):
        """Waits until the connection unique_name has left the bus: every message it sent has
        passed the monitor by then. Returns the time."""
        return wait_recorded(self._lock,
                             lambda: next((t for t, n in self.left if n == unique_name), None),
                             timeout, f"{unique_name} to leave the bus")

    def close(self):
        try:
            self._conn.close_sync(None)
        except GLib.Error:
            pass


class Bus:
    """A client connection for looking at the bus: names, properties, calls."""

    def __init__(self, address):
        self.conn = connect(address)

    def call(self, name, path, interface, method, args=None, reply=None, timeout=5000):
        result = self.conn.call_sync(name, path, interface, method, args,
                                     GLib.VariantType(reply) if reply else None,
                                     Gio.DBusCallFlags.NONE, timeout, None)
        return result.unpack() if result is not None else None

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def pid_of(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                             GLib.Variant("(s)", (name,)), "(u)")[0]
        except GLib.Error:
            return None

    def ping(self, name, timeout=5000):
        """org.freedesktop.DBus.Peer.Ping to name: True once answered, False if it cannot be
        (nobody owns the name, or its owner did not answer)."""
        try:
            self.call(name, "/", "org.freedesktop.DBus.Peer", "Ping", timeout=timeout)
        except GLib.Error:
            return False
        return True

    def get(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]

    def registered_items(self):
        """The watcher's RegisteredStatusNotifierItems, or None while there is no watcher."""
        try:
            return self.get(WATCHER, "/StatusNotifierWatcher", WATCHER,
                            "RegisteredStatusNotifierItems")
        except GLib.Error:
            return None

    def close(self):
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass
