"""The demo catalogue: three tiny Windows games built from demo/demo_game.c,
published into a state folder (and, given the box's files, an update
release of them).
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import tempfile

from . import config as config_mod
from . import signing, torrents, updates

DEMO_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "demo")
CC = "x86_64-w64-mingw32-gcc-posix"


def _wide(text):
    return 'L"' + "".join(ch if 32 <= ord(ch) < 127 and ch not in '"\\' else "\\x%04x\" L\"" % ord(ch)
                          for ch in text) + '"'


def build_game_exe(out_path, game, cc=CC):
    """Compiles the demo game for one catalogue entry."""
    d = tempfile.mkdtemp(prefix="qvdemo-")
    try:
        with open(os.path.join(d, "game_info.h"), "w") as f:
            f.write("#define GAME_TITLE %s\n#define GAME_VERSION %s\n#define GAME_ID %s\n"
                    % (_wide(game["name"]), _wide(game["version"]), _wide(game["id"])))
        subprocess.run([cc, "-O2", "-municode", "-mwindows", "-static", "-s",
                        "-I", d, "-o", out_path, os.path.join(DEMO_DIR, "demo_game.c")],
                       check=True)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def _inputs_hash(games):
    h = hashlib.sha256()
    for p in ("demo_game.c", "games.json"):
        with open(os.path.join(DEMO_DIR, p), "rb") as f:
            h.update(f.read())
    for p in ("rar5.py", "torrents.py", "demo.py"):
        with open(os.path.join(os.path.dirname(__file__), p), "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def build_game_folder(folder, game):
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, game["exe"])
    build_game_exe(exe, game)
    for name, content in game.get("extra", {}).items():
        p = os.path.join(folder, name)
        if content == "game":
            shutil.copyfile(exe, p)
        else:
            with open(p, "w", encoding="utf-8") as f:
                f.write(content)
    if game.get("padding_bytes"):
        rnd = random.Random(game["id"])
        with open(os.path.join(folder, "assets.dat"), "wb") as f:
            f.write(rnd.randbytes(game["padding_bytes"]))


def publish_demo(state, box_dir=None, key_path=None, force=False, log=print):
    """Publishes the demo games into state (skipped when nothing changed
    since the last run) and, with box_dir, an update release of the box's
    files when they differ from the newest one."""
    os.makedirs(state, exist_ok=True)
    settings = config_mod.load(state)
    settings.state_dir = os.path.abspath(state)
    if key_path:
        settings.signing_key = os.path.abspath(key_path)
    settings.save(os.path.join(settings.state_dir, config_mod.CONFIG_NAME))
    settings.ensure_dirs()
    with open(os.path.join(DEMO_DIR, "games.json"), encoding="utf-8") as f:
        games = json.load(f)["games"]
    stamp = settings.dir("demo.stamp")
    digest = _inputs_hash(games)
    if force or not os.path.exists(stamp) or open(stamp).read().strip() != digest:
        work = tempfile.mkdtemp(prefix="qvdemo-games-")
        try:
            for pos, g in enumerate(games):
                folder = os.path.join(work, g["id"])
                build_game_folder(folder, g)
                pic = os.path.join(work, g["id"] + ".png")
                torrents.make_picture(pic, g["name"], "%s  v%s" % (g["id"], g["version"]),
                                      tuple(g.get("colours", ("#2d5f9e", "#17324f"))))
                torrents.publish_game(settings, folder, g["id"], g["name"], g["apprunname"],
                                      picture=pic, volume_size=g.get("volume_size"),
                                      position=pos, log=log)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        with open(stamp, "w") as f:
            f.write(digest + "\n")
    else:
        log("demo: games up to date")
    if settings.signing_key and not os.path.exists(settings.signing_key):
        os.makedirs(os.path.dirname(settings.signing_key), mode=0o700, exist_ok=True)
        signing.generate_key(settings.signing_key)
        log("demo: new update signing key %s" % settings.signing_key)
    if box_dir:
        if not settings.signing_key:
            raise ValueError("publishing the box's files needs a signing key (--key)")
        key = signing.load_signing_key(settings.signing_key)
        versions = updates.published_versions(settings.update_dir)
        same = False
        if versions:
            have = {e["fp"]: e["crc32"] for e in updates.read_manifest(settings.update_dir, versions[-1])}
            now = {fp: updates.crc32_file(full) for fp, full in updates.walk_files(box_dir)}
            same = have == now
        if same:
            log("demo: box files unchanged since release %s" % versions[-1])
        else:
            nxt = str(int(versions[-1].split(".")[0]) + 1) if versions else "1"
            updates.publish_update(settings, nxt, box_dir, key, log=log)
    return settings
