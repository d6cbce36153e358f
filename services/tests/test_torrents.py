"""Published games: the torrents, and native aria2c downloading them from
the seeder and from the web seed, each alone; the tracker."""
import json
import os
import subprocess
import time
import urllib.parse
import urllib.request

import libtorrent as lt
import pytest

from conftest import free_port, make_game_folder
from qvservices import config as config_mod
from qvservices import torrents


def torrent_dict(running, name):
    with open(os.path.join(running["state"], "files", "torrents", name), "rb") as f:
        return lt.bdecode(f.read())


def variant(running, tmp_path, name, keep):
    """A copy of a published torrent with only the sources in keep."""
    d = torrent_dict(running, name)
    for k in (b"announce", b"announce-list", b"url-list"):
        if k not in keep:
            d.pop(k, None)
    p = str(tmp_path / ("%s-%s" % ("-".join(x.decode() for x in keep) or "none", name)))
    with open(p, "wb") as f:
        f.write(lt.bencode(d))
    return p


def aria2(torrent, out, timeout=90):
    cmd = ["aria2c", "-V", "--seed-time=0", "--enable-dht=false", "--enable-dht6=false",
           "--bt-enable-lpd=false", "--enable-peer-exchange=false",
           "--listen-port=%d" % free_port(), "--file-allocation=none",
           "--console-log-level=warn", "--summary-interval=0", "--bt-stop-timeout=60",
           "-d", out, torrent]
    return subprocess.run(cmd, timeout=timeout, capture_output=True, text=True)


def same_tree(a, b):
    names = sorted(os.listdir(a))
    assert names == sorted(os.listdir(b))
    for n in names:
        with open(os.path.join(a, n), "rb") as x, open(os.path.join(b, n), "rb") as y:
            assert x.read() == y.read(), n


def seeder_status(running):
    with open(os.path.join(running["state"], "run", "seeder.json")) as f:
        return json.load(f)


def announce(running, info_hash_hex, port, left=1):
    q = urllib.parse.urlencode({"info_hash": bytes.fromhex(info_hash_hex),
                                "peer_id": b"-QV0001-testtesttest", "port": port,
                                "uploaded": 0, "downloaded": 0, "left": left, "compact": 1},
                               quote_via=urllib.parse.quote)
    with urllib.request.urlopen(running["tracker"] + "?" + q, timeout=10) as r:
        return lt.bdecode(r.read())


def test_torrents_are_v1_with_web_seed_and_tracker(running):
    d = torrent_dict(running, "c1.torrent")
    info = d[b"info"]
    assert b"meta version" not in info and b"piece layers" not in d   # v1 only
    assert info[b"name"] == b"c1"
    assert sorted(f[b"path"][0] for f in info[b"files"]) == [b"c1.r00", b"c1.r01", b"c1.rar"]
    assert d[b"url-list"] == [running["web_seed"].encode()]
    assert d[b"announce"] == running["tracker"].encode()
    # One archive: a single-file torrent.
    info = torrent_dict(running, "a1.torrent")[b"info"]
    assert info[b"name"] == b"a1.rar" and b"files" not in info and info[b"length"] > 0


def seed_path(running, name):
    return os.path.join(running["state"], "files", "seed", name)


def libtorrent_get(torrent, out, timeout=60):
    """The box's BitTorrent library (native build) downloading torrent."""
    from qvservices.seeder import session_settings
    ses = lt.session(session_settings("127.0.0.1", 0))
    p = lt.add_torrent_params()
    p.ti = lt.torrent_info(torrent)
    p.save_path = out
    h = ses.add_torrent(p)
    end = time.time() + timeout
    while time.time() < end and not h.status().is_seeding:
        time.sleep(0.1)
    ok = h.status().is_seeding
    ses.remove_torrent(h)
    del ses
    return ok


def fetch(client, torrent, out):
    if client == "aria2c":
        r = aria2(torrent, out)
        assert r.returncode == 0, r.stdout + r.stderr
    else:
        assert libtorrent_get(torrent, out)


def same_content(out, running, name):
    a, b = os.path.join(out, name), seed_path(running, name)
    if os.path.isdir(b):
        same_tree(a, b)
    else:
        with open(a, "rb") as x, open(b, "rb") as y:
            assert x.read() == y.read()


@pytest.mark.parametrize("client", ["aria2c", "libtorrent"])
@pytest.mark.parametrize("name", ["c1", "a1.rar"])
def test_from_the_web_seed_alone(running, tmp_path, client, name):
    log = os.path.join(running["state"], "logs", "access.log")
    start = os.path.getsize(log)
    tname = name.split(".")[0] + ".torrent"
    t = variant(running, tmp_path, tname, keep=[b"url-list"])
    out = str(tmp_path / "out")
    fetch(client, t, out)
    same_content(out, running, name)
    time.sleep(0.3)
    with open(log) as f:
        f.seek(start)
        assert "GET /seed/%s" % name in f.read()


