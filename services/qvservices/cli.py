"""qvs: the services' commands.

  qvs init           --state DIR                 create or migrate the database
  qvs import         --state DIR LISTING         add/replace games from JSON or CSV
  qvs publish-game   --state DIR --id a12 --name N --run PATTERN FOLDER
  qvs keygen         KEYFILE                     new update signing key
  qvs publish-update --state DIR --key KEYFILE VERSION FOLDER
  qvs publish-patch  --state DIR --key KEYFILE --channel NAME VERSION FOLDER
                                                 publish an updater package
  qvs sign-script    --state DIR --key KEYFILE   rewrite and sign selfupdate.js
  qvs verify         --state DIR --public KEY    check every update signature
  qvs demo           --state DIR [--box-dir D --key K]
  qvs start          --state DIR [--host H --port P --tracker-port T --peer-port S]
  qvs stop           --state DIR
  qvs status         --state DIR
"""
import argparse
import json
import os
import sys

from . import config as config_mod


def _settings(state):
    os.makedirs(state, exist_ok=True)
    s = config_mod.load(state)
    s.state_dir = os.path.abspath(state)
    if not os.path.exists(s.path):
        s.save()
    s.ensure_dirs()
    return s


def main(argv=None):
    ap = argparse.ArgumentParser(prog="qvs", description="Quorvane Box services")
    sub = ap.add_subparsers(dest="cmd", required=True)

    def cmd(name, help):
        p = sub.add_parser(name, help=help)
        if name != "keygen":
            p.add_argument("--state", required=True, help="the services' state folder")
        return p

    cmd("init", "create or migrate the database")
    p = cmd("import", "import games from a JSON or CSV listing")
    p.add_argument("listing")
    p = cmd("publish-game", "pack a game folder, make its torrent, list it")
    p.add_argument("--id", required=True, help="catalogue id: a<number> or c<number>")
    p.add_argument("--name", required=True)
    p.add_argument("--run", required=True, help="file-name pattern of the game's executable")
    p.add_argument("--picture")
    p.add_argument("--volume-size", type=int, help="split the archive into volumes of this size")
    p.add_argument("folder")
    p = cmd("keygen", "write a new signing key")
    p.add_argument("keyfile")
    p = cmd("publish-update", "publish a release of the box's files")
    p.add_argument("--key", help="signing key file (default: the signing_key setting)")
    p.add_argument("version")
    p.add_argument("folder")
    p = cmd("publish-patch", "publish a folder as a release of an updater channel")
    p.add_argument("--key", help="signing key file (default: the signing_key setting)")
    p.add_argument("--channel", required=True, help="the channel's name, e.g. game1")
    p.add_argument("version")
    p.add_argument("folder")
    p = cmd("sign-script", "rewrite and sign the update service script")
    p.add_argument("--key")
    p = cmd("verify", "verify every signature of the update files")
    p.add_argument("--public", required=True, help="public key (base64) or a file holding it")
    p = cmd("demo", "publish the demo games (and a release of the box's files)")
    p.add_argument("--box-dir")
    p.add_argument("--key")
    p.add_argument("--force", action="store_true")
    p = cmd("start", "start every service on this host")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="catalogue/web port (0: a free one)")
    p.add_argument("--tracker-port", type=int, default=0)
    p.add_argument("--peer-port", type=int, default=0)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--key", help="signing key for the update script")
    p.add_argument("--box-file", help="also write the services file here")
    cmd("stop", "stop the services")
    cmd("status", "show what runs")
    a = ap.parse_args(argv)

    try:
        return run(a)
    except (ValueError, RuntimeError, OSError) as e:
        print("qvs %s: %s" % (a.cmd, e), file=sys.stderr)
        return 1


def _key(a, settings):
    from . import signing
    path = a.key or settings.signing_key
    if not path:
        raise ValueError("no signing key: pass --key or set signing_key")
    return signing.load_signing_key(path)


