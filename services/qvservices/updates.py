"""Publishing the box's own files for its self-update.

Layout below files/update (each file with a ".sig" beside it, see signing):

  selfupdate.js            the service script the box runs
  v/<version>/FileInfo.json  the manifest: {"0": {"fp", "crc32", "type",
                           "size"}, "1": ...}, every file of the version
  v/<version>/<crc32>.zip  one package per file content: a ZIP holding the
                           file under its own name

A new version is compared with the newest published one by CRC-32: packages
are built only for new or changed files; the packages of unchanged files are
hard links to the earlier version's (re-signed for their new path), so a
box several versions behind finds everything it lacks in one folder.
"""
import base64
import json
import os
import time
import shutil
import zipfile
import zlib

from . import signing
from .signing import check_version, version_key

PKG_TYPE = "zip"
ZIP_TIME = (2020, 1, 1, 0, 0, 0)


def crc32_file(path):
    crc = 0
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                return crc & 0xFFFFFFFF
            crc = zlib.crc32(b, crc)


def walk_files(folder):
    """(fp, full path) of every file below folder; fp uses "\\" like the box."""
    out = []
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        for n in sorted(filenames):
            full = os.path.join(dirpath, n)
            if os.path.islink(full) or not os.path.isfile(full):
                raise ValueError("only regular files are published: %s" % full)
            rel = os.path.relpath(full, folder)
            out.append((rel.replace(os.sep, "\\"), full))
    return out


def published_versions(update_dir):
    d = os.path.join(update_dir, "v")
    if not os.path.isdir(d):
        return []
    vs = []
    for n in os.listdir(d):
        try:
            check_version(n)
        except ValueError:
            continue
        if os.path.exists(os.path.join(d, n, "FileInfo.json")):
            vs.append(n)
    return sorted(vs, key=version_key)


def read_manifest(update_dir, version):
    with open(os.path.join(update_dir, "v", version, "FileInfo.json"), encoding="utf-8") as f:
        m = json.load(f)
    return [m[str(i)] for i in range(len(m))]


def _write_package(path, name, full):
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        info = zipfile.ZipInfo(name, ZIP_TIME)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        with open(full, "rb") as src, z.open(info, "w", force_zip64=True) as dst:
            shutil.copyfileobj(src, dst, 1 << 20)
    os.replace(tmp, path)


