"""What every piece of the test desktops shares: waiting, child processes, the fake programs,
the status pictures and texts, and pictures of the screen."""

import ctypes
import os
import signal
import stat
import struct
import subprocess
import time
import zlib

NOTIFICATIONS = "org.freedesktop.Notifications"
WATCHER = "org.kde.StatusNotifierWatcher"
STATUS_ON = "Game Mode Daemon Running"
STATUS_OFF = "Game Mode Daemon Not Running"

# The status pictures: a coral disc means running, a mint one not running.
CORAL = (0xD5, 0x5D, 0x4D)
MINT = (0x76, 0xC2, 0xAF)
STATE_COLOURS = {"running": CORAL, "not running": MINT}

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """For preexec_fn: the child gets SIGKILL when the test process ends, however it ends."""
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


def wait_recorded(cond, find, timeout, what):
    """Waits until find() gives something other than None, which is returned; find looks at
    records that another thread appends while it holds the threading.Condition cond, notifying
    it. Raises Timeout."""
    end = time.monotonic() + timeout
    with cond:
        while True:
            value = find()
            if value is not None:
                return value
            left = end - time.monotonic()
            if left <= 0:
                raise Timeout(f"timed out after {timeout:g} s waiting for {what}")
            cond.wait(left)


def sigterm_to_exit(_signum, _frame):
    raise SystemExit(128 + signal.SIGTERM)


def desktop_env(**values):
    """The environment of a desktop's programs: the caller's, without anything of the caller's
    own session (displays, toolkit choices, bus), with `values` set; a value of None removes
    that variable."""
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
                "XAUTHORITY", "SESSION_MANAGER", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP",
                "XDG_SESSION_TYPE", "SWAYSOCK", "I3SOCK", "GDK_BACKEND", "GTK_THEME",
                "DBUS_SESSION_BUS_ADDRESS", "TAVERLIN_UNPRIVILEGED"):
        env.pop(var, None)
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    for key, value in values.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


class Process:
    """A child process with its output in a log file of the work folder."""

    def __init__(self, name, argv, env, log_dir, executable=None, stdin=subprocess.DEVNULL,
                 cwd=None, pass_fds=()):
        self.name = name
        self.log = os.path.join(log_dir, f"{name}.log")
        with open(self.log, "ab") as log:
            self.popen = subprocess.Popen(argv, executable=executable, env=env, stdin=stdin,
                                          stdout=log, stderr=log,
                                          cwd=cwd, pass_fds=pass_fds,
                                          preexec_fn=die_with_parent)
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


class Pieces:
    """The processes a desktop started, by name; stopped by their ids, newest first."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.running = {}

    def start(self, name, argv, env, **kwargs):
        if name in self.running and self.running[name].alive():
            raise RuntimeError(f"{name} runs already")
        process = Process(name, argv, env, self.log_dir, **kwargs)
        self.running[name] = process
        return process

    def get(self, name):
        return self.running.get(name)

    def stop(self, name, sig=signal.SIGTERM):
        process = self.running.pop(name, None)
        return process.stop(sig) if process is not None else None

    def alive(self, name):
        """True while the piece runs; raises with its log once it has ended."""
        process = self.running.get(name)
        if process is None or not process.alive():
            raise RuntimeError(f"{name} ended (status {process and process.popen.returncode}); "
                               f"its log: {process and process.log}\n"
                               + (process.output()[-3000:] if process else ""))
        return True

    def stop_all(self):
        for name in reversed(list(self.running)):
            self.stop(name)


class FakePrograms:
    """pidof, pkill and gamemoded, alone in a folder that is the whole PATH of the applet.

    The fake daemon writes its pid into the state folder and sleeps; pidof prints that pid while
    the process lives; pkill stops it. Each appends its command line to `calls`. A test may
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


def rss_kib(pid):
    """Resident set size of pid in KiB (VmRSS)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for pid {pid}")


# --- pictures -----------------------------------------------------------------------------------

class Picture:
    """An RGB picture of a part of the screen, at box (x, y, width, height) of the screen: what
    every test reads the tray's pictures from, whatever made it (the X server, grim)."""

    def __init__(self, box, rgb, path=None):
        self.x, self.y, self.width, self.height = box
        self.rgb = rgb
        self.path = path

    @property
    def box(self):
        return (self.x, self.y, self.width, self.height)

    @classmethod
    def from_bgrx(cls, data, box):
        """From 32-bit pixels, blue first (an X server's ZPixmap of depth 24)."""
        width, height = box[2], box[3]
        data = bytes(data[:4 * width * height])
        rgb = bytearray(3 * width * height)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return cls(box, bytes(rgb))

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
        """The colour at screen coordinates x, y."""
        i = 3 * ((y - self.y) * self.width + (x - self.x))
        return tuple(self.rgb[i:i + 3])

    def crop(self, box):
        """The part at box (screen coordinates, inside this picture)."""
        x, y, w, h = box
        rows = [self.rgb[3 * ((row - self.y) * self.width + x - self.x):
                         3 * ((row - self.y) * self.width + x - self.x + w)]
                for row in range(y, y + h)]
        return Picture(box, b"".join(rows))

    def find(self, colour, tolerance=24):
        """(count, bounding box) of the pixels near colour (each channel closer than
        tolerance); the box is None when there is none."""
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

    def discs(self):
        """How many pixels are near each status picture's colour: {"running": n, "not
        running": n}."""
        return {state: self.find(colour)[0] for state, colour in STATE_COLOURS.items()}

    def state(self, least=8):
        """'running', 'not running' or None: the status picture this picture shows most of, if
        it shows at least `least` pixels of it."""
        near = self.discs()
        if max(near.values()) < least:
            return None
        return max(near, key=near.get)

    def dark(self, below=0x50):
        """How many pixels are dark (each channel below `below`): text, on a light menu."""
        rgb = self.rgb
        return sum(1 for i in range(0, len(rgb) - 2, 3)
                   if rgb[i] < below and rgb[i + 1] < below and rgb[i + 2] < below)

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
