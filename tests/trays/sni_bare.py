#!/usr/bin/python3
"""The real applet on a bare StatusNotifierItem tray: the watcher and host of tests/desktop/sni.py
on a private session bus, with Xvfb, dunst and the fake pidof, pkill and gamemoded of the test
desktop (tests/desktop; trayer too where the XEmbed icon is looked for).

Each row of ROWS is one CTest test (tests/trays/CMakeLists.txt runs `sni_bare.py --row NAME`).
A row drives the applet as a tray host would: it reads the item's properties and its exported
menu, sends the menu's clicked events, calls Activate, ContextMenu, SecondaryActivate and Scroll,
and starts and kills the watcher. What the applet must show is checked as it happens: pictures
and tooltip after NewIcon and NewToolTip, the menu after its update signal, the fake daemon and
the notifications after each command, and that nothing ran or opened only after the next thing
the row causes (no waiting for "nothing").

    sni_bare.py --row NAME --applet PATH [--out DIR] [--keep]
    sni_bare.py --list
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import table  # noqa: E402
from desktop.base import CORAL, MINT, STATUS_OFF, STATUS_ON, Timeout, wait_until  # noqa: E402
from desktop.table import RowFailed, check  # noqa: E402

# "Promptly": far above what a command or a call takes, far below a hang. No step asserts a
# speed; the times of the answers to Activate and ContextMenu are printed.
GUARD = 10.0
START_GUARD = 20.0

STATUS = {True: STATUS_ON, False: STATUS_OFF}
PICTURE_SIZES = [16, 24, 32, 48, 64, 96]

# How far from the point a menu "beside" it may start (the applet leaves a few pixels).
BESIDE = 32

ROWS = {
    "registers_not_running": dict(
        doc="watcher before the applet, gamemoded not running: the item registers with the "
            "expected properties, the mint picture and the not-running menu",
        daemon=False, scenario="registration"),
    "registers_running": dict(
        doc="watcher before the applet, gamemoded running: the item registers with the "
            "expected properties, the coral picture and the running menu",
        daemon=True, scenario="registration"),
    "menu_commands": dict(
        doc="\"Game Mode On\", \"Game Mode Off\" and \"Exit\" through the exported menu; clicks "
            "on the disabled and the hidden entry run nothing",
        daemon=False, scenario="commands"),
    "pointer_calls": dict(
        doc="Activate and ContextMenu are answered at once and open the menu beside the point, "
            "Escape closes it; SecondaryActivate and Scroll open and run nothing",
        daemon=False, scenario="pointer_calls"),
    "watcher_late_xembed": dict(
        doc="watcher 3 s after the applet, with trayer: XEmbed icon first, then the item; "
            "watcher killed: XEmbed again; watcher again: the item again; never both",
        daemon=False, tray=True, scenario="late_watcher_xembed"),
    "watcher_late_no_tray": dict(
        doc="no watcher and no XEmbed tray at start, the watcher comes later: the item "
            "registers and its menu works",
        daemon=False, scenario="late_watcher_bare"),
}

# Set by Runner.prepare once a row is to run (python3-gi is needed only then, so that --list
# works wherever Python does).
sni = None


def expected_rows(running):
    """The exported menu's top-level entries as entry_row gives them, separators as
    ("", "separator", visible)."""
    return [("Game Mode On", "standard", not running, True, True),
            ("Game Mode Off", "standard", running, True, True),
            ("", "separator", True),
            ("About", "standard", False, False, True),
            ("Exit", "standard", True, True, True)]


def shown_rows(rows):
    return [("", "separator", r[3]) if r[1] == "separator" else r for r in rows]


class Runner(table.Row):
    REPORT_SECONDS = 15

    def __init__(self, name, row, args):
        super().__init__(name, row, args)
        self.client = None
        self.watcher = None

    # ---- set-up ----

    def prepare(self):
        global sni
        from desktop import sni

    def body(self):
        desk = self.desk
        desk.start_display()
        desk.start_bus()
        desk.start_notification_server()
        self.client = sni.Client(desk.bus_address)
        if self.row.get("tray"):
            desk.start_tray()
        fakes = desk.fake_programs()
        if self.row["daemon"]:
            fakes.start_daemon()
        getattr(self, "scenario_" + self.row["scenario"])()

    def close(self):
        if self.client is not None:
            self.client.close()

    def start_watcher(self):
        self.watcher = self.desk.start_sni_watcher()
        return self.watcher

    def start_applet(self):
        # The fake daemon started for the row wrote its line already.
        self.first_command = len(self.desk.fakes.command_log())
        self.started = time.monotonic()
        self.app = self.desk.spawn([self.args.applet], name="taverlin")
        return self.app

    # ---- what the applet tells ----

    def notifications(self, since=0.0, until=float("inf")):
        """Summaries of the Notify calls between the two times."""
        return [args[3].decode("utf-8", "replace") for t, args in self.desk.bus.notifies()
                if since <= t < until]

    def wait_notification(self, running, after, timeout=GUARD):
        """The time of the first Notify after `after`; it must tell the state."""
        try:
            at, args = self.desk.bus.wait_call("Notify", timeout=timeout, since=after)
        except Timeout:
            raise RowFailed(f"no notification within {timeout:g} s ({STATUS[running]!r} "
                            f"expected)") from None
        summary = args[3].decode("utf-8", "replace")
        check(summary == STATUS[running],
              f"the notification after the command says {summary!r}, not {STATUS[running]!r}")
        return at

    def commands(self):
        """The commands the applet ran, in order: its "gamemoded" and "pkill ..." lines."""
        return [c for c in self.desk.fakes.command_log()[self.first_command:]
                if c.split()[0] in ("gamemoded", "pkill")]

    def wait_daemon(self, runs):
        wait_until(lambda: (self.desk.fakes.daemon_pid() is not None) == runs, GUARD,
                   f"the fake daemon to {'start' if runs else 'stop'}")

    def wait_item(self, after=0.0, timeout=START_GUARD):
        item = self.client.wait_item(pid=self.app.pid, after=after, timeout=timeout)
        self.log(f"item {item.id} registered")
        return item

    def check_one_item(self, item):
        """The applet has this one item in the watcher and owns no other item name."""
        ours = self.client.items_of(self.app.pid)
        check(ours == [item.id], f"the applet's items in the watcher: {ours}")
        names = [n for n in self.client.names() if n.startswith("org.kde.StatusNotifierItem-")
                 and self.client.owner_pid(n) == self.app.pid]
        check(names == [item.service], f"the applet owns the item names {names}")

    def check_picture(self, pixmaps, running):
        colour = CORAL if running else MINT
        sizes = sorted((p.width, p.height) for p in pixmaps)
        check(sizes == [(s, s) for s in PICTURE_SIZES],
              f"IconPixmap sizes {sizes}, not {PICTURE_SIZES}")
        for p in pixmaps:
            check(len(p.argb) == 4 * p.width * p.height,
                  f"the {p.width}x{p.height} pixmap has {len(p.argb)} bytes")
            dominant = sni.dominant_colour(p)
            check(sni.near(dominant, colour),
                  f"the {p.width}x{p.height} pixmap's colour is {dominant}, not "
                  f"{colour} ({'running' if running else 'not running'})")
            # A disc: see-through corners, an opaque centre.
            corners = [sni.alpha_at(p, x, y) for x in (0, p.width - 1)
                       for y in (0, p.height - 1)]
            centre = sni.alpha_at(p, p.width // 2, p.height // 2)
            check(max(corners) < 64 and centre > 200,
                  f"the {p.width}x{p.height} pixmap is no disc: corner alpha {corners}, "
                  f"centre alpha {centre}")

    def check_item(self, item, running, first=True):
        props = item.properties()
        expected = dict(Category="ApplicationStatus", Id="taverlin", Title="Taverlin",
                        Status="Active", WindowId=0, IconName="", ItemIsMenu=True,
                        Menu="/MenuBar")
        wrong = {k: props.get(k, "(missing)") for k, v in expected.items() if props.get(k) != v}
        check(not wrong, f"item properties not as expected: {wrong}")
        if first:
            check(item.service == f"org.kde.StatusNotifierItem-{self.app.pid}-1",
                  f"the item's name is {item.service!r}")
        else:
            check(item.service.startswith(f"org.kde.StatusNotifierItem-{self.app.pid}-"),
                  f"the item's name is {item.service!r}")
        check(props.get("ToolTip") == sni.ToolTip("", [], STATUS[running], ""),
              f"ToolTip is {props.get('ToolTip')!r}, not ('', [], {STATUS[running]!r}, '')")
        self.check_picture(props.get("IconPixmap") or [], running)
        check(shown_rows(item.menu().rows()) == expected_rows(running),
              f"the menu is {item.menu().rows()}, not {expected_rows(running)}")

    def wait_state(self, item, running, after):
        """After a command at `after`: NewIcon and NewToolTip come and the item then shows the
        state; the menu sends an update and GetLayout, read again after it, shows the state's
        entries."""
        item.wait_signal("NewIcon", after, GUARD)
        self.check_picture(item.property("IconPixmap"), running)
        item.wait_signal("NewToolTip", after, GUARD)
        tip = item.property("ToolTip")
        check(tip.title == STATUS[running], f"the tooltip says {tip.title!r} after NewToolTip")
        menu = item.menu()
        update = menu.wait_update(after, GUARD)
        end = time.monotonic() + GUARD
        while True:
            read_at = time.monotonic()
            rows = menu.rows()
            if shown_rows(rows) == expected_rows(running):
                return
            check(time.monotonic() < end,
                  f"the menu is {rows} after its updates, not {expected_rows(running)}")
            try:
                update = menu.wait_update(read_at, end - time.monotonic())
            except sni.Timeout:
                raise RowFailed(f"the menu is {rows} after its last update ({update.member}), "
                                f"not {expected_rows(running)}") from None

    def click(self, item, label):
        at = time.monotonic()
        menu = item.menu()
        menu.click(menu.entry(label).id)
        return at

    def exit_through_menu(self, item):
        at = self.click(item, "Exit")
        status = self.app.wait(GUARD)
        check(status == 0, f"\"Exit\" ended the applet with status {status}")
        self.client.wait_unregistered(item.id, at, GUARD)
        check(self.client.name_owner(item.service) is None,
              f"{item.service} is still owned after \"Exit\"")

    def start_up(self, running):
        """The applet with a watcher already there: its item, and the start notification."""
        self.start_watcher()
        self.start_applet()
        item = self.wait_item()
        self.wait_notification(running, self.started, START_GUARD)
        return item

    # ---- the scenarios ----

    def scenario_registration(self):
        running = self.row["daemon"]
        item = self.start_up(running)
        self.check_one_item(item)
        self.check_item(item, running)
        # The item's entries: labels as a host shows them, states, icons.
        self.log(f"menu rows: {item.menu().rows()}")
        check(self.client.watcher_property("IsStatusNotifierHostRegistered") is True,
              "the watcher has no host")
        # A second look after everything above: still one item, still no command run.
        self.check_one_item(item)
        check(self.commands() == [], f"commands ran at start: {self.commands()}")
        check(self.notifications() == [STATUS[running]],
              f"notifications at start: {self.notifications()}")
        self.exit_through_menu(item)

    def scenario_commands(self):
        item = self.start_up(False)
        fakes = self.desk.fakes

        on = self.click(item, "Game Mode On")
        self.wait_daemon(True)
        self.wait_notification(True, on)
        self.wait_state(item, True, on)
        check(self.commands() == ["gamemoded"], f"commands after \"Game Mode On\": "
                                                f"{self.commands()}")

        # Clicks that a host may send for entries it must not offer: the disabled "Game Mode
        # On" and the hidden, disabled "About". Whether they ran anything is seen after the
        # next command.
        disabled = self.click(item, "Game Mode On")
        self.click(item, "About")

        off = self.click(item, "Game Mode Off")
        self.wait_daemon(False)
        self.wait_notification(False, off)
        self.wait_state(item, False, off)
        self.desk.x.sync()
        check(self.notifications(disabled) == [STATUS[False]],
              f"notifications after the clicks on disabled entries and \"Game Mode Off\": "
              f"{self.notifications(disabled)}")
        check(self.commands() == ["gamemoded", "pkill gamemoded"],
              f"commands after \"Game Mode On\", the disabled clicks and \"Game Mode Off\": "
              f"{self.commands()}")
        windows = self.desk.x.windows_of(self.app.pid, depth=1)
        check(windows == [], f"windows of the applet opened: {[hex(w) for w in windows]}")
        check(fakes.daemon_pid() is None, "the fake daemon runs")

        self.exit_through_menu(item)
        check(self.notifications(self.started) == [STATUS[False], STATUS[True], STATUS[False]],
              f"all notifications: {self.notifications(self.started)}")

    # Activate and ContextMenu: (method, the point given, where the pointer is; None: at the
    # point). The menu opens beside the point given, on the screen.
    POINTER_CALLS = [
        ("Activate", (512, 320), None),
        ("Activate", (1016, 632), None),
        ("ContextMenu", (1000, 12), None),
        ("ContextMenu", (1016, 632), (100, 100)),
        ("ContextMenu", (8, 320), (600, 400)),
    ]

    def scenario_pointer_calls(self):
        item = self.start_up(False)
        x = self.desk.x
        width, height = x.screen_size()
        for index, (method, point, pointer) in enumerate(self.POINTER_CALLS):
            for attempt in range(4):
                if self.menu_call(item, method, point, pointer or point, width, height,
                                  f"{index}-{method}", attempt):
                    break
                self.log(f"{method}{point}: the menu closed by itself before Escape; again")
                time.sleep(0.25)  # the toolkit's focus-out timer of the menu before (100 ms)
            else:
                raise RowFailed(f"{method}{point}: the menu closed by itself 4 times in a row")
        check(self.commands() == [], f"commands ran after the menus: {self.commands()}")

        # Calls that open and run nothing; seen after the next command.
        quiet = time.monotonic()
        x.move(300, 300)
        for name, call in (("SecondaryActivate", lambda: item.secondary_activate(300, 300)),
                           ("Scroll", lambda: item.scroll(120, "vertical")),
                           ("Scroll", lambda: item.scroll(-120, "horizontal"))):
            took = call()
            self.log(f"{name} answered after {took * 1000:.1f} ms")
        on = self.click(item, "Game Mode On")
        self.wait_notification(True, on)
        self.wait_state(item, True, on)
        self.desk.x.sync()
        popups = [e for e in x.events if e[1] == "popup" and e[3] == self.app.pid
                  and e[0] >= quiet]
        check(popups == [], f"SecondaryActivate or Scroll opened {len(popups)} windows")
        check(self.desk.x.windows_of(self.app.pid, depth=1) == [], "a window of the applet is open")
        check(self.commands() == ["gamemoded"],
              f"commands after SecondaryActivate, Scroll and \"Game Mode On\": "
              f"{self.commands()}")
        check(self.notifications(quiet) == [STATUS[True]],
              f"notifications after SecondaryActivate, Scroll and \"Game Mode On\": "
              f"{self.notifications(quiet)}")
        self.exit_through_menu(item)

    def menu_call(self, item, method, point, pointer, width, height, label, attempt):
        """One Activate or ContextMenu: answered while its menu is open, the menu beside the
        point, Escape closes it. False if the menu closed by itself before Escape."""
        x = self.desk.x
        x.move(*pointer)
        before = time.monotonic()
        # The call waits longer than the row does, so that one answered only once the menu
        # closes is told apart from one never answered.
        pending = item.call_in_background(method, "(ii)", *point, timeout=3 * GUARD)
        try:
            popup = x.wait_event(lambda e: e[1] == "popup" and e[3] == self.app.pid, GUARD,
                                 f"a menu of the applet after {method}{point}", after=before)
        except Timeout:
            answered = pending.answered()
            raise RowFailed(f"{method}{point} opened no menu (the call was "
                            f"{'answered' if answered else 'not answered'})") from None
        menu = popup[2]
        try:
            took = pending.answer(GUARD)
        except sni.Timeout:
            closed = x.unmapped(menu, popup[0])
            x.key("Escape")
            try:
                pending.answer(GUARD)
                after = "answered once Escape had closed the menu"
            except (sni.Timeout, sni.HostError):
                after = "not answered after Escape either"
            raise RowFailed(f"{method}{point} was not answered in {GUARD:g} s while its menu "
                            f"was open ({after}"
                            + ("; the menu closed by itself" if closed else "") + ")") from None
        # (Qt maps the same window each time the menu opens.)
        closed_before = [e for e in x.events if e[1] == "unmapped" and e[2] == menu
                         and popup[0] <= e[0] <= pending.answered_at]
        check(not closed_before, f"{method}{point} was answered only once its menu had closed")
        self.log(f"{method}{point} answered after {took * 1000:.1f} ms; menu {menu:#x} mapped "
                 f"{(popup[0] - before) * 1000:.1f} ms after the call")
        x.wait_event(lambda e: e[1] == "grab", GUARD, "the menu to take the keyboard", before)
        geometry = self.desk.x.geometry(menu)
        if x.unmapped(menu, popup[0]) or geometry is None:
            return False
        left, top, w, h = geometry
        px, py = point
        if attempt == 0:
            self.shot(f"menu-{label}")
        inside = left <= px < left + w and top <= py < top + h
        dx = max(left - px, 0, px - (left + w - 1))
        dy = max(top - py, 0, py - (top + h - 1))
        check(not inside, f"{method}{point}: the menu {w}x{h} at {left},{top} is under the "
                          f"point")
        check(max(dx, dy) <= BESIDE, f"{method}{point}: the menu {w}x{h} at {left},{top} is "
                                     f"not beside the point ({dx}, {dy} px away)")
        check(left >= 0 and top >= 0 and left + w <= width and top + h <= height,
              f"{method}{point}: the menu {w}x{h} at {left},{top} leaves the screen")
        escape = time.monotonic()
        x.key("Escape")
        x.wait_event(lambda e: e[1] == "unmapped" and e[2] == menu, GUARD,
                     f"Escape to close the menu of {method}{point}", after=escape)
        return True

    def xembed_icons(self):
        return self.desk.x.windows_of(self.app.pid, top=self.desk.tray_window)

    def check_not_both(self, when):
        icons = self.xembed_icons()
        items = self.client.items_of(self.app.pid) if self.client.name_owner(
            sni.WATCHER) else []
        check(not (icons and items), f"{when}: the XEmbed icon {[hex(i) for i in icons]} is "
                                     f"docked and the item {items} registered at once")
        check(len(icons) <= 1, f"{when}: {len(icons)} XEmbed icons docked")
        check(len(items) <= 1, f"{when}: {len(items)} items registered")

    def wait_xembed_icon(self, after, running):
        """The XEmbed icon, once trayer docks it after `after` and shows it."""
        _, icon = self.desk.x.wait_docked(self.app.pid, START_GUARD, after)
        self.check_not_both("the XEmbed icon docked")
        wait_until(lambda: self.xembed_icons() == [icon], GUARD,
                   "the docked XEmbed icon to be shown, alone")
        self.desk.x.wait_picture(icon, "running" if running else "not running", GUARD)
        self.check_not_both("the XEmbed icon shown")
        return icon

    def scenario_late_watcher_xembed(self):
        self.start_applet()
        self.wait_notification(False, self.started, START_GUARD)
        icon = self.wait_xembed_icon(self.started, False)
        self.log(f"XEmbed icon {icon:#x} docked")
        self.shot("xembed-before-watcher")
        # The watcher comes 3 s after the applet.
        time.sleep(max(0.0, self.started + 3.0 - time.monotonic()))

        came = time.monotonic()
        self.start_watcher()
        item = self.wait_item(came, GUARD)
        self.check_not_both("the item registered")
        check(self.xembed_icons() == [], "the XEmbed icon is still docked with the item "
                                         "registered")
        self.check_item(item, False)
        self.check_one_item(item)
        self.shot("item-registered")

        killed = time.monotonic()
        self.desk.stop_sni_watcher(signal.SIGKILL)
        self.client.wait_name(sni.WATCHER, owned=False)
        icon = self.wait_xembed_icon(killed, False)
        self.log(f"watcher killed; XEmbed icon {icon:#x} docked again")
        self.shot("xembed-after-watcher-killed")

        again = time.monotonic()
        self.start_watcher()
        item = self.wait_item(again, GUARD)
        self.check_not_both("the item registered again")
        check(self.xembed_icons() == [], "the XEmbed icon is still docked with the item "
                                         "registered again")
        self.check_item(item, False, first=False)
        self.check_one_item(item)

        # The new item's menu works: a command and its signals, then "Exit".
        on = self.click(item, "Game Mode On")
        self.wait_daemon(True)
        self.wait_notification(True, on)
        self.wait_state(item, True, on)
        self.check_not_both("after \"Game Mode On\"")
        self.exit_through_menu(item)

    def scenario_late_watcher_bare(self):
        self.start_applet()
        self.wait_notification(False, self.started, START_GUARD)
        # The watcher comes 3 s after the applet, which has no tray of any kind till then.
        time.sleep(max(0.0, self.started + 3.0 - time.monotonic()))
        check(self.app.alive(), f"the applet ended without a tray (status "
                                f"{self.app.popen.returncode})")
        came = time.monotonic()
        self.start_watcher()
        item = self.wait_item(came, GUARD)
        self.check_item(item, False)
        self.check_one_item(item)
        on = self.click(item, "Game Mode On")
        self.wait_daemon(True)
        self.wait_notification(True, on)
        self.wait_state(item, True, on)
        self.exit_through_menu(item)

    # ---- failure report ----

    def report_more(self):
        if self.client is not None:
            since = time.monotonic() - self.REPORT_SECONDS
            self.log(f"tray signals of the last {self.REPORT_SECONDS} s:\n" + "\n".join(
                f"{s.time - since:9.4f} {s.sender} {s.path} {s.member}"
                for s in self.client.signals_since(since)
                if s.member != "NameOwnerChanged"))
        if self.watcher is not None:
            self.log("watcher's log:\n" + self.watcher.output()[-4000:])


if __name__ == "__main__":
    sys.exit(table.main(ROWS, Runner, __doc__))
