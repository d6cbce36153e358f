"""Start and stop, the services file, the demo games."""
import json
import os
import shutil
import subprocess

import pytest

from qvservices import control, demo


def test_services_file(running):
    with open(os.path.join(running["state"], "services.json")) as f:
        info = json.load(f)
    base = info["catalogue"]
    assert base.startswith("http://127.0.0.1:")
    assert info["gameinfo"] == base + "/gameinfo.php"
    assert info["catalogue_page"] == base + "/box/"
    assert info["update_scripts"] == [base + "/update/selfupdate.js"]
    assert len(info["update_public_key"]) == 44
    assert info["tracker"].endswith("/announce") and info["peer"].startswith("127.0.0.1:")
    for name in ("web.log", "access.log", "seeder.log", "tracker.log"):
        assert os.path.exists(os.path.join(info["logs"], name))


def test_second_start_is_refused(running):
    with pytest.raises(RuntimeError, match="already running"):
        control.start(running["state"], log=lambda *_: None)


def test_start_and_stop(tmp_path):
    state = str(tmp_path / "s")
    os.makedirs(state)
    info = control.start(state, log=lambda *_: None)
    from conftest import Http
    assert Http(info["catalogue"]).json("/health")[0] == 200
    pids = [control.live_pid(control.config_mod.load(state), n) for n in control.NAMES]
    assert all(pids)
    assert control.stop(state, log=lambda *_: None) == list(control.NAMES)
    assert not any(control._alive(p) for p in pids)
    assert not os.path.exists(os.path.join(state, "services.json"))
    assert control.stop(state, log=lambda *_: None) == []


@pytest.mark.skipif(not shutil.which(demo.CC), reason="mingw-w64 is not installed")
def test_demo_game_is_a_windows_program(tmp_path):
    game = {"id": "a1002", "name": "迷宫探险", "version": "2.1.0", "exe": "开始游戏.exe",
            "extra": {"readme.txt": "hi"}}
    demo.build_game_folder(str(tmp_path), game)
    with open(str(tmp_path / "开始游戏.exe"), "rb") as f:
        exe = f.read()
    assert exe[:2] == b"MZ"
    pe = int.from_bytes(exe[0x3C:0x40], "little")
    assert exe[pe:pe + 4] == b"PE\0\0"
    assert int.from_bytes(exe[pe + 4:pe + 6], "little") == 0x8664          # x86-64
    assert "迷宫探险".encode("utf-16-le") in exe and "2.1.0".encode("utf-16-le") in exe
    r = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(tmp_path / "开始游戏.exe")],
                       capture_output=True, text=True)
    dlls = {l.split()[-1].lower() for l in r.stdout.splitlines() if "DLL Name" in l}
    assert dlls <= {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll"}, dlls


QVS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "qvs")


@pytest.mark.parametrize("args, message", [
    (["publish-game", "--id", "b5", "--name", "x", "--run", "x.exe", "/nonexistent"], "a game id"),
    (["publish-game", "--id", "a5", "--name", "x", "--run", "x.exe", "/nonexistent"], "not a folder"),
    (["publish-update", "--key", "/nonexistent.key", "1", "/tmp"], "cannot read the signing key"),
    (["publish-update", "1", "/tmp"], "no signing key"),
    (["import", "/nonexistent.json"], "No such file"),
])
def test_cli_errors_are_clear(tmp_path, args, message):
    cmd = [QVS, args[0], "--state", str(tmp_path / "s")] + args[1:]
    r = subprocess.run(cmd, capture_output=True, text=True)
    assert r.returncode == 1
    assert message in r.stderr and "Traceback" not in r.stderr, r.stderr


def test_cli_import_and_init(tmp_path):
    listing = tmp_path / "g.csv"
    listing.write_text("id,name,torrent\nc7,Seven,c7.torrent\n", encoding="utf-8")
    state = str(tmp_path / "s")
    r = subprocess.run([QVS, "import", "--state", state, str(listing)], capture_output=True, text=True)
    assert r.returncode == 0 and "imported 1 games" in r.stdout
    r = subprocess.run([QVS, "init", "--state", state], capture_output=True, text=True)
    assert r.returncode == 0 and "schema version 2" in r.stdout


def test_failed_migration_fails_the_start(tmp_path, database_url):
    """A database the migrations cannot bring up to date: the start fails
    with the reason, leaves nothing running and writes no services file."""
    from qvservices import db as dbm
    state = str(tmp_path / "s")
    os.makedirs(state)
    s = control.config_mod.load(state)
    s.database = database_url
    s.save()
    dbm.Database(database_url).execute("CREATE TABLE games (something TEXT)")
    with pytest.raises(RuntimeError, match="cannot be migrated: migration 1 failed"):
        control.start(state, log=lambda *_: None)
    assert not any(control.live_pid(s, n) for n in control.NAMES)
    assert not os.path.exists(os.path.join(state, "services.json"))
    r = subprocess.run([QVS, "start", "--state", state], capture_output=True, text=True)
    assert r.returncode == 1 and "migration 1 failed" in r.stderr, r.stderr
    assert "Traceback" not in r.stderr


def test_starts_that_migrate(tmp_path, database_url):
    """Starts in a row, each on a database one migration behind: every one
    comes up with all its workers and the newest schema."""
    from qvservices import db as dbm
    from test_db import make_old_database
    from conftest import Http, new_database
    for i in range(4):
        url = database_url if i == 0 else new_database(tmp_path)
        make_old_database(url)
        state = str(tmp_path / ("s%d" % i))
        os.makedirs(state)
        s = control.config_mod.load(state)
        s.database = url
        s.save()
        info = control.start(state, workers=3, log=lambda *_: None)
        try:
            status, health = Http(info["catalogue"]).json("/health")
            assert status == 200 and health["ok"] and health["games"] == 1
            assert dbm.Database(url).schema_version() == len(dbm.MIGRATIONS)
            master = control.live_pid(s, "web")
            with open("/proc/%d/task/%d/children" % (master, master)) as f:
                assert len(f.read().split()) == 3          # no worker was lost
        finally:
            control.stop(state, log=lambda *_: None)


def test_long_query_gets_a_json_error(running):
    http = running["http"]
    for n in (10 * 1024, 30 * 1024, 40 * 1024):
        status, headers, body = http.request("/gameinfo.php?from=1&downid=" + "1" * n)
        assert status in (400, 414) and headers["content-type"].startswith("application/json")
        assert json.loads(body)["error"]
