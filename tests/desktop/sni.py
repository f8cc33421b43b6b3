#!/usr/bin/python3
"""A bare StatusNotifierItem tray for tests: a watcher and host on a session bus, and the client
side that a test uses to look at the items and drive them.

The watcher owns org.kde.StatusNotifierWatcher at /StatusNotifierWatcher with the interface the
desktops' watchers serve (RegisterStatusNotifierItem, RegisterStatusNotifierHost, the properties
RegisteredStatusNotifierItems, IsStatusNotifierHostRegistered and ProtocolVersion, the signals
StatusNotifierItemRegistered, ...Unregistered and StatusNotifierHostRegistered). Like the
desktops' watchers it looks at an item before it answers its registration (the item must serve
org.kde.StatusNotifierItem at the path), takes the caller's unique name for a registration by
object path, and drops an item whose bus name goes away. It is a host too: it owns
org.kde.StatusNotifierHost-PID and reads each item's properties as it registers and changes, as a
panel would, writing what it sees to its standard output.

    sni.py watcher --address ADDR [--no-host]   # runs until SIGTERM or SIGKILL
    sni.py items --address ADDR                 # the items a watcher has, with properties

From a test (on a desktop of this package):

    from desktop import sni
    client = sni.Client(desk.bus_address)       # records the tray's signals from now on
    watcher = desk.start_sni_watcher()          # the CLI above, once it owns its name
    item = client.wait_item(pid=app.pid)        # the item of that process, once registered
    props = item.properties()                   # decoded: IconPixmap, ToolTip, ...
    menu = item.menu()
    menu.rows()                                 # [(label, type, enabled, visible, has icon)]
    menu.click(menu.entry("Exit").id)

Only /usr/bin/python3 with Debian's python3-gi (Gio) is needed.
"""

import argparse
import collections
import os
import signal
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DBUS = "org.freedesktop.DBus"
DBUS_PATH = "/org/freedesktop/DBus"
PROPERTIES = "org.freedesktop.DBus.Properties"
WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
HOST_PREFIX = "org.kde.StatusNotifierHost"
MENU = "com.canonical.dbusmenu"

# How long a call may take before it counts as not answered: far above any answer, far below
# a test's time-out.
CALL_TIMEOUT = 10.0

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""

_NAME_FLAG_DO_NOT_QUEUE = 4
_NAME_PRIMARY_OWNER = 1


class HostError(AssertionError):
    """A call on the tray's bus failed or was not answered."""


if __package__:
    from .base import Timeout, wait_recorded
else:  # run as a program (the watcher, the list of items): base.py lies beside it
    from base import Timeout, wait_recorded


