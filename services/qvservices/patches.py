"""Updater packages: folders kept current by the box's P2P updater.

A channel (a name such as "game1") is published under the update files as

  p2p/<channel>/rivenpatch.json            the version file
  p2p/<channel>/v/<version>/update.tar.gz  the package: the folder's files
  p2p/<channel>/v/<version>/update.torrent its v1 torrent, web-seeded from
                                           the package's own URL

each with its detached signature beside it (".sig", see signing.py). The
signed path of a file is its path below the channel's URL
("rivenpatch.json", "v/3/update.tar.gz"), the signed version the release's.
The version file is

  {"version": "3", "torrent": "v/3/update.torrent",
   "package": "v/3/update.tar.gz", "size": <package bytes>,
   "peers": ["127.0.0.1:6881"]}

Versions are decimal numbers, each release newer than the last. The package
is a gzip-compressed POSIX tar of the folder's regular files ("/" separated
relative paths, UTF-8 names); links and special files are refused. The
torrent's web seed and trackers are those of the current settings, so
publish where the services run (or with update_url set).
"""
import json
import os
import re
import shutil
import tarfile

from . import signing, torrents

CHANNEL_RE = re.compile(r"^[a-z0-9][a-z0-9_-]{0,63}$")
VERSION_RE = re.compile(r"^[0-9]{1,18}$")
VERSION_FILE = "rivenpatch.json"
PACKAGE = "update.tar.gz"
TORRENT = "update.torrent"


def channel_dir(settings, channel):
    if not CHANNEL_RE.match(channel or ""):
        raise ValueError("a channel is lower-case letters, digits, '-' and '_', not %r" % channel)
    return os.path.join(settings.update_dir, "p2p", channel)


def published_version(settings, channel):
    p = os.path.join(channel_dir(settings, channel), VERSION_FILE)
    if not os.path.exists(p):
        return None
    with open(p, encoding="utf-8") as f:
        return json.load(f)["version"]


def channel_url(settings, channel):
    base = settings.update_url or (settings.public_url + "/update" if settings.public_url else "")
    if not base:
        raise ValueError("updater packages need the update service's public URL (update_url)")
    return "%s/p2p/%s" % (base, channel)


def _package(folder, out):
    """Writes the tar.gz of folder's regular files; returns their count."""
    entries = []
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        for name in sorted(filenames) + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, folder).replace(os.sep, "/")
            if os.path.islink(full) or not os.path.isfile(full):
                raise ValueError("%s is not a regular file; packages hold only files" % rel)
            if "\\" in rel or ":" in rel:
                raise ValueError("%s: '\\' and ':' cannot be in a Windows file name" % rel)
            entries.append((rel, full))
    if not entries:
        raise ValueError("%s holds no files" % folder)
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT, compresslevel=6) as tar:
        for rel, full in entries:
            info = tar.gettarinfo(full, arcname=rel)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mode = 0o644
            with open(full, "rb") as f:
                tar.addfile(info, f)
    return len(entries)


def publish_patch(settings, channel, version, folder, key, log=print):
    """Publishes folder as `version` of the channel, signed with key (nacl
    SigningKey). Returns the version file's contents."""
    root = channel_dir(settings, channel)
    if not VERSION_RE.match(str(version)):
        raise ValueError("an updater version is a decimal number, not %r" % version)
    version = str(int(version))
    if not os.path.isdir(folder):
        raise ValueError("%s is not a folder" % folder)
    current = published_version(settings, channel)
    if current is not None and int(version) <= int(current):
        raise ValueError("version %s is not newer than the published %s" % (version, current))
    url = channel_url(settings, channel)
    os.makedirs(os.path.join(root, "v"), exist_ok=True)
    stage = os.path.join(root, "v", ".stage-" + version)
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    try:
        package = os.path.join(stage, PACKAGE)
        count = _package(folder, package)
        web_seed = "%s/v/%s/" % (url, version)
        data = torrents.make_torrent(package, settings.trackers, [web_seed], comment="%s %s" % (channel, version))
        with open(os.path.join(stage, TORRENT), "wb") as f:
            f.write(data)
        for name in (PACKAGE, TORRENT):
            signing.sign_file(key, root, "v/%s/%s" % (version, name), version, full=os.path.join(stage, name))
        final = os.path.join(root, "v", version)
        if os.path.exists(final):
            shutil.rmtree(final)
        os.rename(stage, final)
    except Exception:
        shutil.rmtree(stage, ignore_errors=True)
        raise
    record = {"version": version, "torrent": "v/%s/%s" % (version, TORRENT),
              "package": "v/%s/%s" % (version, PACKAGE),
              "size": os.path.getsize(os.path.join(final, PACKAGE)), "peers": list(settings.peers)}
    # The signature first: a box that reads the new version file meanwhile
    # finds it unsigned and simply checks again later.
    vf = os.path.join(root, VERSION_FILE)
    body = (json.dumps(record, indent=1) + "\n").encode()
    with open(vf + ".tmp", "wb") as f:
        f.write(body)
    sig = signing.sign_bytes(key, VERSION_FILE, version, body)
    with open(vf + signing.SIG_SUFFIX + ".tmp", "w") as f:
        f.write(json.dumps(sig, separators=(", ", ": ")) + "\n")
    os.replace(vf + signing.SIG_SUFFIX + ".tmp", vf + signing.SIG_SUFFIX)
    os.replace(vf + ".tmp", vf)
    log("updater %s %s: %d files, %d bytes, %s" % (channel, version, count, record["size"], url))
    return record
