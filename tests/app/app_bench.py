#!/usr/bin/python3
"""Start-up and idle memory of the box under Wine, against a floor.

The box: from a cold process start (warm wineserver) until its main window
is on the X server, and its working set (resident set of the Wine process)
after 20 s idle with one finished game seeding. The floor: a program on the
same host and engine that shows one 960x640 page in its first window.
The first frame is the moment the window on the X server shows more than a
flat background.

With --smaps, the last start of each also shows where its resident set is:
the mappings of /proc/<pid>/smaps grouped by kind (Wine's DLLs, Unix
libraries, our program and plugins, fonts, X shared memory, anonymous
memory), the larger anonymous regions (heaps, thread stacks, pixel buffers,
images loaded from memory), the number of threads, and what the program's
heaps hold.
"""
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e as e2e  # noqa: E402


def window_geometry(title):
    """WxH+X+Y of the top-level window whose title holds title."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, text=True,
                         stderr=subprocess.DEVNULL).stdout
    # A line per window: id "title": (class) WxH+X+Y +X+Y; the box's main
    # window and the floor's page are 960x640.
    for line in out.splitlines():
        if title in line and "960x640" in line:
            return line.split()[-2]
    return None


class Screen:
    """Reads parts of the X screen through libX11 (a look takes milliseconds;
    ImageMagick's import takes most of a second on a busy machine)."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int)]

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(Screen.XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        self.root = self.x.XDefaultRootWindow(self.display)

    def colours(self, geometry):
        """How many colours every 4th row of the top 96 rows of the area
        WxH+X+Y shows (the caption, the tabs, the floor's heading)."""
        size, x, y = geometry.split("+")[0], int(geometry.split("+")[1]), int(geometry.split("+")[2])
        w, h = (int(v) for v in size.split("x"))
        h = min(h, 96)
        image = self.x.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return 0
        im = image.contents
        seen = set()
        for row in range(0, im.height, 4):
            line = ctypes.string_at(im.data + row * im.bytes_per_line, im.width * 4)
            seen.update(line[k:k + 3] for k in range(0, len(line), 4))
        self.x.XFree(im.data)
        self.x.XFree(image)
        return len(seen)


SCREEN = None


def painted(geometry):
    """True once that part of the screen shows more than a flat background."""
    global SCREEN
    if SCREEN is None:
        SCREEN = Screen()
    return SCREEN.colours(geometry) > 8


def time_to_window(cmd, cwd, title, limit=60, trace=None):
    """Seconds from the process start to the window on the screen and to its
    first painted frame (polled every 10 ms). With trace (a file), the
    program writes its start-up stages there (QV_TRACE_START)."""
    env = dict(os.environ)
    if trace:
        env["QV_TRACE_START"] = e2e.win(trace)
    t0 = time.time()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    geometry = e2e.wait_for(lambda: window_geometry(title), limit, 0.01)
    shown = time.time() - t0
    ok = geometry and e2e.wait_for(lambda: painted(geometry), limit, 0.01)
    return p, ((shown, time.time() - t0) if ok else None), t0


def read_stages(trace, t0):
    """The start-up stages of the trace file: name -> seconds since t0 (the
    driver's start of the process), first occurrence of each name."""
    stages = {}
    try:
        with open(trace, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return stages
    for line in lines:
        # qv-start <ms> <stage> (pid <n>, unix <ms>)
        if not line.startswith("qv-start ") or "(pid " not in line:
            continue
        head, tail = line.rsplit(" (pid ", 1)
        name = head.split(None, 2)[2] if len(head.split(None, 2)) > 2 else "?"
        try:
            unix_ms = int(tail.split("unix ")[1].rstrip(")"))
        except (IndexError, ValueError):
            continue
        stages.setdefault(name, unix_ms / 1000.0 - t0)
    return stages


def print_stages(name, runs):
    """Median of each stage over the runs, in the order the stages came."""
    order = []
    for run in runs:
        for stage in sorted(run, key=run.get):
            if stage not in order:
                order.append(stage)
    order.sort(key=lambda st: statistics.median(r[st] for r in runs if st in r))
    for stage in order:
        values = [r[stage] for r in runs if stage in r]
        print("app bench: %-5s %7.3f s  %s%s" % (name, statistics.median(values), stage,
                                                  "" if len(values) == len(runs) else
                                                  " (%d of %d starts)" % (len(values), len(runs))))


def rss_mib(pid):
    """Resident set of the Wine process running the program, in MiB."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def mapping_kind(path):
    """The group a mapping of /proc/<pid>/smaps counts in, and its name."""
    base = os.path.basename(path.replace(" (deleted)", ""))
    if path == "":
        return "anonymous (Windows heaps, stacks, in-memory images)", ""
    if path in ("[heap]", "[stack]"):
        return "Unix " + path, ""
    if path.startswith("["):
        return "kernel " + path, ""
    if path.startswith("/dev/shm/") or path.startswith("/memfd:") or path.startswith("/SYSV"):
        return "shared memory", base
    if "/wine/" in path and base.lower().endswith((".dll", ".drv", ".exe", ".sys", ".ocx", ".cpl")):
        return "Wine's Windows DLLs", base
    if ".so" in base:
        return "Unix libraries", base
    if base.lower().endswith((".exe", ".dll")):
        return "our program and plugins", base
    if re.search(r"\.(ttf|ttc|otf|pfb|pfa|fon)$", base.lower()) or "/fonts/" in path:
        return "fonts", base
    if path.startswith("/tmp/") or path.startswith("/root/.cache/quorvane"):
        return "files of the box (pack, data, games)", base
    return "other files", base


def smaps(pid):
    """Resident KiB of each mapping of the process: [(group, name, path, kib, start, size_kib)]."""
    rows = []
    try:
        with open("/proc/%d/smaps" % pid) as f:
            current = None
            for line in f:
                head = line.split()
                if not head:
                    continue
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    parts = line.split(None, 5)
                    path = parts[5].strip() if len(parts) > 5 else ""
                    lo, hi = (int(v, 16) for v in parts[0].split("-"))
                    group, name = mapping_kind(path)
                    current = [group, name, path, 0, lo, (hi - lo) // 1024]
                    rows.append(current)
                elif head[0] == "Rss:" and current is not None:
                    current[3] = int(head[1])
    except OSError:
        pass
    return rows


def print_smaps(sets, threads):
    """The resident set of box and floor side by side, grouped by kind of
    mapping, with the larger single files and anonymous regions."""
    groups = {}
    names = {}
    for who, rows in sets.items():
        for group, name, path, kib, lo, size in rows:
            groups.setdefault(group, {}).setdefault(who, 0)
            groups[group][who] += kib
            if name:
                key = (group, name)
                names.setdefault(key, {}).setdefault(who, 0)
                names[key][who] += kib
    whos = list(sets)
    print("app bench: resident set by mapping, KiB: %s" % "  ".join("%9s" % w for w in whos))
    for group in sorted(groups, key=lambda g: -max(groups[g].values())):
        print("app bench:   %-52s %s" % (group, "  ".join("%9d" % groups[group].get(w, 0) for w in whos)))
        for (g, name), by in sorted(names.items(), key=lambda kv: -max(kv[1].values())):
            if g == group and max(by.values()) >= 256:
                print("app bench:     %-50s %s" % (name, "  ".join("%9d" % by.get(w, 0) for w in whos)))
    print("app bench:   %-52s %s" % ("total", "  ".join(
        "%9d" % sum(r[3] for r in sets[w]) for w in whos)))
    for who in whos:
        print("app bench: %s: %d threads" % (who, threads.get(who, 0)))
        anon = sorted((r for r in sets[who] if r[2] == "" and r[3] >= 512), key=lambda r: -r[3])
        print("app bench: %s: anonymous regions of 512 KiB or more resident (KiB resident / size at address):" % who)
        for r in anon[:25]:
            print("app bench:   %8d / %8d at %x" % (r[3], r[5], r[4]))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    show_smaps = "--smaps" in sys.argv
    loader = args[0]
    box_exe, floor_exe, plugins, qvs = (os.path.abspath(a) for a in args[1:5])
    root = tempfile.mkdtemp(prefix="qvbench.")
    svc = e2e.Services(qvs, root)
    try:
        info = svc.start()
        svc.publish_update("1", e2e.release_folder(os.path.join(root, "r1"), box_exe, plugins))
        box = e2e.Box(loader, os.path.join(root, "box"), box_exe, plugins, info["update_public_key"])
        box.write_config({"ver": "1", "catalogue_host": info["catalogue"],
                          "update_urls": info["update_scripts"],
                          "download_dir": e2e.win(os.path.join(root, "dl")) + "\\",
                          "games_dir": e2e.win(os.path.join(root, "games")) + "\\"})
        box.start("-", "-id:a1001")
        if not e2e.wait_for(lambda: e2e.finished(box, "gameid_a1001"), 240):
            print("app bench: the demo game did not install; no figures")
            return 1
        box.stop()

        figures = {"box": [], "floor": []}
        stages = {"box": [], "floor": []}
        rss = {"box": [], "floor": []}
        maps = {}
        threads = {}
        heaps = {}
        trace = os.path.join(root, "trace.txt")
        for _ in range(3):
            for name in ("box", "floor"):
                if os.path.exists(trace):
                    os.remove(trace)
                if name == "box":
                    p, t, t0 = time_to_window([loader, box.exe], box.folder, "8271", trace=trace)
                else:
                    p, t, t0 = time_to_window([loader, floor_exe], os.path.dirname(floor_exe), "qv_floor_window",
                                              trace=trace)
                figures[name].append(t)
                time.sleep(20)
                rss[name].append(rss_mib(p.pid))
                if show_smaps:
                    # The program's own heaps first (box_driven's remote
                    # control answers "!heaps"), then the mappings.
                    folder = box.folder if name == "box" else os.path.dirname(floor_exe)
                    heaps[name] = e2e.Box.request(types.SimpleNamespace(folder=folder), "!heaps", "") or ""
                    maps[name] = smaps(p.pid)
                    try:
                        threads[name] = len(os.listdir("/proc/%d/task" % p.pid))
                    except OSError:
                        pass
                stages[name].append(read_stages(trace, t0))
                if name == "box":
                    box.procs.append(p)
                    box.stop()
                else:
                    p.kill()
                    p.wait()
        for name in ("box", "floor"):
            ts = [t for t in figures[name] if t is not None]
            shown = statistics.median(t[0] for t in ts) if ts else float("nan")
            med = statistics.median(t[1] for t in ts) if ts else float("nan")
            sets = [r for r in rss[name] if r is not None]
            print("app bench: %-5s start to first painted frame %.3f s (window on screen %.3f s; median of %d), "
                  "idle working set %.1f MiB (median of %d)"
                  % (name, med, shown, len(ts), statistics.median(sets) if sets else float("nan"), len(sets)))
        for name in ("box", "floor"):
            print_stages(name, stages[name])
        if show_smaps:
            print_smaps(maps, threads)
            for name in ("box", "floor"):
                for line in heaps.get(name, "").splitlines():
                    print("app bench: %s: %s" % (name, line))
        print("app bench: goals: first frame <= 0.5 s, idle working set <= 40 MiB")
    finally:
        svc.stop()
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
