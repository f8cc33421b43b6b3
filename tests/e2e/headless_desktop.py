#!/usr/bin/python3
"""A throwaway headless desktop: the pieces a tray applet needs, on a private display and bus.

- Xvfb on a free display number (chosen by Xvfb itself through -displayfd);
- a private D-Bus session bus with its own configuration and an empty service folder, so that
  nothing is activated behind our back;
- dunst as the desktop notification server, with its own configuration;
- dbus-monitor writing every Notify call on that bus to a file;
- trayer as the system tray (an XEmbed tray host), along the top edge on the right.

Everything runs with a private XDG_RUNTIME_DIR, XDG_CONFIG_HOME and HOME under the work folder,
and is stopped (by process id) when the desktop is left, also after an error.

Used as a module by the end-to-end test, and from the command line by tools/run.sh:

    headless_desktop.py show --workdir DIR --screenshot FILE [--seconds N] -- COMMAND [ARG...]

starts the desktop, runs COMMAND on it and, once COMMAND's tray icon is docked, opens the icon's
menu with a left click and writes a screenshot (icon, menu and first notification). It closes
the menu again and stops everything after N seconds (default 30), on Ctrl-C, or when COMMAND
ends.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

TRAY_HEIGHT = 64


class DesktopError(RuntimeError):
    pass


def wait_for(what, condition, timeout=15.0, interval=0.05):
    """Polls condition() until it gives a true value, which is returned; raises on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise DesktopError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

DUNST_CONFIG = """[global]
    monitor = 0
    follow = none
    width = 360
    height = 120
    origin = top-left
    offset = 16x16
    font = DejaVu Sans 11
    frame_width = 2
    frame_color = "#8CA0B0"
    separator_height = 2
    padding = 10
    horizontal_padding = 12
    markup = no
    format = "<b>%s</b> (%a)\\n%b"
    icon_position = off
    sticky_history = no
    mouse_left_click = none
    mouse_middle_click = none
    mouse_right_click = none

[urgency_low]
    background = "#20262C"
    foreground = "#F0F0F0"
    timeout = 10

[urgency_normal]
    background = "#20262C"
    foreground = "#F0F0F0"
    timeout = 10

[urgency_critical]
    background = "#600000"
    foreground = "#FFFFFF"
    timeout = 0
"""


