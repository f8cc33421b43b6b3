"""What the X11 and the Wayland desktop share: a work folder, the pieces started in it, the
private session bus, the fake programs and the programs under test."""

import os
import shutil
import signal

from .base import FakePrograms, Pieces, Process, desktop_env, sigterm_to_exit, wait_until
from .bus import Bus, BusMonitor, start_bus


class Session:
    """A context manager: everything started through it is ended, by its process id, when the
    `with` block ends, also after an exception or SIGTERM (ctest's time-out)."""

    def __init__(self, work, log_dir, keep_work=False):
        self.work = work
        self.keep_work = keep_work
        self.runtime = os.path.join(work, "runtime")
        for sub in ("runtime", "config", "home", "bus"):
            os.makedirs(os.path.join(work, sub), mode=0o700, exist_ok=True)
        self.pieces = Pieces(log_dir)
        self.bus_address = None
        self.bus = None    # BusMonitor: the notifications and the tray's calls, as they pass
        self.query = None  # Bus: for asking the bus
        self.fakes = None
        self._children = []  # the programs of the test (the applet)
        self._old_sigterm = None

    def __enter__(self):
        self._old_sigterm = signal.signal(signal.SIGTERM, sigterm_to_exit)
        return self

    def __exit__(self, *_exc):
        self.close()
        if self._old_sigterm is not None:
            signal.signal(signal.SIGTERM, self._old_sigterm)
        return False

    def display_env(self):
        """The variables that name this desktop's display server."""
        return {}

    def env(self, **changes):
        """The environment of the desktop's programs: its own folders, display and bus, nothing
        of the caller's session. A change of None removes that variable."""
        values = dict(XDG_RUNTIME_DIR=self.runtime,
                      XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                      HOME=os.path.join(self.work, "home"),
                      DBUS_SESSION_BUS_ADDRESS=self.bus_address, **self.display_env())
        values.update(changes)
        return desktop_env(**values)

    def app_env(self, **changes):
        """The environment of the program under test: the desktop's, with PATH the fake
        programs alone. A change of None removes that variable."""
        changes.setdefault("PATH", self.fakes.bin if self.fakes else "/usr/bin:/bin")
        return self.env(**changes)

    def spawn(self, argv, env=None, name="app", executable=None, cwd=None):
        """A program of the test on this desktop (killed at the end)."""
        process = Process(name, argv, env if env is not None else self.app_env(),
                          self.pieces.log_dir, executable=executable, cwd=cwd)
        self._children.append(process)
        return process

    def fake_programs(self):
        self.fakes = FakePrograms(os.path.join(self.work, "fakes"))
        return self.fakes

    # --- the session bus ---

    def start_bus(self):
        """A private session bus; returns its address, with desk.bus monitoring it."""
        self.bus_address = start_bus(self.pieces, os.path.join(self.work, "bus"), self.env())
        self.bus = BusMonitor(self.bus_address)
        self.query = Bus(self.bus_address)
        return self.bus_address

    def stop_bus(self):
        for client in (self.bus, self.query):
            if client is not None:
                client.close()
        self.bus = self.query = None
        self.pieces.stop("dbus")
        self.bus_address = None

    def name_has_owner(self, name):
        return self.query.has_owner(name)

    def wait_name(self, name, piece, timeout):
        """Waits until name has an owner on the bus while the piece `piece`, which takes it,
        runs; raises with the piece's log once it has ended."""
        wait_until(lambda: self.pieces.alive(piece) and self.query.has_owner(name), timeout,
                   f"{piece} to own {name}", step=0.02)

    def stop_programs(self):
        """Ends the programs of the test and the fake daemon."""
        for child in reversed(self._children):
            child.stop(signal.SIGKILL)
        if self.fakes is not None:
            self.fakes.stop_daemon()

    def close(self):
        self.stop_programs()
        self.stop_bus()
        self.pieces.stop_all()
        if not self.keep_work:
            shutil.rmtree(self.work, ignore_errors=True)
