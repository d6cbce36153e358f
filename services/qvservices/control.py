"""Starting and stopping the services on one host.

start: migrates the database (once, before any worker exists), then the
front web server (nginx: every file, and the API handed to gunicorn), the
catalogue's WSGI server (gunicorn, on a port of its own), the tracker
(opentracker) and the seeder, each a process of its own with a pid file in
run/ and a log in logs/; when /health answers through the front,
services.json, the file that tells the box where they are.
stop: ends them (SIGTERM, then SIGKILL after a grace period).
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.request

from . import config as config_mod
from . import nginx, signing, torrents, updates
from .db import Database

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
SERVICES_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAMES = ("tracker", "web", "front", "seeder")
BOX_FILE = "services.json"


def free_port(host="127.0.0.1"):
    """A TCP port that is free for TCP and UDP on host (the tracker uses
    both)."""
    for _ in range(50):
        s = socket.socket()
        s.bind((host, 0))
        port = s.getsockname()[1]
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            u.bind((host, port))
            return port
        except OSError:
            continue
        finally:
            u.close()
            s.close()
    raise RuntimeError("no free port")


def _pid_file(settings, name):
    return settings.dir("run", name + ".pid")


def live_pid(settings, name):
    """The pid in run/<name>.pid when that process is alive and is ours."""
    try:
        with open(_pid_file(settings, name)) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmd = f.read().replace(b"\0", b" ")
    except (OSError, ValueError):
        return None
    marks = {"tracker": b"opentracker", "web": b"gunicorn", "front": b"nginx",
             "seeder": b"qvservices.seeder"}
    return pid if marks[name] in cmd else None


def _spawn(settings, name, cmd, cwd, env=None):
    log = open(settings.dir("logs", name + ".log"), "ab")
    log.write(("\n== %s: %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), " ".join(cmd))).encode())
    log.flush()
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                         env=env, start_new_session=True)
    log.close()
    with open(_pid_file(settings, name), "w") as f:
        f.write("%d\n" % p.pid)
    return p


def _log_tail(settings, name, lines=6):
    try:
        with open(settings.dir("logs", name + ".log"), "rb") as f:
            f.seek(0, 2)
            f.seek(max(0, f.tell() - 4096))
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    text = text.rsplit("\n== ", 1)[-1].split("\n", 1)[-1]       # this start's part
    return "\n".join(l for l in text.strip().splitlines()[-lines:])


def _check_alive(settings, procs):
    for name, p in procs.items():
        if p.poll() is not None:
            tail = _log_tail(settings, name)
            raise RuntimeError("%s ended at start (exit code %s)%s" % (
                name, p.returncode, (":\n" + tail) if tail else "; see its log"))


def _wait(settings, what, test, timeout, procs):
    end = time.time() + timeout
    while time.time() < end:
        _check_alive(settings, procs)
        try:
            if test():
                return
        except Exception:
            pass
        time.sleep(0.1)
    raise RuntimeError("%s did not come up within %d s" % (what, timeout))


def _health_ok(url):
    with urllib.request.urlopen(url, timeout=2) as r:
        return r.status == 200 and json.load(r).get("ok") is True


def _tcp_open(host, port):
    with socket.create_connection((host, port), timeout=1):
        return True


def start(state, host="127.0.0.1", port=0, tracker_port=0, peer_port=0, workers=2,
          threads=8, key_path=None, box_file=None, log=print):
    if not state.endswith(".json"):
        os.makedirs(state, exist_ok=True)
    settings = config_mod.load(state)
    settings.ensure_dirs()
    running = [n for n in NAMES if live_pid(settings, n)]
    if running:
        raise RuntimeError("already running (%s): stop them first" % ", ".join(running))
    port = port or free_port(host)
    api_port = free_port(host)
    tracker_port = tracker_port or free_port(host)
    peer_port = peer_port or free_port(host)
    base = "http://%s:%d" % (host, port)
    settings.public_url = base
    settings.update_url = base + "/update"
    settings.web_seeds = [base + "/seed/"]
    settings.trackers = ["http://%s:%d/announce" % (host, tracker_port)]
    settings.peers = ["%s:%d" % (host, peer_port)]
    if key_path:
        settings.signing_key = os.path.abspath(key_path)
    settings.save()

    # The schema is brought up to date here, once, under the database's
    # lock: the workers only check it.
    try:
        db = Database(settings.database)
        try:
            db.migrate()
        finally:
            db.close()
    except Exception as e:
        raise RuntimeError("the database %s cannot be migrated: %s"
                           % (_safe_url(settings.database), str(e).strip())) from e

    torrents.retarget(settings)
    torrents.refresh_tracker(settings)
    public_key = None
    if settings.signing_key and os.path.exists(settings.signing_key):
        key = signing.load_signing_key(settings.signing_key)
        updates.write_script(settings, key, log=log)
        public_key = signing.public_key_b64(key.verify_key)
    else:
        log("start: no signing key; the update script is left as published")

    env = dict(os.environ, QVS_CONFIG=settings.path, PYTHONPATH=SERVICES_DIR)
    procs = {}
    try:
        tdir = settings.dir("tracker")
        procs["tracker"] = _spawn(settings, "tracker",
                                  ["opentracker", "-i", host, "-p", str(tracker_port),
                                   "-P", str(tracker_port), "-w", "whitelist.txt", "-d", tdir],
                                  cwd=tdir)
        # The API: nginx bounds the request line (32 KiB) and headers, so
        # gunicorn takes what it is handed and answers with JSON errors.
        procs["web"] = _spawn(settings, "web", [
            PYTHON, "-m", "gunicorn", "--bind", "%s:%d" % (host, api_port),
            "--workers", str(workers), "--worker-class", "gthread", "--threads", str(threads),
            "--keep-alive", "5", "--timeout", "60", "--graceful-timeout", "5",
            "--limit-request-line", "0", "--chdir", SERVICES_DIR,
            "qvservices.webapp:create_app()"], cwd=SERVICES_DIR, env=env)
        conf = nginx.write_config(settings, host, port, api_port, workers)
        procs["front"] = _spawn(settings, "front", nginx.command(settings, conf), cwd=settings.state_dir)
        procs["seeder"] = _spawn(settings, "seeder", [
            PYTHON, "-m", "qvservices.seeder", "--state", settings.state_dir,
            "--interface", host, "--port", str(peer_port)], cwd=SERVICES_DIR, env=env)
        _wait(settings, "tracker", lambda: _tcp_open(host, tracker_port), 10, procs)
        _wait(settings, "web", lambda: _tcp_open(host, api_port), 20, procs)
        _wait(settings, "front", lambda: _health_ok(base + "/health"), 20, procs)
        _wait(settings, "seeder", lambda: json.load(open(settings.dir("run", "seeder.json")))["port"] == peer_port,
              20, procs)
        time.sleep(0.2)
        _check_alive(settings, procs)
    except Exception:
        stop(state, log=lambda *_: None)
        raise

    info = {
        "catalogue": base,
        "gameinfo": base + "/gameinfo.php",
        "catalogue_page": base + "/box/",
        "update_scripts": [base + "/update/selfupdate.js"],
        "update_public_key": public_key,
        "tracker": settings.trackers[0],
        "web_seed": settings.web_seeds[0],
        "peer": settings.peers[0],
        "health": base + "/health",
        "logs": settings.dir("logs"),
    }
    for target in [settings.dir(BOX_FILE)] + ([box_file] if box_file else []):
        tmp = target + ".tmp"
        with open(tmp, "w") as f:
            json.dump(info, f, indent=2)
            f.write("\n")
        os.replace(tmp, target)
    log("services: catalogue %s/box/, tracker %s, seeder %s; box file %s"
        % (base, settings.trackers[0], settings.peers[0], settings.dir(BOX_FILE)))
    return info


def _safe_url(url):
    """A database URL without its password, for messages."""
    return re.sub(r"://([^:/@]+):[^@/]*@", r"://\1:***@", url)


def stop(state, grace=10, log=print):
    settings = config_mod.load(state)
    stopped = []
    pids = {n: live_pid(settings, n) for n in NAMES}
    for name, pid in pids.items():
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    end = time.time() + grace
    for name, pid in pids.items():
        if not pid:
            continue
        while time.time() < end and os.path.exists("/proc/%d" % pid) and _alive(pid):
            time.sleep(0.05)
        if _alive(pid):
            try:
                os.killpg(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        stopped.append(name)
    for name in NAMES:
        try:
            os.unlink(_pid_file(settings, name))
        except FileNotFoundError:
            pass
    try:
        os.unlink(settings.dir(BOX_FILE))
    except FileNotFoundError:
        pass
    log("services: stopped %s" % (", ".join(stopped) or "nothing (none was running)"))
    return stopped


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][0] not in "ZX"
    except (OSError, IndexError):
        return False
