#!/usr/bin/python3
"""The bare tray of tests/desktop/sni.py against small stand-in items of its own, on a private bus: what
the applet's scenarios take for granted of the watcher and of the client's decoding.

    sni_host_selftest.py                       # runs the checks, prints passed/failed
    sni_host_selftest.py item --address ADDR [--path PATH] [--colour RRGGBB]
                                               # one stand-in item, until killed

The stand-in serves org.kde.StatusNotifierItem (two disc pictures of one colour, a tooltip) and
a com.canonical.dbusmenu menu of three entries at /MenuBar ("_Swap colour", a hidden one, a
separator); a clicked Event on the first swaps the colour and sends NewIcon, NewToolTip and
ItemsPropertiesUpdated. By default it owns org.kde.StatusNotifierItem-PID-1 and registers that
name; with --path it owns no name and registers the object path.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from desktop import sni  # noqa: E402
from desktop.base import CORAL, MINT  # noqa: E402
from desktop.sni import GLib, Gio, ITEM, MENU, WATCHER, WATCHER_PATH  # noqa: E402
from desktop.table import check  # noqa: E402

COLOURS = [CORAL, MINT]

ITEM_XML = f"""
<node>
  <interface name="{ITEM}">
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/>
      <arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <property name="Id" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
  </interface>
  <interface name="{MENU}">
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{{sv}}av)" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{{sv}})"/><arg type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  </interface>
</node>
"""


def disc(size, colour):
    """ARGB32 bytes (network order) of a small disc of colour on a square of transparent white:
    most pixels are see-through, so a decoder that ignores alpha gets white."""
    out = bytearray()
    r = size / 2
    for y in range(size):
        for x in range(size):
            inside = (x + 0.5 - r) ** 2 + (y + 0.5 - r) ** 2 <= (r / 2) ** 2
            out += bytes((255, *colour)) if inside else bytes((0, 255, 255, 255))
    return bytes(out)


class StandIn:
    def __init__(self, address, path, colour, twice=False):
        self.conn = sni.connect(address)
        self.colour = colour
        self.revision = 1
        self.path = path or sni.ITEM_PATH
        nodes = Gio.DBusNodeInfo.new_for_xml(ITEM_XML).interfaces
        self.conn.register_object(self.path, nodes[0], self.on_item_call, self.on_get, None)
        self.conn.register_object("/MenuBar", nodes[1], self.on_menu_call, None, None)
        if path:
            argument = path
        else:
            argument = f"org.kde.StatusNotifierItem-{os.getpid()}-1"
            sni.request_name(self.conn, argument)
        # Asynchronous, as an item must: the watcher looks at the item before it answers.
        for _ in range(2 if twice else 1):
            self.conn.call(WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierItem",
                           GLib.Variant("(s)", (argument,)), None, Gio.DBusCallFlags.NONE,
                           10000, None, self.registered)

    def registered(self, conn, result):
        try:
            conn.call_finish(result)
            print("registered", flush=True)
        except GLib.Error as error:
            print(f"refused: {error.message}", flush=True)

    def on_get(self, _conn, _sender, _path, _iface, name):
        pictures = [(s, s, disc(s, self.colour)) for s in (16, 32)]
        values = {
            "Id": GLib.Variant("s", "standin"),
            "Status": GLib.Variant("s", "Active"),
            "IconPixmap": GLib.Variant("a(iiay)", pictures),
            "ToolTip": GLib.Variant("(sa(iiay)ss)", ("", [], f"colour {self.colour}", "")),
            "ItemIsMenu": GLib.Variant("b", True),
            "Menu": GLib.Variant("o", "/MenuBar"),
        }
        return values.get(name)

    def on_item_call(self, _conn, _sender, _path, _iface, method, params, invocation):
        print(f"{method}{params.unpack()}", flush=True)
        invocation.return_value(None)

    def on_menu_call(self, conn, _sender, _path, _iface, method, params, invocation):
        if method == "GetLayout":
            v = GLib.Variant
            children = [
                v("(ia{sv}av)", (1, {"label": v("s", "_Swap colour"),
                                     "icon-data": v("ay", b"\x89PNG\r\n\x1a\nstand-in")}, [])),
                v("(ia{sv}av)", (2, {"label": v("s", "Hidden"), "visible": v("b", False)}, [])),
                v("(ia{sv}av)", (3, {"type": v("s", "separator"),
                                     "enabled": v("b", self.colour == COLOURS[0])}, [])),
            ]
            invocation.return_value(v("(u(ia{sv}av))", (self.revision, (0, {}, children))))
        elif method == "Event":
            entry, kind, _data, _stamp = params.unpack()
            print(f"Event({entry}, {kind})", flush=True)
            invocation.return_value(None)
            if entry == 1 and kind == "clicked":
                self.colour = COLOURS[1] if self.colour == COLOURS[0] else COLOURS[0]
                self.revision += 1
                for member in ("NewIcon", "NewToolTip"):
                    conn.emit_signal(None, self.path, ITEM, member, None)
                conn.emit_signal(None, "/MenuBar", MENU, "ItemsPropertiesUpdated",
                                 GLib.Variant("(a(ia{sv})a(ias))", (
                                     [(3, {"enabled": GLib.Variant(
                                         "b", self.colour == COLOURS[0])})], [])))


def run_item(args):
    colour = tuple(bytes.fromhex(args.colour)) if args.colour else COLOURS[0]
    StandIn(args.address, args.path, colour, args.twice)
    GLib.MainLoop().run()


# ---- the checks ----------------------------------------------------------------------------

def spawn_item(desk, name, *extra):
    return desk.spawn(["/usr/bin/python3", os.path.abspath(__file__), "item", "--address",
                       desk.bus_address, *extra], env=desk.env(), name=name)


def run_checks():
    from desktop import Desktop, wait_until
    with Desktop() as desk:
        desk.start_bus()
        client = sni.Client(desk.bus_address)
        watcher = desk.start_sni_watcher(host=False)
        try:
            check(client.watcher_property("ProtocolVersion") == 0, "ProtocolVersion is not 0")
            check(client.watcher_property("IsStatusNotifierHostRegistered") is False,
                  "a host is registered though none was")

            # A second watcher does not take over, and says so.
            second = desk.spawn(["/usr/bin/python3", sni.__file__, "watcher", "--address",
                                 desk.bus_address], env=desk.env(), name="second-watcher")
            check(second.wait(10) == 1, "a second watcher did not refuse to run")
            check(client.owner_pid(WATCHER) == watcher.pid, "the second watcher took the name")

            # A host that registers: the property and the signal.
            begin = client.now()
            host = sni.connect(desk.bus_address)
            sni.request_name(host, "org.kde.StatusNotifierHost-selftest")
            host.call_sync(WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierHost",
                           GLib.Variant("(s)", ("org.kde.StatusNotifierHost-selftest",)),
                           None, Gio.DBusCallFlags.NONE, 5000, None)
            client.wait_signal(lambda s: s.member == "StatusNotifierHostRegistered", 5,
                               "StatusNotifierHostRegistered", begin)
            check(client.watcher_property("IsStatusNotifierHostRegistered") is True,
                  "IsStatusNotifierHostRegistered is false after a host registered")
            begin = client.now()
            host.close_sync(None)
            client.wait_signal(lambda s: s.member == "StatusNotifierHostUnregistered", 5,
                               "StatusNotifierHostUnregistered", begin)
            check(client.watcher_property("IsStatusNotifierHostRegistered") is False,
                  "IsStatusNotifierHostRegistered is true after the only host went")

            # Registrations that must be refused: a name nobody owns, an object that is no item.
            for argument in ("org.kde.StatusNotifierItem-0-1", "/NoSuchObject"):
                try:
                    client.call(WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierItem",
                                GLib.Variant("(s)", (argument,)))
                    raise AssertionError(f"registering {argument!r} was not refused")
                except sni.HostError:
                    pass
            check(client.watcher_items() == [], "a refused registration is listed")

            # By bus name: the id, the properties decoded, the menu, a click and its signals.
            begin = client.now()
            by_name = spawn_item(desk, "item-by-name")
            item = client.wait_item(pid=by_name.pid, after=begin)
            check(item.id == f"org.kde.StatusNotifierItem-{by_name.pid}-1/StatusNotifierItem",
                  f"the id of an item registered by name is {item.id!r}")
            props = item.properties()
            check([(p.width, p.height) for p in props["IconPixmap"]] == [(16, 16), (32, 32)],
                  f"pixmap sizes {props['IconPixmap']!r}")
            for pixmap in props["IconPixmap"]:
                check(sni.dominant_colour(pixmap) == COLOURS[0],
                      f"dominant colour {sni.dominant_colour(pixmap)}")
                check(sni.alpha_at(pixmap, 0, 0) == 0, "a corner of the disc is opaque")
            check(props["ToolTip"].title == f"colour {COLOURS[0]}", f"tooltip {props['ToolTip']}")
            check(props["ItemIsMenu"] is True and props["Menu"] == "/MenuBar",
                  f"menu properties {props}")
            menu = item.menu()
            rows = menu.rows()
            check(rows == [("Swap colour", "standard", True, True, True),
                           ("Hidden", "standard", True, False, False),
                           ("", "separator", True, True, False)], f"menu rows {rows}")
            begin = client.now()
            menu.click(menu.entry("Swap colour").id)
            for member in ("NewIcon", "NewToolTip"):
                item.wait_signal(member, begin, 5)
            menu.wait_update(begin, 5)
            check(menu.rows()[2][2] is False, "the separator's enabled did not flip")
            check(sni.dominant_colour(item.property("IconPixmap")[0]) == COLOURS[1],
                  "the colour did not swap")
            pending = item.call_in_background("ContextMenu", "(ii)", 3, 4)
            pending.answer(5)
            wait_until(lambda: "ContextMenu(3, 4)" in by_name.output(), 5, "the call to arrive")

            # By object path: the caller's unique name; twice is still one item.
            begin = client.now()
            by_path = spawn_item(desk, "item-by-path", "--path", "/org/example/Item", "--twice")
            path_item = client.wait_item(pid=by_path.pid, after=begin)
            check(path_item.id == f"{path_item.owner}/org/example/Item",
                  f"the id of an item registered by path is {path_item.id!r}")
            wait_until(lambda: by_path.output().count("registered") == 2, 5,
                       "both registrations to be answered")
            again = spawn_item(desk, "item-again", "--path", "/org/example/Item")
            other = client.wait_item(pid=again.pid, after=begin)
            check(other.id != path_item.id, "two processes got one item id")
            registered = [s.args.get_child_value(0).get_string() for s in client.signals_since(
                begin, lambda s: s.member == "StatusNotifierItemRegistered")]
            check(registered == [path_item.id, other.id], f"registrations: {registered}")
            check(client.watcher_items() == [item.id, path_item.id, other.id],
                  f"listed: {client.watcher_items()}")

            # Its bus name goes: the item goes, the others stay.
            begin = client.now()
            by_name.stop(sig=9)
            client.wait_unregistered(item.id, begin, 5)
            by_path.stop(sig=9)
            client.wait_unregistered(path_item.id, begin, 5)
            check(client.watcher_items() == [other.id], f"listed: {client.watcher_items()}")
        except BaseException:
            print("watcher's log:\n" + watcher.output(), flush=True)
            raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command")
    item = sub.add_parser("item")
    item.add_argument("--address", required=True)
    item.add_argument("--path")
    item.add_argument("--colour")
    item.add_argument("--twice", action="store_true", help="register twice")
    args = parser.parse_args()
    if args.command == "item":
        return run_item(args)
    try:
        run_checks()
    except AssertionError as failure:
        print(f"[sni_host_selftest] FAILED: {failure}", flush=True)
        return 1
    print("[sni_host_selftest] passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
