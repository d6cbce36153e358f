import http.client
import json
import os
import random
import sys
import urllib.parse
import uuid

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from qvservices import config as config_mod  # noqa: E402
from qvservices import control, signing, torrents  # noqa: E402


def free_port():
    return control.free_port()


# The database the suite runs on: QVS_TEST_DATABASE (a PostgreSQL URL whose
# user may create databases; tests/run.sh starts a throw-away cluster) or,
# unset, SQLite files in each test's folder. On PostgreSQL every test gets a
# database of its own.
TEST_DATABASE = os.environ.get("QVS_TEST_DATABASE", "")
ON_POSTGRESQL = TEST_DATABASE.startswith(("postgresql://", "postgres://"))


def new_database(tmp_path):
    """A URL of a new, empty database."""
    if not ON_POSTGRESQL:
        return "sqlite:///" + os.path.join(str(tmp_path), "catalogue-%s.db" % uuid.uuid4().hex[:8])
    import psycopg2
    name = "qvt_" + uuid.uuid4().hex[:12]
    c = psycopg2.connect(TEST_DATABASE)
    c.autocommit = True
    c.cursor().execute("CREATE DATABASE " + name)
    c.close()
    u = urllib.parse.urlsplit(TEST_DATABASE)
    return urllib.parse.urlunsplit((u.scheme, u.netloc, "/" + name, u.query, ""))


@pytest.fixture
def database_url(tmp_path):
    return new_database(tmp_path)


@pytest.fixture(autouse=True)
def _database_for_states(monkeypatch, tmp_path):
    """Every state folder a test makes without naming a database uses a new
    one on the suite's database server."""
    if ON_POSTGRESQL:
        monkeypatch.setenv("QVS_DATABASE", new_database(tmp_path))


def make_game_folder(path, seed, big=300000):
    """A small game: an executable stand-in, a text file, a sub-folder with
    deterministic binary data."""
    rnd = random.Random(seed)
    os.makedirs(os.path.join(path, "data"), exist_ok=True)
    with open(os.path.join(path, "game.exe"), "wb") as f:
        f.write(b"MZ" + rnd.randbytes(5000))
    with open(os.path.join(path, "说明.txt"), "w", encoding="utf-8") as f:
        f.write("game %s\n" % seed)
    with open(os.path.join(path, "data", "level.bin"), "wb") as f:
        f.write(rnd.randbytes(big))
    return path


class _RawConnection(http.client.HTTPConnection):
    """Sends the request line's characters as bytes (latin-1), so a test can
    send raw UTF-8 in a path."""

    def _encode_request(self, request):
        return request.encode("latin-1")


class Http:
    """Raw HTTP requests: the path is sent exactly as given."""

    def __init__(self, base):
        u = urllib.parse.urlsplit(base)
        self.host, self.port = u.hostname, u.port

    def request(self, path, method="GET", headers=None):
        c = _RawConnection(self.host, self.port, timeout=20)
        try:
            c.putrequest(method, path, skip_accept_encoding=True)
            for k, v in (headers or {}).items():
                c.putheader(k, v)
            c.endheaders()
            r = c.getresponse()
            body = r.read()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, body
        finally:
            c.close()

    def json(self, path):
        status, _, body = self.request(path)
        return status, json.loads(body)


@pytest.fixture(scope="session")
def signing_key(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("keys") / "update.key")
    signing.generate_key(path)
    return path


@pytest.fixture(scope="session")
def running(tmp_path_factory, signing_key):
    """Services on loopback with two published games: a1 (one archive) and
    c1 (a volume set)."""
    state = str(tmp_path_factory.mktemp("state"))
    settings = config_mod.load(state)
    settings.state_dir = state
    settings.database = new_database(state)
    settings.save(os.path.join(state, config_mod.CONFIG_NAME))
    work = tmp_path_factory.mktemp("games")
    pic = str(work / "pic.png")
    with open(pic, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 32)
    torrents.publish_game(settings, make_game_folder(str(work / "g1"), 1), "a1", "Game <One>",
                          "game.exe", picture=pic, log=lambda *_: None)
    torrents.publish_game(settings, make_game_folder(str(work / "g2"), 2, big=700000), "c1",
                          "第二个游戏", "game.exe", picture=pic, volume_size=256 * 1024,
                          log=lambda *_: None)
    info = control.start(state, key_path=signing_key, log=lambda *_: None)
    info["state"] = state
    info["http"] = Http(info["catalogue"])
    yield info
    control.stop(state, log=lambda *_: None)