def connect(address):
    """A new connection to the message bus at address."""
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def request_name(conn, name):
    """RequestName(name) without queueing; the bus's answer (1: the caller owns it now)."""
    reply = conn.call_sync(DBUS, DBUS_PATH, DBUS, "RequestName",
                           GLib.Variant("(su)", (name, _NAME_FLAG_DO_NOT_QUEUE)),
                           GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def split_item_id(item_id):
    """("service", "/path") of a watcher's item id "service/path"."""
    cut = item_id.find("/")
    if cut <= 0:
        raise ValueError(f"not an item id: {item_id!r}")
    return item_id[:cut], item_id[cut:]


# ---- decoding what an item serves ---------------------------------------------------------

Pixmap = collections.namedtuple("Pixmap", "width height argb")
ToolTip = collections.namedtuple("ToolTip", "icon_name pixmaps title description")
Entry = collections.namedtuple("Entry", "id label type enabled visible icon_data children")


def _bytes(variant):
    return bytes(variant.get_data_as_bytes().get_data())


def decode_pixmaps(variant):
    """a(iiay) as Pixmap(width, height, ARGB32 bytes in network order)."""
    out = []
    for i in range(variant.n_children()):
        entry = variant.get_child_value(i)
        out.append(Pixmap(entry.get_child_value(0).get_int32(),
                          entry.get_child_value(1).get_int32(),
                          _bytes(entry.get_child_value(2))))
    return out


def decode_tooltip(variant):
    """(sa(iiay)ss) as a ToolTip."""
    return ToolTip(variant.get_child_value(0).get_string(),
                   decode_pixmaps(variant.get_child_value(1)),
                   variant.get_child_value(2).get_string(),
                   variant.get_child_value(3).get_string())


def decode_properties(variant):
    """An a{sv} of item properties as a dict, IconPixmap-like values and ToolTip decoded."""
    out = {}
    for i in range(variant.n_children()):
        pair = variant.get_child_value(i)
        name = pair.get_child_value(0).get_string()
        value = pair.get_child_value(1).get_variant()
        out[name] = decode_property(name, value)
    return out


def decode_property(name, value):
    if value.get_type_string() == "a(iiay)":
        return decode_pixmaps(value)
    if name == "ToolTip" and value.get_type_string() == "(sa(iiay)ss)":
        return decode_tooltip(value)
    return value.unpack()


def pixel_counts(pixmap, opaque=250):
    """How often each colour (r, g, b) appears among the pixmap's opaque pixels."""
    data = pixmap.argb
    counts = collections.Counter()
    for i in range(0, len(data) - 3, 4):
        if data[i] >= opaque:
            counts[(data[i + 1], data[i + 2], data[i + 3])] += 1
    return counts


def dominant_colour(pixmap):
    """The most frequent opaque colour of the pixmap as (r, g, b), or None if none is opaque."""
    counts = pixel_counts(pixmap)
    return counts.most_common(1)[0][0] if counts else None


def near(colour, reference, tolerance=24):
    return colour is not None and all(abs(a - b) < tolerance for a, b in zip(colour, reference))


def alpha_at(pixmap, x, y):
    return pixmap.argb[4 * (y * pixmap.width + x)]


def strip_mnemonic(label):
    """The text a host shows for a dbusmenu label: "_" marks the access key, "__" is "_"."""
    out, i = [], 0
    while i < len(label):
        if label[i] == "_":
            i += 1
            if i < len(label):
                out.append(label[i])
        else:
            out.append(label[i])
        i += 1
    return "".join(out)


def decode_entry(variant):
    """A dbusmenu (ia{sv}av) layout node as an Entry, with the protocol's defaults filled in."""
    entry_id = variant.get_child_value(0).get_int32()
    props = {}
    raw = variant.get_child_value(1)
    for i in range(raw.n_children()):
        pair = raw.get_child_value(i)
        key = pair.get_child_value(0).get_string()
        value = pair.get_child_value(1).get_variant()
        props[key] = _bytes(value) if value.get_type_string() == "ay" else value.unpack()
    children_raw = variant.get_child_value(2)
    children = [decode_entry(children_raw.get_child_value(i).get_variant())
                for i in range(children_raw.n_children())]
    return Entry(entry_id, strip_mnemonic(props.get("label", "")), props.get("type", "standard"),
                 bool(props.get("enabled", True)), bool(props.get("visible", True)),
                 props.get("icon-data"), children)


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def entry_row(entry):
    """(label, type, enabled, visible, has icon-data): the entry as a host would show it; icon
    data counts only as a PNG picture."""
    return (entry.label, entry.type, entry.enabled, entry.visible,
            bool(entry.icon_data) and entry.icon_data.startswith(PNG_SIGNATURE))


# ---- the watcher and host ----------------------------------------------------------------

class Watcher:
    """org.kde.StatusNotifierWatcher on a connection of its own, served from the GLib main
    context of the thread that runs run(); a host of its own unless host is false."""

    def __init__(self, address, host=True, out=sys.stdout):
        self.out = out
        self.conn = connect(address)
        self.items = []  # item ids "service/path", in the order registered
        self.hosts = []  # host service names
        self.host_name = None
        self._loop = GLib.MainLoop()
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.conn.register_object(WATCHER_PATH, info, self._on_call, self._on_get, None)
        self.conn.signal_subscribe(DBUS, DBUS, "NameOwnerChanged", DBUS_PATH, None,
                                   Gio.DBusSignalFlags.NONE, self._on_owner_changed)
        if host:
            self.conn.signal_subscribe(None, ITEM, None, None, None, Gio.DBusSignalFlags.NONE,
                                       self._on_item_signal)
        if request_name(self.conn, WATCHER) != _NAME_PRIMARY_OWNER:
            raise HostError(f"{WATCHER} is owned already")
        self.log(f"watcher {self.conn.get_unique_name()} owns {WATCHER}")
        if host:
            self.host_name = f"{HOST_PREFIX}-{os.getpid()}"
            request_name(self.conn, self.host_name)
            self._add_host(self.host_name)

    def log(self, text):
        print(f"{time.monotonic():.4f} {text}", file=self.out, flush=True)

    def _emit(self, member, args=None):
        self.conn.emit_signal(None, WATCHER_PATH, WATCHER, member, args)

    def _owner_of(self, name):
        try:
            reply = self.conn.call_sync(DBUS, DBUS_PATH, DBUS, "GetNameOwner",
                                        GLib.Variant("(s)", (name,)), GLib.VariantType("(s)"),
                                        Gio.DBusCallFlags.NONE, 5000, None)
            return reply.unpack()[0]
        except GLib.Error:
            return None

    # -- the interface --

    def _on_get(self, _conn, _sender, _path, _iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", bool(self.hosts))
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _on_call(self, _conn, sender, _path, _iface, method, params, invocation):
        (argument,) = params.unpack()
        if method == "RegisterStatusNotifierItem":
            self._register_item(sender, argument, invocation)
        elif method == "RegisterStatusNotifierHost":
            if not argument or self._owner_of(argument) is None:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                             f"no host owns {argument!r}")
                return
            self._add_host(argument)
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _add_host(self, service):
        if service not in self.hosts:
            self.hosts.append(service)
            self.log(f"host registered: {service}")
            self._emit("StatusNotifierHostRegistered")

    def _register_item(self, sender, argument, invocation):
        # A path names an object of the caller; anything else is a bus name whose item is at
        # the usual path.
        if argument.startswith("/"):
            service, path = sender, argument
        else:
            service, path = argument, ITEM_PATH
        item_id = service + path
        self.log(f"RegisterStatusNotifierItem({argument!r}) from {sender}")
        if not service or self._owner_of(service) is None:
            self.log(f"refused {item_id}: nobody owns {service!r}")
            invocation.return_dbus_error("org.freedesktop.DBus.Error.ServiceUnknown",
                                         f"nobody owns {service!r}")
            return
        if item_id in self.items:
            invocation.return_value(None)
            return

        # The item is looked at before the registration is answered: an item that waits for
        # that answer before it serves its object is never registered.
        def looked(conn, result):
            try:
                props = decode_properties(conn.call_finish(result).get_child_value(0))
            except GLib.Error as error:
                self.log(f"refused {item_id}: {error.message}")
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                             f"{item_id} is no StatusNotifierItem: "
                                             f"{error.message}")
                return
            if self._owner_of(service) is None:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.ServiceUnknown",
                                             f"{service!r} went away")
                return
            invocation.return_value(None)
            if item_id not in self.items:
                self.items.append(item_id)
                self.log(f"item registered: {item_id}")
                self._emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (item_id,)))
                if self.host_name:
                    self._show(item_id, props)

        self.conn.call(service, path, PROPERTIES, "GetAll", GLib.Variant("(s)", (ITEM,)),
                       GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE,
                       int(CALL_TIMEOUT * 1000), None, looked)

    def _on_owner_changed(self, _conn, _sender, _path, _iface, _member, params):
        name, _old, new = params.unpack()
        if new:
            return
        if name in self.hosts:
            self.hosts.remove(name)
            self.log(f"host gone: {name}")
            if not self.hosts:
                self._emit("StatusNotifierHostUnregistered")
        for item_id in [i for i in self.items if split_item_id(i)[0] == name]:
            self.items.remove(item_id)
            self.log(f"item unregistered: {item_id}")
            self._emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (item_id,)))

    # -- the host: what a panel would show --

    def _show(self, item_id, props):
        pixmaps = props.get("IconPixmap") or []
        tip = props.get("ToolTip")
        colours = ", ".join(f"{p.width}x{p.height} {dominant_colour(p)}" for p in pixmaps)
        self.log(f"shows {item_id}: Id={props.get('Id')!r} Status={props.get('Status')!r} "
                 f"tooltip={tip.title if tip else None!r} pictures=[{colours}]")

    def _on_item_signal(self, _conn, sender, path, _iface, member, _params):
        for item_id in self.items:
            service, item_path = split_item_id(item_id)
            if item_path != path or (service != sender and self._owner_of(service) != sender):
                continue
            self.log(f"{member} from {item_id}")

            def read(conn, result, item_id=item_id):
                try:
                    self._show(item_id,
                               decode_properties(conn.call_finish(result).get_child_value(0)))
                except GLib.Error as error:
                    self.log(f"cannot read {item_id}: {error.message}")

            self.conn.call(service, path, PROPERTIES, "GetAll", GLib.Variant("(s)", (ITEM,)),
                           GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE,
                           int(CALL_TIMEOUT * 1000), None, read)

    def run(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, self._loop.quit)
        self._loop.run()

    def close(self):
        self._loop.quit()
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass


