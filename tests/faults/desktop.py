#!/usr/bin/python3
"""A headless desktop whose pieces start and stop one by one, for driving the real applet.

Used by the fault table (tests/faults/faults.py) and the benchmark (bench/bench.py); any other
script can use it the same way:

    sys.path.insert(0, "<source>/tests/faults")
    from desktop import Desktop

    with Desktop() as desk:                  # a work folder of its own, everything below in it
        desk.start_display()                 # Xvfb on a free display
        desk.start_bus()                     # a private session bus, no activatable services
        desk.start_tray()                    # trayer, once it owns the tray selection
        desk.start_notification_server()     # dunst, once it owns its bus name
        fakes = desk.fake_programs()         # pidof, pkill, gamemoded: alone on PATH
        app = desk.spawn(["/path/to/taverlin"])
        t, icon = desk.x.wait_docked(app.pid)  # the icon window, once the tray embeds it
        desk.x.wait_picture(icon, "not running")
        desk.choose(app.pid, icon, 1)        # left click, Down, Return: the first entry that
                                             # can be chosen in the menu the click opened
        desk.bus.wait_notify(2)              # the second Notify call on the bus

The pieces themselves (Xvfb, the bus configuration, dunst and trayer with their settings) are
those of the end-to-end test's desktop, tests/e2e/headless_desktop.py; this module starts them
separately, so that a test can leave one out or kill and restart it, and adds what a fault test
and a benchmark need beyond that: an X watcher that notes tray embedding, menus and keyboard
grabs as the server reports them (python3-xlib), a monitor of the notification calls on the bus
with their times (Gio), input through XTest, fake programs, a server that never answers.

Everything started here runs on its own display and bus and is ended when the `with` block ends,
also after an exception or SIGTERM (ctest's time-out). No process that this module did not
start is signalled: the fake daemon is stopped through the pid file it writes.
"""

import ctypes
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from headless_desktop import HeadlessDesktop  # noqa: E402

import Xlib.display  # noqa: E402
import Xlib.error  # noqa: E402
import Xlib.ext.xtest  # noqa: E402
from Xlib import X, XK  # noqa: E402

NOTIFICATIONS = "org.freedesktop.Notifications"
STATUS_ON = "Game Mode Daemon Running"
STATUS_OFF = "Game Mode Daemon Not Running"

# The status pictures: a coral disc means running, a mint one not running.
CORAL = (0xD5, 0x5D, 0x4D)
MINT = (0x76, 0xC2, 0xAF)

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class Timeout(AssertionError):
    """Something did not happen in the time given."""