def run(a):
    if a.cmd == "keygen":
        from . import signing
        print(signing.generate_key(a.keyfile))
        return 0
    if a.cmd in ("start", "stop", "status"):
        from . import control
        if a.cmd == "start":
            control.start(a.state, a.host, a.port, a.tracker_port, a.peer_port, a.workers,
                          a.threads, a.key, a.box_file)
        elif a.cmd == "stop":
            control.stop(a.state)
        else:
            s = config_mod.load(a.state)
            for n in control.NAMES:
                pid = control.live_pid(s, n)
                print("%-8s %s" % (n, "running, pid %d" % pid if pid else "stopped"))
            p = s.dir(control.BOX_FILE)
            if os.path.exists(p):
                print(open(p).read(), end="")
        return 0
    s = _settings(a.state)
    if a.cmd == "init":
        from .db import Database
        db = Database(s.database)
        db.migrate()
        print("database %s at schema version %d" % (s.database, db.schema_version()))
    elif a.cmd == "import":
        from .db import Database, import_listing
        db = Database(s.database)
        db.migrate()
        print("imported %d games" % import_listing(db, a.listing))
    elif a.cmd == "publish-game":
        from . import torrents
        rec = torrents.publish_game(s, a.folder, a.id, a.name, a.run, a.picture, a.volume_size)
        print(json.dumps(rec, ensure_ascii=False))
    elif a.cmd == "publish-update":
        from . import updates
        key = _key(a, s)
        updates.publish_update(s, a.version, a.folder, key)
        if s.update_url or s.public_url:
            updates.write_script(s, key)
    elif a.cmd == "publish-patch":
        from . import patches
        rec = patches.publish_patch(s, a.channel, a.version, a.folder, _key(a, s))
        print(json.dumps(rec))
    elif a.cmd == "sign-script":
        from . import updates
        updates.write_script(s, _key(a, s))
    elif a.cmd == "verify":
        return verify_all(s, a.public)
    elif a.cmd == "demo":
        from . import demo
        demo.publish_demo(a.state, a.box_dir, a.key, a.force)
    return 0


def verify_all(s, public):
    """Every file's signature; the script's validity; every package a
    release's manifest lists: present, signed, and holding that file."""
    import time
    import zipfile
    from . import signing, updates
    if os.path.exists(public):
        public = open(public).read().strip()
    vk = signing.verify_key_from_b64(public)
    bad = 0
    n = 0
    root = s.update_dir

    def fault(rel, why):
        nonlocal bad
        bad += 1
        print("BAD %s: %s" % (rel, why))

    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith(signing.SIG_SUFFIX) or ".stage-" in dirpath or name.endswith(".tmp"):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
            n += 1
            try:
                _, validity = signing.verify_file_record(vk, root, rel)
            except (signing.SignatureError, OSError) as e:
                fault(rel, e)
                continue
            if rel == "selfupdate.js":
                if validity is None:
                    fault(rel, "signed without a validity (boxes refuse it): run qvs sign-script")
                elif validity[1] <= time.time():
                    fault(rel, "its signed validity ended %s: run qvs sign-script" %
                          time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(validity[1])))
                else:
                    print("selfupdate.js: valid until %s" %
                          time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(validity[1])))
    packages = 0
    for version in updates.published_versions(root):
        try:
            manifest = updates.read_manifest(root, version)
        except (OSError, ValueError, KeyError) as e:
            fault("v/%s/FileInfo.json" % version, "unreadable manifest: %s" % e)
            continue
        for e in manifest:
            rel = "v/%s/%s.zip" % (version, e.get("crc32"))
            packages += 1
            full = os.path.join(root, *rel.split("/"))
            if not os.path.isfile(full):
                fault(rel, "listed for %s but missing" % e.get("fp"))
                continue
            if not os.path.isfile(full + signing.SIG_SUFFIX):
                continue                                # reported above
            try:
                with zipfile.ZipFile(full) as z:
                    infos = z.infolist()
                    name = str(e.get("fp", "")).replace("\\", "/").rsplit("/", 1)[-1]
                    if len(infos) != 1 or infos[0].filename != name:
                        fault(rel, "does not hold just %s" % name)
                    elif infos[0].CRC != int(e.get("crc32")) or infos[0].file_size != int(e.get("size")):
                        fault(rel, "holds another %s than the manifest lists" % name)
                    elif z.testzip() is not None:
                        fault(rel, "its data is damaged")
            except (zipfile.BadZipFile, OSError, ValueError, TypeError) as ex:
                fault(rel, "not a package: %s" % ex)
    print("%d files, %d packages listed, %d faults" % (n, packages, bad))
    return 1 if bad else 0
