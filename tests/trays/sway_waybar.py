#!/usr/bin/python3
"""The real applet on a Wayland desktop: sway (headless) with waybar's tray, mako, grim.

The applet runs natively on Wayland (WAYLAND_DISPLAY set, no DISPLAY, no QT_QPA_PLATFORM), with
the fake pidof, pkill and gamemoded of the test desktop (tests/desktop) alone on its PATH. waybar's tray
module is the StatusNotifierWatcher and the host; it draws the icon from the item's pictures and
the menu from the item's dbusmenu. The test drives the desktop as a user does, with a pointer
device of its own (clicks on the icon and on the menu's entries), and reads what the user would
see from screenshots (grim), which stay in the out folder for a person to look at. Every window
sway reports is recorded from the start: the applet must never have one.

The rows:
  menu      waybar runs before the applet. The icon shows the not-running picture; a left click
            opens waybar's menu at the icon; "Game Mode On" starts the daemon, a notification
            "Game Mode Daemon Running" is sent and the icon turns coral; the tooltip follows;
            "Exit" ends the applet with status 0 and the icon leaves the bar.
  late_bar  waybar starts 3 s after the applet: the icon comes into the bar then, once, with the
            not-running picture, and its menu works ("Exit").

Runs as uid 1000 of a user namespace of its own when started as root (sway refuses root).
Exit status 0 passed, 1 failed, 77 skipped (a program the desktop needs is missing).

    sway_waybar.py --row NAME --applet PATH [--out DIR]
    sway_waybar.py --list
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import table  # noqa: E402
from desktop.base import CORAL, MINT, STATUS_OFF, STATUS_ON, Timeout, wait_until  # noqa: E402
from desktop.table import RowFailed, check  # noqa: E402

# Set by Runner.prepare once a row is to run (python3-gi is needed only then, so that --list
# works wherever Python does).
wayland = None

HOVER_COLOUR = (0x30, 0x60, 0xC0)
TIP_COLOUR = (0xFF, 0xF0, 0xA0)
LATE_BAR = 3.0


class Runner(table.Row):
    REPORT_OUTPUT = 3000

    def __init__(self, name, row, args):
        super().__init__(name, row, args)
        self.icon = None        # (x, y, w, h) of the icon in the bar
        self.shots = []

    def log(self, text):
        print(f"{time.monotonic() - self.began:7.3f} s  {text}", flush=True)

    # --- the frame's parts ---

    def prepare(self):
        """Skipped without the desktop's programs; as root, runs the script again in a user
        namespace of its own."""
        global wayland
        from desktop import wayland
        missing = wayland.missing_programs(("unshare",) if os.geteuid() == 0 else ())
        if missing:
            raise table.Skipped(f"not installed: {', '.join(missing)}")
        out = self.args.out
        if out and os.environ.get("TAVERLIN_UNPRIVILEGED") != "1":
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
        sys.argv = [sys.argv[0], "--row", self.name, "--applet", self.args.applet] + (
            ["--out", out] if out else [])
        wayland.run_unprivileged()

    def new_desktop(self):
        return wayland.WaylandDesktop(out=self.args.out)

    def body(self):
        self.row["scenario"](self)
        self.log(f"screenshots and logs in {self.desk.out}")

    def report_screenshot(self):
        self.shot("failure.png")

    def shot(self, name, box=None):
        picture = self.desk.screenshot(name, box)
        self.shots.append(picture.path)
        self.log(f"screenshot {picture.path}")
        return picture

    # --- the desktop and the applet ---

    def start_desktop(self):
        desk = self.desk
        desk.start_bus()
        desk.start_sway()
        desk.start_pointer()
        desk.start_notification_server()
        desk.fake_programs()
        self.log(f"sway on {desk.wayland_display} ({desk.width}x{desk.height}), mako, bus "
                 f"{desk.bus_address}")

    def start_waybar(self):
        self.desk.start_waybar()
        self.log("waybar's tray is the watcher")

    def start_applet(self):
        env = self.desk.app_env()
        check("DISPLAY" not in env and "QT_QPA_PLATFORM" not in env, "the applet's environment")
        self.app = self.desk.spawn([self.args.applet], env=env)
        self.log(f"applet started, pid {self.app.pid}")

    def item_name(self):
        return f"org.kde.StatusNotifierItem-{self.app.pid}-1"

    def applet_items(self):
        """The watcher's items that belong to the applet's process, whatever their names."""
        items = self.desk.query.registered_items() or []
        return [i for i in items if self.desk.query.pid_of(i.split("/")[0]) == self.app.pid]

    def check_alive(self):
        if not self.app.alive():
            raise RowFailed(f"the applet ended with status {self.app.popen.returncode}:\n"
                            + self.app.output()[-3000:])
        return True

    def check_no_windows(self, when):
        """sway's tree has no window, and sway has reported none since it started."""
        windows = self.desk.toplevels()
        check(not windows, f"{when}: windows in sway's tree: "
              + "; ".join(wayland.describe_window(w) for w in windows))
        events = self.desk.windows.events
        check(not events, f"{when}: sway reported windows: " + "; ".join(
            f"{change} {wayland.describe_window(c)}" for _, change, c in events))

    # --- the icon ---

    def bar_colours(self):
        """What the bar shows: (count, box) of the mint and of the coral pixels, and how many
        pixels of a menu (which may reach into the bar) there are."""
        picture = self.desk.screenshot(None, self.desk.bar_box())
        mint = picture.find(MINT)
        coral = picture.find(CORAL)
        menu = picture.find(wayland.MENU_COLOUR, tolerance=4)
        return mint, coral, menu[0]

    def wait_icon(self, state, timeout=10.0):
        """Waits until the bar shows one icon with the picture of state; returns its box."""
        want, other = (CORAL, MINT) if state == "running" else (MINT, CORAL)
        disc = 0.3 * self.desk.icon_size ** 2
        seen = {}

        def shown():
            self.check_alive()
            (mint, coral, menu) = self.bar_colours()
            found = {MINT: mint, CORAL: coral}
            seen.update(mint=mint, coral=coral, menu=menu)
            count, box = found[want]
            if menu or count < disc or found[other][0] >= disc:
                return None
            return box

        try:
            box = wait_until(shown, timeout, f"the {state} picture in the bar", step=0.03)
        except Timeout as error:
            picture = self.shot(f"no-{state.replace(' ', '-')}-icon.png")
            raise RowFailed(f"{error}: {seen}; see {picture.path}\n" + self.tray_timeline())
        size = self.desk.icon_size
        # One icon: the picture's pixels fit in one icon's square, inside the tray at the right.
        check(box[2] <= size + 2 and box[3] <= size + 2,
              f"the {state} picture covers {box} in the bar: more than one {size} px icon")
        bar = self.desk.bar_box()
        check(bar[1] <= box[1] and box[1] + box[3] <= bar[1] + bar[3]
              and box[0] >= self.desk.width // 2,
              f"the icon at {box} is not in the tray at the right of the bar {bar}")
        return box

    def tray_timeline(self):
        """The calls between watcher, host and item so far, for a failure report: which came
        first, the item's registration or the host's, and whether the host asked the item for
        its properties."""
        lines = []
        for t, member, args in list(self.desk.bus.calls):
            if (member.startswith("org.kde.StatusNotifierWatcher.")
                    or member.startswith("com.canonical.dbusmenu.")
                    or (member.endswith("Properties.GetAll")
                        and args[:1] == (b"org.kde.StatusNotifierItem",))):
                lines.append(f"  {t - self.began:9.4f} s {member} {args}")
        return "calls at the watcher, the item and its menu:\n" + ("\n".join(lines) or "  none")

    def park_pointer(self):
        """The pointer in the middle of the empty desktop, away from bar and menus."""
        self.desk.move(self.desk.width // 2, self.desk.height // 2)

    def wait_icon_gone(self, timeout=10.0):
        def gone():
            (mint, coral, menu) = self.bar_colours()
            return not menu and mint[0] < 8 and coral[0] < 8

        try:
            wait_until(gone, timeout, "the icon to leave the bar", step=0.03)
        except Timeout as error:
            self.shot("icon-still-there.png")
            raise RowFailed(str(error))

    # --- the menu ---

    def menu_search_box(self):
        """Where a menu at the icon can be: the right part of the output's upper half."""
        w, h = self.desk.width, self.desk.height
        return (w // 2, 0, w - w // 2, h // 2)

    def menu_layout(self):
        """The applet's visible top-level menu entries, in order: (id, label or 'separator',
        enabled)."""
        _, layout = self.desk.query.call(self.item_name(), "/MenuBar", "com.canonical.dbusmenu",
                                         "GetLayout", wayland.GLib.Variant(
                                             "(iias)", (0, 1, [])), "(u(ia{sv}av))")
        entries = []
        for child in layout[2]:
            ident, props = child[0], child[1]
            if not props.get("visible", True):
                continue
            label = ("separator" if props.get("type") == "separator"
                     else props.get("label", "").replace("_", ""))
            entries.append((ident, label, props.get("enabled", True)))
        return entries

    @staticmethod
    def bands(picture, box):
        """The rows of the menu at box that hold anything but its background, grouped into
        bands: [(top, bottom)], output coordinates."""
        x0, x1 = box[0] + 3, box[0] + box[2] - 3
        background = wayland.MENU_COLOUR
        result, start = [], None
        for y in range(box[1], box[1] + box[3]):
            row = picture.rgb[3 * ((y - picture.y) * picture.width + x0 - picture.x):
                              3 * ((y - picture.y) * picture.width + x1 - picture.x)]
            busy = any(abs(row[i] - background[0]) > 40 or abs(row[i + 1] - background[1]) > 40
                       or abs(row[i + 2] - background[2]) > 40 for i in range(0, len(row), 3))
            if busy and start is None:
                start = y
            elif not busy and start is not None:
                result.append((start, y - 1))
                start = None
        if start is not None:
            result.append((start, box[1] + box[3] - 1))
        return result

    @staticmethod
    def dark_text(picture, box, band):
        """How many pixels of an entry's label are drawn dark, as an enabled entry's text is (a
        disabled one's is grey); the label begins right of the entry's icon."""
        return picture.crop((box[0] + 56, band[0], box[2] - 60, band[1] - band[0] + 1)).dark()

    def open_menu(self, name, enabled):
        """Left click on the icon; waits until waybar's menu is drawn with every visible entry
        of the applet's menu, and checks that the entries that can be chosen are those of
        `enabled` ({label: True/False}), in the applet's menu and as waybar draws them.
        Returns (menu box, {label: (id, band, enabled)})."""
        desk = self.desk
        icon = self.icon
        entries = self.menu_layout()
        since = time.monotonic()
        cx, cy = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2
        desk.click(cx, cy)
        self.log(f"left click on the icon at {cx},{cy}")
        state = {}

        def drawn(all_entries):
            self.check_alive()
            picture = desk.screenshot(None, self.menu_search_box())
            count, box = picture.find(wayland.MENU_COLOUR, tolerance=4)
            if count < 2000:
                state["box"] = None
                return None
            if not all_entries:
                return box
            bands = self.bands(picture, box)
            state.update(box=box, bands=bands, picture=picture)
            return (box, bands) if len(bands) == len(entries) else None

        try:
            # waybar places the menu at the pointer: the pointer stays on the icon until the
            # menu is there, as a hand's does. Then it leaves, so that no entry is lit and the
            # cursor is not drawn over the menu.
            wait_until(lambda: drawn(False), 5.0, "waybar's menu", step=0.03)
            self.park_pointer()
            box, bands = wait_until(lambda: drawn(True), 5.0, "waybar's menu with every entry",
                                    step=0.05)
            picture = state["picture"]
        except Timeout as error:
            picture = self.shot(f"{name}-not-drawn.png")
            calls = [f"{t - since:.3f} {m}" for t, m, _ in desk.bus.calls if t >= since]
            raise RowFailed(f"{error}: menu box {state.get('box')}, bands {state.get('bands')}, "
                            f"entries {entries}; bus calls since the click: {calls}; see "
                            f"{picture.path}")
        self.shot(f"{name}.png")
        self.log(f"menu at {box}, entries {[(e[1], b) for e, b in zip(entries, bands)]}")
        # At the icon, beside or below it, and not a full-screen surface.
        check(box[2] < desk.width // 2 and box[3] < desk.height // 2,
              f"the menu covers {box}: not a menu at the icon")
        near_x = box[0] - 16 <= icon[0] + icon[2] and icon[0] - 16 <= box[0] + box[2]
        near_y = box[1] <= icon[1] + icon[3] + 16
        check(near_x and near_y, f"the menu at {box} is not at the icon at {icon}")
        self.check_no_windows(f"with the menu open ({name})")
        menu = {e[1]: (e[0], band, e[2]) for e, band in zip(entries, bands)}
        check([e[1] for e in entries] == ["Game Mode On", "Game Mode Off", "separator", "Exit"],
              f"the menu's visible entries: {entries}")
        for label, want in enabled.items():
            check(menu[label][2] == want, f"{label!r} is {'en' if menu[label][2] else 'dis'}abled "
                  f"in the applet's menu ({name})")
            dark = self.dark_text(picture, box, menu[label][1])
            check((dark > 20) == want, f"waybar draws {label!r} as "
                  f"{'enabled' if dark > 20 else 'disabled'} ({dark} dark pixels), the applet's "
                  f"menu has it {'en' if want else 'dis'}abled; see {self.shots[-1]}")
        return box, menu

    def choose(self, name, menu, label):
        """Points at the entry (it lights up) and clicks it; waits for the host to send the
        applet the entry's "clicked" event. Returns the time of the click."""
        desk = self.desk
        box, entries = menu
        check(label in entries, f"no entry {label!r} in the menu: {list(entries)}")
        ident, (top, bottom), enabled = entries[label]
        check(enabled, f"the entry {label!r} is not enabled")
        x, y = box[0] + box[2] // 2, (top + bottom) // 2
        desk.move(x, y)
        band = (box[0], top - 8, box[2], bottom - top + 17)

        def lit():
            self.check_alive()
            count, _ = desk.screenshot(None, band).find(HOVER_COLOUR, tolerance=8)
            return count > box[2] * 4

        try:
            wait_until(lit, 5.0, f"the entry {label!r} to light up under the pointer", step=0.03)
        except Timeout as error:
            raise RowFailed(f"{error}; see {self.shot(name + '-not-lit.png').path}")
        self.shot(f"{name}.png")
        since = time.monotonic()
        desk.press(x, y)
        desk.release()
        self.log(f"clicked {label!r} (entry {ident}) at {x},{y}")
        desk.bus.wait_call("com.canonical.dbusmenu.Event",
                           lambda args: args[0] == ident and args[1] == b"clicked",
                           timeout=5.0, since=since)
        self.log(f"waybar sent the applet the clicked event of entry {ident}")
        self.park_pointer()
        return since

    # --- the tooltip ---

    def tooltip_width(self, name):
        """Hovers over the icon until waybar shows its tooltip; returns the tooltip's width, or
        None when waybar shows none within 5 s. The pointer is parked again afterwards."""
        desk = self.desk
        icon = self.icon
        w, h = desk.width, desk.height
        area = (w // 2, 0, w - w // 2, h // 3)
        # The pointer comes onto the icon and rests there, moving a pixel now and then as a
        # hand's does: the toolkit shows a tooltip once the pointer has moved within the icon.
        x, y = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2
        desk.move(x - 3, y)
        desk.move(x, y)
        hover = {"since": time.monotonic(), "step": 1}

        def shown():
            self.check_alive()
            count, box = desk.screenshot(None, area).find(TIP_COLOUR, tolerance=8)
            if count > 200:
                return box
            if time.monotonic() - hover["since"] > 1.0:
                hover["step"] = -hover["step"]
                desk.move(x + hover["step"], y)
                hover["since"] = time.monotonic()
            return None

        try:
            box = wait_until(shown, 5.0, "the tooltip", step=0.05)
        except Timeout:
            self.park_pointer()
            return None
        self.shot(f"{name}.png")
        self.park_pointer()
        wait_until(lambda: desk.screenshot(None, area).find(TIP_COLOUR, tolerance=8)[0] < 200,
                   5.0, "the tooltip to go", step=0.05)
        return box[2]

    # --- endings ---

    def exit_applet(self, name, running):
        items = self.applet_items()
        check(len(items) == 1, f"the applet has {len(items)} items at the watcher: {items}")
        menu = self.open_menu(f"{name}-menu", {"Game Mode On": not running,
                                               "Game Mode Off": running, "Exit": True})
        self.choose(f"{name}-exit", menu, "Exit")
        try:
            status = self.app.wait(10)
        except Timeout as error:
            raise RowFailed(str(error))
        check(status == 0, f"the applet ended with status {status} on Exit:\n"
              + self.app.output()[-3000:])
        self.log("the applet ended with status 0")
        wait_until(lambda: not self.applet_items(), 5.0, "the item to leave the watcher")
        self.wait_icon_gone()
        self.shot(f"{name}-gone.png")
        self.log("the icon left the bar")
        self.check_no_windows("after Exit")


def scenario_menu(run):
    desk = run.desk
    run.start_desktop()
    run.start_waybar()
    run.start_applet()
    wait_until(lambda: run.check_alive() and run.applet_items(), 10.0,
               "the applet's item at the watcher")
    run.log(f"registered: {run.applet_items()}")
    run.park_pointer()
    run.icon = run.wait_icon("not running")
    run.log(f"icon with the not-running picture at {run.icon}")
    run.shot("1-not-running.png")
    run.check_no_windows("at start")

    # A host may still call Activate or ContextMenu though the item says ItemIsMenu. On Wayland
    # the applet has no window of its own to pop a menu up from: each call is answered at once
    # and opens nothing, never a window (checked below, once waybar's own menu has opened).
    for method in ("Activate", "ContextMenu"):
        called = time.monotonic()
        desk.query.call(run.item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                        method, wayland.GLib.Variant("(ii)", (run.icon[0], run.icon[1])),
                        timeout=5000)
        run.log(f"{method} answered in {time.monotonic() - called:.3f} s")

    tip_off = run.tooltip_width("2-tooltip-not-running")
    run.log(f"tooltip: {'width ' + str(tip_off) if tip_off else 'none shown by waybar'}")

    menu = run.open_menu("3-menu", {"Game Mode On": True, "Game Mode Off": False})
    run.check_no_windows("after Activate and ContextMenu from a host, and waybar's menu")
    notified = len(desk.bus.notifies())
    clicked = run.choose("4-game-mode-on", menu, "Game Mode On")
    wait_until(desk.fakes.daemon_pid, 5.0, "the applet to start gamemoded")
    run.log(f"gamemoded runs, pid {desk.fakes.daemon_pid()}")
    when, args = desk.bus.wait_notify(notified + 1, timeout=10.0)
    check(when >= clicked, "a notification before the click")
    check(args[3] == STATUS_ON.encode(), f"the notification after Game Mode On: {args}")
    run.log(f"notification {args[3].decode()!r} {when - clicked:.3f} s after the click")
    box = run.wait_icon("running")
    check(abs(box[0] - run.icon[0]) <= 2, f"the icon moved from {run.icon} to {box}")
    run.log("the icon turned coral")
    run.shot("5-running.png")
    run.check_no_windows("with the daemon running")

    if tip_off:
        tip_on = run.tooltip_width("6-tooltip-running")
        check(tip_on is not None, "waybar showed a tooltip before Game Mode On, none after it")
        # "Game Mode Daemon Running" is shorter than "Game Mode Daemon Not Running".
        check(tip_on < tip_off, f"the tooltip is {tip_on} px wide while running, {tip_off} px "
              "while not running: it did not follow the state")
        run.log(f"tooltip width {tip_on} px (was {tip_off} px)")

    run.exit_applet("7", running=True)
    check(desk.fakes.daemon_pid() is not None, "Exit stopped the daemon")
    summaries = [args[3].decode() for _, args in desk.bus.notifies()]
    check(summaries == [STATUS_OFF, STATUS_ON], f"the notifications of the run: {summaries}")


def scenario_late_bar(run):
    desk = run.desk
    run.start_desktop()
    run.start_applet()
    # The applet is up once it has sent its start-up notification; waybar comes 3 s after the
    # applet's start.
    desk.bus.wait_notify(1, timeout=10.0)
    run.log("the applet is up (start-up notification), no watcher on the bus")
    while time.monotonic() < run.app.started + LATE_BAR:
        run.check_alive()
        time.sleep(0.05)
    run.check_alive()
    check(not desk.query.registered_items(), "a watcher before waybar")
    started = time.monotonic()
    run.start_waybar()
    wait_until(lambda: run.check_alive() and run.applet_items(), 10.0,
               "the applet's item at waybar's watcher")
    items = run.applet_items()
    check(len(items) == 1, f"the applet registered more than one item: {items}")
    run.log(f"registered {time.monotonic() - started:.3f} s after waybar's start: {items}")
    run.park_pointer()
    run.icon = run.wait_icon("not running")
    run.log(f"icon with the not-running picture at {run.icon}")
    run.shot("1-late-icon.png")
    run.check_no_windows("after waybar came")
    run.exit_applet("2", running=False)
    summaries = [args[3].decode() for _, args in desk.bus.notifies()]
    check(summaries == [STATUS_OFF], f"the notifications of the run: {summaries}")


ROWS = {
    "menu": dict(
        doc="waybar before the applet: the not-running picture, waybar's menu at the icon, "
            "\"Game Mode On\" turns the icon coral with its notification and tooltip, \"Exit\" "
            "ends the applet and its icon leaves the bar",
        scenario=scenario_menu),
    "late_bar": dict(
        doc="waybar 3 s after the applet: the icon comes into the bar once, with the "
            "not-running picture, and \"Exit\" from its menu works",
        scenario=scenario_late_bar),
}


if __name__ == "__main__":
    sys.exit(table.main(ROWS, Runner, __doc__))