def wait_until(predicate, timeout, what, step=0.005):
    """Polls predicate until it gives a true value, which is returned; raises Timeout."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Timeout(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(step)


def _sigterm_to_exit(_signum, _frame):
    raise SystemExit(128 + signal.SIGTERM)


class Process:
    """A child process with its output in a log file of the work folder."""

    def __init__(self, name, argv, env, log_dir, executable=None, stdin=subprocess.DEVNULL):
        self.name = name
        self.log = os.path.join(log_dir, f"{name}.log")
        with open(self.log, "ab") as log:
            self.popen = subprocess.Popen(argv, executable=executable, env=env, stdin=stdin,
                                          stdout=log, stderr=log, preexec_fn=_die_with_parent)
        self.started = time.monotonic()
        self.pid = self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"{self.name} (pid {self.pid}) did not end within {timeout:g} s")

    def stop(self, sig=signal.SIGTERM, grace=3.0):
        if self.popen.poll() is None:
            try:
                self.popen.send_signal(sig)
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        return self.popen.returncode

    def output(self):
        try:
            with open(self.log, "rb") as log:
                return log.read().decode("utf-8", "replace")
        except OSError:
            return ""


class BusMonitor:
    """Records every call to the notification server on a bus, with the time it passed the bus.

    calls: list of (monotonic time, member, arguments), member being the method's name on the
    server's interface ("Notify") and "interface.method" on any other (property calls of a
    client's proxy: "org.freedesktop.DBus.Properties.GetAll"); the Notify arguments are (app_name,
    replaces_id, app_icon, summary, body, actions, hints, expire_timeout) with the strings as
    bytes exactly as sent.
    """

    # The server's own interface, and the property calls that a client's proxy makes to it
    # (GDBus addresses those to the server's unique name).
    RULES = [f"type='method_call',interface='{NOTIFICATIONS}'",
             "type='method_call',interface='org.freedesktop.DBus.Properties'"]

    def __init__(self, address):
        self.calls = []
        self._lock = threading.Condition()
        self._conn = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self._conn.add_filter(self._filter)
        self._conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                             GLib.Variant("(asu)", (self.RULES, 0)),
                             None, Gio.DBusCallFlags.NONE, 5000, None)

    def _filter(self, _conn, message, incoming):
        # Runs on GDBus's worker thread as the message arrives.
        if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
            now = time.monotonic()
            body = message.get_body()
            args = self._unpack(body) if body is not None else ()
            member = message.get_member()
            if message.get_interface() != NOTIFICATIONS:
                member = f"{message.get_interface()}.{member}"
            with self._lock:
                self.calls.append((now, member, args))
                self._lock.notify_all()
            # A monitor must not answer what it sees; GDBus would, for a call it does not know.
            return None
        return message

    @staticmethod
    def _unpack(body):
        # Strings as bytes: an application name need not be valid UTF-8 text.
        out = []
        for i in range(body.n_children()):
            child = body.get_child_value(i)
            if child.get_type_string() == "s":
                out.append(child.get_data_as_bytes().get_data().rstrip(b"\0"))
            else:
                out.append(child.unpack())
        return tuple(out)

    def notifies(self):
        with self._lock:
            return [(t, args) for t, member, args in self.calls if member == "Notify"]

    def wait_notify(self, count, timeout=10.0):
        """Waits until count Notify calls have been seen; returns the count-th (time, args)."""
        end = time.monotonic() + timeout
        with self._lock:
            while True:
                seen = [(t, a) for t, m, a in self.calls if m == "Notify"]
                if len(seen) >= count:
                    return seen[count - 1]
                left = end - time.monotonic()
                if left <= 0:
                    raise Timeout(f"timed out after {timeout:g} s waiting for Notify call "
                                  f"{count} (seen {len(seen)})")
                self._lock.wait(left)

    def close(self):
        try:
            self._conn.close_sync(None)
        except GLib.Error:
            pass


class XWatcher:
    """Watches the display from a thread of its own and drives it through XTest.

    It notes every window that is reparented from the root into another window (a tray embedding
    an icon) or back, and every override-redirect window that is mapped (a popup menu, a
    tooltip), each with its time and the pid the window is marked with (_NET_WM_PID).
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
            elif event.type == X.MapNotify and event.override:
                record = (now, "popup", event.window.id, self._pid_of(event.window), None)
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
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for event in self.events:
                    if event[0] >= after and match(event):
                        return event
                left = end - time.monotonic()
                if left <= 0:
                    raise Timeout(f"timed out after {timeout:g} s waiting for {what}")
                self._cond.wait(left)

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

    # --- driving, from the main thread ---

    def window_centre(self, window_id):
        window = self._act.create_resource_object("window", window_id)
        geometry = window.get_geometry()
        origin = window.translate_coords(self._act.screen().root, 0, 0)
        return -origin.x + geometry.width // 2, -origin.y + geometry.height // 2

    def _note(self, what):
        with self._cond:
            self.events.append((time.monotonic(), "input", 0, None, what))

    def timeline(self, since=0.0):
        """The events and input recorded since `since`, as text lines, for a failure report."""
        with self._cond:
            events = [e for e in self.events if e[0] >= since]
        return "\n".join(f"{e[0] - since:9.4f} {e[1]:9} {e[2]:#x} pid={e[3]} {e[4] or ''}"
                         for e in events)

    def move(self, x, y):
        Xlib.ext.xtest.fake_input(self._act, X.MotionNotify, x=x, y=y)
        self._act.sync()
        self._note(f"move {x},{y}")

    def screen_size(self):
        screen = self._act.screen()
        return screen.width_in_pixels, screen.height_in_pixels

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

    def colours(self, window_id):
        """How many pixels of the window are near the running and the not-running colour."""
        near = {"running": 0, "not running": 0}
        window = self._act.create_resource_object("window", window_id)
        try:
            geometry = window.get_geometry()
            image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        except Xlib.error.XError:  # not viewable (yet, or any more)
            return near
        data = image.data
        for i in range(0, len(data) - 3, 4):
            b, g, r = data[i], data[i + 1], data[i + 2]
            for label, (cr, cg, cb) in (("running", CORAL), ("not running", MINT)):
                if abs(r - cr) < 24 and abs(g - cg) < 24 and abs(b - cb) < 24:
                    near[label] += 1
        return near

    def picture_state(self, window_id):
        """'running', 'not running' or None, from the icon's pixels."""
        near = self.colours(window_id)
        if max(near.values()) < 8:
            return None
        return max(near, key=near.get)

    def wait_picture(self, window_id, state, timeout=5.0):
        """Waits until the icon shows the picture of state ('running' or 'not running')."""
        return wait_until(lambda: self.picture_state(window_id) == state, timeout,
                          f"the icon to show the {state} picture", step=0.01)

    def close(self):
        self._stop = True
        self._thread.join(2)
        for d in (self._act, self._watch):
            try:
                d.close()
            except Exception:  # noqa: BLE001 (the server may be gone already)
                pass


