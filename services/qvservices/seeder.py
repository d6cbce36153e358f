"""The seeder: one libtorrent session that seeds every published torrent.

It adds each .torrent of files/torrents with files/seed as its save folder,
checks the data, and seeds; every few seconds it picks up newly published,
changed or removed torrents. Its state goes to run/seeder.json.
"""
import json
import os
import signal
import sys
import time

import libtorrent as lt

from . import config as config_mod


def session_settings(interface, port):
    return {
        "listen_interfaces": "%s:%d" % (interface, port),
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        # Plain TCP peers: clients without uTP (aria2) join as well.
        "enable_outgoing_utp": False, "enable_incoming_utp": False,
        "allow_multiple_connections_per_ip": True,
        "user_agent": "quorvane-seeder/1.0",
        "alert_mask": lt.alert.category_t.error_notification | lt.alert.category_t.status_notification,
        "announce_to_all_trackers": True, "announce_to_all_tiers": True,
        # Seeding is the only job: no limits on active torrents.
        "active_limit": -1, "active_seeds": -1, "active_downloads": -1,
        "dont_count_slow_torrents": False,
        "send_buffer_watermark": 4 * 1024 * 1024,
    }


class Seeder:
    def __init__(self, settings, interface="127.0.0.1", port=0):
        self.settings = settings
        self.ses = lt.session(session_settings(interface, port))
        self.handles = {}        # torrent file name -> (mtime, handle)
        self.stop = False

    def scan(self):
        d = self.settings.torrent_dir
        names = {n for n in os.listdir(d) if n.endswith(".torrent")} if os.path.isdir(d) else set()
        for name in list(self.handles):
            mtime, h = self.handles[name]
            try:
                cur = os.path.getmtime(os.path.join(d, name))
            except OSError:
                cur = None
            if name not in names or cur != mtime:
                self.ses.remove_torrent(h)
                del self.handles[name]
        for name in sorted(names - set(self.handles)):
            p = os.path.join(d, name)
            try:
                mtime = os.path.getmtime(p)
                ti = lt.torrent_info(p)
            except (OSError, RuntimeError) as e:
                print("seeder: cannot read %s: %s" % (name, e), flush=True)
                continue
            params = lt.add_torrent_params()
            params.ti = ti
            params.save_path = self.settings.seed_dir
            params.flags &= ~lt.torrent_flags.auto_managed
            params.flags &= ~lt.torrent_flags.paused
            h = self.ses.add_torrent(params)
            self.handles[name] = (mtime, h)
            print("seeder: added %s (%s)" % (name, ti.info_hashes().v1), flush=True)

    def status(self):
        out = {"port": self.ses.listen_port(), "pid": os.getpid(), "torrents": {}}
        for name, (_, h) in sorted(self.handles.items()):
            s = h.status()
            out["torrents"][name] = {"state": str(s.state), "progress": s.progress,
                                     "seeding": bool(s.is_seeding), "peers": s.num_peers,
                                     "uploaded": s.all_time_upload,
                                     "error": str(s.errc.message()) if s.errc.value() else ""}
        return out

    def run(self, status_path, interval=2.0):
        last_scan = 0
        while not self.stop:
            if time.time() - last_scan >= interval:
                self.scan()
                last_scan = time.time()
                st = self.status()
                tmp = status_path + ".tmp"
                with open(tmp, "w") as f:
                    json.dump(st, f, indent=1)
                os.replace(tmp, status_path)
            for a in self.ses.pop_alerts():
                if a.category() & lt.alert.category_t.error_notification:
                    print("seeder: %s" % a.message(), flush=True)
            self.ses.wait_for_alert(500)


def main(argv=None):
    import argparse
    ap = argparse.ArgumentParser(description="Seed every published torrent.")
    ap.add_argument("--state", required=True)
    ap.add_argument("--interface", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    a = ap.parse_args(argv)
    settings = config_mod.load(a.state)
    s = Seeder(settings, a.interface, a.port)

    def on_term(*_):
        s.stop = True
    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    print("seeder: listening on %s:%d" % (a.interface, a.port), flush=True)
    s.run(settings.dir("run", "seeder.json"))
    print("seeder: stopped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
