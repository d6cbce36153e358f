#!/usr/bin/python3
"""Load on the services, on loopback, with wrk (run by tools/bench.sh):

1. /gameinfo.php (the API, through the front to gunicorn's two workers) and
   a 1 MiB web-seed range at 1, 16, 64 and 256 connections: requests per
   second, p50 and p99; the same range from a bare nginx on the same file
   beside it (the floor: the services' front is nginx);
2. the catalogue's p99 at 16 connections alone, and again while 16 slow
   web-seed clients each hold a 64 MiB range open and read it slowly.

Each wrk run lasts QV_BENCH_WRK_SECONDS (default 2) seconds.
"""
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvservices import config as config_mod  # noqa: E402
from qvservices import control, nginx  # noqa: E402
from qvservices.db import Database  # noqa: E402

MIB = 1 << 20
SECONDS = float(os.environ.get("QV_BENCH_WRK_SECONDS", "2"))
RANGE = "bytes=%d-%d" % (8 * MIB, 9 * MIB - 1)


def _ms(text):
    m = re.fullmatch(r"([0-9.]+)(us|ms|s|m)", text)
    v = float(m.group(1))
    return v * {"us": 0.001, "ms": 1, "s": 1000, "m": 60000}[m.group(2)]


def wrk(url, conns, headers=(), seconds=SECONDS):
    """(requests/s, p50 ms, p99 ms, errors)."""
    cmd = ["wrk", "-t", str(min(conns, 4)), "-c", str(conns), "-d", "%gs" % seconds,
           "--latency", "--timeout", "5s"]
    for h in headers:
        cmd += ["-H", h]
    r = subprocess.run(cmd + [url], capture_output=True, text=True, timeout=seconds + 30)
    out = r.stdout
    rps = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    p50 = re.search(r"^\s+50%\s+(\S+)", out, re.M)
    p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M)
    if r.returncode or not (rps and p50 and p99):
        raise RuntimeError("wrk failed on %s:\n%s%s" % (url, out, r.stderr))
    errors = 0
    for m in re.finditer(r"Non-2xx or 3xx responses:\s+([0-9]+)|Socket errors: connect ([0-9]+), "
                         r"read ([0-9]+), write ([0-9]+), timeout ([0-9]+)", out):
        errors += sum(int(g) for g in m.groups() if g)
    return float(rps.group(1)), _ms(p50.group(1)), _ms(p99.group(1)), errors


def bare_nginx(root, port, work):
    """nginx with nothing but the files folder, as the floor."""
    run = os.path.join(work, "nginx-ref")
    os.makedirs(run, exist_ok=True)
    conf = os.path.join(run, "nginx.conf")
    user = "user root;\n" if os.geteuid() == 0 else ""
    temp = "".join("  %s_temp_path %s/%s;\n" % (k, run, k)
                   for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(conf, "w") as f:
        f.write("%sworker_processes 2;\npid %s/pid;\nevents { worker_connections 4096; }\n"
                "http {\n  access_log off;\n  sendfile on; tcp_nopush on;\n%s"
                "  server { listen 127.0.0.1:%d reuseport backlog=4096; root %s; }\n}\n"
                % (user, run, temp, port, root))
    p = subprocess.Popen([nginx.NGINX, "-p", run + "/", "-e", os.path.join(run, "error.log"),
                          "-c", conf, "-g", "daemon off;"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return p
        except OSError:
            time.sleep(0.05)
    p.kill()
    raise RuntimeError("the reference nginx did not start")


def slow_client(host, port, path, stop, read_bytes):
    """Opens a 64 MiB range and reads 16 KiB every 50 ms until told to stop."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    s.connect((host, port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nRange: bytes=0-%d\r\n\r\n"
               % (path, host, 64 * MIB - 1)).encode())
    s.settimeout(10)
    try:
        while not stop.is_set():
            data = s.recv(16384)
            if not data:
                break
            read_bytes.append(len(data))
            time.sleep(0.05)
    finally:
        s.close()


def main():
    work = tempfile.mkdtemp(prefix="qvbench-load-")
    state = os.path.join(work, "state")
    os.makedirs(state)
    ref = None
    try:
        s = config_mod.load(state)
        s.state_dir = state
        s.save(os.path.join(state, config_mod.CONFIG_NAME))
        s.ensure_dirs()
        rnd = random.Random(1)
        with open(os.path.join(s.seed_dir, "bench.bin"), "wb") as f:
            for _ in range(16):
                f.write(rnd.randbytes(4 * MIB))
        db = Database(s.database)
        db.migrate()
        db.upsert({"id": "a1", "name": "Bench", "torrent": "a1.torrent", "size": 64 * MIB,
                   "apprunname": "game.exe", "img": "a1.png"})
        db.close()
        info = control.start(state, workers=2, log=lambda *_: None)
        base = info["catalogue"]
        ref_port = control.free_port()
        ref = bare_nginx(os.path.realpath(s.files), ref_port, work)
        api = base + "/gameinfo.php?from=1&downid=1?0.5831"
        seed = base + "/seed/bench.bin"
        ref_seed = "http://127.0.0.1:%d/seed/bench.bin" % ref_port
        wrk(api, 16, seconds=1)                        # warm up
        print("services load (wrk, %g s a run; 1 MiB range of a 64 MiB file):" % SECONDS)
        print("  %5s  %-28s  %-28s  %-28s" % ("conns", "/gameinfo.php req/s p50 p99",
                                               "web seed (front) req/s p50 p99",
                                               "bare nginx req/s p50 p99"))
        for c in (1, 16, 64, 256):
            cells = []
            for url, hdr in ((api, ()), (seed, ("Range: " + RANGE,)), (ref_seed, ("Range: " + RANGE,))):
                rps, p50, p99, err = wrk(url, c, hdr)
                cells.append("%7.0f %6.2fms %7.2fms%s" % (rps, p50, p99, " ERR %d" % err if err else ""))
            print("  %5d  %-28s  %-28s  %-28s" % (c, cells[0], cells[1], cells[2]))

        alone = wrk(api, 16, seconds=max(SECONDS, 3))
        stop, read_bytes = threading.Event(), []
        u = base.split("//", 1)[1]
        host, port = u.split(":")[0], int(u.split(":")[1])
        slow = [threading.Thread(target=slow_client, args=(host, port, "/seed/bench.bin", stop,
                                                           read_bytes), daemon=True)
                for _ in range(16)]
        for t in slow:
            t.start()
        time.sleep(0.5)
        beside = wrk(api, 16, seconds=max(SECONDS, 3))
        stop.set()
        for t in slow:
            t.join(15)
        print("  catalogue at 16 conns: alone %.0f req/s p99 %.2f ms; beside 16 slow web-seed "
              "clients %.0f req/s p99 %.2f ms (%+.0f %%), errors %d; the slow clients read %.1f MiB"
              % (alone[0], alone[2], beside[0], beside[2], (beside[2] / alone[2] - 1) * 100,
                 beside[3], sum(read_bytes) / MIB))
    finally:
        if ref is not None:
            ref.terminate()
            ref.wait(10)
        control.stop(state, log=lambda *_: None)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