def _link_or_copy(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copyfile(src, dst)


def publish_update(settings, version, folder, key, log=print):
    """Publishes the files of folder as `version`; key is the signing key
    (nacl SigningKey). Returns a summary dict."""
    version = check_version(version)
    if not os.path.isdir(folder):
        raise ValueError("%s is not a folder" % folder)
    root = settings.update_dir
    os.makedirs(os.path.join(root, "v"), exist_ok=True)
    versions = published_versions(root)
    if versions and version_key(version) <= version_key(versions[-1]):
        raise ValueError("version %s is not newer than the published %s" % (version, versions[-1]))
    prev = versions[-1] if versions else None
    prev_dir = os.path.join(root, "v", prev) if prev else None
    prev_by_fp = {e["fp"]: e for e in read_manifest(root, prev)} if prev else {}

    files = walk_files(folder)
    if not files:
        raise ValueError("%s holds no files" % folder)
    entries, names_by_crc = [], {}
    for fp, full in files:
        crc = crc32_file(full)
        base = fp.rsplit("\\", 1)[-1]
        other = names_by_crc.setdefault(crc, base)
        if other != base:
            raise ValueError("%s and %s have the same CRC-32 (%d) under different names; "
                             "one package cannot serve both" % (other, base, crc))
        entries.append({"fp": fp, "crc32": crc, "type": PKG_TYPE,
                        "size": os.path.getsize(full), "_full": full})

    stage = os.path.join(root, "v", ".stage-" + version)
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    written, linked = [], []
    try:
        for e in entries:
            pkg = "%d.%s" % (e["crc32"], e["type"])
            dst = os.path.join(stage, pkg)
            if os.path.exists(dst):
                continue   # same content twice in this version
            old = prev_by_fp.get(e["fp"])
            src = os.path.join(prev_dir, pkg) if prev_dir else None
            if old is not None and old["crc32"] == e["crc32"] and os.path.exists(src):
                _link_or_copy(src, dst)
                linked.append(pkg)
            else:
                _write_package(dst, e["fp"].rsplit("\\", 1)[-1], e["_full"])
                written.append(pkg)
        manifest = {str(i): {k: e[k] for k in ("fp", "crc32", "type", "size")}
                    for i, e in enumerate(entries)}
        with open(os.path.join(stage, "FileInfo.json"), "w", encoding="utf-8") as f:
            json.dump(manifest, f, ensure_ascii=False, indent=1)
        for n in sorted(os.listdir(stage)):
            signing.sign_file(key, root, "v/%s/%s" % (version, n), version,
                              full=os.path.join(stage, n))
        os.rename(stage, os.path.join(root, "v", version))
    except Exception:
        shutil.rmtree(stage, ignore_errors=True)
        raise
    log("update %s: %d files, %d new packages, %d carried over from %s"
        % (version, len(entries), len(written), len(linked), prev or "nothing"))
    return {"version": version, "previous": prev, "written": written, "linked": linked,
            "files": len(entries)}


def extra_sources(settings):
    """The "gys_t_add_url" object: peers, web seeds and trackers that the
    box adds to every torrent."""
    from .torrents import default_web_seeds
    out = {}
    for i, p in enumerate(settings.peers, 1):
        out["iplist_%d" % i] = p
    for i, u in enumerate(default_web_seeds(settings), 1):
        out["urllist_%d" % i] = u
    for i, t in enumerate(settings.trackers, 1):
        out["tracker_list_%d" % i] = t
    return out


SCRIPT = """// Quorvane Box update service script, release %(version_text)s.
// The box runs it after checking its signature. It sets the extra torrent
// sources and, when a newer release is published, starts the update.
var gys_t_add_url = "%(add_url)s";
var gys_update_version = "%(version)s";
%(function)s"""

FUNCTION = """
function gyfn_version_less(a, b) {
    var x = String(a).split("."), y = String(b).split(".");
    for (var i = 0; i < Math.max(x.length, y.length); i++) {
        var p = parseInt(x[i] || "0", 10) || 0, q = parseInt(y[i] || "0", 10) || 0;
        if (p !== q) return p < q;
    }
    return false;
}

function gyfn_self_update(fn_callback) {
    var installed = (typeof gys_box_ver === "undefined" || gys_box_ver === null ||
                     gys_box_ver === "") ? "0" : String(gys_box_ver);
    if (installed === "0" || gyfn_version_less(installed, gys_update_version)) {
        return gfn_self_update_start(gys_update_version, "%(url)s", fn_callback);
    }
    fn_callback("hide_process");
    return false;
}
"""


# How long a signed script is good for: the longest a replayed old script
# can hold a box back. Re-sign (qvs sign-script, or a start) well within it.
SCRIPT_VALIDITY_DAYS = 30


def write_script(settings, key, log=print):
    """Writes and signs selfupdate.js for the newest published version and
    the current sources (its URLs are those of this deployment)."""
    root = settings.update_dir
    os.makedirs(root, exist_ok=True)
    versions = published_versions(root)
    latest = versions[-1] if versions else ""
    base = settings.update_url or (settings.public_url + "/update" if settings.public_url else "")
    if latest and not base:
        raise ValueError("the script needs the update service's public URL (update_url)")
    add_url = base64.b64encode(json.dumps(extra_sources(settings), separators=(",", ":"))
                               .encode()).decode()
    func = FUNCTION % {"url": "%s/v/%s" % (base, latest)} if latest else \
        "// Nothing is published yet: no gyfn_self_update.\n"
    text = SCRIPT % {"version_text": latest or "none", "version": latest, "add_url": add_url,
                     "function": func}
    p = os.path.join(root, "selfupdate.js")
    with open(p + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(p + ".tmp", p)
    now = int(time.time())
    days = float(settings.raw.get("script_validity_days", SCRIPT_VALIDITY_DAYS))
    signing.sign_file(key, root, "selfupdate.js", latest or "0",
                      validity=(now, now + int(days * 86400)))
    log("update script: release %s, %s" % (latest or "none", base or "no URL"))
    return p