# ---- the client side, for tests ------------------------------------------------------------

Signal = collections.namedtuple("Signal", "time sender path interface member args")

_CLIENT_RULES = [
    f"type='signal',interface='{WATCHER}'",
    f"type='signal',interface='{ITEM}'",
    f"type='signal',interface='{MENU}'",
    f"type='signal',sender='{DBUS}',member='NameOwnerChanged'",
]


class Client:
    """A connection to the tray's bus that records the tray's signals as they arrive (watcher,
    items, menus, NameOwnerChanged) and makes the calls a host makes. Thread-safe."""

    def __init__(self, address):
        self.address = address
        self.signals = []
        self._cond = threading.Condition()
        self.conn = connect(address)
        self.conn.add_filter(self._filter)
        for rule in _CLIENT_RULES:
            self.bus_call("AddMatch", GLib.Variant("(s)", (rule,)))

    def _filter(self, _conn, message, incoming):
        # On GDBus's worker thread, as the message arrives.
        if incoming and message.get_message_type() == Gio.DBusMessageType.SIGNAL:
            body = message.get_body()
            record = Signal(time.monotonic(), message.get_sender(), message.get_path(),
                            message.get_interface(), message.get_member(), body)
            with self._cond:
                self.signals.append(record)
                self._cond.notify_all()
        return message

    def close(self):
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass

    # -- calls --

    def call(self, dest, path, iface, method, args=None, reply_type=None,
             timeout=CALL_TIMEOUT):
        """A method call; returns the reply's GVariant (or None); raises HostError."""
        try:
            return self.conn.call_sync(dest, path, iface, method, args,
                                       GLib.VariantType(reply_type) if reply_type else None,
                                       Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        except GLib.Error as error:
            raise HostError(f"{iface}.{method} on {dest} {path}: {error.message}") from None

    def bus_call(self, method, args=None, reply_type=None):
        return self.call(DBUS, DBUS_PATH, DBUS, method, args, reply_type)

    def name_owner(self, name):
        """The unique name that owns name now, or None."""
        try:
            return self.bus_call("GetNameOwner", GLib.Variant("(s)", (name,)),
                                 "(s)").unpack()[0]
        except HostError:
            return None

    def owner_pid(self, name):
        """The process id of the connection that owns name, or None."""
        try:
            return self.bus_call("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                 "(u)").unpack()[0]
        except HostError:
            return None

    def names(self):
        return self.bus_call("ListNames", None, "(as)").unpack()[0]

    def watcher_property(self, name):
        reply = self.call(WATCHER, WATCHER_PATH, PROPERTIES, "Get",
                          GLib.Variant("(ss)", (WATCHER, name)), "(v)")
        return reply.get_child_value(0).get_variant().unpack()

    def watcher_items(self):
        """RegisteredStatusNotifierItems, as the watcher says them now."""
        return self.watcher_property("RegisteredStatusNotifierItems")

    def items_of(self, pid):
        """The registered items that the process pid serves."""
        return [i for i in self.watcher_items() if self.owner_pid(split_item_id(i)[0]) == pid]

    def item(self, item_id):
        return Item(self, item_id)

    # -- waiting --

    def now(self):
        return time.monotonic()

    def wait_signal(self, match, timeout, what, after=0.0):
        """The first recorded signal at or after `after` for which match(signal) is true."""
        return wait_recorded(
            self._cond,
            lambda: next((s for s in self.signals if s.time >= after and match(s)), None),
            timeout, what)

    def signals_since(self, after, match=lambda s: True):
        with self._cond:
            return [s for s in self.signals if s.time >= after and match(s)]

    def wait_name(self, name, owned=True, timeout=10.0):
        """Waits until name is owned (or, owned false, has no owner)."""
        end = time.monotonic() + timeout
        while True:
            if (self.name_owner(name) is not None) == owned:
                return
            if time.monotonic() > end:
                raise Timeout(f"timed out after {timeout:g} s waiting for {name} to be "
                              f"{'owned' if owned else 'released'}")
            # The owner changes with a NameOwnerChanged signal: wait for the next one.
            start = time.monotonic()
            try:
                self.wait_signal(lambda s: s.member == "NameOwnerChanged"
                                 and s.args.get_child_value(0).get_string() == name,
                                 min(0.5, max(end - start, 0.01)), name, after=start - 0.001)
            except Timeout:
                pass

    def wait_item(self, pid=None, after=0.0, timeout=10.0, match=None):
        """The item (an Item) that the watcher announces registered at or after `after`, of the
        process pid if given; an item registered before `after` counts if it is still listed."""
        def ours(item_id):
            if match is not None and not match(item_id):
                return False
            return pid is None or self.owner_pid(split_item_id(item_id)[0]) == pid

        end = time.monotonic() + timeout
        checked = set()
        while True:
            begin = time.monotonic()
            for record in self.signals_since(after, lambda s: s.interface == WATCHER
                                             and s.member == "StatusNotifierItemRegistered"):
                item_id = record.args.get_child_value(0).get_string()
                if item_id not in checked:
                    checked.add(item_id)
                    if ours(item_id):
                        return Item(self, item_id)
            if after == 0.0:
                for item_id in self.watcher_items():
                    if item_id not in checked and ours(item_id):
                        return Item(self, item_id)
            if begin > end:
                raise Timeout(f"timed out after {timeout:g} s waiting for an item"
                              + (f" of pid {pid}" if pid else "") + " to register")
            try:
                self.wait_signal(lambda s: s.interface == WATCHER
                                 and s.member == "StatusNotifierItemRegistered",
                                 max(end - time.monotonic(), 0.01), "an item", after=begin)
            except Timeout:
                pass

    def wait_unregistered(self, item_id, after=0.0, timeout=10.0):
        """The time the watcher announced item_id gone."""
        return self.wait_signal(lambda s: s.interface == WATCHER
                                and s.member == "StatusNotifierItemUnregistered"
                                and s.args.get_child_value(0).get_string() == item_id,
                                timeout, f"{item_id} to unregister", after).time


class Item:
    """One registered StatusNotifierItem, addressed through the watcher's id "service/path"."""

    def __init__(self, client, item_id):
        self.client = client
        self.id = item_id
        self.service, self.path = split_item_id(item_id)
        self.owner = client.name_owner(self.service)

    def __repr__(self):
        return f"<Item {self.id} owned by {self.owner}>"

    def properties(self):
        reply = self.client.call(self.service, self.path, PROPERTIES, "GetAll",
                                 GLib.Variant("(s)", (ITEM,)), "(a{sv})")
        return decode_properties(reply.get_child_value(0))

    def property(self, name):
        reply = self.client.call(self.service, self.path, PROPERTIES, "Get",
                                 GLib.Variant("(ss)", (ITEM, name)), "(v)")
        return decode_property(name, reply.get_child_value(0).get_variant())

    def call(self, method, signature, *args, timeout=CALL_TIMEOUT):
        """Calls a method of the item; returns how long the answer took, in seconds."""
        begin = time.monotonic()
        self.client.call(self.service, self.path, ITEM, method,
                         GLib.Variant(signature, args) if args else None, timeout=timeout)
        return time.monotonic() - begin

    def call_in_background(self, method, signature, *args, timeout=CALL_TIMEOUT):
        """Starts the call on a thread of its own; returns a Pending whose answer() waits."""
        return Pending(lambda: self.call(method, signature, *args, timeout=timeout),
                       f"{method}{args}")

    def secondary_activate(self, x, y):
        return self.call("SecondaryActivate", "(ii)", x, y)

    def scroll(self, delta, orientation="vertical"):
        return self.call("Scroll", "(is)", delta, orientation)

    def wait_signal(self, member, after, timeout=10.0):
        """A signal member of this item's interface sent by its owner at or after `after`."""
        return self.client.wait_signal(
            lambda s: s.interface == ITEM and s.member == member and s.sender == self.owner
            and s.path == self.path, timeout, f"{member} from {self.id}", after)

    def menu(self):
        path = self.property("Menu")
        return Menu(self.client, self.owner, path)


class Pending:
    """A call running on a thread of its own."""

    def __init__(self, run, what):
        self.what = what
        self.took = None
        self.error = None
        self.answered_at = None
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(run,), daemon=True)
        self._thread.start()

    def _run(self, run):
        try:
            self.took = run()
        except BaseException as error:  # noqa: BLE001 (handed to answer())
            self.error = error
        self.answered_at = time.monotonic()
        self._done.set()

    def answered(self):
        return self._done.is_set()

    def answer(self, timeout):
        """How long the call took; raises its error, or Timeout if it is still waiting."""
        if not self._done.wait(timeout):
            raise Timeout(f"{self.what} not answered within {timeout:g} s")
        if self.error is not None:
            raise self.error
        return self.took


class Menu:
    """A com.canonical.dbusmenu object."""

    def __init__(self, client, owner, path):
        self.client = client
        self.owner = owner
        self.path = path

    def layout(self):
        """(revision, root Entry) of GetLayout(0, -1, [])."""
        reply = self.client.call(self.owner, self.path, MENU, "GetLayout",
                                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return reply.get_child_value(0).get_uint32(), decode_entry(reply.get_child_value(1))

    def entries(self):
        """The top-level entries, in order."""
        return self.layout()[1].children

    def rows(self):
        """The top-level entries as (label, type, enabled, visible, has icon-data)."""
        return [entry_row(e) for e in self.entries()]

    def entry(self, label):
        found = [e for e in self.entries() if e.label == label]
        if len(found) != 1:
            raise HostError(f"{len(found)} menu entries labelled {label!r}")
        return found[0]

    def click(self, entry_id, timestamp=0):
        """Event(id, "clicked", "", timestamp), as a host sends for a chosen entry."""
        self.client.call(self.owner, self.path, MENU, "Event",
                         GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("s", ""),
                                                 timestamp)))

    def wait_update(self, after, timeout=10.0):
        """The first LayoutUpdated or ItemsPropertiesUpdated of this menu at or after `after`."""
        return self.client.wait_signal(
            lambda s: s.interface == MENU and s.sender == self.owner and s.path == self.path
            and s.member in ("LayoutUpdated", "ItemsPropertiesUpdated"),
            timeout, f"an update of the menu {self.path}", after)


