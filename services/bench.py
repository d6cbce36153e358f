#!/usr/bin/python3
"""Benchmarks of the services on loopback (run by tools/bench.sh):

1. /gameinfo.php requests per second with ApacheBench (keep-alive, 8
   concurrent) against the same tool on a small static file of the same
   server;
2. a 256 MiB download through the web seed alone (a torrent with no
   tracker and no peers) by a libtorrent client and by aria2c, against curl
   fetching the same file from the same server (whole, and as the range
   from byte 1 that goes the way web-seed requests go). The BitTorrent clients also
   check and write what they fetch; the libtorrent client gets a 64 MiB
   disk queue (its 1 MiB default halves its speed here).
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import libtorrent as lt  # noqa: E402

from qvservices import config as config_mod  # noqa: E402
from qvservices import control, seeder, torrents  # noqa: E402
from qvservices.db import Database  # noqa: E402

MIB = 1 << 20


def ab(url, n, c=8):
    r = subprocess.run(["ab", "-q", "-k", "-c", str(c), "-n", str(n), url],
                       capture_output=True, text=True)
    m = re.search(r"Requests per second:\s+([0-9.]+)", r.stdout)
    failed = re.search(r"Failed requests:\s+([0-9]+)", r.stdout)
    if not m or (failed and int(failed.group(1))):
        raise RuntimeError("ab failed on %s:\n%s%s" % (url, r.stdout, r.stderr))
    return float(m.group(1))


def aria2_web_seed(torrent_path, out):
    t0 = time.time()
    subprocess.run(["aria2c", "--seed-time=0", "--enable-dht=false", "--enable-dht6=false",
                    "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                    "--listen-port=%d" % control.free_port(), "--file-allocation=none",
                    "--console-log-level=warn", "--summary-interval=0", "-q", "-d", out,
                    torrent_path], check=True, timeout=600)
    return time.time() - t0


def libtorrent_web_seed(torrent_path, out):
    st = dict(seeder.session_settings("127.0.0.1", 0))
    st["max_queued_disk_bytes"] = 64 * MIB
    ses = lt.session(st)
    p = lt.add_torrent_params()
    p.ti = lt.torrent_info(torrent_path)
    p.save_path = out
    t0 = time.time()
    h = ses.add_torrent(p)
    while not h.status().is_seeding:
        if time.time() - t0 > 600:
            raise RuntimeError("web seed download did not finish")
        time.sleep(0.05)
    dt = time.time() - t0
    ses.remove_torrent(h)
    return dt


def main():
    size = int(os.environ.get("QV_BENCH_MIB", "256")) * MIB
    work = tempfile.mkdtemp(prefix="qvbench-")
    state = os.path.join(work, "state")
    os.makedirs(state)
    try:
        s = config_mod.load(state)
        s.state_dir = state
        s.save(os.path.join(state, config_mod.CONFIG_NAME))
        s.ensure_dirs()
        # The catalogue: one game; the web seed: one 256 MiB file.
        content = os.path.join(s.seed_dir, "bench.bin")
        rnd = random.Random(1)
        with open(content, "wb") as f:
            for _ in range(size // (4 * MIB)):
                f.write(rnd.randbytes(4 * MIB))
        with open(os.path.join(s.static_dir, "small.json"), "w") as f:
            f.write('{"filename": "http://127.0.0.1/torrents/a1.torrent", "name_cn": "x", '
                    '"img": "", "size": "1 MB", "apprunname": "game.exe"}')
        db = Database(s.database)
        db.migrate()
        db.upsert({"id": "a1", "name": "Bench", "torrent": "a1.torrent", "size": size,
                   "apprunname": "game.exe", "img": "a1.png"})
        db.close()
        info = control.start(state, log=lambda *_: None)
        base = info["catalogue"]
        with open(os.path.join(work, "bench.torrent"), "wb") as f:
            f.write(torrents.make_torrent(content, [], [base + "/seed/"]))

        n = int(os.environ.get("QV_BENCH_REQUESTS", "20000"))
        ab(base + "/gameinfo.php?from=1&downid=1?0.5", 500)           # warm up
        api = ab(base + "/gameinfo.php?from=1&downid=1?0.5", n)
        static = ab(base + "/static/small.json", n)
        print("services: /gameinfo.php %.0f req/s, static file %.0f req/s "
              "(ab -k -c 8, %d requests): ratio %.2f" % (api, static, n, api / static))

        out = os.path.join(work, "dl")
        url = base + "/seed/bench.bin"
        torrent = os.path.join(work, "bench.torrent")
        mib = size / MIB
        results = []
        for name, run in (("curl", lambda: subprocess.run(
                              ["curl", "-sf", "-o", os.path.join(out, "bench.bin"), url],
                              check=True)),
                          # Ranges not starting at 0 are what web seeds ask
                          # for (nginx serves both with sendfile).
                          ("curl -r 1-", lambda: subprocess.run(
                              ["curl", "-sf", "-r", "1-", "-o", os.path.join(out, "bench.bin"), url],
                              check=True)),
                          ("libtorrent", lambda: libtorrent_web_seed(torrent, out)),
                          ("aria2c", lambda: aria2_web_seed(torrent, out))):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            t0 = time.time()
            run()
            results.append((name, time.time() - t0))
        curl_s = results[0][1]
        for name, secs in results:
            print("services: web seed %d MiB, %-11s %6.2f s %5.0f MiB/s  ratio to curl %.2f"
                  % (mib, name, secs, mib / secs, curl_s / secs))
    finally:
        control.stop(state, log=lambda *_: None)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
