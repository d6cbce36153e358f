"""Publishing games: RAR archives, a v1 .torrent, the catalogue record.

A game with id "a1001" is published as
  files/seed/a1001.rar            one archive: a single-file torrent, or
  files/seed/a1001/a1001.rar, a1001.r00, a1001.r01, ...
                                  a volume set: a torrent named "a1001"
                                  over that folder
  files/torrents/a1001.torrent    the v1 torrent
  files/img/a1001.png             its picture
and its record in the catalogue. Volume sets use the "name.rar, name.r00"
naming: the box unpacks every "*.rar" it finds, and in this naming only the
first volume matches. A single archive is a single-file torrent because
clients disagree on the web-seed URL of a folder torrent holding one file
(libtorrent asks for <seed>/<name>, aria2 for <seed>/<name>/<file>).

The web seed URLs and trackers in a .torrent lie outside its info
dictionary: `retarget` rewrites them for where the services run now
without changing the info hash.
"""
import os
import shutil
import signal
import subprocess
import tempfile

import libtorrent as lt

from . import rar5
from .db import Database, game_id, parse_game_id


def _atomic_write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def make_torrent(content, trackers=(), web_seeds=(), piece_size=0, comment=""):
    """Bencoded v1 torrent over the file or folder content (named after it)."""
    content = os.path.abspath(content)
    fs = lt.file_storage()
    lt.add_files(fs, content)
    if fs.num_files() == 0:
        raise ValueError("nothing to publish in %s" % content)
    ct = lt.create_torrent(fs, piece_size, flags=lt.create_torrent.v1_only)
    for i, t in enumerate(trackers):
        ct.add_tracker(t, i)
    for w in web_seeds:
        ct.add_url_seed(w)
    ct.set_creator("quorvane services")
    if comment:
        ct.set_comment(comment)
    lt.set_piece_hashes(ct, os.path.dirname(content))
    return lt.bencode(ct.generate())


def info_hash(torrent_bytes):
    ti = lt.torrent_info(lt.bdecode(torrent_bytes))
    return str(ti.info_hashes().v1)


def with_sources(torrent_bytes, trackers, web_seeds):
    """The same torrent (same info hash) with other trackers and web seeds."""
    d = lt.bdecode(torrent_bytes)
    for k in (b"announce", b"announce-list", b"url-list"):
        d.pop(k, None)
    if trackers:
        d[b"announce"] = trackers[0].encode()
        d[b"announce-list"] = [[t.encode()] for t in trackers]
    if web_seeds:
        d[b"url-list"] = [w.encode() for w in web_seeds]
    return lt.bencode(d)


def default_web_seeds(settings):
    if settings.web_seeds:
        return settings.web_seeds
    return [settings.public_url + "/seed/"] if settings.public_url else []


def make_picture(path, title, subtitle, colours=("#2d5f9e", "#17324f")):
    """A 400x240 PNG with the game's name (ImageMagick); a plain gradient
    when no font can be used."""
    cmd = ["convert", "-size", "400x240", "gradient:%s-%s" % colours,
           "-gravity", "center", "-fill", "white"]
    fonts = subprocess.run(["convert", "-list", "font"], capture_output=True, text=True).stdout
    for font in ("WenQuanYi-Micro-Hei", "WenQuanYi-Zen-Hei", "Noto-Sans-CJK-SC"):
        if font in fonts:
            cmd += ["-font", font]
            break
    cmd += ["-pointsize", "40", "-annotate", "+0-18", title,
            "-pointsize", "20", "-fill", "#dde6f2", "-annotate", "+0+34", subtitle, path]
    subprocess.run(cmd, check=True)


def publish_game(settings, folder, gid, name, apprunname, picture=None,
                 volume_size=None, piece_size=0, position=0, log=print):
    """Packs folder, makes the torrent, registers the game. Returns its
    catalogue record."""
    source, downid = parse_game_id(gid)
    gid = game_id(source, downid)
    if not os.path.isdir(folder):
        raise ValueError("%s is not a folder" % folder)
    settings.ensure_dirs()
    log("publish %s: packing %s" % (gid, folder))
    stage = tempfile.mkdtemp(prefix=".stage-", dir=settings.seed_dir)
    try:
        content = os.path.join(stage, gid)
        os.makedirs(content)
        volumes = rar5.pack_tree(folder, content, gid, volume_size=volume_size)
        log("publish %s: %d volume(s), %d bytes" % (gid, len(volumes),
                                                     sum(os.path.getsize(v) for v in volumes)))
        if len(volumes) == 1:
            content = volumes[0]
        data = make_torrent(content, settings.trackers, default_web_seeds(settings), piece_size,
                            comment=name)
        # Replace what an earlier publication of this id left.
        for old in (os.path.join(settings.seed_dir, gid), os.path.join(settings.seed_dir, gid + ".rar")):
            if os.path.isdir(old):
                shutil.rmtree(old)
            elif os.path.exists(old):
                os.unlink(old)
        os.rename(content, os.path.join(settings.seed_dir, os.path.basename(content)))
    finally:
        shutil.rmtree(stage, ignore_errors=True)
    torrent_name = gid + ".torrent"
    _atomic_write(os.path.join(settings.torrent_dir, torrent_name), data)
    if picture:
        ext = os.path.splitext(picture)[1].lower() or ".png"
        img = gid + ext
        shutil.copyfile(picture, os.path.join(settings.img_dir, img))
    else:
        img = gid + ".png"
        make_picture(os.path.join(settings.img_dir, img), name, gid)
    ti = lt.torrent_info(lt.bdecode(data))
    record = {"source": source, "downid": downid, "name": name, "img": img,
              "size": ti.total_size(), "apprunname": apprunname, "torrent": torrent_name,
              "infohash": str(ti.info_hashes().v1), "position": position, "listed": 1}
    db = Database(settings.database)
    db.migrate()
    db.upsert(record)
    db.close()
    refresh_tracker(settings)
    log("publish %s: torrent %s (info hash %s)" % (gid, torrent_name, record["infohash"]))
    return record


def retarget(settings):
    """Rewrites every published torrent's trackers and web seeds to the
    current settings."""
    n = 0
    for name in sorted(os.listdir(settings.torrent_dir)):
        if not name.endswith(".torrent"):
            continue
        p = os.path.join(settings.torrent_dir, name)
        with open(p, "rb") as f:
            old = f.read()
        new = with_sources(old, settings.trackers, default_web_seeds(settings))
        if new != old:
            _atomic_write(p, new)
            n += 1
    return n


def published_hashes(settings):
    out = []
    if os.path.isdir(settings.torrent_dir):
        for name in sorted(os.listdir(settings.torrent_dir)):
            if name.endswith(".torrent"):
                with open(os.path.join(settings.torrent_dir, name), "rb") as f:
                    out.append(info_hash(f.read()))
    return out


def refresh_tracker(settings):
    """The tracker serves only published torrents: writes its whitelist and
    has a running tracker reload it."""
    d = settings.dir("tracker")
    os.makedirs(d, exist_ok=True)
    _atomic_write(os.path.join(d, "whitelist.txt"),
                  "".join(h + "\n" for h in published_hashes(settings)).encode())
    os.chmod(os.path.join(d, "whitelist.txt"), 0o644)
    pid_file = settings.dir("run", "tracker.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            if b"opentracker" in f.read():     # not some process that took the pid
                os.kill(pid, signal.SIGHUP)
    except (OSError, ValueError):
        pass