class HeadlessDesktop:
    """Xvfb, a private session bus, dunst, a Notify capture and trayer; a context manager."""

    def __init__(self, workdir, width=1024, height=640, dpi=96):
        self.workdir = os.path.abspath(workdir)
        self.width, self.height, self.dpi = width, height, dpi
        self.processes = []  # (name, Popen), in the order started
        self.display = None
        self.bus_address = None
        self.notify_log = os.path.join(self.workdir, "notify-calls.txt")
        self.trayer_pid = None

    # ---- start and stop ------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _spawn(self, name, argv, **kwargs):
        log = open(os.path.join(self.workdir, f"{name}.log"), "wb")
        kwargs.setdefault("stdout", log)
        kwargs.setdefault("stderr", log)
        kwargs.setdefault("env", self.env())
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kwargs)
        log.close()
        self.processes.append((name, process))
        return process

    def start(self):
        os.makedirs(self.workdir, exist_ok=True)
        for sub in ("runtime", "config", "home", "bus", "bus/services"):
            os.makedirs(os.path.join(self.workdir, sub), mode=0o700, exist_ok=True)
        self._start_x()
        self._start_bus()
        self._start_dunst()
        self._start_notify_capture()
        self._start_trayer()

    def stop(self):
        """Stops the pieces in the reverse order of their start, each before the next."""
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes.clear()

    def env(self, extra=None):
        env = dict(os.environ)
        for var in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "XAUTHORITY",
                    "SESSION_MANAGER", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP"):
            env.pop(var, None)
        env.update(
            XDG_RUNTIME_DIR=os.path.join(self.workdir, "runtime"),
            XDG_CONFIG_HOME=os.path.join(self.workdir, "config"),
            HOME=os.path.join(self.workdir, "home"),
            LANG="C.UTF-8",
            LC_ALL="C.UTF-8",
        )
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if extra:
            env.update(extra)
        return env

    def _start_x(self):
        read_end, write_end = os.pipe()
        self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             f"{self.width}x{self.height}x24", "-dpi", str(self.dpi),
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number.isdigit():
            raise DesktopError("Xvfb did not start (see xvfb.log)")
        self.display = f":{number}"
        wait_for("the X server", lambda: self.run(["xdpyinfo"], check=False).returncode == 0)

    def _start_bus(self):
        bus_dir = os.path.join(self.workdir, "bus")
        config = os.path.join(bus_dir, "session.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(BUS_CONFIG.format(dir=bus_dir, services=os.path.join(bus_dir, "services")))
        bus = self._spawn("dbus", ["dbus-daemon", "--config-file", config, "--nofork",
                                   "--print-address=1"], stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        if not address:
            raise DesktopError("the session bus did not start (see dbus.log)")
        self.bus_address = address

    def name_has_owner(self, name):
        result = self.run(["dbus-send", "--session", "--print-reply",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.NameHasOwner", f"string:{name}"], check=False)
        return result.returncode == 0 and "boolean true" in result.stdout

    def _start_dunst(self):
        config = os.path.join(self.workdir, "dunstrc")
        with open(config, "w", encoding="utf-8") as f:
            f.write(DUNST_CONFIG)
        self._spawn("dunst", ["dunst", "-config", config])
        wait_for("dunst on the bus", lambda: self.name_has_owner("org.freedesktop.Notifications"))

    def _start_notify_capture(self):
        out = open(self.notify_log, "wb")
        self._spawn("dbus-monitor", ["dbus-monitor", "--address", self.bus_address,
                                     "type='method_call',interface='org.freedesktop."
                                     "Notifications',member='Notify'"], stdout=out)
        out.close()
        # dbus-monitor writes a NameAcquired signal first, once it listens.
        wait_for("dbus-monitor", lambda: os.path.getsize(self.notify_log) > 0)

    def _start_trayer(self):
        trayer = self._spawn("trayer", ["trayer", "--edge", "top", "--align", "right",
                                        "--widthtype", "request", "--heighttype", "pixel",
                                        "--height", str(TRAY_HEIGHT), "--SetDockType", "false",
                                        "--SetPartialStrut", "false", "--transparent", "false",
                                        "--tint", "0x404850", "--expand", "true"])
        self.trayer_pid = trayer.pid
        self.trayer_window = wait_for("the tray window", lambda: self.windows_of(trayer.pid,
                                                                                visible=True))[0]

    # ---- looking at the desktop -----------------------------------------------------------

    def run(self, argv, check=True, **kwargs):
        """Runs a helper program on this desktop; returns the CompletedProcess (text)."""
        result = subprocess.run(argv, env=self.env(), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, **kwargs)
        if check and result.returncode != 0:
            raise DesktopError(f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result

    def windows_of(self, pid, visible=False):
        """The windows whose _NET_WM_PID is pid, or only the viewable ones."""
        result = self.run(["xdotool", "search", "--all", "--pid", str(pid)]
                          + (["--onlyvisible"] if visible else []) + [""], check=False)
        return [int(w) for w in result.stdout.split()]

    def window_info(self, window):
        """xwininfo's facts about a window: geometry (absolute), map state, parent."""
        result = self.run(["xwininfo", "-id", str(window)], check=False)
        if result.returncode != 0:
            return None
        info = {}
        for key, pattern in (("x", r"Absolute upper-left X:\s+(-?\d+)"),
                             ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                             ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)")):
            found = re.search(pattern, result.stdout)
            info[key] = int(found.group(1)) if found else None
        state = re.search(r"Map State:\s+(\w+)", result.stdout)
        info["viewable"] = bool(state) and state.group(1) == "IsViewable"
        return info

    def ancestors(self, window):
        """The windows above window, up to and with the root window."""
        chain = []
        while True:
            result = self.run(["xwininfo", "-id", str(window), "-children"], check=False)
            found = re.search(r"Parent window id: (0x[0-9a-f]+)", result.stdout)
            if result.returncode != 0 or not found:
                return chain
            window = int(found.group(1), 16)
            chain.append(window)
            if "(the root window)" in result.stdout.split("Parent window id:")[1].splitlines()[0]:
                return chain

    def screenshot(self, path):
        self.run(["import", "-window", "root", path])
        return path


# ---- the command line, for tools/run.sh ----------------------------------------------------

def docked_icon(desktop, pid):
    """A viewable window of pid inside the tray, or None."""
    for window in desktop.windows_of(pid, visible=True):
        if desktop.trayer_window in desktop.ancestors(window):
            return window
    return None


def show(args):
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        print("headless_desktop.py show: no COMMAND given", file=sys.stderr)
        return 2
    if os.path.isdir(args.workdir):
        shutil.rmtree(args.workdir)
    stop = {"now": False}

    def on_signal(signum, frame):
        stop["now"] = True

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    with HeadlessDesktop(args.workdir) as desktop:
        print(f"Headless desktop on display {desktop.display} (work folder {args.workdir}).")
        applet = subprocess.Popen(command, env=desktop.env(), stdin=subprocess.DEVNULL)
        try:
            try:
                wait_for("the tray icon", lambda: stop["now"] or applet.poll() is not None
                         or docked_icon(desktop, applet.pid), timeout=20)
            except DesktopError as error:
                print(f"headless_desktop.py: {error}", file=sys.stderr)
            icon = None if stop["now"] or applet.poll() is not None else docked_icon(desktop,
                                                                                      applet.pid)
            if icon is not None:
                time.sleep(0.5)  # the icon paints and the first notification comes up
                box = desktop.window_info(icon)
                desktop.run(["xdotool", "mousemove", "--sync", str(box["x"] + box["width"] // 2),
                             str(box["y"] + box["height"] // 2), "click", "1"])
                try:
                    wait_for("the menu", lambda: len(desktop.windows_of(applet.pid, True)) > 1,
                             timeout=5)
                    time.sleep(0.3)
                except DesktopError:
                    pass  # the screenshot shows what there is
                desktop.screenshot(args.screenshot)
                desktop.run(["xdotool", "key", "Escape"], check=False)
                print(f"Screenshot of the headless desktop: {args.screenshot}")
                print(f"Stopping it in {args.seconds} seconds (Ctrl-C stops it now).")
                deadline = time.monotonic() + args.seconds
                while not stop["now"] and applet.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.2)
        finally:
            if applet.poll() is None:
                applet.terminate()
                try:
                    applet.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    applet.kill()
                    applet.wait()
    print("Headless desktop stopped.")
    return 0 if applet.returncode in (0, -signal.SIGTERM) else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="action", required=True)
    show_parser = sub.add_parser("show", help="run a tray applet on a headless desktop")
    show_parser.add_argument("--workdir", required=True)
    show_parser.add_argument("--screenshot", required=True)
    show_parser.add_argument("--seconds", type=int, default=30)
    show_parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    return show(args)


if __name__ == "__main__":
    sys.exit(main())