@pytest.mark.parametrize("client", ["aria2c", "libtorrent"])
def test_from_the_seeder_alone(running, tmp_path, client):
    """No web seed in the torrent: the tracker names the seeder."""
    before = seeder_status(running)["torrents"]["c1.torrent"]["uploaded"]
    t = variant(running, tmp_path, "c1.torrent", keep=[b"announce"])
    out = str(tmp_path / "out")
    fetch(client, t, out)
    same_content(out, running, "c1")
    end = time.time() + 10
    while time.time() < end and seeder_status(running)["torrents"]["c1.torrent"]["uploaded"] == before:
        time.sleep(0.5)
    assert seeder_status(running)["torrents"]["c1.torrent"]["uploaded"] > before


def test_tracker_lists_the_seeder(running):
    d = torrent_dict(running, "a1.torrent")
    ih = torrents.info_hash(lt.bencode(d))
    peer_port = int(running["peer"].rsplit(":", 1)[1])
    peers = b""
    end = time.time() + 15
    while time.time() < end:
        peers = announce(running, ih, free_port()).get(b"peers", b"")
        if any(int.from_bytes(peers[i + 4:i + 6], "big") == peer_port for i in range(0, len(peers), 6)):
            break
        time.sleep(0.5)
    ports = [int.from_bytes(peers[i + 4:i + 6], "big") for i in range(0, len(peers), 6)]
    assert peer_port in ports
    # Torrents that were never published are not tracked.
    assert b"failure reason" in announce(running, "11" * 20, free_port())


def test_publishing_while_running(running, tmp_path):
    """A game published into running services is tracked, seeded and served
    without a restart; republishing it keeps one torrent."""
    settings = config_mod.load(running["state"])
    rec = torrents.publish_game(settings, make_game_folder(str(tmp_path / "g"), 7), "a7",
                                "Seventh", "game.exe", picture=None, log=lambda *_: None)
    status, g = running["http"].json("/gameinfo.php?from=1&downid=7")
    assert status == 200 and g["filename"].endswith("/torrents/a7.torrent")
    end = time.time() + 20
    while time.time() < end:
        st = seeder_status(running)["torrents"].get("a7.torrent")
        if st and st["seeding"]:
            break
        time.sleep(0.3)
    assert st and st["seeding"], st
    t = variant(running, tmp_path, "a7.torrent", keep=[b"announce"])
    r = aria2(t, str(tmp_path / "out"))
    assert r.returncode == 0, r.stdout + r.stderr
    assert rec["infohash"] == torrents.info_hash(open(t, "rb").read())


def test_retarget_keeps_the_info_hash(tmp_path):
    content = tmp_path / "x"
    make_game_folder(str(content), 3, big=1000)
    data = torrents.make_torrent(str(content), ["http://a/announce"], ["http://a/seed/"])
    moved = torrents.with_sources(data, ["http://b:1/announce", "http://c:2/announce"],
                                  ["http://b:1/seed/"])
    assert torrents.info_hash(moved) == torrents.info_hash(data)
    d = lt.bdecode(moved)
    assert d[b"announce-list"] == [[b"http://b:1/announce"], [b"http://c:2/announce"]]
    assert d[b"url-list"] == [b"http://b:1/seed/"]


def test_box_flow_with_the_scripts_sources(running, tmp_path):
    """What the box does: read the game record, fetch its torrent, drop the
    torrent's own sources and use only those of the update script's
    gys_t_add_url (peer, web seed, tracker); the download holds exactly one
    "*.rar", the first volume."""
    import base64
    http = running["http"]
    _, g = http.json("/gameinfo.php?from=3&downid=1?0.1")
    status, _, torrent = http.request(g["filename"][len(running["catalogue"]):])
    assert status == 200
    _, _, script = http.request("/update/selfupdate.js?0.77")
    b64 = script.decode().split('var gys_t_add_url = "', 1)[1].split('"', 1)[0]
    extra = json.loads(base64.b64decode(b64))
    assert extra == {"iplist_1": running["peer"], "urllist_1": running["web_seed"],
                     "tracker_list_1": running["tracker"]}
    d = lt.bdecode(torrent)
    for k in (b"announce", b"announce-list", b"url-list"):
        d.pop(k, None)
    from qvservices.seeder import session_settings
    ses = lt.session(session_settings("127.0.0.1", 0))
    p = lt.add_torrent_params()
    p.ti = lt.torrent_info(d)
    p.save_path = str(tmp_path)
    h = ses.add_torrent(p)
    host, port = extra["iplist_1"].rsplit(":", 1)
    h.connect_peer((host, int(port)))
    h.add_url_seed(extra["urllist_1"])
    h.replace_trackers([lt.announce_entry(extra["tracker_list_1"])])
    end = time.time() + 60
    while time.time() < end and not h.status().is_seeding:
        time.sleep(0.1)
    assert h.status().is_seeding
    ses.remove_torrent(h)
    rars = [n for n in os.listdir(tmp_path / "c1") if n.endswith(".rar")]
    assert rars == ["c1.rar"]
    same_content(str(tmp_path), running, "c1")
