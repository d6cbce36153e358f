"""Update releases: only changed packages, true CRC-32s, signatures that
bind bytes, path and version."""
import json
import os
import shutil
import time
import zipfile
import zlib

import nacl.signing
import pytest

from qvservices import config as config_mod
from qvservices import signing, updates


def write(root, rel, data):
    p = os.path.join(root, *rel.split("/"))
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)


@pytest.fixture
def release(tmp_path):
    """Settings, key, and v1 and v2 of a box: v2 changes one file, adds one
    and drops one."""
    settings = config_mod.Settings({"state_dir": str(tmp_path / "state"),
                                    "public_url": "http://127.0.0.1:9"})
    settings.ensure_dirs()
    key_path = str(tmp_path / "update.key")
    public = signing.generate_key(key_path)
    key = signing.load_signing_key(key_path)
    v1, v2 = str(tmp_path / "v1"), str(tmp_path / "v2")
    files = {"quorvanebox.exe": b"exe one", "plugins/arcx.dll": b"arcx",
             "plugins/pelicore.dll": b"pelicore", "data/mainRes.data": b"res one",
             "data/old.txt": b"old"}
    for rel, data in files.items():
        write(v1, rel, data)
    shutil.copytree(v1, v2)
    write(v2, "data/mainRes.data", b"res two")
    write(v2, "data/新.txt", b"new file")
    os.unlink(os.path.join(v2, "data", "old.txt"))
    quiet = lambda *_: None  # noqa: E731
    r1 = updates.publish_update(settings, "1", v1, key, log=quiet)
    r2 = updates.publish_update(settings, "2", v2, key, log=quiet)
    return settings, key, public, v1, v2, r1, r2


def test_v2_writes_only_changed_packages(release):
    settings, _, _, _, v2, r1, r2 = release
    assert len(r1["written"]) == 5 and r1["linked"] == []
    crc = lambda b: "%d.zip" % zlib.crc32(b)  # noqa: E731
    assert sorted(r2["written"]) == sorted([crc(b"res two"), crc(b"new file")])
    assert sorted(r2["linked"]) == sorted([crc(b"exe one"), crc(b"arcx"), crc(b"pelicore")])
    d1 = os.path.join(settings.update_dir, "v", "1")
    d2 = os.path.join(settings.update_dir, "v", "2")
    # Carried-over packages are the earlier release's files, not copies.
    for name in r2["linked"]:
        assert os.path.samefile(os.path.join(d1, name), os.path.join(d2, name))
    assert not os.path.exists(os.path.join(d2, crc(b"old")))


def test_manifest_matches_the_files(release):
    settings, _, _, _, v2, _, _ = release
    d2 = os.path.join(settings.update_dir, "v", "2")
    with open(os.path.join(d2, "FileInfo.json"), encoding="utf-8") as f:
        m = json.load(f)
    assert sorted(m) == [str(i) for i in range(len(m))]
    assert {e["fp"] for e in m.values()} == {"quorvanebox.exe", "plugins\\arcx.dll",
                                             "plugins\\pelicore.dll", "data\\mainRes.data",
                                             "data\\新.txt"}
    for e in m.values():
        with open(os.path.join(v2, *e["fp"].split("\\")), "rb") as f:
            data = f.read()
        assert e["crc32"] == zlib.crc32(data) and e["size"] == len(data) and e["type"] == "zip"
        with zipfile.ZipFile(os.path.join(d2, "%d.zip" % e["crc32"])) as z:
            assert z.namelist() == [e["fp"].rsplit("\\", 1)[-1]]
            assert z.read(z.namelist()[0]) == data


def test_every_signature_verifies(release):
    settings, _, public, _, _, _, _ = release
    updates.write_script(settings, release[1], log=lambda *_: None)
    vk = signing.verify_key_from_b64(public)
    root = settings.update_dir
    n = 0
    for dirpath, _, files in os.walk(root):
        for name in files:
            if name.endswith(".sig"):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
            version = signing.verify_file(vk, root, rel)
            assert version == ("2" if rel.startswith("v/2/") or rel == "selfupdate.js" else "1")
            n += 1
    assert n == 5 + 1 + 5 + 1 + 1


def _case(release, mutate):
    settings, key, public, _, _, _, _ = release
    vk = signing.verify_key_from_b64(public)
    root = settings.update_dir
    path = "v/2/FileInfo.json"
    with open(os.path.join(root, "v", "2", "FileInfo.json"), "rb") as f:
        data = f.read()
    with open(os.path.join(root, "v", "2", "FileInfo.json.sig")) as f:
        sig = f.read()
    path, data, sig, vk, min_version = mutate(path, data, sig, vk, root)
    return signing.verify_bytes(vk, path, data, sig, min_version)


