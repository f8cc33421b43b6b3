#!/usr/bin/python3
"""A headless Wayland desktop for tray tests: sway on a headless output, waybar with its tray.

The pieces, each started and stopped on its own by WaylandDesktop:

- a private D-Bus session bus (the configuration of tests/e2e/headless_desktop.py, an empty
  service folder), with a monitor of the calls made on it, and its whole traffic in
  bus-traffic.log (dbus-monitor) for a person to read;
- sway (headless backend, pixman renderer, no input devices, no Xwayland) with a configuration of
  its own: one output, no bar, no wallpaper, nothing else started; every window event it
  reports is recorded from its start on (IPC socket), and its tree can be asked for;
- a pointer device of our own on sway's seat (wlroots' zwlr_virtual_pointer_v1, spoken directly
  on the Wayland socket). The headless backend has no input device, so the seat offers its
  clients no pointer at all: `swaymsg seat seat0 cursor press` moves sway's cursor but reaches
  no client;
- waybar along the top with its tray module alone: the StatusNotifierWatcher and its host;
- mako as the notification server, at the bottom left, out of the way of the bar and its menus.

sway refuses to run as root. A test that runs as root calls run_unprivileged() first: it runs
the script again as uid 1000 of a user namespace of its own (unshare), where everything the test
starts runs as that user, the bus monitor included.

    sys.path.insert(0, "<source>/tests/trays")
    from wayland_desktop import WaylandDesktop, run_unprivileged

    run_unprivileged()
    with WaylandDesktop(out="/tmp/shots") as desk:
        desk.start_bus()
        desk.start_sway()
        desk.start_pointer()
        desk.start_notification_server()
        desk.start_waybar()
        desk.fake_programs()
        app = desk.spawn(["/path/to/taverlin"])
        shot = desk.screenshot("bar.png", desk.bar_box())
        desk.click(x, y)
        desk.toplevels()                   # the windows in sway's tree

Every process is stopped by its id when the `with` block ends, also after an exception or
SIGTERM (ctest's time-out); each dies with the test process too (PR_SET_PDEATHSIG).
"""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
from headless_desktop import BUS_CONFIG  # noqa: E402
from desktop import (BusMonitor, FakePrograms, Process, Timeout, wait_until,  # noqa: E402,F401
                     _die_with_parent, CORAL, MINT, NOTIFICATIONS, STATUS_ON, STATUS_OFF)

WATCHER = "org.kde.StatusNotifierWatcher"
UNPRIVILEGED_ID = 1000
PROGRAMS = ("sway", "swaymsg", "waybar", "grim", "mako", "dbus-daemon")


def missing_programs(extra=()):
    """The programs this desktop needs that are not on PATH."""
    return [p for p in PROGRAMS + tuple(extra) if shutil.which(p) is None]


def run_unprivileged():
    """Runs this script again as uid/gid 1000 of a new user namespace when it runs as root.

    Needs nothing but util-linux's unshare: creating a user namespace is always allowed to root.
    Returns (without doing anything) when the script already runs unprivileged."""
    if os.geteuid() != 0:
        return
    if os.environ.get("TAVERLIN_UNPRIVILEGED") == "1":
        raise RuntimeError("still root inside the user namespace")
    os.environ["TAVERLIN_UNPRIVILEGED"] = "1"
    sys.stdout.flush()
    sys.stderr.flush()
    unshare = shutil.which("unshare") or "/usr/bin/unshare"
    os.execv(unshare, [unshare, "--user", f"--map-user={UNPRIVILEGED_ID}",
                       f"--map-group={UNPRIVILEGED_ID}", "--", sys.executable,
                       os.path.abspath(sys.argv[0])] + sys.argv[1:])


def _sigterm_to_exit(_signum, _frame):
    raise SystemExit(128 + signal.SIGTERM)


# --- pictures -----------------------------------------------------------------------------------

