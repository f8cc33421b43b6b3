#!/usr/bin/python3
"""End-to-end test of the real taverlin program on a headless desktop.

The desktop (tests/desktop) has an XEmbed system tray (trayer), a notification server (dunst)
whose Notify calls the desktop's bus monitor records, and the real /usr/bin/gamemoded. The applet
is started through a relative path, as a user might start it from a terminal, and driven through
XTest the way a user drives it: clicks on the tray icon and on the entries of its menu. What the
user would see is read from the screen, whose pictures are kept in the output folder for a person
to look at.

Scenarios:
  stopped  gamemoded is not running at start. Start-up, then "Game Mode On" from the menu of a
           left click, "Game Mode Off" from the menu of a right click, "Exit" from a left click.
  running  gamemoded runs at start (started by this test). Start-up, then "Exit" from the menu of
           a right click: the daemon keeps running.

pidof and pkill see the whole machine unless the test runs in a process namespace of its own
(run-e2e.sh arranges that when it can). Outside one, the test refuses to run (exit status 77,
skipped) while any gamemoded it did not start is running, so that it never signals a daemon of
someone else.

Usage: applet_e2e.py --scenario stopped|running --applet RELATIVE_PATH --cwd DIR --out DIR
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import STATUS_OFF, STATUS_ON, Desktop, Timeout, wait_until  # noqa: E402
from desktop.table import SKIPPED, RowFailed, check  # noqa: E402

GAMEMODED = "/usr/bin/gamemoded"
GAMEMODE_BUS_NAME = "com.feralinteractive.GameMode"
PICTURE = {"running": "running", "stopped": "not running"}

# X hands each client a range of resource ids; with the server's default of 256 clients the
# client is told by the bits above the lowest 21.
CLIENT_SHIFT = 21


def log(message):
    print(message, flush=True)


# ---- gamemoded -------------------------------------------------------------------------------

def gamemoded_pids():
    """The process ids of every gamemoded this test can see (zombies left out)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state = stat[stat.rindex(")") + 2:].split()[0]
        if name == "gamemoded" and state != "Z":
            pids.append(int(entry))
    return sorted(pids)


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def shows(picture):
    """Which status picture a picture of the icon shows: "running" or "stopped" when it holds
    the one's disc colour and nothing of the other's."""
    counts = picture.discs()
    if counts["running"] > 20 and counts["not running"] == 0:
        return "running"
    if counts["not running"] > 20 and counts["running"] == 0:
        return "stopped"
    return f"neither ({counts})"