class FakePrograms:
    """pidof, pkill and gamemoded, alone in a folder that is the whole PATH of the applet.

    The fake daemon writes its pid into the state folder and sleeps; pidof prints that pid while
    the process lives; pkill stops it. Each appends its command line to `calls`. The row variants
    replace or remove single programs.
    """

    def __init__(self, root):
        self.bin = os.path.join(root, "bin")
        self.state = os.path.join(root, "state")
        os.makedirs(self.bin)
        os.makedirs(self.state)
        self.calls = os.path.join(self.state, "calls")
        self.pid_file = os.path.join(self.state, "gamemoded.pid")
        open(self.calls, "w").close()
        self.write("gamemoded", f"""
echo gamemoded >>'{self.calls}'
echo $$ >'{self.pid_file}'
exec /bin/sleep 3600 </dev/null >/dev/null 2>&1
""")
        self.write("pidof", f"""
echo "pidof $*" >>'{self.calls}'
[ -s '{self.pid_file}' ] || exit 1
pid=$(/bin/cat '{self.pid_file}')
[ -d /proc/$pid ] || exit 1
echo $pid
""")
        self.write("pkill", f"""
echo "pkill $*" >>'{self.calls}'
[ -s '{self.pid_file}' ] || exit 1
/bin/kill $(/bin/cat '{self.pid_file}') 2>/dev/null
/bin/rm -f '{self.pid_file}'
""")

    def write(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as script:
            script.write("#!/bin/sh\n" + body.lstrip("\n"))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def remove(self, name):
        os.unlink(os.path.join(self.bin, name))

    def command_log(self):
        with open(self.calls) as log:
            return [line.rstrip("\n") for line in log]

    def daemon_pid(self):
        try:
            with open(self.pid_file) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return None
        return pid if os.path.isdir(f"/proc/{pid}") else None

    def start_daemon(self):
        """Starts the fake daemon from outside the applet; returns its pid."""
        subprocess.Popen([os.path.join(self.bin, "gamemoded")], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
        return wait_until(self.daemon_pid, 5, "the fake daemon")

    def stop_daemon(self):
        pid = self.daemon_pid()
        if pid is not None:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            os.unlink(self.pid_file)
        except FileNotFoundError:
            pass


class Desktop:
    """A headless desktop whose pieces start and stop one by one; see the module's text.

    The pieces are those of the end-to-end test's desktop (tests/e2e/headless_desktop.py: Xvfb,
    its private bus configuration, dunst and trayer with their settings); this class starts them
    separately, so that a test can leave one out or stop and restart it, and adds the watchers
    and the driving."""

    def __init__(self, work=None, width=1024, height=640, dpi=96, keep_work=False):
        self.work = work or tempfile.mkdtemp(prefix="taverlin-desktop.")
        self.keep_work = keep_work
        self.base = HeadlessDesktop(self.work, width, height, dpi)
        for sub in ("runtime", "config", "home", "bus", "bus/services"):
            os.makedirs(os.path.join(self.work, sub), mode=0o700, exist_ok=True)
        self.x = None
        self.bus = None
        self.fakes = None
        self.server = None  # the mute server, when one runs
        self._children = []
        self._old_sigterm = None
        self.lost_choices = 0

    def __enter__(self):
        self._old_sigterm = signal.signal(signal.SIGTERM, _sigterm_to_exit)
        return self

    def __exit__(self, *_exc):
        self.close()
        if self._old_sigterm is not None:
            signal.signal(signal.SIGTERM, self._old_sigterm)
        return False

    @property
    def display(self):
        return self.base.display

    @property
    def bus_address(self):
        return self.base.bus_address

    # --- the pieces ---

    def start_display(self):
        self.base._start_x()
        self.x = XWatcher(self.display)
        return self.display

    def start_bus(self):
        self.base._start_bus()
        self.bus = BusMonitor(self.bus_address)
        return self.bus_address

    def _base_process(self, name):
        for entry in self.base.processes:
            if entry[0] == name and entry[1].poll() is None:
                return entry
        return None

    def _kill_base_process(self, name):
        entry = self._base_process(name)
        if entry is not None:
            entry[1].kill()
            entry[1].wait()
            self.base.processes.remove(entry)

    def tray_owner(self):
        d = self.x._act
        owner = d.get_selection_owner(d.intern_atom("_NET_SYSTEM_TRAY_S0"))
        return owner.id if owner and owner.id != X.NONE else None

    def start_tray(self, timeout=15.0):
        """trayer at the top right; returns its pid once it owns the tray selection."""
        self.base._start_trayer()
        wait_until(self.tray_owner, timeout, "trayer to take the tray selection")
        return self.base.trayer_pid

    def kill_tray(self):
        """Kills trayer (SIGKILL, as a crash would end it)."""
        self._kill_base_process("trayer")
        wait_until(lambda: self.tray_owner() is None, 5, "the tray selection to be free")

    def start_notification_server(self):
        """dunst; returns once it owns its bus name."""
        self.base._start_dunst()

    def stop_notification_server(self):
        self._kill_base_process("dunst")

    def start_mute_notification_server(self, timeout=10.0):
        """A client that owns the notification server's name and never reads a message."""
        script = ("import dbus, time\n"
                  "bus = dbus.SessionBus()\n"
                  f"bus.request_name('{NOTIFICATIONS}', dbus.bus.NAME_FLAG_DO_NOT_QUEUE)\n"
                  "while True:\n    time.sleep(3600)\n")
        self.server = Process("mute-server", ["/usr/bin/python3", "-c", script], self.base.env(),
                              self.work)
        wait_until(lambda: self.base.name_has_owner(NOTIFICATIONS), timeout,
                   "the mute server to own its bus name", step=0.02)
        return self.server

    def fake_programs(self):
        self.fakes = FakePrograms(os.path.join(self.work, "fakes"))
        return self.fakes

    def app_env(self, **changes):
        """The environment of the program under test: the desktop's, with PATH the fake
        programs alone. A change of None removes that variable."""
        env = self.base.env()
        env["PATH"] = self.fakes.bin if self.fakes else "/usr/bin:/bin"
        for key, value in changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def spawn(self, argv, env=None, name="app", executable=None):
        process = Process(name, argv, env if env is not None else self.app_env(), self.work,
                          executable=executable)
        self._children.append(process)
        return process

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
            closed = [e for e in self.x.events
                      if e[1] == "unmapped" and e[2] == menu and opened <= e[0] < before_return]
            if not closed:
                return chosen
            self.lost_choices += 1
            time.sleep(0.45)
        raise Timeout(f"the menu closed by itself {attempts} times in a row")

    def close(self):
        for child in reversed(self._children):
            child.stop(signal.SIGKILL)
        if self.fakes is not None:
            self.fakes.stop_daemon()
        if self.server is not None:
            self.server.stop()
            self.server = None
        if self.bus is not None:
            self.bus.close()
            self.bus = None
        if self.x is not None:
            self.x.close()
            self.x = None
        self.base.stop()
        if not self.keep_work:
            shutil.rmtree(self.work, ignore_errors=True)


def rss_kib(pid):
    """Resident set size of pid in KiB (VmRSS)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for pid {pid}")


if __name__ == "__main__":
    sys.exit("desktop.py is a module; see its text for how to use it")