class Picture:
    """An RGB picture of a part of the screen, at box (x, y, width, height) of the output."""

    def __init__(self, box, rgb, path=None):
        self.x, self.y, self.width, self.height = box
        self.rgb = rgb
        self.path = path

    @classmethod
    def from_ppm(cls, data, origin, path=None):
        # P6, width, height, maxval, each followed by one white space; no comments from grim.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        pos += 1
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError(f"not a PPM picture grim makes: {fields!r}")
        width, height = int(fields[1]), int(fields[2])
        return cls((origin[0], origin[1], width, height), data[pos:pos + 3 * width * height], path)

    def pixel(self, x, y):
        """The colour at output coordinates x, y."""
        i = 3 * ((y - self.y) * self.width + (x - self.x))
        return tuple(self.rgb[i:i + 3])

    def find(self, colour, tolerance=24):
        """(count, bounding box) of the pixels near colour; the box is None when none is."""
        cr, cg, cb = colour
        count, xs, ys = 0, [], []
        rgb, width = self.rgb, self.width
        for row in range(self.height):
            base = 3 * row * width
            line = rgb[base:base + 3 * width]
            for col in range(width):
                r, g, b = line[3 * col], line[3 * col + 1], line[3 * col + 2]
                if abs(r - cr) < tolerance and abs(g - cg) < tolerance and abs(b - cb) < tolerance:
                    count += 1
                    xs.append(col)
                    ys.append(row)
        if not count:
            return 0, None
        return count, (self.x + min(xs), self.y + min(ys), max(xs) - min(xs) + 1,
                       max(ys) - min(ys) + 1)

    def save_png(self, path):
        raw = bytearray()
        stride = 3 * self.width
        for row in range(self.height):
            raw.append(0)
            raw += self.rgb[row * stride:(row + 1) * stride]

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height,
                                                 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
        self.path = path
        return path


# --- a pointer device of our own ----------------------------------------------------------------

class WaylandPointer:
    """A pointer device on the compositor's seat, through zwlr_virtual_pointer_v1.

    The headless backend has no input devices, so sway's seat offers no pointer and clients get
    no pointer events. This client speaks the Wayland wire protocol on the socket itself (it needs
    no file descriptors): it binds the seat and the virtual pointer manager, makes a pointer, and
    sends absolute motion and button events, each followed by a frame and a round trip, so that
    the compositor has handled them when a call returns."""

    BTN_LEFT = 0x110
    BTN_RIGHT = 0x111
    BUTTONS = {1: BTN_LEFT, 3: BTN_RIGHT}

    def __init__(self, socket_path, width, height):
        self.width, self.height = width, height
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(socket_path)
        self.sock.settimeout(5.0)
        self._next = 2  # 1 is wl_display
        self._buffer = b""
        self._globals = {}
        self._registry = self._new_id()
        self._send(1, 1, self._uint(self._registry))  # wl_display.get_registry
        self._roundtrip()
        seat = self._bind("wl_seat", 1)
        manager = self._bind("zwlr_virtual_pointer_manager_v1", 1)
        self._pointer = self._new_id()
        # zwlr_virtual_pointer_manager_v1.create_virtual_pointer(seat, id)
        self._send(manager, 0, self._uint(seat) + self._uint(self._pointer))
        self._roundtrip()
        self.position = None

    # wire format: object id, (size << 16 | opcode), arguments in 32-bit words
    @staticmethod
    def _uint(value):
        return struct.pack("<I", value & 0xFFFFFFFF)

    @staticmethod
    def _string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def _new_id(self):
        self._next += 1
        return self._next - 1

    def _send(self, obj, opcode, args=b""):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(args)) << 16) | opcode) + args)

    def _read_message(self):
        while len(self._buffer) < 8 or len(self._buffer) < (struct.unpack_from(
                "<I", self._buffer, 4)[0] >> 16):
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("the compositor closed the pointer's connection")
            self._buffer += data
        obj, word = struct.unpack_from("<II", self._buffer)
        size = word >> 16
        body = self._buffer[8:size]
        self._buffer = self._buffer[size:]
        return obj, word & 0xFFFF, body

    def _roundtrip(self):
        callback = self._new_id()
        self._send(1, 0, self._uint(callback))  # wl_display.sync
        while True:
            obj, opcode, body = self._read_message()
            if obj == callback:
                return
            if obj == 1 and opcode == 0:  # wl_display.error(object, code, message)
                _, code, length = struct.unpack_from("<III", body)
                message = body[12:12 + length - 1].decode(errors="replace")
                raise RuntimeError(f"Wayland error {code}: {message}")
            if obj == self._registry and opcode == 0:  # wl_registry.global(name, iface, ver)
                name, length = struct.unpack_from("<II", body)
                interface = body[8:8 + length - 1].decode()
                version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
                self._globals[interface] = (name, version)

    def _bind(self, interface, version):
        if interface not in self._globals:
            raise RuntimeError(f"the compositor offers no {interface}")
        new = self._new_id()
        self._send(self._registry, 0, self._uint(self._globals[interface][0])
                   + self._string(interface) + self._uint(version) + self._uint(new))
        return new

    @staticmethod
    def _time():
        return int(time.monotonic() * 1000)

    def move(self, x, y):
        # motion_absolute(time, x, y, x_extent, y_extent), in the whole output layout
        self._send(self._pointer, 1, b"".join(self._uint(v) for v in (
            self._time(), x, y, self.width, self.height)))
        self._send(self._pointer, 4)  # frame
        self._roundtrip()
        self.position = (x, y)

    def button(self, button, pressed):
        self._send(self._pointer, 2, self._uint(self._time()) + self._uint(self.BUTTONS[button])
                   + self._uint(1 if pressed else 0))
        self._send(self._pointer, 4)
        self._roundtrip()

    def close(self):
        try:
            self._send(self._pointer, 8)  # destroy
            self._roundtrip()
        except (OSError, RuntimeError, ConnectionError):
            pass
        self.sock.close()


