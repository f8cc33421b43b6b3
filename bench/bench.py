#!/usr/bin/python3
"""Measures taverlin side by side with the reference program of bench/reference on one headless
desktop (Xvfb, a private session bus, trayer, dunst; fake pidof, pkill and gamemoded alone on
PATH), in alternating runs, and prints a Markdown report: median and spread of each figure for
both programs and the ratio taverlin / reference, with the targets.

    /usr/bin/python3 bench/bench.py [--runs 10] [--idle 30] [--callgrind-runs 2]
                                    [--taverlin PATH --reference PATH]

Without program paths it builds both first, in build-bench/ beside the sources (or the folder
TAVERLIN_BENCH_BUILD_DIR names), with the project's default build type, RelWithDebInfo, for
both.

Figures, per run and program:
  - exec to the first Notify call on the bus, and to the tray icon being embedded (ReparentNotify
    of the icon's window into the tray), from just before the fork;
  - resident memory (VmRSS) and proportional set size (Pss) at rest, 5 s after start (once the
    start notification has expired on the server);
  - CPU time (clock ticks, utime + stime of all threads; and the scheduler's exact count,
    schedstat) and voluntary context switches (all threads) over the --idle seconds that follow,
    with nothing touching the desktop;
  - resident memory (VmRSS) after the menu has been opened once (a right click on the icon,
    then Escape), 1 s after it closed;

  - time from a menu choice (the Return key sent to the open menu) to its Notify call on the bus,
    for "Game Mode On" and "Game Mode Off", three of each per run.

Each run starts, measures and ends one program, then the other, so that the two never share
pages or wake each other; which goes first alternates from run to run.

In these runs each program runs on private copies of the shared libraries and Qt plugins it
maps (bench-libs/NAME in the build folder, through LD_LIBRARY_PATH, QT_PLUGIN_PATH and, for
Mesa's drivers, LIBGL_DRIVERS_PATH): the proportional set size splits every page among the
processes that map it, so with the system's libraries it would depend on the other Qt programs
running on the machine at the time. The copies are of what a first start of the program maps
after its menu has been opened once; the report names what each program still mapped from
elsewhere when its memory was read.

Then, --callgrind-runs times for each program, the instructions it executes from exec until it
is idle (its icon embedded and painted, and no CPU time used for a whole second), counted by
valgrind's callgrind; the program is then ended by a signal that it leaves to its default
action, so that no shutdown code is counted. Unlike times on a shared machine, these counts
repeat from run to run.
"""

import argparse
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
from desktop import Desktop, rss_kib  # noqa: E402

IDLE_DELAY = 5.0  # from start to the beginning of the idle window
TOGGLES_PER_RUN = 3
PAUSE = 0.6  # before each choice: no double click, and the toolkit's focus timer has run out


def build_dir():
    return os.environ.get("TAVERLIN_BENCH_BUILD_DIR") or os.path.join(ROOT, "build-bench")


def build(jobs):
    out = build_dir()
    quiet = dict(stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "-S", ROOT, "-B", out, "-DBUILD_TESTING=OFF"], check=True, **quiet)
    subprocess.run(["cmake", "--build", out, "-j", str(jobs), "--target", "taverlin"], check=True,
                   **quiet)
    ref = os.path.join(out, "reference")
    subprocess.run(["cmake", "-S", os.path.join(HERE, "reference"), "-B", ref], check=True,
                   **quiet)
    subprocess.run(["cmake", "--build", ref, "-j", str(jobs)], check=True, **quiet)
    return os.path.join(out, "src", "taverlin"), os.path.join(ref, "reference")


