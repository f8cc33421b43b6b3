#!/usr/bin/python3
"""End-to-end test of the real taverlin program on a headless desktop.

The desktop (headless_desktop.py) has an XEmbed system tray (trayer), a notification server
(dunst) whose Notify calls are captured, and the real /usr/bin/gamemoded. The applet is started
through a relative path, as a user might start it from a terminal, and driven with xdotool the way
a user drives it: clicks on the tray icon and on the entries of its menu. What the user would see
is read from screenshots, which are kept in the output folder for a person to look at.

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
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from headless_desktop import DesktopError, HeadlessDesktop, wait_for  # noqa: E402

SKIPPED = 77
GAMEMODED = "/usr/bin/gamemoded"
RUNNING = "Game Mode Daemon Running"
NOT_RUNNING = "Game Mode Daemon Not Running"

# The discs of the two status pictures: coral red while the daemon runs, mint teal while not.
DISC_COLOURS = {"running": (0xD5, 0x5D, 0x4D), "stopped": (0x76, 0xC2, 0xAF)}

# X hands each client a range of resource ids; with the server's default of 256 clients the
# client is told by the bits above the lowest 21.
CLIENT_SHIFT = 21


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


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


# ---- what the desktop shows ------------------------------------------------------------------

def pixels(path, box):
    """The RGB pixels of box (x, y, width, height) in a PNG, through ImageMagick."""
    x, y, w, h = box
    out = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                          "-depth", "8", "txt:-"], capture_output=True, text=True, check=True)
    result = []
    for line in out.stdout.splitlines()[1:]:
        found = re.search(r"\((\d+),(\d+),(\d+)", line)
        if found:
            result.append(tuple(int(v) for v in found.groups()))
    return result


def disc_pixels(path, box):
    """How many pixels in box are close to each status picture's disc colour."""
    counts = dict.fromkeys(DISC_COLOURS, 0)
    for pixel in pixels(path, box):
        for name, colour in DISC_COLOURS.items():
            if sum(abs(a - b) for a, b in zip(pixel, colour)) < 45:
                counts[name] += 1
    return counts