# --- the bus --------------------------------------------------------------------------------------

class TrayBusMonitor(BusMonitor):
    """The notification monitor of the fault table, also recording the calls a tray host makes
    to an item and its menu (com.canonical.dbusmenu: GetLayout, AboutToShow, Event...) and the
    calls to the watcher."""

    RULES = BusMonitor.RULES + [
        "type='method_call',interface='com.canonical.dbusmenu'",
        "type='method_call',interface='org.kde.StatusNotifierItem'",
        f"type='method_call',interface='{WATCHER}'",
    ]

    def calls_of(self, member, since=0.0):
        with self._lock:
            return [(t, args) for t, m, args in self.calls if m == member and t >= since]

    def wait_call(self, member, match=lambda args: True, timeout=10.0, since=0.0):
        """Waits for a call of member ("com.canonical.dbusmenu.Event") at or after since whose
        arguments match; returns (time, arguments)."""
        end = time.monotonic() + timeout
        with self._lock:
            while True:
                for t, m, args in self.calls:
                    if m == member and t >= since and match(args):
                        return t, args
                left = end - time.monotonic()
                if left <= 0:
                    seen = sorted({m for _, m, _ in self.calls})
                    raise Timeout(f"timed out after {timeout:g} s waiting for a call of {member} "
                                  f"(calls seen: {', '.join(seen)})")
                self._lock.wait(left)


class Bus:
    """A client connection for looking at the bus: names, properties, calls."""

    def __init__(self, address):
        self.conn = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(self, name, path, interface, method, args=None, reply=None, timeout=5000):
        result = self.conn.call_sync(name, path, interface, method, args,
                                     GLib.VariantType(reply) if reply else None,
                                     Gio.DBusCallFlags.NONE, timeout, None)
        return result.unpack() if result is not None else None

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def names(self):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListNames", None, "(as)")[0]

    def pid_of(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                             GLib.Variant("(s)", (name,)), "(u)")[0]
        except GLib.Error:
            return None

    def get(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]

    def registered_items(self):
        """The watcher's RegisteredStatusNotifierItems, or None while there is no watcher."""
        try:
            return self.get(WATCHER, "/StatusNotifierWatcher", WATCHER,
                            "RegisteredStatusNotifierItems")
        except GLib.Error:
            return None

    def close(self):
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass


