"""The X11 test desktop: Xvfb, the session bus, trayer, dunst, the fake programs, a bare
StatusNotifierItem watcher and xfce4-panel, each started and stopped on its own, with one
watcher of the display that also drives it (XTest) and reads what it shows."""

import os
import select
import shutil
import signal
import sys
import tempfile
import threading
import time

import Xlib.display
import Xlib.error
import Xlib.ext.xtest
from Xlib import X, XK

from .base import NOTIFICATIONS, WATCHER, Picture, Timeout, wait_recorded, wait_until
from .session import Session

TRAY_HEIGHT = 64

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
# Where dunst shows its notifications (offset and width above; two lines at most), and its
# background there.
BUBBLE_BOX = (16, 16, 366, 64)
BUBBLE_COLOUR = (0x20, 0x26, 0x2C)

# One panel at the top right (snap position 2), as long as its contents, 32 pixels high, with
# the tray plugin alone (StatusNotifierItem host and XEmbed tray). Icons are drawn at 24 pixels.
PANEL_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=2;x=0;y=0"/>
      <property name="mode" type="uint" value="0"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class XWatcher:
    """Watches the display from a thread of its own, drives it through XTest and reads it.

    It notes every window that is reparented from the root into another window (a tray embedding
    an icon) or back, every window mapped on the root ("popup" for an override-redirect one: a
    menu, a tooltip, a notification; "mapped" for any other), every unmapping, and the keyboard
    grabs, each with its time and the pid the window is marked with (_NET_WM_PID).
    """

    def __init__(self, display_name):
        self.name = display_name
        self.events = []  # (time, kind, window id, pid, parent id)
        self._cond = threading.Condition()
        self._stop = False
        self._watch = Xlib.display.Display(display_name)
        self._act = Xlib.display.Display(display_name)  # for the main thread
        root = self._watch.screen().root
        self._root_id = root.id
        # With the input focus at PointerRoot (the server's initial focus, which nothing on
        # this desktop changes), a keyboard grab and its release send the root FocusOut and
        # FocusIn events of mode Grab and Ungrab: that is how an open menu is seen to have the
        # keyboard, without grabbing anything ourselves.
        root.change_attributes(event_mask=X.SubstructureNotifyMask | X.FocusChangeMask)
        self._watch.set_input_focus(X.PointerRoot, X.RevertToPointerRoot, X.CurrentTime)
        self._watch.sync()
        self._pid_atom = self._watch.intern_atom("_NET_WM_PID")
        self._thread = threading.Thread(target=self._run, name="x-watcher", daemon=True)
        self._thread.start()

    def _pid_of(self, window):
        try:
            prop = window.get_full_property(self._pid_atom, X.AnyPropertyType)
            return int(prop.value[0]) if prop is not None and len(prop.value) else None
        except (Xlib.error.XError, Xlib.error.ConnectionClosedError):
            return None

    def _run(self):
        fd = self._watch.fileno()
        while not self._stop:
            if not self._watch.pending_events():
                try:
                    select.select([fd], [], [], 0.05)
                except OSError:
                    return
                if not self._watch.pending_events():
                    continue
            try:
                event = self._watch.next_event()
            except Xlib.error.ConnectionClosedError:
                return
            now = time.monotonic()
            record = None
            if event.type == X.ReparentNotify:
                kind = "undocked" if event.parent.id == self._root_id else "docked"
                record = (now, kind, event.window.id, self._pid_of(event.window), event.parent.id)
            elif event.type == X.MapNotify:
                record = (now, "popup" if event.override else "mapped", event.window.id,
                          self._pid_of(event.window), None)
            elif event.type == X.FocusOut and event.mode == X.NotifyGrab:
                record = (now, "grab", event.window.id, None, None)
            elif event.type == X.FocusIn and event.mode == X.NotifyUngrab:
                record = (now, "ungrab", event.window.id, None, None)
            elif event.type == X.UnmapNotify:
                record = (now, "unmapped", event.window.id, None, None)
            if record is not None:
                with self._cond:
                    self.events.append(record)
                    self._cond.notify_all()

    def wait_event(self, match, timeout, what, after=0.0):
        """Waits for an event (time, kind, window, pid, parent) recorded at or after `after`
        for which match(event) is true; returns it."""
        return wait_recorded(
            self._cond, lambda: next((e for e in self.events if e[0] >= after and match(e)), None),
            timeout, what)

    def events_since(self, after, match=lambda e: True):
        with self._cond:
            return [e for e in self.events if e[0] >= after and match(e)]

    def unmapped(self, window_id, since, until=float("inf")):
        """Whether the window was unmapped at or after `since` and before `until`: a menu that
        closed (by itself, or as asked) in that time."""
        return bool(self.events_since(since, lambda e: e[1] == "unmapped" and e[2] == window_id
                                      and e[0] < until))

    def wait_docked(self, pid, timeout=10.0, after=0.0):
        """The icon window of pid once a tray has embedded it: (time, window id)."""
        event = self.wait_event(lambda e: e[1] == "docked" and e[3] == pid, timeout,
                                f"the tray icon of pid {pid} to be embedded", after)
        return event[0], event[2]

    def docked_windows(self, pid):
        """The windows of pid that are embedded now (last event of each is a docking)."""
        state = {}
        with self._cond:
            for event in self.events:
                if event[1] in ("docked", "undocked") and (event[3] == pid or event[2] in state):
                    state[event[2]] = event[1]
        return [w for w, kind in state.items() if kind == "docked"]

    def timeline(self, since=0.0):
        """The events and input recorded since `since`, as text lines, for a failure report."""
        with self._cond:
            events = [e for e in self.events if e[0] >= since]
        return "\n".join(f"{e[0] - since:9.4f} {e[1]:9} {e[2]:#x} pid={e[3]} {e[4] or ''}"
                         for e in events)

    # --- looking at windows, from the main thread ---

    def window(self, window_id):
        return self._act.create_resource_object("window", window_id)

    def viewable(self, window_id):
        try:
            return self.window(window_id).get_attributes().map_state == X.IsViewable
        except Xlib.error.XError:
            return False

    def windows_of(self, pid, top=None, depth=None, visible=True):
        """The (viewable) windows of pid below top, at most depth levels down (all of them
        by default; top is the root by default)."""
        found, level = [], [top if top is not None else self._root_id]
        for _ in range(depth if depth is not None else 64):
            below = []
            for window_id in level:
                try:
                    children = self.window(window_id).query_tree().children
                except Xlib.error.XError:
                    continue
                for child in children:
                    below.append(child.id)
                    if self._pid_of(child) == pid and (not visible or self.viewable(child.id)):
                        found.append(child.id)
            if not below:
                break
            level = below
        return found

    def rect(self, window_id):
        """The window's outer rectangle in root coordinates (x, y, width, height), border
        included; raises Xlib.error.XError for a window that is gone."""
        window = self.window(window_id)
        geometry = window.get_geometry()
        origin = window.translate_coords(self._act.screen().root, 0, 0)
        border = geometry.border_width
        return (-origin.x - border, -origin.y - border,
                geometry.width + 2 * border, geometry.height + 2 * border)

    def geometry(self, window_id):
        """(left, top, width, height) of the window's inside on the screen, or None for a
        window that is gone."""
        window = self.window(window_id)
        try:
            g = window.get_geometry()
            at = window.translate_coords(self._act.screen().root, 0, 0)
            return -at.x, -at.y, g.width, g.height
        except Xlib.error.XError:
            return None

    def window_type(self, window_id):
        try:
            prop = self.window(window_id).get_full_property(
                self._act.intern_atom("_NET_WM_WINDOW_TYPE"), X.AnyPropertyType)
        except Xlib.error.XError:
            return None
        if prop is None or not len(prop.value):
            return None
        return self._act.get_atom_name(prop.value[0])

    def selection_owner(self, name):
        owner = self._act.get_selection_owner(self._act.intern_atom(name))
        return owner.id if owner and owner.id != X.NONE else None

    def window_centre(self, window_id):
        x, y, w, h = self.geometry(window_id)
        return x + w // 2, y + h // 2

    def screen_size(self):
        screen = self._act.screen()
        return screen.width_in_pixels, screen.height_in_pixels

    def sync(self):
        self._act.sync()

    # --- what the screen shows: the one way pictures are read ---

    def picture(self, box=None):
        """A Picture of the box (x, y, width, height) of the screen, the whole screen by
        default, as the X server has it now; of the part of the box on the screen, when a
        window is partly off it (as an icon the tray has not placed yet can be)."""
        width, height = self.screen_size()
        if box is None:
            box = (0, 0, width, height)
        x, y = max(box[0], 0), max(box[1], 0)
        box = (x, y, max(min(box[0] + box[2], width) - x, 0),
               max(min(box[1] + box[3], height) - y, 0))
        if box[2] == 0 or box[3] == 0:
            return Picture.from_bgrx(b"", box)
        image = self._act.screen().root.get_image(*box, X.ZPixmap, 0xFFFFFFFF)
        return Picture.from_bgrx(image.data, box)

    def window_picture(self, window_id):
        """A Picture of what the screen shows in the window, or None while it is not viewable
        (yet, or any more)."""
        box = self.geometry(window_id)
        if box is None or not self.viewable(window_id):
            return None
        try:
            return self.picture(box)
        except Xlib.error.XError:
            return None

    def picture_state(self, window_id):
        """'running', 'not running' or None, from the icon window's pixels."""
        picture = self.window_picture(window_id)
        return picture.state() if picture is not None else None

    def wait_picture(self, window_id, state, timeout=5.0):
        """Waits until the icon shows the picture of state ('running' or 'not running')."""
        return wait_until(lambda: self.picture_state(window_id) == state, timeout,
                          f"the icon to show the {state} picture", step=0.01)

    def wait_drawn(self, window_id, timeout=5.0, least=20):
        """Waits until a (light) window shows text: at least `least` dark pixels."""
        return wait_until(lambda: (self.window_picture(window_id) or Picture((0, 0, 0, 0), b""))
                          .dark() >= least, timeout, f"window {window_id:#x} to be drawn",
                          step=0.01)

    # --- driving, from the main thread ---

    def _note(self, what):
        with self._cond:
            self.events.append((time.monotonic(), "input", 0, None, what))

    def move(self, x, y):
        Xlib.ext.xtest.fake_input(self._act, X.MotionNotify, x=x, y=y)
        self._act.sync()
        self._note(f"move {x},{y}")

    def press(self, x, y, button=1):
        d = self._act
        Xlib.ext.xtest.fake_input(d, X.MotionNotify, x=x, y=y)
        Xlib.ext.xtest.fake_input(d, X.ButtonPress, button)
        d.sync()
        self._note(f"press {button} at {x},{y}")

    def release(self, button=1):
        Xlib.ext.xtest.fake_input(self._act, X.ButtonRelease, button)
        self._act.sync()
        self._note(f"release {button}")

    def click(self, x, y, button=1):
        self.press(x, y, button)
        self.release(button)

    def key(self, name):
        d = self._act
        code = d.keysym_to_keycode(XK.string_to_keysym(name))
        Xlib.ext.xtest.fake_input(d, X.KeyPress, code)
        Xlib.ext.xtest.fake_input(d, X.KeyRelease, code)
        d.sync()
        self._note(f"key {name}")

    def close(self):
        self._stop = True
        self._thread.join(2)
        for d in (self._act, self._watch):
            try:
                d.close()
            except Exception:  # noqa: BLE001 (the server may be gone already)
                pass