class Run:
    def __init__(self, args, desktop):
        self.args = args
        self.desktop = desktop
        self.x = desktop.x
        self.out = args.out
        self.shots = 0
        self.applet = None
        self.icon = None
        self.icon_box = None
        self.applet_client = None
        self.notified = 0  # the Notify calls expected so far

    # ---- helpers ---------------------------------------------------------------------------

    def screenshot(self, name):
        """The whole screen, and beside it the corner with the tray and the menu at thrice the
        size, for a person to look at; returns the Picture."""
        self.shots += 1
        path = os.path.join(self.out, f"{self.shots:02d}-{name}.png")
        picture = self.desktop.screenshot(path)
        subprocess.run(["convert", path, "-crop", f"300x140+{self.desktop.width - 300}+0",
                        "+repage", "-scale", "300%", path.replace(".png", "-tray.png")],
                       check=True)
        log(f"screenshot: {path}")
        return picture

    def notifications(self):
        """The Notify calls seen so far: (app name, icon, summary, body, timeout)."""
        return [{"app": a[0].decode(errors="replace"), "icon": a[2].decode(errors="replace"),
                 "summary": a[3].decode(errors="replace"), "body": a[4].decode(errors="replace"),
                 "timeout": a[7]} for _, a in self.desktop.bus.notifies()]

    def wait_notifications(self, count):
        """The notifications once there are count; that no more came is checked again after the
        applet's next answer (check_notified)."""
        self.desktop.bus.wait_notify(count, 15)
        self.notified = count
        return self.check_notified()

    def check_notified(self):
        calls = self.notifications()
        check(len(calls) == self.notified, f"expected {self.notified} notifications, got {calls}")
        return calls

    def expect_notification(self, call, summary):
        check(call == {"app": self.args.applet, "icon": "info", "summary": summary, "body": "",
                       "timeout": 3000}, f"unexpected notification {call}")

    def applet_windows(self):
        return self.x.windows_of(self.applet.pid)

    def others(self):
        """The applet's viewable windows other than its icon (menu, tooltip)."""
        return [w for w in self.applet_windows() if w != self.icon]

    def wait_picture(self, expected, name):
        """Waits until the icon shows the expected picture; the screenshot then taken must show
        it too."""
        def shown_now():
            # The tray may still be moving the icon into its place after it was docked.
            self.icon_box = self.x.geometry(self.icon) or self.icon_box
            return shows(self.x.picture(self.icon_box))

        try:
            wait_until(lambda: shown_now() == expected, 10, f"the {expected} picture")
        except Timeout:
            pass  # the screenshot below shows what the tray shows instead
        shown = shows(self.screenshot(name).crop(self.icon_box))
        check(shown == expected, f"the tray shows {shown}, expected the {expected} picture")

    def open_menu(self, button, name):
        """Clicks the tray icon with button (1 left, 3 right); returns the menu's geometry."""
        before = time.monotonic()
        for attempt in range(4):
            mapped, menu = self.desktop.open_menu(self.applet.pid, self.icon, button, 15)
            # The applet has answered the click: a notification it sent before is on the bus.
            self.check_notified()

            def drawn_or_closed():
                if self.x.unmapped(menu, mapped):
                    return "closed"
                shown = self.x.window_picture(menu)
                return "drawn" if shown is not None and shown.dark() >= 20 else None

            if wait_until(drawn_or_closed, 5, f"window {menu:#x} to be drawn",
                          step=0.01) == "drawn" or attempt == 3:
                break
            # On this desktop without a window manager the toolkit closes a menu by itself when
            # it opens just as the 100 ms focus-out timer of the menu before it runs out (see
            # Desktop.choose); the menu is opened again once that timer cannot be running.
            log(f"menu {menu:#x} closed by itself; opening it again")
            time.sleep(0.45)
        menus = self.others()
        check(menus == [menu], f"expected one menu window, found {[hex(w) for w in menus]}")
        check(menu >> CLIENT_SHIFT == self.applet_client, "the menu is no window of the applet")
        self.screenshot(name)
        x, y, width, height = self.x.geometry(menu)
        log(f"menu {menu:#x} opened {time.monotonic() - before:.3f} s after the click")
        return {"id": menu, "x": x, "y": y, "width": width, "height": height, "button": button,
                "mapped": mapped}

    def choose(self, menu, line, name):
        """Clicks line (0 first, -1 last) of the four lines the menu shows: two entries, a
        separator, "Exit"."""
        for attempt in range(4):
            # A frame of one pixel around three entries of equal height and a separator of
            # about four pixels; the middle of an entry is what this aims at.
            entry = (menu["height"] - 2 - 4) / 3
            if line >= 0:
                y = menu["y"] + 1 + entry * (line + 0.5)
            else:
                y = menu["y"] + menu["height"] - 1 - entry / 2
            x = menu["x"] + menu["width"] // 2
            self.x.move(x, int(y))
            self.screenshot(name)
            clicked = time.monotonic()
            # The menu may still close by itself after open_menu saw it (see there), when the
            # toolkit's focus-out timer runs late: then it is opened again and chosen from.
            if attempt < 3 and self.x.unmapped(menu["id"], menu["mapped"], clicked):
                log(f"menu {menu['id']:#x} closed by itself before the click; opening it again")
                time.sleep(0.45)
                menu = self.open_menu(menu["button"], f"{name}-reopened")
                continue
            self.x.click(x, int(y))
            break
        self.x.wait_event(lambda e: e[1] == "unmapped" and e[2] == menu["id"], 15,
                          "the menu to close", after=clicked)
        wait_until(lambda: self.others() == [], 15, "the menu to close")

    def mapped_applet_windows(self, until):
        """Windows of the applet's X client mapped on the root window before `until`."""
        return [e[2] for e in self.x.events_since(0.0, lambda e: e[1] in ("mapped", "popup")
                                                  and e[0] < until)
                if e[2] >> CLIENT_SHIFT == self.applet_client]

    # ---- the phases ------------------------------------------------------------------------

    def start_applet(self):
        log(f"starting {self.args.applet} in {self.args.cwd}")
        # Its standard output and error go to applet.log in the desktop's folder.
        self.applet = self.desktop.spawn(
            [self.args.applet], env=self.desktop.env(PATH="/usr/sbin:/usr/bin:/sbin:/bin"),
            name="applet", cwd=self.args.cwd)
        self.x.wait_docked(self.applet.pid, 20)
        self.icon = wait_until(lambda: self.desktop.docked_icon(self.applet.pid), 20,
                               "the tray icon to be shown in the tray")
        self.icon_box = self.x.geometry(self.icon)
        self.applet_client = self.icon >> CLIENT_SHIFT
        log(f"icon window {self.icon:#x} docked in the tray at {self.icon_box}")

    def check_start(self, summary, picture):
        calls = self.wait_notifications(1)
        self.expect_notification(calls[0], summary)
        self.desktop.wait_bubble()
        self.wait_picture(picture, "start")
        log(f"start: notification \"{summary}\", {picture} picture")

    def show_tooltip(self):
        """Rests the pointer on the icon until the tooltip shows, for the screenshot. The
        tooltip is the first window the applet maps: none was mapped at start."""
        x, y = self.x.window_centre(self.icon)
        before = time.monotonic()
        self.x.move(x - 1, y)
        self.x.move(x, y)
        tip = self.x.wait_event(lambda e: e[1] == "popup" and e[3] == self.applet.pid, 15,
                                "the tooltip", after=before)
        mapped = self.mapped_applet_windows(tip[0])
        check(mapped == [], f"windows of the applet were mapped at start: {mapped}")
        tips = wait_until(self.others, 15, "the tooltip")
        self.x.wait_drawn(tip[2])
        self.screenshot("tooltip")
        self.x.move(300, 300)
        wait_until(lambda: not self.others(), 15, "the tooltip to go")
        log(f"tooltip shown ({len(tips)} window); no window mapped at start")

    def exit_from(self, button, notifications_before):
        menu = self.open_menu(button, "menu-for-exit")
        self.choose(menu, -1, "choosing-exit")
        try:
            status = self.applet.wait(15)
        except Timeout:
            raise RowFailed("the applet did not end after \"Exit\"") from None
        check(status == 0, f"the applet ended with status {status} after \"Exit\"")
        printed = self.applet.output()
        check(printed == "", f"the applet printed (standard output and error):\n{printed}")
        try:
            wait_until(lambda: self.x.picture(self.icon_box).discs() == {"running": 0,
                                                                         "not running": 0},
                       10, "the icon to leave the tray")
        except Timeout:
            pass  # the screenshot below shows what is left
        counts = self.screenshot("after-exit").crop(self.icon_box).discs()
        check(counts == {"running": 0, "not running": 0},
              f"the icon is still in the tray: {counts}")
        check(self.desktop.docked_icon(self.applet.pid) is None,
              "a window of the applet is still in the tray")
        # Once the applet's connection has left the bus, every call it made has passed it.
        self.desktop.bus.wait_left(self.desktop.bus.notify_calls()[0].sender, 15)
        self.notified = notifications_before
        check(len(self.notifications()) == notifications_before, "\"Exit\" sent a notification")
        log("exit: status 0, nothing printed, icon gone, no notification")

    # ---- the scenarios ---------------------------------------------------------------------

    def daemon_stopped(self):
        check(gamemoded_pids() == [], "gamemoded runs before the test")
        self.start_applet()
        self.check_start(STATUS_OFF, "stopped")
        self.show_tooltip()

        menu = self.open_menu(1, "menu-left-click")
        bubble = self.desktop.bubble()
        self.choose(menu, 0, "choosing-game-mode-on")
        pids = wait_until(gamemoded_pids, 15, "gamemoded to run")
        check(len(pids) == 1 and executable(pids[0]) == GAMEMODED,
              f"expected Debian's {GAMEMODED} once, found {[(p, executable(p)) for p in pids]}")
        self.expect_notification(self.wait_notifications(2)[1], STATUS_ON)
        self.desktop.wait_bubble(bubble)
        self.wait_picture("running", "game-mode-on")
        log(f"Game Mode On: {GAMEMODED} runs as {pids[0]}, notification, running picture")

        menu = self.open_menu(3, "menu-right-click")
        if not self.args.private_namespace:
            check(gamemoded_pids() == pids, "another gamemoded appeared; not signalling it")
        bubble = self.desktop.bubble()
        self.choose(menu, 1, "choosing-game-mode-off")
        wait_until(lambda: gamemoded_pids() == [], 15, "gamemoded to end")
        self.expect_notification(self.wait_notifications(3)[2], STATUS_OFF)
        self.desktop.wait_bubble(bubble)
        self.wait_picture("stopped", "game-mode-off")
        log("Game Mode Off: gamemoded ended, notification, stopped picture")

        self.exit_from(1, 3)
        check(gamemoded_pids() == [], "gamemoded runs after \"Exit\"")

    def daemon_running(self):
        daemon = self.desktop.spawn([GAMEMODED], env=self.desktop.env(), name="gamemoded")
        try:
            wait_until(lambda: self.desktop.name_has_owner(GAMEMODE_BUS_NAME), 15,
                       "gamemoded on the bus")
            check(gamemoded_pids() == [daemon.pid], f"gamemoded: {gamemoded_pids()}")
            self.start_applet()
            self.check_start(STATUS_ON, "running")
            self.show_tooltip()
            self.exit_from(3, 1)
            # A signal the applet had sent it would have ended the daemon before it answers
            # the next call.
            answered = self.desktop.query.ping(GAMEMODE_BUS_NAME)
            check(answered and daemon.alive() and gamemoded_pids() == [daemon.pid],
                  "gamemoded did not keep running after \"Exit\"")
            log(f"gamemoded {daemon.pid} still runs after \"Exit\"")
        finally:
            daemon.stop(grace=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", choices=("stopped", "running"), required=True)
    parser.add_argument("--applet", required=True, help="relative path of the program")
    parser.add_argument("--cwd", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--private-namespace", action="store_true",
                        help="pidof and pkill see only the test's own processes")
    args = parser.parse_args()
    if os.path.isabs(args.applet):
        parser.error("--applet must be a relative path")
    if not args.private_namespace and gamemoded_pids():
        log(f"a gamemoded that this test did not start runs ({gamemoded_pids()}) and there is "
            "no private process namespace to shield it: skipped")
        return SKIPPED

    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        with Desktop(os.path.join(args.out, "desktop"), keep_work=True) as desktop:
            desktop.start_display()
            desktop.start_bus()
            desktop.start_notification_server()
            desktop.start_tray()
            run = Run(args, desktop)
            if args.scenario == "stopped":
                run.daemon_stopped()
            else:
                run.daemon_running()
    except (RowFailed, Timeout, RuntimeError) as error:
        log(f"FAILED: {error}")
        log(f"screenshots and logs: {args.out}")
        return 1
    log(f"passed; screenshots and logs: {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