# --- sway's window events -------------------------------------------------------------------------

class WindowEvents:
    """Every window event sway reports, from a thread of its own: a window of any client
    appearing, changing or going, with the container's facts. Spoken on sway's IPC socket (the
    i3 IPC framing): one SUBSCRIBE to "window", then the events as they come."""

    MAGIC = b"i3-ipc"
    SUBSCRIBE = 2

    def __init__(self, swaysock, timeout=5.0):
        self.events = []  # (time, change, container)
        self._cond = threading.Condition()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(swaysock)
        self.sock.settimeout(timeout)
        payload = b'["window"]'
        self.sock.sendall(self.MAGIC + struct.pack("<II", len(payload), self.SUBSCRIBE) + payload)
        kind, reply = self._read()
        if kind != self.SUBSCRIBE or not reply.get("success"):
            raise RuntimeError(f"sway refused the subscription to window events: {reply}")
        self.sock.settimeout(None)
        self._thread = threading.Thread(target=self._run, name="sway-events", daemon=True)
        self._thread.start()

    def _exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise ConnectionError("sway closed its IPC socket")
            data += chunk
        return data

    def _read(self):
        header = self._exactly(len(self.MAGIC) + 8)
        size, kind = struct.unpack_from("<II", header, len(self.MAGIC))
        return kind, json.loads(self._exactly(size))

    def _run(self):
        while True:
            try:
                _, event = self._read()
            except (OSError, ConnectionError, ValueError):
                return
            with self._cond:
                self.events.append((time.monotonic(), event.get("change"),
                                    event.get("container") or {}))
                self._cond.notify_all()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self._thread.join(2)


def describe_window(node):
    return (f"app_id={node.get('app_id')!r} title={node.get('name')!r} pid={node.get('pid')} "
            f"rect={node.get('rect')} fullscreen={node.get('fullscreen_mode')}")


# --- the desktop ----------------------------------------------------------------------------------

SWAY_CONFIG = """# The test desktop: one headless output and nothing else.
xwayland disable
output {output} resolution {width}x{height} position 0 0 scale 1
default_border none
focus_follows_mouse no
seat seat0 hide_cursor 0
"""

MAKO_CONFIG = """font=DejaVu Sans 11
anchor=bottom-left
layer=overlay
width=360
height=120
margin=16
padding=10
border-size=2
border-color=#8CA0B0
background-color=#20262C
text-color=#F0F0F0
default-timeout=10000
max-visible=3
"""

# Colours that appear nowhere else: the bar, the menu waybar draws and its entries.
BAR_COLOUR = (0x10, 0x14, 0x18)
MENU_COLOUR = (0xF4, 0xF0, 0xE8)
WAYBAR_STYLE = """* {{ font-family: "DejaVu Sans"; font-size: 13px; }}
window#waybar {{ background-color: #101418; color: #F0F0F0; }}
#tray {{ padding: 0 8px; }}
menu, .menu {{ background-color: #F4F0E8; color: #101010; padding: 4px 0; border: none;
              border-radius: 0; box-shadow: none; }}
menuitem {{ padding: 6px 14px; min-height: 18px; }}
menuitem:hover {{ background-color: #3060C0; color: #FFFFFF; }}
menuitem:disabled {{ color: #909090; }}
menu separator {{ margin: 5px 0; min-height: 1px; background-color: #808080; }}
tooltip {{ background-color: #FFF0A0; color: #101010; border-radius: 0; }}
tooltip * {{ color: #101010; }}
"""