def xfconfd_program():
    """xfconfd as Debian's package has the bus start it."""
    service = "/usr/share/dbus-1/services/org.xfce.Xfconf.service"
    with open(service) as f:
        for line in f:
            if line.startswith("Exec="):
                return line.split("=", 1)[1].split()[0]
    raise RuntimeError(f"{service} names no program")


class Desktop(Session):
    """A headless X11 desktop whose pieces start and stop one by one; a context manager.

        with Desktop() as desk:                  # a work folder of its own, all below in it
            desk.start_display()                 # Xvfb on a free display, and desk.x
            desk.start_bus()                     # a private session bus, and desk.bus
            desk.start_tray()                    # trayer, once it owns the tray selection
            desk.start_notification_server()     # dunst, once it owns its bus name
            fakes = desk.fake_programs()         # pidof, pkill, gamemoded: alone on PATH
            app = desk.spawn(["/path/to/taverlin"])
            t, icon = desk.x.wait_docked(app.pid)  # the icon, once the tray embeds it
            desk.x.wait_picture(icon, "not running")
            desk.choose(app.pid, icon, 1)        # left click, Down, Return
            desk.bus.wait_notify(2)              # the second Notify call on the bus

    desk.x (XWatcher) notes what the X server reports, drives the display through XTest and
    reads its pictures; desk.bus (BusMonitor) records the notifications and the tray's calls;
    desk.query (Bus) asks the bus. Everything started here runs on its own display and bus and
    is ended, by its process id, when the `with` block ends, also after an exception or SIGTERM
    (ctest's time-out). The fake daemon is stopped through the pid file it writes.
    """

    def __init__(self, work=None, width=1024, height=640, dpi=96, keep_work=False):
        work = os.path.abspath(work) if work else tempfile.mkdtemp(prefix="taverlin-desktop.")
        super().__init__(work, work, keep_work)
        self.width, self.height, self.dpi = width, height, dpi
        self.display = None
        self.x = None
        self.tray_window = None
        self.lost_choices = 0

    def display_env(self):
        return {"DISPLAY": self.display}

    # --- the X server ---

    def start_display(self):
        """Xvfb on a display number it chooses itself (-displayfd); returns the display name
        once the server answers, with desk.x watching it."""
        read_end, write_end = os.pipe()
        try:
            self.pieces.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                       f"{self.width}x{self.height}x24", "-dpi", str(self.dpi),
                                       "-nolisten", "tcp", "-noreset"], self.env(),
                              pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start (see xvfb.log)")
        self.display = f":{number}"
        self.x = XWatcher(self.display)
        return self.display

    def stop_display(self):
        if self.x is not None:
            self.x.close()
            self.x = None
        self.pieces.stop("xvfb")
        self.display = None

    # --- the XEmbed tray ---

    def tray_owner(self):
        return self.x.selection_owner("_NET_SYSTEM_TRAY_S0")

    def start_tray(self, timeout=15.0):
        """trayer along the top edge at the right; returns its pid once it owns the tray
        selection and shows its window (desk.tray_window)."""
        trayer = self.pieces.start("trayer", [
            "trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
            "--heighttype", "pixel", "--height", str(TRAY_HEIGHT), "--SetDockType", "false",
            "--SetPartialStrut", "false", "--transparent", "false", "--tint", "0x404850",
            "--expand", "true"], self.env())
        wait_until(self.tray_owner, timeout, "trayer to take the tray selection")
        self.tray_window = wait_until(lambda: self.x.windows_of(trayer.pid, depth=1), timeout,
                                      "the tray window")[0]
        return trayer.pid

    def stop_tray(self, sig=signal.SIGTERM):
        """Ends trayer; returns once the tray selection is free."""
        self.pieces.stop("trayer", sig)
        self.tray_window = None
        wait_until(lambda: self.tray_owner() is None, 5, "the tray selection to be free")

    def kill_tray(self):
        """Kills trayer (SIGKILL, as a crash would end it)."""
        self.stop_tray(signal.SIGKILL)

    def docked_icon(self, pid):
        """A viewable window of pid inside the tray, or None."""
        if self.tray_window is None:
            return None
        found = self.x.windows_of(pid, top=self.tray_window)
        return found[0] if found else None

    # --- the notification server ---

    def start_notification_server(self, timeout=15.0):
        """dunst at the top left; returns once it owns its bus name."""
        config = os.path.join(self.work, "dunstrc")
        with open(config, "w", encoding="utf-8") as f:
            f.write(DUNST_CONFIG)
        self.pieces.start("dunst", ["dunst", "-config", config], self.env())
        self.wait_name(NOTIFICATIONS, "dunst", timeout)

    def bubble(self):
        """A Picture of where dunst shows its notifications."""
        return self.x.picture(BUBBLE_BOX)

    def wait_bubble(self, before=None, timeout=10.0):
        """Waits until dunst shows a notification: its bubble is on the screen, and differs from
        `before` (a bubble() from before the notification was sent) when given."""
        wait_until(lambda: self.bubble().find(BUBBLE_COLOUR)[0] > 1000 and (
            before is None or self.bubble().rgb != before.rgb), timeout,
            "dunst to show the notification")

    def start_mute_notification_server(self, timeout=10.0):
        """A client that owns the notification server's name and never reads a message."""
        script = ("import dbus, time\n"
                  "bus = dbus.SessionBus()\n"
                  f"bus.request_name('{NOTIFICATIONS}', dbus.bus.NAME_FLAG_DO_NOT_QUEUE)\n"
                  "while True:\n    time.sleep(3600)\n")
        server = self.pieces.start("mute-server", ["/usr/bin/python3", "-c", script],
                                   self.env())
        self.wait_name(NOTIFICATIONS, "mute-server", timeout)
        return server

    # --- a bare StatusNotifierItem tray ---

    def start_sni_watcher(self, host=True, name="watcher", timeout=10.0):
        """The watcher (and host) of sni.py on this bus, as the piece `name`; returns its
        process once it owns the watcher's name."""
        from . import sni
        argv = ["/usr/bin/python3", sni.__file__, "watcher", "--address", self.bus_address]
        if not host:
            argv.append("--no-host")
        process = self.pieces.start(name, argv, self.env())
        # Its own process: not a watcher that was there before it.
        wait_until(lambda: self.pieces.alive(name) and self.query.pid_of(WATCHER) == process.pid,
                   timeout, f"{name} to own {WATCHER}", step=0.02)
        return process

    def stop_sni_watcher(self, sig=signal.SIGTERM, name="watcher"):
        return self.pieces.stop(name, sig)

    # --- xfce4-panel ---

    def panel_env(self):
        config = os.path.join(self.work, "config", "xfce4", "xfconf", "xfce-perchannel-xml")
        if not os.path.isdir(config):
            os.makedirs(config)
            with open(os.path.join(config, "xfce4-panel.xml"), "w") as f:
                f.write(PANEL_CHANNEL)
        # No system-wide settings (the panel's default layout is one of them); no
        # accessibility bus on this desktop.
        empty = os.path.join(self.work, "no-system-config")
        os.makedirs(empty, exist_ok=True)
        return self.env(PATH="/usr/bin:/bin", XDG_CONFIG_DIRS=empty, NO_AT_BRIDGE="1",
                        GDK_BACKEND="x11")

    def start_xfconfd(self, timeout=10.0):
        """Xfce's settings daemon on this bus, holding the panel's configuration."""
        process = self.pieces.start("xfconfd", [xfconfd_program()], self.panel_env())
        self.wait_name("org.xfce.Xfconf", "xfconfd", timeout)
        return process

    def start_panel(self, timeout=20.0):
        """xfce4-panel with the tray plugin alone (PANEL_CHANNEL; needs start_xfconfd first);
        returns its process once its tray owns the watcher's name and its window is there."""
        panel = self.pieces.start("xfce4-panel", ["xfce4-panel", "--disable-wm-check"],
                                  self.panel_env())
        # The name is its tray plugin's, which runs in a process of its own.
        self.wait_name(WATCHER, "xfce4-panel", timeout)
        wait_until(lambda: self.panel_window(), timeout, "the panel's window")
        return panel

    def panel_window(self):
        """The panel's own window along the top edge, or None."""
        panel = self.pieces.get("xfce4-panel")
        if panel is None:
            return None
        found = []
        for window in self.x.windows_of(panel.pid, depth=1):
            try:
                rect = self.x.rect(window)
            except Xlib.error.XError:
                continue
            if rect[1] == 0:
                found.append((rect[2] * rect[3], window))
        return max(found)[1] if found else None

    # --- pictures ---

    def screenshot(self, path, box=None):
        """The screen (or box of it) as a PNG at path; returns the Picture."""
        picture = self.x.picture(box)
        picture.save_png(path)
        return picture

    # --- driving the applet ---

    def open_menu(self, pid, icon, button=1, timeout=10.0):
        """Clicks the icon and waits until the menu that opens has the keyboard; returns the
        menu's (time of mapping, window id). Button 1 (left) runs the applet's click handler,
        which pops the menu up; button 3 (right) makes the toolkit show the icon's context
        menu, the same menu."""
        x, y = self.x.window_centre(icon)
        before = time.monotonic()
        # As a hand does it: the menu opens on the press, the button is let go once it is open.
        self.x.press(x, y, button)
        try:
            popup = self.x.wait_event(lambda e: e[1] == "popup" and e[3] == pid, timeout,
                                      "the tray menu to open", after=before)
            self.x.wait_event(lambda e: e[1] == "grab", timeout, "the menu to take the keyboard",
                              after=before)
        finally:
            self.x.release(button)
        return popup[0], popup[2]

    def choose(self, pid, icon, downs, button=1, timeout=10.0, attempts=4):
        """Opens the menu and chooses the entry `downs` Down presses from the top, counting
        only entries that can be chosen. Returns the time the choice was made (Return sent).

        Two presses of one button within the toolkit's double-click interval (400 ms) are a
        double click, which opens no menu: a caller that chooses quickly in a row alternates
        the buttons.

        On this desktop without a window manager the toolkit closes a menu by itself when it
        opens just as the toolkit's 100 ms focus-out timer from the menu before it runs out
        (Qt 5 xcb: a FocusOut arms the timer, its end deactivates the application, which closes
        its popups). A menu that closed before the Return was sent got no choice; it is opened
        again after a pause, and `lost_choices` counts these."""
        for _ in range(attempts):
            opened, menu = self.open_menu(pid, icon, button, timeout)
            # The menu opens at the pointer, which may then stand on an entry and make it the
            # current one; away from the menu, no entry is current and the first Down goes to
            # the first entry that can be chosen.
            self.x.move(1, self.x.screen_size()[1] // 2)
            for _ in range(downs):
                self.x.key("Down")
            before_return = time.monotonic()
            self.x.key("Return")
            chosen = time.monotonic()
            if not self.x.unmapped(menu, opened, before_return):
                return chosen
            self.lost_choices += 1
            # Past the toolkit's focus-out timer (100 ms) and the double-click interval.
            time.sleep(0.45)
        raise Timeout(f"the menu closed by itself {attempts} times in a row")

    def close(self):
        self.stop_programs()
        for name in [n for n in self.pieces.running if n not in ("dbus", "xvfb")]:
            self.pieces.stop(name)
        self.stop_bus()
        self.stop_display()
        super().close()


def show(workdir, screenshot, seconds, command):
    """Runs command on a throwaway desktop (Xvfb, bus, trayer, dunst) and, once its tray icon
    is docked, opens the icon's menu with a left click and writes a screenshot (icon, menu and
    first notification). Closes the menu again and stops everything after `seconds`, on Ctrl-C,
    or when command ends. Returns the exit status for tools/run.sh."""
    if os.path.isdir(workdir):
        shutil.rmtree(workdir)
    stop = {"now": False}

    def on_signal(_signum, _frame):
        stop["now"] = True

    with Desktop(workdir, keep_work=True) as desk:
        signal.signal(signal.SIGINT, on_signal)
        signal.signal(signal.SIGTERM, on_signal)
        desk.start_display()
        desk.start_bus()
        desk.start_notification_server()
        desk.start_tray()
        print(f"Headless desktop on display {desk.display} (work folder {workdir}).")
        applet = desk.spawn(command, env=desk.env(), name="applet")
        try:
            _, icon = desk.x.wait_docked(applet.pid, 20)
            wait_until(lambda: desk.x.picture_state(icon), 10, "the icon's picture")
            desk.bus.wait_notify(1, 10)
            desk.wait_bubble()
            _, menu = desk.open_menu(applet.pid, icon)
            desk.x.wait_drawn(menu)
            desk.screenshot(screenshot)
            desk.x.key("Escape")
            print(f"Screenshot of the headless desktop: {screenshot}")
        except Timeout as error:
            print(f"desktop show: {error}", file=sys.stderr)
        print(f"Stopping it in {seconds} seconds (Ctrl-C stops it now).")
        deadline = time.monotonic() + seconds
        while not stop["now"] and applet.alive() and time.monotonic() < deadline:
            time.sleep(0.2)  # the time the desktop is left up for a person to look at
        status = applet.popen.poll()
        applet.stop()
    print("Headless desktop stopped.")
    return 0 if status in (None, 0) else 1