class Run:
    def __init__(self, args, desktop):
        self.args = args
        self.desktop = desktop
        self.out = args.out
        self.shots = 0
        self.applet = None
        self.icon = None
        self.icon_box = None
        self.applet_client = None
        self.map_log = os.path.join(self.out, "map-events.txt")
        self.map_watch = None

    # ---- helpers ---------------------------------------------------------------------------

    def screenshot(self, name):
        """The whole screen, and beside it the corner with the tray and the menu at thrice the
        size, for a person to look at."""
        self.shots += 1
        path = os.path.join(self.out, f"{self.shots:02d}-{name}.png")
        self.desktop.screenshot(path)
        subprocess.run(["convert", path, "-crop", f"300x140+{self.desktop.width - 300}+0",
                        "+repage", "-scale", "300%", path.replace(".png", "-tray.png")],
                       check=True)
        log(f"screenshot: {path}")
        return path

    def notifications(self):
        """The Notify calls captured so far: (app name, icon, summary, body, timeout)."""
        with open(self.desktop.notify_log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        calls = []
        for block in text.split("method call ")[1:]:
            if "member=Notify" not in block.splitlines()[0]:
                continue
            strings = re.findall(r'^   string "(.*)"$', block, re.M)
            timeout = re.findall(r"^   int32 (-?\d+)$", block, re.M)
            check(len(strings) >= 4 and timeout, f"a Notify call I cannot read:\n{block}")
            calls.append({"app": strings[0], "icon": strings[1], "summary": strings[2],
                          "body": strings[3], "timeout": int(timeout[-1])})
        return calls

    def wait_notifications(self, count):
        wait_for(f"{count} notification(s)", lambda: len(self.notifications()) >= count)
        time.sleep(0.3)  # and no more than that
        calls = self.notifications()
        check(len(calls) == count, f"expected {count} notifications, got {calls}")
        return calls

    def expect_notification(self, call, summary):
        check(call == {"app": self.args.applet, "icon": "info", "summary": summary, "body": "",
                       "timeout": 3000}, f"unexpected notification {call}")

    def applet_windows(self, visible=True):
        return self.desktop.windows_of(self.applet.pid, visible=visible)

    def find_docked_icon(self):
        for window in self.applet_windows():
            if self.desktop.trayer_window in self.desktop.ancestors(window):
                return window
        return None

    def shown_picture(self, name):
        """Which status picture the tray shows now, by its disc colour; saves the screenshot."""
        path = self.screenshot(name)
        counts = disc_pixels(path, self.icon_box)
        if counts["running"] > 20 and counts["stopped"] == 0:
            return "running"
        if counts["stopped"] > 20 and counts["running"] == 0:
            return "stopped"
        return f"neither ({counts})"

    def wait_picture(self, expected, name):
        deadline = time.monotonic() + 10
        while True:
            shown = self.shown_picture(name)
            if shown == expected or time.monotonic() > deadline:
                break
            time.sleep(0.3)
            self.shots -= 1  # try again under the same number
        check(shown == expected, f"the tray shows {shown}, expected the {expected} picture")

    def open_menu(self, button, name):
        """Clicks the tray icon with button (1 left, 3 right); returns the menu's geometry."""
        x = self.icon_box[0] + self.icon_box[2] // 2
        y = self.icon_box[1] + self.icon_box[3] // 2
        self.desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        time.sleep(0.2)
        before = os.path.getsize(self.map_log)
        self.desktop.run(["xdotool", "click", str(button)])
        menus = wait_for("the menu", lambda: [w for w in self.applet_windows() if w != self.icon])
        check(len(menus) == 1, f"expected one menu window, found {len(menus)}")
        # The watch of mapped windows sees the applet's menu: it would have seen a window at
        # start too.
        wait_for("the menu's MapNotify", lambda: menus[0] in self.mapped_applet_windows(before))
        time.sleep(0.3)
        self.screenshot(name)
        return self.desktop.window_info(menus[0])

    def choose(self, menu, line, name):
        """Clicks line (0 first, -1 last) of the four lines the menu shows: two entries, a
        separator, "Exit"."""
        # A frame of one pixel around three entries of equal height and a separator of about
        # four pixels; the middle of an entry is what this aims at.
        entry = (menu["height"] - 2 - 4) / 3
        if line >= 0:
            y = menu["y"] + 1 + entry * (line + 0.5)
        else:
            y = menu["y"] + menu["height"] - 1 - entry / 2
        x = menu["x"] + menu["width"] // 2
        self.desktop.run(["xdotool", "mousemove", "--sync", str(x), str(int(y))])
        time.sleep(0.3)
        self.screenshot(name)
        self.desktop.run(["xdotool", "click", "1"])
        wait_for("the menu to close", lambda: [w for w in self.applet_windows()
                                               if w != self.icon] == [])

    def mapped_applet_windows(self, since=0):
        """Windows of the applet's X client mapped on the root window, from the MapNotify events
        that xev saw (after byte offset since of its log)."""
        with open(self.map_log, encoding="utf-8", errors="replace") as f:
            f.seek(since)
            text = f.read()
        mapped = [int(w, 16) for w in re.findall(r"MapNotify event.*\n\s+event 0x[0-9a-f]+, "
                                                 r"window (0x[0-9a-f]+)", text)]
        return [w for w in mapped if w >> CLIENT_SHIFT == self.applet_client]

    def sanitized(self):
        with open(os.path.join(self.args.cwd, self.args.applet), "rb") as f:
            return b"__asan_init" in f.read()

    # ---- the phases ------------------------------------------------------------------------

    def start_applet(self):
        self.map_watch = subprocess.Popen(["xev", "-root", "-event", "substructure"],
                                          stdout=open(self.map_log, "wb"),
                                          stderr=subprocess.DEVNULL, env=self.desktop.env())
        time.sleep(0.3)
        env = self.desktop.env({"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
        if self.sanitized():
            # Qt loads its GLX integration (and Mesa) for the first window, although the applet
            # draws nothing with OpenGL; Mesa's library leaves an allocation that the leak
            # checker reports at exit, from a module already unloaded, so no suppression can
            # name it. A sanitized build therefore runs without that integration.
            env["QT_XCB_GL_INTEGRATION"] = "none"
        self.stdout_path = os.path.join(self.out, "applet-stdout.txt")
        self.stderr_path = os.path.join(self.out, "applet-stderr.txt")
        log(f"starting {self.args.applet} in {self.args.cwd}")
        self.applet = subprocess.Popen([self.args.applet], cwd=self.args.cwd, env=env,
                                       stdin=subprocess.DEVNULL,
                                       stdout=open(self.stdout_path, "wb"),
                                       stderr=open(self.stderr_path, "wb"))
        self.icon = wait_for("the tray icon to be docked", self.find_docked_icon, timeout=20)
        info = self.desktop.window_info(self.icon)
        self.icon_box = (info["x"], info["y"], info["width"], info["height"])
        self.applet_client = self.icon >> CLIENT_SHIFT
        log(f"icon window {self.icon:#x} docked in the tray at {self.icon_box}")

    def check_start(self, summary, picture):
        calls = self.wait_notifications(1)
        self.expect_notification(calls[0], summary)
        self.wait_picture(picture, "start")
        time.sleep(1.0)
        mapped = self.mapped_applet_windows()
        check(mapped == [], f"windows of the applet were mapped at start: {mapped}")
        log(f"start: notification \"{summary}\", {picture} picture, no window mapped")

    def show_tooltip(self):
        """Rests the pointer on the icon until the tooltip shows, for the screenshot."""
        x = self.icon_box[0] + self.icon_box[2] // 2
        y = self.icon_box[1] + self.icon_box[3] // 2
        self.desktop.run(["xdotool", "mousemove", "--sync", str(x - 1), str(y)])
        self.desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        tips = wait_for("the tooltip", lambda: [w for w in self.applet_windows()
                                                if w != self.icon])
        time.sleep(0.5)
        self.screenshot("tooltip")
        self.desktop.run(["xdotool", "mousemove", "--sync", "300", "300"])
        wait_for("the tooltip to go", lambda: not [w for w in self.applet_windows()
                                                   if w != self.icon])
        log(f"tooltip shown ({len(tips)} window)")

    def exit_from(self, button, notifications_before):
        menu = self.open_menu(button, "menu-for-exit")
        self.choose(menu, -1, "choosing-exit")
        try:
            status = self.applet.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure("the applet did not end after \"Exit\"")
        check(status == 0, f"the applet ended with status {status} after \"Exit\"")
        for path in (self.stdout_path, self.stderr_path):
            with open(path, encoding="utf-8", errors="replace") as f:
                printed = f.read()
            check(printed == "", f"the applet printed to {os.path.basename(path)}:\n{printed}")
        time.sleep(0.5)
        path = self.screenshot("after-exit")
        counts = disc_pixels(path, self.icon_box)
        check(counts == {"running": 0, "stopped": 0}, f"the icon is still in the tray: {counts}")
        check(self.find_docked_icon() is None, "a window of the applet is still in the tray")
        time.sleep(0.5)
        check(len(self.notifications()) == notifications_before, "\"Exit\" sent a notification")
        log("exit: status 0, nothing printed, icon gone, no notification")

    # ---- the scenarios ---------------------------------------------------------------------

    def daemon_stopped(self):
        check(gamemoded_pids() == [], "gamemoded runs before the test")
        self.start_applet()
        self.check_start(NOT_RUNNING, "stopped")
        self.show_tooltip()

        menu = self.open_menu(1, "menu-left-click")
        self.choose(menu, 0, "choosing-game-mode-on")
        pids = wait_for("gamemoded to run", gamemoded_pids)
        check(len(pids) == 1 and executable(pids[0]) == GAMEMODED,
              f"expected Debian's {GAMEMODED} once, found {[(p, executable(p)) for p in pids]}")
        self.expect_notification(self.wait_notifications(2)[1], RUNNING)
        self.wait_picture("running", "game-mode-on")
        log(f"Game Mode On: {GAMEMODED} runs as {pids[0]}, notification, running picture")

        menu = self.open_menu(3, "menu-right-click")
        if not self.args.private_namespace:
            check(gamemoded_pids() == pids, "another gamemoded appeared; not signalling it")
        self.choose(menu, 1, "choosing-game-mode-off")
        wait_for("gamemoded to end", lambda: gamemoded_pids() == [])
        self.expect_notification(self.wait_notifications(3)[2], NOT_RUNNING)
        self.wait_picture("stopped", "game-mode-off")
        log("Game Mode Off: gamemoded ended, notification, stopped picture")

        self.exit_from(1, 3)
        check(gamemoded_pids() == [], "gamemoded runs after \"Exit\"")

    def daemon_running(self):
        daemon = subprocess.Popen([GAMEMODED], env=self.desktop.env(), stdin=subprocess.DEVNULL,
                                  stdout=open(os.path.join(self.out, "gamemoded.log"), "wb"),
                                  stderr=subprocess.STDOUT)
        try:
            wait_for("gamemoded on the bus",
                     lambda: self.desktop.name_has_owner("com.feralinteractive.GameMode"))
            check(gamemoded_pids() == [daemon.pid], f"gamemoded: {gamemoded_pids()}")
            self.start_applet()
            self.check_start(RUNNING, "running")
            self.show_tooltip()
            self.exit_from(3, 1)
            time.sleep(0.5)
            check(daemon.poll() is None and gamemoded_pids() == [daemon.pid],
                  "gamemoded did not keep running after \"Exit\"")
            log(f"gamemoded {daemon.pid} still runs after \"Exit\"")
        finally:
            if daemon.poll() is None:
                daemon.terminate()
                try:
                    daemon.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    daemon.kill()
                    daemon.wait()

    def stop(self):
        if self.applet is not None and self.applet.poll() is None:
            self.applet.kill()
            self.applet.wait()
        if self.map_watch is not None:
            self.map_watch.terminate()
            self.map_watch.wait()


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
        with HeadlessDesktop(os.path.join(args.out, "desktop")) as desktop:
            run = Run(args, desktop)
            try:
                if args.scenario == "stopped":
                    run.daemon_stopped()
                else:
                    run.daemon_running()
            finally:
                run.stop()
    except (Failure, DesktopError) as error:
        log(f"FAILED: {error}")
        log(f"screenshots and logs: {args.out}")
        return 1
    log(f"passed; screenshots and logs: {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
