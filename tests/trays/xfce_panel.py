#!/usr/bin/python3
"""The applet in xfce4-panel's tray on X11: the panel as a person runs it, driven by the pointer.

The test desktop of tests/desktop (Xvfb, a private session bus, dunst, the fake pidof, pkill
and gamemoded) with Xfce's settings daemon (xfconfd) on that bus, and xfce4-panel with a
configuration of its own: one panel along the top edge at the right, holding only the
"systray" plugin, which is both a StatusNotifierItem host (its own watcher) and an XEmbed tray.
The panel runs its plugin in a process of its own (the panel's wrapper, a child of the panel);
everything the panel draws belongs to the panel or that child.

Each row starts its own desktop:

- panel_first: the panel runs before the applet. The icon comes up in the panel with the
  not-running picture (a mint disc), as the applet's StatusNotifierItem, and the applet docks no
  XEmbed icon. A real left click on the icon (XTest) shows the panel's menu: below the panel's
  edge, not under the pointer, with the entries "Game Mode On", "Game Mode Off" (greyed) and
  "Exit" (read from the screen), and no window of the applet's own is mapped. Choosing "Game Mode
  On" there starts the fake daemon, the "Game Mode Daemon Running" notification follows and the
  icon turns coral; the next menu has "Game Mode On" greyed instead. Choosing "Exit" ends the
  applet with status 0, and its icon leaves the panel.
- panel_late: the daemon runs and the panel starts 3 s after the applet. The icon comes up in the
  panel with the running picture (coral), once, as the StatusNotifierItem (whatever the applet
  had docked while the panel's tray came up is gone); the menu opened by a left click shows
  "Game Mode Off" as the entry to choose; "Exit" ends the applet with status 0 and its icon
  leaves the panel.

The pictures are read from the panel window's pixels, the menu's entries from the screen through
OCR (tesseract), their greying from the darkness of their letters.

    xfce_panel.py --row NAME --applet PATH [--out DIR] [--keep]
    xfce_panel.py --list
"""

import csv
import io
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import table  # noqa: E402
from desktop.base import CORAL, MINT, STATUS_OFF, STATUS_ON, Timeout, wait_until  # noqa: E402
from desktop.table import RowFailed, check  # noqa: E402

ROWS = {
    "panel_first": dict(daemon=False, panel_delay=None,
                        doc="xfce4-panel before the applet: the icon as a StatusNotifierItem with "
                            "the not-running picture, the panel's menu on a left click, \"Game "
                            "Mode On\" and \"Exit\" chosen there"),
    "panel_late": dict(daemon=True, panel_delay=3.0,
                       doc="xfce4-panel 3 s after the applet, the daemon running: one icon, the "
                           "StatusNotifierItem with the running picture, the panel's menu, "
                           "\"Exit\""),
}

GUARD = 10.0  # "promptly": far above what any answer takes, far below a hang
START_GUARD = 20.0

# The menu as the panel draws it, read from the screen: the entries in order. "About" is hidden.
ENTRIES = ["game mode on", "game mode off", "exit"]
HIDDEN = "about"
# Letters of an entry that can be chosen are near black; those of a greyed entry are not.
DARK_ENOUGH = 90

MENU_TYPES = ("_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU")