def _flip(path, data, sig, vk, root):
    b = bytearray(data)
    b[len(b) // 2] ^= 1
    return path, bytes(b), sig, vk, None


def _other_name(path, data, sig, vk, root):
    # v1's manifest and its signature served as v2's manifest.
    with open(os.path.join(root, "v", "1", "FileInfo.json"), "rb") as f:
        old = f.read()
    with open(os.path.join(root, "v", "1", "FileInfo.json.sig")) as f:
        return path, old, f.read(), vk, None


def _renamed_package(path, data, sig, vk, root):
    d = os.path.join(root, "v", "2")
    pkgs = sorted(n for n in os.listdir(d) if n.endswith(".zip"))
    with open(os.path.join(d, pkgs[0]), "rb") as f:
        pdata = f.read()
    with open(os.path.join(d, pkgs[0] + ".sig")) as f:
        psig = f.read()
    return "v/2/" + pkgs[1], pdata, psig, vk, None


def _other_key(path, data, sig, vk, root):
    return path, data, sig, nacl.signing.SigningKey.generate().verify_key, None


def _resigned_by_other_key(path, data, sig, vk, root):
    other = nacl.signing.SigningKey.generate()
    return path, data, json.dumps(signing.sign_bytes(other, path, "2", data)), vk, None


def _version_edited(path, data, sig, vk, root):
    rec = json.loads(sig)
    rec["version"] = "3"
    return path, data, json.dumps(rec), vk, None


def _downgrade(path, data, sig, vk, root):
    return path, data, sig, vk, "3"


def _garbage(path, data, sig, vk, root):
    return path, data, "{not json", vk, None


@pytest.mark.parametrize("mutate", [_flip, _other_name, _renamed_package, _other_key,
                                    _resigned_by_other_key, _version_edited, _downgrade, _garbage])
def test_tampering_fails(release, mutate):
    with pytest.raises(signing.SignatureError):
        _case(release, mutate)


def test_untampered_case_passes(release):
    assert _case(release, lambda p, d, s, vk, root: (p, d, s, vk, "2")) == "2"


@pytest.mark.parametrize("version", ["2", "1.9", "0", "abc", "1..2", "-3"])
def test_old_or_bad_versions_are_refused(release, tmp_path, version):
    settings, key, _, _, v2, _, _ = release
    with pytest.raises(ValueError):
        updates.publish_update(settings, version, v2, key, log=lambda *_: None)


def test_same_content_under_two_names_is_refused(tmp_path):
    settings = config_mod.Settings({"state_dir": str(tmp_path / "s")})
    write(str(tmp_path / "f"), "a.txt", b"same")
    write(str(tmp_path / "f"), "sub/b.txt", b"same")
    key = nacl.signing.SigningKey.generate()
    with pytest.raises(ValueError, match="same CRC-32"):
        updates.publish_update(settings, "1", str(tmp_path / "f"), key, log=lambda *_: None)
    assert updates.published_versions(settings.update_dir) == []


def test_script_starts_the_update_and_carries_sources(release):
    settings, key, _, _, _, _, _ = release
    settings.peers = ["127.0.0.1:7000"]
    settings.trackers = ["http://127.0.0.1:7001/announce"]
    p = updates.write_script(settings, key, log=lambda *_: None)
    text = open(p, encoding="utf-8").read()
    assert 'var gys_update_version = "2";' in text
    assert 'gfn_self_update_start(gys_update_version, "http://127.0.0.1:9/update/v/2", fn_callback)' in text
    assert 'fn_callback("hide_process")' in text
    import base64
    b64 = text.split('var gys_t_add_url = "', 1)[1].split('"', 1)[0]
    assert json.loads(base64.b64decode(b64)) == {
        "iplist_1": "127.0.0.1:7000", "urllist_1": "http://127.0.0.1:9/seed/",
        "tracker_list_1": "http://127.0.0.1:7001/announce"}


def test_update_files_are_served_with_their_signatures(running):
    """The running services publish a script signed with the start key."""
    info = running
    status, _, body = info["http"].request("/update/selfupdate.js")
    assert status == 200
    status, _, sig = info["http"].request("/update/selfupdate.js.sig")
    assert status == 200
    vk = signing.verify_key_from_b64(info["update_public_key"])
    assert signing.verify_bytes(vk, "selfupdate.js", body, sig.decode()) == "0"
    assert b"function gyfn_self_update" not in body     # nothing published yet
    assert info["update_scripts"] == [info["catalogue"] + "/update/selfupdate.js"]


def test_signing_key_file(tmp_path):
    p = str(tmp_path / "k")
    signing.generate_key(p)
    assert os.stat(p).st_mode & 0o777 == 0o600
    with pytest.raises(FileExistsError):
        signing.generate_key(p)
    open(str(tmp_path / "bad"), "w").write("1234\n")
    with pytest.raises(signing.SignatureError):
        signing.load_signing_key(str(tmp_path / "bad"))
    with pytest.raises(signing.SignatureError):
        signing.sign_bytes(signing.load_signing_key(p), "../x", "1", b"")


@pytest.mark.skipif(not shutil.which("node"), reason="no JavaScript runtime")
@pytest.mark.parametrize("installed, expect", [
    ("undefined", "start"), ("0", "start"), ('"0"', "start"), ('"1.9"', "start"),
    ('"2"', "hide_process"), ("2", "hide_process"), ('"2.0.1"', "hide_process"),
    ('"10"', "hide_process"),
])
def test_script_decides_by_the_installed_version(release, installed, expect):
    import subprocess
    settings, key, _, _, _, _, _ = release
    p = updates.write_script(settings, key, log=lambda *_: None)
    harness = """
var calls = [];
function gfn_self_update_start(v, u, cb) { calls.push("start " + v + " " + u); return false; }
var gys_box_ver = %s;
%s
gyfn_self_update(function (e) { calls.push(e); });
console.log(calls.join("|"));
""" % (installed, open(p, encoding="utf-8").read())
    r = subprocess.run(["node", "-e", harness], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    want = "start 2 http://127.0.0.1:9/update/v/2" if expect == "start" else expect
    assert r.stdout.strip() == want


def _script_case(release, mutate):
    settings, key, public, _, _, _, _ = release
    updates.write_script(settings, key, log=lambda *_: None)
    root = settings.update_dir
    with open(os.path.join(root, "selfupdate.js"), "rb") as f:
        data = f.read()
    with open(os.path.join(root, "selfupdate.js.sig")) as f:
        rec = json.loads(f.read())
    return signing.verify_record(signing.verify_key_from_b64(public), "selfupdate.js", data,
                                 json.dumps(mutate(rec, key, data)))


def test_script_is_signed_with_a_validity(release):
    version, (issued, expires) = _script_case(release, lambda rec, key, data: rec)
    assert version == "2"
    assert abs(issued - time.time()) < 60 and expires - issued == 30 * 86400


@pytest.mark.parametrize("mutate", [
    lambda rec, key, data: dict(rec, expires=str(int(rec["expires"]) + 86400)),   # prolonged
    lambda rec, key, data: dict(rec, issued=str(int(rec["issued"]) - 1)),
    lambda rec, key, data: {k: v for k, v in rec.items() if k not in ("issued", "expires")},
    lambda rec, key, data: {k: v for k, v in rec.items() if k != "expires"},
    lambda rec, key, data: dict(rec, expires="soon"),
    lambda rec, key, data: dict(rec, expires=int(rec["expires"])),               # not a string
])
def test_script_validity_cannot_be_edited(release, mutate):
    with pytest.raises(signing.SignatureError):
        _script_case(release, mutate)


def test_qvs_verify_finds_missing_and_wrong_packages(release, capsys):
    from qvservices import cli
    settings, key, public, _, _, r1, r2 = release
    updates.write_script(settings, key, log=lambda *_: None)
    settings.save(os.path.join(settings.state_dir, config_mod.CONFIG_NAME))
    state = settings.state_dir
    assert cli.main(["verify", "--state", state, "--public", public]) == 0
    assert "0 faults" in capsys.readouterr().out
    d2 = os.path.join(settings.update_dir, "v", "2")
    gone = os.path.join(d2, r2["linked"][0])
    os.unlink(gone)
    os.unlink(gone + ".sig")
    # A package that is validly signed but holds another file than listed.
    wrong = os.path.join(d2, r2["written"][0])
    other = os.path.join(settings.update_dir, "v", "1", r1["written"][0])
    os.unlink(wrong)
    shutil.copyfile(other, wrong)
    signing.sign_file(key, settings.update_dir, "v/2/" + r2["written"][0], "2")
    assert cli.main(["verify", "--state", state, "--public", public]) == 1
    out = capsys.readouterr().out
    assert "BAD v/2/%s: listed for" % r2["linked"][0] in out and "missing" in out
    assert "BAD v/2/%s:" % r2["written"][0] in out and "2 faults" in out


def test_qvs_verify_refuses_an_expired_script(release, capsys):
    from qvservices import cli
    settings, key, public, _, _, _, _ = release
    settings.raw["script_validity_days"] = 0
    updates.write_script(settings, key, log=lambda *_: None)
    settings.save(os.path.join(settings.state_dir, config_mod.CONFIG_NAME))
    time.sleep(1.1)
    assert cli.main(["verify", "--state", settings.state_dir, "--public", public]) == 1
    assert "BAD selfupdate.js: its signed validity ended" in capsys.readouterr().out