def clock_ticks(pid):
    """utime + stime of the whole process (all its threads), in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_ns(pid):
    """CPU time of all threads in nanoseconds, as the scheduler counts it (schedstat): exact,
    where clock ticks are sampled."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def switches(pid):
    """Voluntary context switches per thread: {thread name and id: count}."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        result[f"{status['Name'].strip()}/{tid}"] = int(status["voluntary_ctxt_switches"])
    return result


def memory(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        pss = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    return rss_kib(pid), pss


def mapped_objects(pid):
    """The shared objects (ELF files named *.so or *.so.N) that pid maps, by path."""
    paths = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split(None, 5)
            path = fields[5].strip() if len(fields) == 6 else ""
            name = os.path.basename(path)
            if path.startswith("/") and (name.endswith(".so") or ".so." in name):
                paths.add(path)
    return paths


def soname(path):
    """The name the dynamic loader looks the library up by (maps show the file's own name)."""
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    found = re.search(r"\(SONAME\)\s+Library soname: \[(.+)\]", dynamic)
    return found.group(1) if found else os.path.basename(path)


def private_copies(desk, program):
    """Copies the shared libraries and Qt plugins that program maps, once started and its menu
    opened, into bench-libs/NAME of the build folder (the loader itself excepted: the kernel
    maps it); returns the environment that makes the program use them. A plugin comes with the
    whole folder of its kind, since Qt chooses among the plugins it finds there; Mesa's drivers,
    which it loads by path, go to a folder that LIBGL_DRIVERS_PATH names."""
    app, icon, _started = start(desk, program, [program.path])
    open_menu_once(desk, app, icon)
    mapped = mapped_objects(app.pid)
    app.stop()
    folder = os.path.join(build_dir(), "bench-libs", program.name)
    shutil.rmtree(folder, ignore_errors=True)
    libs, plugins, dri = (os.path.join(folder, name) for name in ("lib", "plugins", "dri"))
    for path in (libs, plugins, dri):
        os.makedirs(path)
    for path in sorted(mapped):
        kind = os.path.dirname(path)
        if path == os.path.realpath(program.path) or os.path.basename(path).startswith("ld-linux"):
            continue
        if os.path.basename(os.path.dirname(kind)) == "plugins":
            if not os.path.isdir(os.path.join(plugins, os.path.basename(kind))):
                shutil.copytree(kind, os.path.join(plugins, os.path.basename(kind)))
        elif os.path.basename(kind) == "dri":
            shutil.copy2(path, dri)
        else:
            shutil.copy2(path, os.path.join(libs, soname(path)))
    program.folder = folder
    return {"LD_LIBRARY_PATH": libs, "QT_PLUGIN_PATH": plugins, "LIBGL_DRIVERS_PATH": dri}


def note_shared(program, pid):
    """Notes the shared objects pid maps from outside its private folder."""
    program.shared |= {p for p in mapped_objects(pid) if not p.startswith(program.folder + "/")
                       and p != os.path.realpath(program.path)}


def open_menu_once(desk, app, icon):
    """A right click on the icon, then Escape; returns once the menu has closed."""
    opened, menu = desk.open_menu(app.pid, icon, 3)
    desk.x.move(1, desk.x.screen_size()[1] // 2)
    desk.x.key("Escape")
    desk.x.wait_event(lambda e: e[1] == "unmapped" and e[2] == menu, 10, "the menu to close",
                      after=opened)


class Program:
    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.samples = {}
        self.wakers = {}
        self.folder = None
        self.shared = set()  # mapped from outside self.folder when memory was read

    def add(self, key, value):
        self.samples.setdefault(key, []).append(value)


def start(desk, program, argv=None, timeout=20, env=None):
    before = len(desk.bus.notifies())
    started = time.monotonic()
    app = desk.spawn(argv or [program.path], env=env, name=program.name)
    deadline = time.monotonic() + timeout
    while True:
        calls = [c for c in desk.bus.notifies()[before:] if c[1][6].get("sender-pid") == app.pid]
        if calls:
            break
        if time.monotonic() > deadline:
            raise RuntimeError(f"{program.name}: no notification at start")
        time.sleep(0.001)
    notified = calls[0][0]
    embedded, icon = desk.x.wait_docked(app.pid, timeout, started)
    if argv is None:
        program.add("start_notify_ms", (notified - started) * 1000)
        program.add("start_embed_ms", (embedded - started) * 1000)
    desk.x.wait_picture(icon, "not running", timeout)
    return app, icon, started


def instructions(desk, program, work):
    """Instructions from exec to idle under callgrind (see above)."""
    out = os.path.join(work, f"callgrind.{program.name}.%p")
    argv = [shutil.which("valgrind"), "--tool=callgrind", f"--callgrind-out-file={out}", program.path]
    app, _icon, _started = start(desk, program, argv, timeout=120)
    last, still_since = cpu_ns(app.pid), time.monotonic()
    while time.monotonic() - still_since < 1.0:
        time.sleep(0.1)
        now = cpu_ns(app.pid)
        if now != last:
            last, still_since = now, time.monotonic()
    os.kill(app.pid, signal.SIGUSR2)  # default action: ends it where it stands
    app.wait(60)
    path = out.replace("%p", str(app.pid))
    with open(path) as f:
        totals = [line for line in f if line.startswith(("summary:", "totals:"))]
    os.remove(path)
    program.add("start_instructions_m", int(totals[-1].split()[1]) / 1e6)


def toggles(desk, program, app, icon):
    button = 3
    for _ in range(TOGGLES_PER_RUN):
        for key in ("toggle_on_ms", "toggle_off_ms"):
            time.sleep(PAUSE)
            before = len(desk.bus.notifies())
            button = 1 if button == 3 else 3
            chosen = desk.choose(app.pid, icon, 1, button)
            notified, _ = desk.bus.wait_notify(before + 1, 10)
            program.add(key, (notified - chosen) * 1000)


def run(args, programs):
    with Desktop() as desk:
        desk.start_display()
        desk.start_bus()
        desk.start_notification_server()
        desk.start_tray()
        desk.fake_programs()
        envs = {program.name: desk.app_env(**private_copies(desk, program)) for program in programs}
        for run_index in range(args.runs):
            # One program at a time, so that neither shares pages with the other or wakes it,
            # and in turn which comes first.
            for program in (programs if run_index % 2 == 0 else programs[::-1]):
                app, icon, started = start(desk, program, env=envs[program.name])
                desk.x.move(desk.x.screen_size()[0] // 2, desk.x.screen_size()[1] - 2)
                time.sleep(max(0.0, started + IDLE_DELAY - time.monotonic()))
                rss, pss = memory(app.pid)
                note_shared(program, app.pid)
                ticks0, ns0, switches0 = clock_ticks(app.pid), cpu_ns(app.pid), switches(app.pid)
                time.sleep(args.idle)
                switches1 = switches(app.pid)
                program.add("idle_ticks", clock_ticks(app.pid) - ticks0)
                program.add("idle_cpu_us", (cpu_ns(app.pid) - ns0) / 1000)
                woken = {t: n - switches0.get(t, 0) for t, n in switches1.items()
                         if n - switches0.get(t, 0)}
                program.add("idle_wakeups", sum(woken.values()))
                for thread, count in woken.items():
                    name = thread.split("/")[0]
                    program.wakers[name] = program.wakers.get(name, 0) + count
                program.add("rest_rss_kib", rss)
                program.add("pss_kib", pss)
                open_menu_once(desk, app, icon)
                time.sleep(1.0)
                program.add("menu_rss_kib", rss_kib(app.pid))
                note_shared(program, app.pid)
                toggles(desk, program, app, icon)
                app.stop()
                time.sleep(0.5)
            print(f"run {run_index + 1} of {args.runs} done", file=sys.stderr, flush=True)
        for run_index in range(args.callgrind_runs):
            for program in (programs if run_index % 2 == 0 else programs[::-1]):
                instructions(desk, program, desk.work)
            print(f"callgrind run {run_index + 1} of {args.callgrind_runs} done", file=sys.stderr,
                  flush=True)
        return desk.lost_choices


FIGURES = [
    ("start_notify_ms", "exec to first Notify call", "ms", "≤ 1.10 ×"),
    ("start_embed_ms", "exec to tray icon embedded", "ms", "≤ 1.10 ×"),
    ("start_instructions_m", "instructions from exec to idle (callgrind)", "M", "≤ 1.3 ×"),
    ("rest_rss_kib", "resident memory at rest (VmRSS)", "KiB", "≤ 1.05 ×"),
    ("pss_kib", "proportional set size at rest (Pss)", "KiB", "≤ 1.05 ×"),
    ("menu_rss_kib", "resident memory after the menu was opened once (VmRSS)", "KiB",
     "≤ 0.45 ×"),
    ("toggle_on_ms", "\"Game Mode On\": choice to Notify call", "ms", "≤ 1.10 ×"),
    ("toggle_off_ms", "\"Game Mode Off\": choice to Notify call", "ms", "≤ 1.10 ×"),
    ("idle_ticks", "CPU over the idle window", "ticks", "0 ticks"),
    ("idle_cpu_us", "CPU over the idle window, as the scheduler counts it", "µs", "–"),
    ("idle_wakeups", "voluntary context switches over the idle window", "", "0"),
]


def shown(values, unit):
    if not values:
        return "–", 0
    med = statistics.median(values)
    fmt = "{:.0f}" if unit in ("KiB", "ticks", "") else "{:.1f}"
    return (f"{fmt.format(med)} ({fmt.format(min(values))}–{fmt.format(max(values))})",
            med)


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    try:
        with open("/etc/debian_version") as f:
            debian = "Debian " + f.read().strip()
    except OSError:
        debian = "unknown system"
    qt = subprocess.run(["pkg-config", "--modversion", "Qt5Widgets"], capture_output=True,
                        text=True).stdout.strip()
    notify = subprocess.run(["pkg-config", "--modversion", "libnotify"], capture_output=True,
                            text=True).stdout.strip()
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) // 1024
    return (f"{cpu}, {os.cpu_count()} logical CPUs, {mem} MiB; {debian}, Linux "
            f"{platform.release()}; Qt {qt}, libnotify {notify}; clock tick "
            f"{1000 // os.sysconf('SC_CLK_TCK')} ms")


def report(args, programs, lost):
    ours, ref = programs
    lines = [f"Machine: {machine()}.", "",
             f"{args.runs} alternating runs; memory at {IDLE_DELAY:g} s after start, then the idle "
             f"window of {args.idle:g} s, the menu once, {TOGGLES_PER_RUN} of each command per "
             f"run; {args.callgrind_runs} runs under callgrind. Median (min–max). The alternating "
             f"runs use each program's private copies of its libraries and Qt plugins; the runs "
             f"under callgrind use the system's.", "",
             "| figure | taverlin | reference | ratio | target |",
             "|---|---|---|---|---|"]
    for key, label, unit, target in FIGURES:
        a, med_a = shown(ours.samples.get(key, []), unit)
        b, med_b = shown(ref.samples.get(key, []), unit)
        ratio = f"{med_a / med_b:.2f} ×" if med_b else "–"
        lines.append(f"| {label}{f' ({unit})' if unit else ''} | {a} | {b} | {ratio} | {target} |")
    lines.append("")
    for program in programs:
        wakers = ", ".join(f"{name} {count}" for name, count in sorted(program.wakers.items()))
        lines.append(f"Idle wake-ups of {program.name} by thread, all runs: {wakers or 'none'}.")
    for program in programs:
        shared = ", ".join(sorted(program.shared))
        lines.append(f"Shared objects {program.name} mapped from outside its private copies when "
                     f"its memory was read: {shared or 'none'}.")
    lines.append(f"Menus that closed by themselves and were opened again: {lost}.")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--idle", type=float, default=30.0)
    parser.add_argument("--callgrind-runs", type=int, default=2)
    parser.add_argument("--taverlin")
    parser.add_argument("--reference")
    args = parser.parse_args()
    if bool(args.taverlin) != bool(args.reference):
        parser.error("give both --taverlin and --reference, or neither")
    if args.taverlin:
        paths = os.path.abspath(args.taverlin), os.path.abspath(args.reference)
    else:
        paths = build(os.cpu_count() or 4)
    for path in paths:
        if not shutil.which(path):
            parser.error(f"not a program: {path}")
    programs = [Program("taverlin", paths[0]), Program("reference", paths[1])]
    lost = run(args, programs)
    print(report(args, programs, lost))
    return 0


if __name__ == "__main__":
    sys.exit(main())
