#!/usr/bin/python3
"""Start-up and idle memory of the box under Wine, against a floor.

The box: from a cold process start (warm wineserver) until its main window
is on the X server, and its working set (resident set of the Wine process)
after 20 s idle with one finished game seeding. The floor: a program on the
same host and engine that shows one 960x640 page in its first window.
The window's appearance is the first frame once the engine paints; until
then it is the moment the window is shown.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e as e2e  # noqa: E402


def window_shown(title):
    out = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, text=True,
                         stderr=subprocess.DEVNULL).stdout
    # A line per window: id "title": (class) WxH+X+Y; the box's main window and
    # the floor's page are 960x640 inside whatever frame the window has.
    return any(title in line and "x" in line for line in out.splitlines())


def time_to_window(cmd, cwd, title, limit=60):
    t0 = time.time()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ok = e2e.wait_for(lambda: window_shown(title), limit, 0.02)
    return p, (time.time() - t0) if ok else None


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


def main():
    loader = sys.argv[1]
    box_exe, floor_exe, plugins, qvs = (os.path.abspath(a) for a in sys.argv[2:6])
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
        rss = {}
        for _ in range(3):
            p, t = time_to_window([loader, box.exe], box.folder, "8271")
            figures["box"].append(t)
            time.sleep(20)
            rss["box"] = rss_mib(p.pid)
            box.procs.append(p)
            box.stop()
            p, t = time_to_window([loader, floor_exe], os.path.dirname(floor_exe), "qv_floor_window")
            figures["floor"].append(t)
            time.sleep(5)
            rss["floor"] = rss_mib(p.pid)
            p.kill()
            p.wait()
        for name in ("box", "floor"):
            ts = [t for t in figures[name] if t is not None]
            med = statistics.median(ts) if ts else float("nan")
            print("app bench: %-5s start to main window %.3f s (median of %d), idle working set %.1f MiB"
                  % (name, med, len(ts), rss.get(name) or float("nan")))
        print("app bench: goals: first frame <= 0.5 s, idle working set <= 40 MiB")
    finally:
        svc.stop()
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