class WaylandDesktop:
    """The pieces above, started and stopped one by one; a context manager (see the module)."""

    def __init__(self, out=None, width=1280, height=720, bar_height=32, icon_size=24):
        # Sockets live in a short folder under /tmp (a socket path has at most 107 bytes), removed
        # at the end; the logs and screenshots go to `out`, or to a folder of their own that is
        # kept.
        self.work = tempfile.mkdtemp(prefix="taverlin-wayland.")
        self.out = os.path.abspath(out) if out else tempfile.mkdtemp(prefix="taverlin-wayland-out.")
        os.makedirs(self.out, exist_ok=True)
        self.width, self.height = width, height
        self.bar_height, self.icon_size = bar_height, icon_size
        self.runtime = os.path.join(self.work, "runtime")
        for sub in ("runtime", "config", "home", "bus", "bus/services"):
            os.makedirs(os.path.join(self.work, sub), mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.bus_address = None
        self.bus = None      # TrayBusMonitor
        self.query = None    # Bus
        self.wayland_display = None
        self.swaysock = None
        self.output = None
        self.pointer = None
        self.windows = None
        self.fakes = None
        self.pieces = {}     # name: Process
        self._children = []  # processes of the test (the applet)
        self._old_sigterm = None

    def __enter__(self):
        self._old_sigterm = signal.signal(signal.SIGTERM, _sigterm_to_exit)
        return self

    def __exit__(self, *_exc):
        self.close()
        if self._old_sigterm is not None:
            signal.signal(signal.SIGTERM, self._old_sigterm)
        return False

    def env(self, **changes):
        """The environment of the desktop's programs: the session's own folders, its bus and
        its Wayland display; no X display and no toolkit choices of the caller's session. A change
        of None removes that variable."""
        env = dict(os.environ)
        for var in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
                    "XAUTHORITY", "SESSION_MANAGER", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP",
                    "XDG_SESSION_TYPE", "SWAYSOCK", "I3SOCK", "GDK_BACKEND", "GTK_THEME",
                    "DBUS_SESSION_BUS_ADDRESS", "TAVERLIN_UNPRIVILEGED"):
            env.pop(var, None)
        env.update(XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                   HOME=os.path.join(self.work, "home"),
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if self.wayland_display:
            env["WAYLAND_DISPLAY"] = self.wayland_display
        if self.swaysock:
            env["SWAYSOCK"] = self.swaysock
        for key, value in changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def _start(self, name, argv, env=None):
        process = Process(name, argv, env or self.env(), self.out)
        self.pieces[name] = process
        return process

    def _stop(self, name, sig=signal.SIGTERM):
        process = self.pieces.pop(name, None)
        return process.stop(sig) if process is not None else None

    def _alive(self, name):
        process = self.pieces.get(name)
        if process is None or not process.alive():
            raise RuntimeError(f"{name} ended (status {process and process.popen.returncode}); "
                               f"its log: {process and process.log}\n"
                               + (process.output()[-3000:] if process else ""))
        return True

    # --- the bus ---

    def start_bus(self):
        bus_dir = os.path.join(self.work, "bus")
        config = os.path.join(bus_dir, "session.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(BUS_CONFIG.format(dir=bus_dir, services=os.path.join(bus_dir, "services")))
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.out, "dbus.log"), "ab")
        popen = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork",
                                  f"--print-address={write_end}"], pass_fds=(write_end,),
                                 env=self.env(), stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=log, preexec_fn=_die_with_parent)
        log.close()
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            self.bus_address = pipe.readline().strip()
        if not self.bus_address:
            raise RuntimeError("the session bus did not start (see dbus.log)")
        self.pieces["dbus"] = _Wrapped("dbus", popen, os.path.join(self.out, "dbus.log"))
        self.bus = TrayBusMonitor(self.bus_address)
        self.query = Bus(self.bus_address)
        # Every message on the bus, for a person to read after a failure.
        traffic = self._start("bus-traffic", ["dbus-monitor", "--address", self.bus_address])
        wait_until(lambda: os.path.getsize(traffic.log) > 0, 5, "dbus-monitor", step=0.01)
        return self.bus_address

    # --- sway ---

    def swaymsg(self, *args, check=True):
        result = subprocess.run(["swaymsg", "-s", self.swaysock, "-r"] + list(args),
                                env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=10)
        if check and result.returncode != 0:
            raise RuntimeError(f"swaymsg {' '.join(args)} failed: {result.stderr.strip()} "
                               f"{result.stdout.strip()}")
        return json.loads(result.stdout) if result.stdout.strip() else None

    def start_sway(self, timeout=15.0):
        """sway with one headless output; returns once its IPC answers and the output is on."""
        self.output = "HEADLESS-1"
        config = os.path.join(self.work, "sway.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(SWAY_CONFIG.format(output=self.output, width=self.width, height=self.height))
        before = set(os.listdir(self.runtime))
        self._start("sway", ["sway", "--config", config], self.env(
            WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
            WLR_HEADLESS_OUTPUTS="1"))

        def sockets():
            self._alive("sway")
            new = set(os.listdir(self.runtime)) - before
            display = [n for n in new if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in new if n.startswith("sway-ipc.") and n.endswith(".sock")]
            return (display[0], ipc[0]) if display and ipc else None

        display, ipc = wait_until(sockets, timeout, "sway's sockets", step=0.02)
        self.wayland_display = display
        self.swaysock = os.path.join(self.runtime, ipc)

        def output_on():
            self._alive("sway")
            result = subprocess.run(["swaymsg", "-s", self.swaysock, "-r", "-t", "get_outputs"],
                                    env=self.env(), capture_output=True, text=True)
            if result.returncode != 0:
                return None
            outputs = [o for o in json.loads(result.stdout) if o.get("active")]
            return outputs or None

        outputs = wait_until(output_on, timeout, "sway's output", step=0.02)
        rect = outputs[0]["rect"]
        if (rect["width"], rect["height"]) != (self.width, self.height):
            raise RuntimeError(f"sway's output is {rect}, not {self.width}x{self.height}")
        self.output = outputs[0]["name"]
        self.windows = WindowEvents(self.swaysock)
        return self.wayland_display

    def outputs(self):
        return self.swaymsg("-t", "get_outputs")

    def workspaces(self):
        return self.swaymsg("-t", "get_workspaces")

    def tree(self):
        return self.swaymsg("-t", "get_tree")

    def toplevels(self):
        """Every window in sway's tree (tiled or floating), as the tree's nodes."""
        found = []

        def walk(node):
            children = node.get("nodes", []) + node.get("floating_nodes", [])
            if node.get("type") in ("con", "floating_con") and not children:
                found.append(node)
            for child in children:
                walk(child)

        walk(self.tree())
        return found

    def start_pointer(self):
        """A pointer device of our own on sway's seat; the pointer starts at the centre."""
        self.pointer = WaylandPointer(os.path.join(self.runtime, self.wayland_display),
                                      self.width, self.height)
        wait_until(lambda: any(d.get("type") == "pointer" for s in self.swaymsg("-t", "get_seats")
                               for d in s.get("devices", [])), 5, "the pointer on the seat")
        self.pointer.move(self.width // 2, self.height // 2)
        return self.pointer

    def move(self, x, y):
        self.pointer.move(x, y)

    def press(self, x, y, button=1):
        self.pointer.move(x, y)
        self.pointer.button(button, True)

    def release(self, button=1):
        self.pointer.button(button, False)

    def click(self, x, y, button=1):
        self.press(x, y, button)
        self.release(button)

    # --- waybar and mako ---

    def bar_box(self):
        """The box (x, y, width, height) of the output that waybar keeps for itself."""
        return (0, 0, self.width, self.bar_height)

    def start_waybar(self, timeout=15.0):
        """waybar along the top with its tray alone; returns once its watcher is on the bus and
        the bar holds its place on the output."""
        config = os.path.join(self.work, "waybar.json")
        style = os.path.join(self.work, "waybar.css")
        with open(config, "w", encoding="utf-8") as f:
            json.dump({"layer": "top", "position": "top", "height": self.bar_height,
                       "output": [self.output], "spacing": 0, "modules-left": [],
                       "modules-center": [], "modules-right": ["tray"],
                       "tray": {"icon-size": self.icon_size, "spacing": 8}}, f)
        with open(style, "w", encoding="utf-8") as f:
            f.write(WAYBAR_STYLE.format())
        self._start("waybar", ["waybar", "--config", config, "--style", style, "--log-level",
                               "debug"], self.env(GDK_BACKEND="wayland", GTK_THEME="Adwaita",
                                                  NO_AT_BRIDGE="1", GTK_A11Y="none"))

        def ready():
            self._alive("waybar")
            if not self.query.has_owner(WATCHER):
                return False
            spaces = self.workspaces()
            return bool(spaces) and spaces[0]["rect"]["y"] == self.bar_height

        wait_until(ready, timeout, "waybar's tray and its place on the output", step=0.02)
        return self.pieces["waybar"]

    def stop_waybar(self, sig=signal.SIGTERM):
        self._stop("waybar", sig)
        wait_until(lambda: not self.query.has_owner(WATCHER), 5, "the watcher to leave the bus")

    def start_notification_server(self, timeout=10.0):
        """mako, once it owns the notification server's bus name."""
        config = os.path.join(self.work, "mako.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(MAKO_CONFIG)
        self._start("mako", ["mako", "--config", config])
        wait_until(lambda: self._alive("mako") and self.query.has_owner(NOTIFICATIONS), timeout,
                   "mako to own its bus name", step=0.02)
        return self.pieces["mako"]

    # --- screenshots ---

    def screenshot(self, name=None, box=None):
        """The output, or the box (x, y, width, height) of it, as a Picture; saved as a PNG in the
        out folder under name when a name is given."""
        box = box or (0, 0, self.width, self.height)
        result = subprocess.run(["grim", "-t", "ppm", "-g",
                                 f"{box[0]},{box[1]} {box[2]}x{box[3]}", "-"],
                                env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=10)
        if result.returncode != 0:
            raise RuntimeError(f"grim failed: {result.stderr.decode(errors='replace').strip()}")
        picture = Picture.from_ppm(result.stdout, box[:2])
        if name:
            picture.save_png(os.path.join(self.out, name))
        return picture

    # --- the program under test ---

    def fake_programs(self):
        self.fakes = FakePrograms(os.path.join(self.work, "fakes"))
        return self.fakes

    def app_env(self, **changes):
        """The environment of the program under test: the desktop's, with PATH the fake programs
        alone."""
        env = self.env(**changes)
        if "PATH" not in changes:
            env["PATH"] = self.fakes.bin if self.fakes else "/usr/bin:/bin"
        return env

    def spawn(self, argv, env=None, name="app"):
        process = Process(name, argv, env if env is not None else self.app_env(), self.out)
        self._children.append(process)
        return process

    def close(self):
        for child in reversed(self._children):
            child.stop(signal.SIGKILL)
        if self.fakes is not None:
            self.fakes.stop_daemon()
        for name in ("mako", "waybar"):
            self._stop(name)
        if self.pointer is not None:
            self.pointer.close()
            self.pointer = None
        if self.windows is not None:
            self.windows.close()
        self._stop("sway")
        for client in (self.bus, self.query):
            if client is not None:
                client.close()
        self.bus = self.query = None
        self._stop("bus-traffic")
        self._stop("dbus")
        for process in list(self.pieces.values()):
            process.stop(signal.SIGKILL)
        self.pieces.clear()
        shutil.rmtree(self.work, ignore_errors=True)


class _Wrapped:
    """A Process-like wrapper for a child started with its own Popen arguments."""

    def __init__(self, name, popen, log):
        self.name, self.popen, self.pid, self.log = name, popen, popen.pid, log

    def alive(self):
        return self.popen.poll() is None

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
            with open(self.log, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


if __name__ == "__main__":
    sys.exit("wayland_desktop.py is a module; see its text for how to use it")
