"""The RAR 5 store writer, checked by an independent reader (lsar/unar)."""
import os
import shutil
import subprocess

import pytest

from conftest import make_game_folder
from qvservices import rar5

pytestmark = pytest.mark.skipif(not shutil.which("lsar"), reason="unar is not installed")


def unpack(first, out):
    subprocess.run(["unar", "-q", "-f", "-D", "-o", out, first], check=True)


def assert_same_tree(a, b):
    for dirpath, _, files in os.walk(a):
        for n in files:
            p = os.path.join(dirpath, n)
            q = os.path.join(b, os.path.relpath(p, a))
            with open(p, "rb") as x, open(q, "rb") as y:
                assert x.read() == y.read(), q
    count = lambda d: sum(len(f) for _, _, f in os.walk(d))  # noqa: E731
    assert count(a) == count(b)


@pytest.mark.parametrize("volume_size, style, volumes", [
    (None, "old", 1),
    (100000, "part", 4),
    (100000, "old", 4),
    (10 ** 9, "old", 1),          # fits in one: a plain archive, not a set
])
def test_pack_tree_round_trip(tmp_path, volume_size, style, volumes):
    src = make_game_folder(str(tmp_path / "src"), 5)
    os.makedirs(os.path.join(src, "empty dir"))
    open(os.path.join(src, "empty.txt"), "w").close()
    names = rar5.pack_tree(src, str(tmp_path), "game", volume_size, style)
    assert len(names) == volumes
    assert names[0].endswith(".part1.rar" if style == "part" and volumes > 1 else "game.rar")
    if style == "old" and volumes > 1:
        assert [os.path.basename(n) for n in names[1:]] == ["game.r00", "game.r01", "game.r02"]
        # lsar reads RAR 5 sets only in the .partN.rar naming: same bytes, other names.
        renamed = []
        for i, n in enumerate(names):
            renamed.append(str(tmp_path / ("game.part%d.rar" % (i + 1))))
            os.rename(n, renamed[-1])
        names = renamed
    r = subprocess.run(["lsar", "-t", names[0]], capture_output=True, text=True)
    assert r.returncode == 0 and "0 failed" in r.stdout, r.stdout
    unpack(names[0], str(tmp_path / "out"))
    assert_same_tree(src, str(tmp_path / "out"))
    assert os.path.isdir(tmp_path / "out" / "empty dir")


def test_links_are_refused(tmp_path):
    src = make_game_folder(str(tmp_path / "src"), 6, big=10)
    os.symlink("/etc/passwd", os.path.join(src, "link"))
    with pytest.raises(ValueError):
        rar5.pack_tree(src, str(tmp_path), "game")