def descendants(pid):
    """pid and the processes below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = set(), [pid]
    while todo:
        p = todo.pop()
        found.add(p)
        todo.extend(children.get(p, []))
    return found


class Runner(table.Row):
    REPORT_OUTPUT = 3000

    def __init__(self, name, row, args):
        super().__init__(name, row, args)
        self.panel = None
        self.shots = 0

    # ---- the X server ----

    def window(self, window_id):
        return self.desk.x.window(window_id)

    def rect(self, window_id):
        return self.desk.x.rect(window_id)

    def viewable(self, window_id):
        return self.desk.x.viewable(window_id)

    def window_type(self, window_id):
        return self.desk.x.window_type(window_id)

    def panel_window(self):
        return self.desk.panel_window()

    def icon_in_panel(self):
        """('running' | 'not running' | None, bounding box of the picture's pixels in root
        coordinates or None), from what the screen shows in the panel's window."""
        panel = self.panel_window()
        if panel is None:
            return None, None
        try:
            picture = self.desk.x.picture(self.rect(panel))
        except self.XError:
            return None, None
        state = picture.state()
        if state is None:
            return None, None
        boxes = [box for _, box in (picture.find(c) for c in (CORAL, MINT)) if box]
        left = min(b[0] for b in boxes)
        top = min(b[1] for b in boxes)
        right = max(b[0] + b[2] for b in boxes)
        bottom = max(b[1] + b[3] for b in boxes)
        return state, (left, top, right - left, bottom - top)

    def applet_docked_now(self):
        """The applet's windows that an XEmbed tray holds now."""
        return [w for w in self.desk.x.docked_windows(self.app.pid) if self.viewable(w)]

    def applet_windows_shown(self):
        return self.desk.x.windows_of(self.app.pid)

    def applet_popups_since(self, since):
        return [e for e in self.desk.x.events
                if e[0] >= since and e[1] == "popup" and e[3] == self.app.pid]

    # ---- the bus ----

    def registered_items(self):
        return list(self.desk.query.registered_items() or [])

    def item_registered(self):
        name = f"org.kde.StatusNotifierItem-{self.app.pid}-1"
        return any(entry == name or entry.startswith(name + "/") for entry in
                   self.registered_items())

    # ---- screenshots and reading the menu ----

    def shot(self, label):
        """A screenshot, numbered, in the --out folder (else in the work folder, for reading
        the menu); its path."""
        self.shots += 1
        folder = self.args.out or self.desk.work
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"xfce_panel-{self.name}-{self.shots}-{label}.png")
        self.desk.screenshot(path)
        if self.args.out:
            self.log(f"screenshot {path}")
        return path

    def read_menu(self, shot, rect):
        """The menu's lines as OCR reads them from the screenshot: [(text, box in root
        coordinates, darkest grey of the letters)], top to bottom."""
        x, y, w, h = rect
        scale = 3
        crop = os.path.join(self.desk.work, "menu-crop.png")
        subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace",
                        "Gray", "-resize", f"{scale * 100}%", crop], check=True)
        tsv = subprocess.run(["tesseract", crop, "-", "--psm", "6", "tsv"], capture_output=True,
                             text=True, check=True).stdout
        lines = {}
        for row in csv.DictReader(io.StringIO(tsv), delimiter="\t", quoting=csv.QUOTE_NONE):
            word = (row.get("text") or "").strip()
            if row["level"] != "5" or not re.fullmatch(r"[A-Za-z]+", word):
                continue
            key = (row["block_num"], row["par_num"], row["line_num"])
            left, top = int(row["left"]) // scale, int(row["top"]) // scale
            right = left + int(row["width"]) // scale
            bottom = top + int(row["height"]) // scale
            words, box = lines.get(key, ([], None))
            box = (left, top, right, bottom) if box is None else (
                min(box[0], left), min(box[1], top), max(box[2], right), max(box[3], bottom))
            lines[key] = (words + [word], box)
        gray = self.gray_pixels(shot, rect)
        out = []
        for words, (left, top, right, bottom) in sorted(lines.values(), key=lambda v: v[1][1]):
            darkest = min((gray[j][i] for j in range(top, min(bottom, h))
                           for i in range(left, min(right, w))), default=255)
            out.append((" ".join(words).lower(), (x + left, y + top, right - left, bottom - top),
                        darkest))
        return out

    def gray_pixels(self, shot, rect):
        x, y, w, h = rect
        raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                              "-colorspace", "Gray", "-depth", "8", "gray:-"],
                             capture_output=True, check=True).stdout
        return [raw[j * w:(j + 1) * w] for j in range(h)]

    # ---- the steps ----

    def prepare(self):
        import Xlib.error
        self.XError = Xlib.error.XError

    def body(self):
        desk = self.desk
        desk.start_display()
        desk.start_bus()
        desk.start_notification_server()
        fakes = desk.fake_programs()
        if self.row["daemon"]:
            fakes.start_daemon()
        running = self.row["daemon"]
        desk.start_xfconfd(GUARD)
        if self.row["panel_delay"] is None:
            self.start_panel()
        self.app = desk.spawn([self.args.applet], name="taverlin")
        applet_started = time.monotonic()
        _, call = desk.bus.wait_notify(1, START_GUARD)
        expected = (STATUS_ON if running else STATUS_OFF).encode()
        check(call[3] == expected, f"the notification at start says {call[3]!r}, not "
                                   f"{expected!r}")
        if self.row["panel_delay"] is not None:
            time.sleep(max(0.0, applet_started + self.row["panel_delay"]
                           - time.monotonic()))
            self.start_panel()
        self.log(f"desktop, panel and applet up after {time.monotonic() - self.began:.1f} s")
        self.icon_appears(running)
        self.log(f"the icon is in the panel after {time.monotonic() - self.began:.1f} s")
        if not running:
            self.choose_from_menu("game mode on", on_entry="game mode on")
            wait_until(fakes.daemon_pid, GUARD,
                       "\"Game Mode On\" to start the fake daemon")
            _, call = desk.bus.wait_notify(2, GUARD)
            check(call[3] == STATUS_ON.encode(),
                  f"the notification after \"Game Mode On\" says {call[3]!r}")
            self.wait_icon("running", "after \"Game Mode On\"")
            self.shot("running")
            self.check_nothing_of_the_applet("\"Game Mode On\"")
            running = True
        self.choose_from_menu("exit", on_entry="game mode off" if running
                              else "game mode on")
        status = self.app.wait(GUARD)
        check(status == 0, f"\"Exit\" ended the applet with status {status}")
        wait_until(lambda: self.icon_in_panel()[0] is None
                   and not self.item_registered(), GUARD,
                   "the icon to leave the panel")
        self.shot("after-exit")
        self.log(f"\"Exit\": status 0, the icon left the panel; "
                 f"{time.monotonic() - self.began:.1f} s in all")

    def start_panel(self):
        self.panel = self.desk.start_panel(START_GUARD)

    def wait_icon(self, state, when):
        try:
            return wait_until(lambda: self.icon_in_panel()[0] == state, GUARD,
                              f"the {state} picture in the panel {when}", step=0.02)
        except Timeout:
            shown = self.icon_in_panel()[0]
            raise RowFailed(f"the panel shows {'no picture' if shown is None else shown!r}, "
                            f"not the {state} picture, {when}")

    def icon_appears(self, running):
        state = "running" if running else "not running"
        try:
            wait_until(self.item_registered, START_GUARD,
                       "the applet's StatusNotifierItem to be registered with the panel")
        except Timeout:
            shown = self.icon_in_panel()[0]
            raise RowFailed(f"the applet registered no StatusNotifierItem with the panel in "
                            f"{START_GUARD:g} s; the panel shows "
                            f"{'no picture' if shown is None else repr(shown) + ' picture'}, "
                            f"the applet's docked XEmbed windows: "
                            f"{[hex(w) for w in self.applet_docked_now()]}")
        try:
            wait_until(lambda: self.icon_in_panel()[0] == state
                       and not self.applet_docked_now(), START_GUARD,
                       f"the {state} picture in the panel and no XEmbed icon of the applet")
        except Timeout:
            shown = self.icon_in_panel()[0]
            raise RowFailed(f"the panel shows {'no picture' if shown is None else shown!r}, "
                            f"not the {state} picture; the applet's docked XEmbed windows: "
                            f"{[hex(w) for w in self.applet_docked_now()]}")
        _, box = self.icon_in_panel()
        self.shot("icon")
        docking = [f"{e[1]} {e[2]:#x} into {e[4]:#x}" for e in self.desk.x.events
                   if e[1] in ("docked", "undocked") and e[3] == self.app.pid]
        self.log(f"the applet's XEmbed icon, as the X server reported it: "
                 f"{', '.join(docking) or 'never docked'}")
        self.log(f"the {state} picture in the panel at {box}; items registered with the panel: "
                 f"{self.registered_items()}")
        # One icon: the picture's pixels span one icon, not two side by side.
        check(box[2] <= 32 and box[3] <= 32,
              f"the status pictures in the panel span {box[2]}x{box[3]} pixels: more than one "
              f"icon")
        self.icon_box = box
        self.check_nothing_of_the_applet("the icon's arrival")

    def check_nothing_of_the_applet(self, when):
        docked = self.applet_docked_now()
        check(not docked, f"after {when} the applet has an XEmbed icon docked as well: "
                          f"{[hex(w) for w in docked]}")
        shown = self.applet_windows_shown()
        check(not shown, f"after {when} the applet shows windows of its own: "
                         f"{[(hex(w), self.rect(w)) for w in shown]}")

    def open_panel_menu(self):
        """A left click on the icon; the panel's menu once the panel has drawn its entries:
        (window id, rect, lines as read_menu gives them)."""
        x, y, w, h = self.icon_box
        at = (x + w // 2, y + h // 2)
        before = time.monotonic()
        self.desk.x.click(*at, 1)
        panel_pids = descendants(self.panel.pid)

        def menu_window():
            for event in self.desk.x.events:
                if (event[0] >= before and event[1] == "popup" and event[3] in panel_pids
                        and self.window_type(event[2]) in MENU_TYPES and self.viewable(event[2])):
                    try:
                        rect = self.rect(event[2])
                    except self.XError:  # gone again
                        continue
                    if rect[0] >= 0 and rect[1] >= 0:
                        return event[2], rect
            return None

        try:
            menu, rect = wait_until(menu_window, GUARD, "the panel's menu", step=0.02)
        except Timeout:
            popups = [(hex(e[2]), e[3]) for e in self.desk.x.events
                      if e[0] >= before and e[1] == "popup"]
            raise RowFailed(f"a left click on the icon at {at} shows no menu of the panel; "
                            f"popup windows mapped since: {popups}")
        # The panel draws the entries once it has the menu's layout from the applet.
        lines = []

        def entries_read():
            nonlocal lines, shot
            shot = self.shot("menu")
            lines = self.read_menu(shot, rect)
            return [t for t, _, _ in lines if t in ENTRIES] == ENTRIES

        shot = None
        try:
            wait_until(entries_read, GUARD, "the menu's entries", step=0.1)
        except Timeout:
            raise RowFailed(f"the panel's menu {rect} does not show the entries {ENTRIES}: "
                            f"read {[t for t, _, _ in lines]} from {shot}")
        self.log(f"the panel's menu {menu:#x} at {rect}, opened by a click at {at}: "
                 + "; ".join(f"{t!r} (darkest {d})" for t, _, d in lines))
        # Below the panel's edge (the bottom of the panel's part that holds the tray), not
        # under the pointer.
        edge = self.tray_bottom(at)
        check(rect[1] >= edge, f"the menu's top {rect[1]} is above the panel's edge {edge}")
        check(rect[1] <= edge + 8, f"the menu's top {rect[1]} is not at the panel's edge {edge}")
        check(not (rect[0] <= at[0] < rect[0] + rect[2] and rect[1] <= at[1] < rect[1] + rect[3]),
              f"the menu {rect} lies under the pointer at {at}")
        check(all(HIDDEN not in t for t, _, _ in lines), "the menu shows the hidden \"About\"")
        check(not self.applet_popups_since(before),
              f"the applet mapped popup windows of its own: "
              f"{[hex(e[2]) for e in self.applet_popups_since(before)]}")
        self.check_nothing_of_the_applet("the click")
        return menu, rect, lines, before

    def tray_bottom(self, at):
        """The bottom edge of the panel's child window that holds the point (the tray plugin's
        place), in root coordinates."""
        panel = self.window(self.panel_window())
        px, py, pw, ph = self.rect(panel.id)
        bottom = py + ph
        for child in panel.query_tree().children:
            if not self.viewable(child.id):
                continue
            cx, cy, cw, ch = self.rect(child.id)
            if cx <= at[0] < cx + cw and cy <= at[1] < cy + ch:
                bottom = cy + ch
        return bottom

    def choose_from_menu(self, entry, on_entry):
        """Opens the panel's menu with a left click, checks that exactly `on_entry` of the two
        commands can be chosen, and clicks `entry`."""
        menu, rect, lines, opened = self.open_panel_menu()
        dark = {t: d for t, _, d in lines}
        for command in ("game mode on", "game mode off"):
            can = dark[command] <= DARK_ENOUGH
            check(can == (command == on_entry),
                  f"the menu shows \"{command}\" {'as one to choose' if can else 'greyed'} "
                  f"(its darkest letter is {dark[command]}); the entry to choose is "
                  f"\"{on_entry}\"")
        check(dark["exit"] <= DARK_ENOUGH, "the menu shows \"Exit\" greyed")
        box = next(b for t, b, _ in lines if t == entry)
        target = (rect[0] + rect[2] // 2, box[1] + box[3] // 2)
        before = time.monotonic()
        self.desk.x.move(*target)
        self.desk.x.click(*target, 1)
        self.log(f"clicked {entry!r} at {target}")
        self.desk.x.wait_event(lambda e: e[1] == "unmapped" and e[2] == menu, GUARD,
                               "the panel's menu to close on the choice", after=before)
        # The pointer leaves the panel, so that its tooltip does not come up over the icon.
        self.desk.x.move(self.desk.x.screen_size()[0] // 2, self.desk.x.screen_size()[1] - 8)

    # ---- failure report ----

    def report_more(self):
        self.log(f"items registered with the panel: {self.registered_items()}")
        if self.panel is not None:
            self.log(f"the panel's output:\n{self.panel.output()[-3000:]}")


if __name__ == "__main__":
    sys.exit(table.main(ROWS, Runner, __doc__))
