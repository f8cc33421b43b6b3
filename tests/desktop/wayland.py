#!/usr/bin/python3
"""A headless Wayland desktop for tray tests: sway on a headless output, waybar with its tray.

The pieces, each started and stopped on its own by WaylandDesktop:

- the private D-Bus session bus of bus.py, with its monitor of the calls made on it;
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

    sys.path.insert(0, "<source>/tests")
    from desktop.wayland import WaylandDesktop, run_unprivileged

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
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import GLib  # noqa: F401 (for the callers' calls on the bus)

from .base import NOTIFICATIONS, WATCHER, Picture, wait_until
from .session import Session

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
WAYBAR_STYLE = """* { font-family: "DejaVu Sans"; font-size: 13px; }
window#waybar { background-color: #101418; color: #F0F0F0; }
#tray { padding: 0 8px; }
menu, .menu { background-color: #F4F0E8; color: #101010; padding: 4px 0; border: none;
              border-radius: 0; box-shadow: none; }
menuitem { padding: 6px 14px; min-height: 18px; }
menuitem:hover { background-color: #3060C0; color: #FFFFFF; }
menuitem:disabled { color: #909090; }
menu separator { margin: 5px 0; min-height: 1px; background-color: #808080; }
tooltip { background-color: #FFF0A0; color: #101010; border-radius: 0; }
tooltip * { color: #101010; }
"""


class WaylandDesktop(Session):
    """The pieces above, started and stopped one by one; a context manager (see the module)."""

    def __init__(self, out=None, width=1280, height=720, bar_height=32, icon_size=24):
        # Sockets live in a short folder under /tmp (a socket path has at most 107 bytes), removed
        # at the end; the logs and screenshots go to `out`, or to a folder of their own that is
        # kept.
        self.out = os.path.abspath(out) if out else tempfile.mkdtemp(prefix="taverlin-wayland-out.")
        os.makedirs(self.out, exist_ok=True)
        super().__init__(tempfile.mkdtemp(prefix="taverlin-wayland."), self.out)
        self.width, self.height = width, height
        self.bar_height, self.icon_size = bar_height, icon_size
        self.wayland_display = None
        self.swaysock = None
        self.output = None
        self.pointer = None
        self.windows = None

    def display_env(self):
        """Its Wayland display and sway's socket; no X display."""
        return {"WAYLAND_DISPLAY": self.wayland_display, "SWAYSOCK": self.swaysock}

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
        self.pieces.start("sway", ["sway", "--config", config], self.env(
            WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
            WLR_HEADLESS_OUTPUTS="1"))

        def sockets():
            self.pieces.alive("sway")
            new = set(os.listdir(self.runtime)) - before
            display = [n for n in new if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in new if n.startswith("sway-ipc.") and n.endswith(".sock")]
            return (display[0], ipc[0]) if display and ipc else None

        display, ipc = wait_until(sockets, timeout, "sway's sockets", step=0.02)
        self.wayland_display = display
        self.swaysock = os.path.join(self.runtime, ipc)

        def output_on():
            self.pieces.alive("sway")
            try:
                outputs = self.outputs() or []
            except RuntimeError:  # its IPC does not answer yet
                return None
            return [o for o in outputs if o.get("active")] or None

        outputs = wait_until(output_on, timeout, "sway's output", step=0.02)
        rect = outputs[0]["rect"]
        if (rect["width"], rect["height"]) != (self.width, self.height):
            raise RuntimeError(f"sway's output is {rect}, not {self.width}x{self.height}")
        self.output = outputs[0]["name"]
        self.windows = WindowEvents(self.swaysock)
        return self.wayland_display

    def stop_sway(self):
        if self.windows is not None:
            self.windows.close()
            self.windows = None
        self.pieces.stop("sway")
        self.wayland_display = self.swaysock = None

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
            f.write(WAYBAR_STYLE)
        self.pieces.start("waybar", ["waybar", "--config", config, "--style", style,
                                     "--log-level", "debug"],
                          self.env(GDK_BACKEND="wayland", GTK_THEME="Adwaita", NO_AT_BRIDGE="1",
                                   GTK_A11Y="none"))

        def ready():
            self.pieces.alive("waybar")
            if not self.query.has_owner(WATCHER):
                return False
            spaces = self.workspaces()
            return bool(spaces) and spaces[0]["rect"]["y"] == self.bar_height

        wait_until(ready, timeout, "waybar's tray and its place on the output", step=0.02)
        return self.pieces.get("waybar")

    def start_notification_server(self, timeout=10.0):
        """mako, once it owns the notification server's bus name."""
        config = os.path.join(self.work, "mako.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(MAKO_CONFIG)
        mako = self.pieces.start("mako", ["mako", "--config", config], self.env())
        self.wait_name(NOTIFICATIONS, "mako", timeout)
        return mako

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

    def close(self):
        self.stop_programs()
        for name in ("mako", "waybar"):
            self.pieces.stop(name)
        if self.pointer is not None:
            self.pointer.close()
            self.pointer = None
        self.stop_sway()
        super().close()