# ---- command line ---------------------------------------------------------------------------

def _show_items(address):
    client = Client(address)
    for item_id in client.watcher_items():
        item = client.item(item_id)
        print(f"{item_id} (pid {client.owner_pid(item.service)})")
        try:
            for key, value in sorted(item.properties().items()):
                if isinstance(value, list) and value and isinstance(value[0], Pixmap):
                    value = [f"{p.width}x{p.height} {dominant_colour(p)}" for p in value]
                print(f"    {key}: {value!r}")
            for row in item.menu().rows():
                print(f"    menu: {row}")
        except HostError as error:
            print(f"    {error}")
    client.close()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("watcher", help="run a watcher (and host) until killed")
    run.add_argument("--address", default=os.environ.get("DBUS_SESSION_BUS_ADDRESS"))
    run.add_argument("--no-host", action="store_true", help="do not register as a host")
    show = sub.add_parser("items", help="list the watcher's items and their properties")
    show.add_argument("--address", default=os.environ.get("DBUS_SESSION_BUS_ADDRESS"))
    args = parser.parse_args()
    if not args.address:
        parser.error("--address is needed (no DBUS_SESSION_BUS_ADDRESS)")
    if args.command == "items":
        return _show_items(args.address)
    try:
        watcher = Watcher(args.address, host=not args.no_host)
    except (GLib.Error, HostError) as error:
        print(f"sni.py: {getattr(error, 'message', error)}", file=sys.stderr)
        return 1
    watcher.run()
    watcher.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
