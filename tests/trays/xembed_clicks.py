#!/usr/bin/python3
"""Double clicks and second clicks on the icon in an XEmbed tray at the top right of the screen.

The applet's icon is docked in trayer along the top edge at the right, as the test desktop
(tests/desktop) has it. There the applet's menu has no room to the right of the pointer and
opens to its left. A menu that opened under the pointer would take the second press of a double
click, or a second click at the same spot, as the choice of the entry there, and run a command
nobody asked for. Each row below is one such gesture with the left or the right button; the
row passes when

- the menu opened once at most during the gesture (a second click closes it, it does not open
  it again),
- no menu the applet opened, during the gesture or after it, lay under the pointer that opened
  it (its window's geometry, from the X server, against the point of the press),
- the gesture ran no command: no notification, no gamemoded or pkill run, the fake daemon still
  stopped, by the time the applet has answered the next click (the next click opens the menu,
  and the applet reads its pointer events in order),
- and afterwards the menu still offers "Game Mode On" first: choosing it starts the fake daemon,
  and its notification is the first one since the gesture.

Every row runs on a desktop of its own and reports everything it found wrong, not only the
first thing.

    xembed_clicks.py --row NAME --applet PATH [--out DIR] [--keep]
    xembed_clicks.py --list
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import table  # noqa: E402
from desktop.base import STATUS_ON, Timeout, wait_until  # noqa: E402
from desktop.table import RowFailed, check  # noqa: E402

# The gestures. "double": two presses 0.15 s apart at one spot, well within the toolkit's
# double-click interval (400 ms); "second": a click that opens the menu, then another single
# click at the same spot once the double-click interval is over.
ROWS = {
    "double_left": dict(gesture="double", button=1,
                        doc="a left double click on the icon opens the menu once at most and "
                            "runs no command"),
    "double_right": dict(gesture="double", button=3,
                         doc="a right double click on the icon opens the context menu once at "
                             "most and runs no command"),
    "second_left": dict(gesture="second", button=1,
                        doc="a left click opens the menu beside the pointer, a second left click "
                            "at the same spot closes it and runs no command"),
    "second_right": dict(gesture="second", button=3,
                         doc="a right click opens the context menu beside the pointer, a second "
                             "right click at the same spot closes it and runs no command"),
}

DOUBLE_CLICK_GAP = 0.15
# Longer than the toolkit's double-click interval (400 ms), so that the next press is a click of
# its own; this is the pace of the input, not a wait for something to happen.
SINGLE_CLICK_GAP = 0.6
GUARD = 10.0  # "promptly": far above what any answer takes, far below a hang

MENU_TYPE = "_NET_WM_WINDOW_TYPE_POPUP_MENU"


class Runner(table.Row):
    REPORT_OUTPUT = 3000

    def __init__(self, name, row, args):
        super().__init__(name, row, args)
        self.problems = []
        self.icon = None

    def problem(self, text):
        self.problems.append(text)
        self.log("WRONG: " + text)

    # ---- looking at the applet's windows ----

    def menus_since(self, since):
        """The applet's menus mapped since `since`, (time, window id) each; its tooltips and any
        other popup windows are left out."""
        found = []
        for event in list(self.desk.x.events):
            if event[0] >= since and event[1] == "popup" and event[3] == self.app.pid:
                if self.desk.x.window_type(event[2]) == MENU_TYPE:
                    found.append((event[0], event[2]))
        return found

    def check_beside(self, menu, at, when):
        """The menu window must not lie under the point of the press that opened it."""
        x, y, w, h = self.desk.x.rect(menu)
        self.log(f"menu {menu:#x} {when}: {w}x{h} at {x},{y}; pointer at {at[0]},{at[1]}")
        if x <= at[0] < x + w and y <= at[1] < y + h:
            self.problem(f"the menu {when} lies under the pointer: its window is {w}x{h} at "
                         f"{x},{y}, the press was at {at[0]},{at[1]}")

    def open_menu_is_up(self, since):
        """Whether a menu of the applet mapped since `since` has not been unmapped."""
        menus = self.menus_since(since)
        if not menus:
            return None
        last_time, last = menus[-1]
        return None if self.desk.x.unmapped(last, last_time) else (last_time, last)

    def shot(self, label):
        if not self.args.out:
            return None
        os.makedirs(self.args.out, exist_ok=True)
        path = os.path.join(self.args.out, f"xembed_clicks-{self.name}-{label}.png")
        picture = self.desk.x.picture()
        if self.icon is not None:
            # The screenshot has no pointer: a red cross marks where the presses were.
            px, py = self.desk.x.window_centre(self.icon)
            rgb = bytearray(picture.rgb)
            for d in range(-8, 9):
                for w in (0, 1):
                    for x, y in ((px + d, py - w), (px + w, py + d)):
                        if 0 <= x < picture.width and 0 <= y < picture.height:
                            i = 3 * (y * picture.width + x)
                            rgb[i:i + 3] = b"\xff\x00\x00"
            picture.rgb = bytes(rgb)
        picture.save_png(path)
        self.log(f"screenshot {path}")
        return path

    # ---- the row ----

    def body(self):
        desk = self.desk
        try:
            desk.start_display()
            desk.start_bus()
            desk.start_notification_server()
            desk.start_tray()
            fakes = desk.fake_programs()
            self.app = desk.spawn([self.args.applet], name="taverlin")
            _, icon = desk.x.wait_docked(self.app.pid, 20)
            desk.x.wait_picture(icon, "not running", GUARD)
            desk.bus.wait_notify(1, 20)
            self.icon = icon
            self.log(f"desktop and applet up in {time.monotonic() - self.began:.1f} s; icon "
                     f"{icon:#x} at {desk.x.rect(icon)}")
            self.gesture_and_after(fakes)
        except (Timeout, RowFailed) as failure:
            self.problem(str(failure))
        check(not self.problems, "; ".join(self.problems))

    def gesture_and_after(self, fakes):
        desk, x = self.desk, self.desk.x
        button = self.row["button"]
        at = x.window_centre(self.icon)
        # Where the hand goes between gestures: off the icon, so that no tooltip comes up.
        width, height = x.screen_size()
        self.away = (width // 2, height - 8)
        commands_before = fakes.command_log()
        notified_before = len(desk.bus.notifies())
        begin = time.monotonic()

        if self.row["gesture"] == "double":
            x.click(*at, button)
            time.sleep(DOUBLE_CLICK_GAP)
            x.click(*at, button)
            x.move(*self.away)
            time.sleep(SINGLE_CLICK_GAP)
        else:
            x.click(*at, button)
            try:
                x.wait_event(lambda e: e[1] == "popup" and e[3] == self.app.pid, GUARD,
                             "the menu to open on the first click", after=begin)
                x.wait_event(lambda e: e[1] == "grab", GUARD, "the menu to take the keyboard",
                             after=begin)
            except Timeout as timeout:
                self.problem(str(timeout))
            self.shot("first-click")
            time.sleep(SINGLE_CLICK_GAP)
            if self.menus_since(begin) and self.open_menu_is_up(begin) is None:
                self.problem("the menu the first click opened closed by itself before the "
                             "second click")
            x.click(*at, button)
            menus = self.menus_since(begin)
            if menus:
                # The second click closes the menu the first one opened.
                try:
                    x.wait_event(lambda e: e[1] == "unmapped" and e[2] == menus[0][1], GUARD,
                                 "the second click to close the menu", after=menus[0][0])
                except Timeout as timeout:
                    self.problem(str(timeout))
            x.move(*self.away)
            time.sleep(SINGLE_CLICK_GAP)
        gesture_menus = self.menus_since(begin)
        for when, menu in gesture_menus:
            self.check_beside(menu, at, f"opened {when - begin:.3f} s into the gesture")
        if self.row["gesture"] == "second" and not gesture_menus:
            self.problem("the first click opened no menu")
        if len(gesture_menus) > 1:
            self.problem(f"the gesture opened the menu {len(gesture_menus)} times, at "
                         + ", ".join(f"{t - begin:.3f} s" for t, _ in gesture_menus))
        # A menu the double click left open is closed by hand before the next click.
        still_open = self.open_menu_is_up(begin)
        if still_open is not None:
            self.log("a menu is still open after the gesture; Escape closes it")
            x.key("Escape")
            x.wait_event(lambda e: e[1] == "unmapped" and e[2] == still_open[1], GUARD,
                         "Escape to close the menu", after=still_open[0])
            time.sleep(SINGLE_CLICK_GAP)

        # The next click: once the applet has opened its menu for it, it has handled every
        # event of the gesture, and a command the gesture chose would have run and sent its
        # notification (the notification call waits for the server's answer).
        probe = time.monotonic()
        opened, _ = desk.open_menu(self.app.pid, self.icon, button, GUARD)
        menus = self.menus_since(probe)
        if not menus:
            raise RowFailed("the click after the gesture opened no menu")
        menu = menus[0][1]
        self.check_beside(menu, at, "of the click after the gesture")
        self.shot("click-after-gesture")
        x.key("Escape")
        x.wait_event(lambda e: e[1] == "unmapped" and e[2] == menu, GUARD,
                     "Escape to close the menu", after=opened)
        ran = fakes.command_log()[len(commands_before):]
        stray = [c for c in ran if c.split()[0] in ("gamemoded", "pkill")]
        if stray:
            self.problem(f"the gesture ran {stray}")
        notes = desk.bus.notifies()[notified_before:]
        if notes:
            self.problem("the gesture brought notifications: "
                         + ", ".join(f"{a[3].decode()!r} at {t - begin:.3f} s" for t, a in notes))
        if fakes.daemon_pid() is not None:
            self.problem("the fake daemon runs after the gesture")
        if self.problems:
            self.log("the state the menu offers is not known after that: no choice from it")
            return

        # Still in the not-running state: the first entry that can be chosen is "Game Mode On".
        time.sleep(SINGLE_CLICK_GAP)
        desk.choose(self.app.pid, self.icon, 1, button, GUARD)
        _, call = desk.bus.wait_notify(notified_before + 1, GUARD)
        if call[3] != STATUS_ON.encode():
            self.problem(f"the choice of the first entry brought the notification {call[3]!r}, "
                         f"not {STATUS_ON.encode()!r}")
        wait_until(fakes.daemon_pid, GUARD, "\"Game Mode On\" to start the fake daemon")
        x.wait_picture(self.icon, "running", GUARD)
        for when, menu in self.menus_since(probe)[1:]:
            self.check_beside(menu, at, "of the choice of \"Game Mode On\"")
        if not self.app.alive():
            self.problem(f"the applet ended (status {self.app.popen.returncode})")


if __name__ == "__main__":
    sys.exit(table.main(ROWS, Runner, __doc__))
