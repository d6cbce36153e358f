"""Updater packages: what a box needs to apply a release, signed so that a
file cannot be swapped, renamed or replayed."""
import io
import json
import os
import tarfile

import libtorrent as lt
import pytest

from qvservices import cli, patches, signing
from qvservices import config as config_mod


def write(root, rel, data):
    p = os.path.join(root, *rel.split("/"))
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)


@pytest.fixture
def channel(tmp_path):
    settings = config_mod.Settings({"state_dir": str(tmp_path / "state"),
                                    "public_url": "http://127.0.0.1:9",
                                    "peers": ["127.0.0.1:6881"]})
    settings.ensure_dirs()
    key_path = str(tmp_path / "update.key")
    public = signing.generate_key(key_path)
    folder = str(tmp_path / "game")
    write(folder, "game.exe", b"MZ one")
    write(folder, "data/关卡.bin", os.urandom(70000))
    return settings, key_path, signing.verify_key_from_b64(public), folder


def quiet(*_):
    pass


def test_release_is_complete_and_signed(channel):
    settings, key_path, vk, folder = channel
    rec = patches.publish_patch(settings, "game1", "3", folder, signing.load_signing_key(key_path), log=quiet)
    root = patches.channel_dir(settings, "game1")
    assert rec == {"version": "3", "torrent": "v/3/update.torrent", "package": "v/3/update.tar.gz",
                   "size": os.path.getsize(os.path.join(root, "v", "3", "update.tar.gz")),
                   "peers": ["127.0.0.1:6881"]}
    for rel in ("rivenpatch.json", rec["torrent"], rec["package"]):
        assert signing.verify_file(vk, root, rel) == "3"
    with open(os.path.join(root, "rivenpatch.json")) as f:
        assert json.load(f) == rec
    # The package holds the folder's files under "/" paths, nothing else.
    with tarfile.open(os.path.join(root, rec["package"])) as tar:
        members = {m.name: m for m in tar.getmembers()}
        assert sorted(members) == ["data/关卡.bin", "game.exe"]
        assert all(m.isfile() for m in members.values())
        assert tar.extractfile("game.exe").read() == b"MZ one"
    # The torrent is one file, the package, web-seeded from its own URL.
    ti = lt.torrent_info(os.path.join(root, rec["torrent"]))
    assert ti.num_files() == 1 and ti.files().file_path(0) == "update.tar.gz"
    assert ti.total_size() == rec["size"]
    assert [w["url"] for w in ti.web_seeds()] == ["http://127.0.0.1:9/update/p2p/game1/v/3/"]


def test_signatures_bind_path_and_version(channel):
    settings, key_path, vk, folder = channel
    key = signing.load_signing_key(key_path)
    patches.publish_patch(settings, "game1", "3", folder, key, log=quiet)
    write(folder, "game.exe", b"MZ two")
    patches.publish_patch(settings, "game1", "4", folder, key, log=quiet)
    root = patches.channel_dir(settings, "game1")
    old = open(os.path.join(root, "v", "3", "update.tar.gz"), "rb").read()
    old_sig = open(os.path.join(root, "v", "3", "update.tar.gz.sig")).read()
    # Release 3's package served as release 4's: the path does not match.
    with pytest.raises(signing.SignatureError):
        signing.verify_bytes(vk, "v/4/update.tar.gz", old, old_sig)
    # Under its own path it is genuine but older than what a box holds.
    with pytest.raises(signing.SignatureError):
        signing.verify_bytes(vk, "v/3/update.tar.gz", old, old_sig, min_version="4")
    assert patches.published_version(settings, "game1") == "4"


@pytest.mark.parametrize("version, channel_name, message", [
    ("3", "game1", "not newer"),          # the same version again
    ("2", "game1", "not newer"),
    ("3.1", "game1", "decimal number"),
    ("-4", "game1", "decimal number"),
    ("5", "../x", "channel"),
    ("5", "Game", "channel"),
])
def test_refused_publications(channel, version, channel_name, message):
    settings, key_path, _, folder = channel
    key = signing.load_signing_key(key_path)
    patches.publish_patch(settings, "game1", "3", folder, key, log=quiet)
    with pytest.raises(ValueError, match=message):
        patches.publish_patch(settings, channel_name, version, folder, key, log=quiet)
    assert patches.published_version(settings, "game1") == "3"
    assert not any(n.startswith(".stage-") for n in os.listdir(os.path.join(patches.channel_dir(settings, "game1"), "v")))


def test_links_are_refused(channel):
    settings, key_path, _, folder = channel
    os.symlink("/etc/passwd", os.path.join(folder, "passwd"))
    with pytest.raises(ValueError, match="not a regular file"):
        patches.publish_patch(settings, "game1", "1", folder, signing.load_signing_key(key_path), log=quiet)
    assert patches.published_version(settings, "game1") is None


def test_command_line(channel, capsys):
    settings, key_path, vk, folder = channel
    state = settings.state_dir
    settings.save(os.path.join(state, config_mod.CONFIG_NAME))
    assert cli.main(["publish-patch", "--state", state, "--key", key_path, "--channel", "game1", "7",
                     folder]) == 0
    out = capsys.readouterr().out.strip().splitlines()[-1]
    assert json.loads(out)["version"] == "7"
    assert cli.main(["publish-patch", "--state", state, "--key", key_path, "--channel", "game1", "7",
                     folder]) == 1
    assert "not newer" in capsys.readouterr().err
