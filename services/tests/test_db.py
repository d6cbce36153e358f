"""The catalogue database: migrations, the connection pool and imports, on
the suite's database (SQLite, or PostgreSQL from QVS_TEST_DATABASE)."""
import json
import multiprocessing
import os
import shlex
import subprocess
import threading

import pytest

from conftest import ON_POSTGRESQL
from qvservices import db as dbm


def make_old_database(url):
    """A database at schema version 1 holding one game."""
    d = dbm.Database(url)
    d.execute("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY)")
    d.execute(dbm.MIGRATIONS[0])
    d.execute("INSERT INTO schema_migrations (version) VALUES (1)")
    d.execute("INSERT INTO games (source, downid, name, torrent) VALUES (1, 5, 'Old', 'a5.torrent')")
    d.close()


def test_migrates_an_older_database(database_url):
    make_old_database(database_url)
    d = dbm.Database(database_url)
    with pytest.raises(dbm.MigrationError, match="schema version 1"):
        d.check_schema()
    d.migrate()
    assert d.schema_version() == len(dbm.MIGRATIONS)
    g = d.get(1, 5)
    assert g["name"] == "Old" and g["listed"] == 1 and g["position"] == 0
    d.migrate()                                    # again: nothing to do
    assert d.schema_version() == len(dbm.MIGRATIONS)
    d.check_schema()


def _migrate_at(url, barrier, results):
    barrier.wait()
    try:
        results.put(dbm.Database(url).migrate())
    except Exception as e:
        results.put(repr(e))


def test_concurrent_migrations_run_once(tmp_path):
    """Processes that all find a database to migrate at the same moment (the
    workers of a start, several hosts): each ends with the schema up to
    date and every migration is applied once."""
    from conftest import new_database
    ctx = multiprocessing.get_context("fork")
    for _ in range(3):
        url = new_database(tmp_path)
        if _ == 1:
            make_old_database(url)
        barrier, results = ctx.Barrier(8), ctx.Queue()
        procs = [ctx.Process(target=_migrate_at, args=(url, barrier, results)) for _ in range(8)]
        for p in procs:
            p.start()
        got = [results.get(timeout=60) for _ in procs]
        for p in procs:
            p.join(30)
        assert got == [len(dbm.MIGRATIONS)] * 8
        rows = dbm.Database(url).query("SELECT version FROM schema_migrations ORDER BY version")
        assert [r["version"] for r in rows] == list(range(1, len(dbm.MIGRATIONS) + 1))


def test_failed_migration_says_why_and_keeps_the_database(database_url):
    d = dbm.Database(database_url)
    d.execute("CREATE TABLE games (something TEXT)")     # in the way of migration 1
    with pytest.raises(dbm.MigrationError, match="migration 1 failed: .*games"):
        d.migrate()
    assert d.query("SELECT COUNT(*) AS n FROM games")[0]["n"] == 0
    assert d.schema_version() == 0


def test_pool_shares_connections_between_threads(database_url):
    d = dbm.Database(database_url, pool_size=4)
    d.migrate()
    d.upsert({"id": "a1", "name": "one"})
    errors = []

    def reader():
        try:
            for _ in range(50):
                assert d.get(1, 1)["name"] == "one"
        except Exception as e:       # noqa: BLE001 - reported below
            errors.append(e)
    threads = [threading.Thread(target=reader) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and len(d._idle) <= 4


def test_transaction_rolls_back(database_url):
    d = dbm.Database(database_url)
    d.migrate()
    with pytest.raises(ZeroDivisionError):
        with d.transaction():
            d.upsert({"id": "a7", "name": "seven"})
            1 / 0
    assert d.get(1, 7) is None
    with d.transaction():
        d.upsert({"id": "a7", "name": "seven"})
    assert d.get(1, 7)["name"] == "seven"


@pytest.mark.skipif(not (ON_POSTGRESQL and os.environ.get("QVS_TEST_PG_RESTART")),
                    reason="needs the suite's own PostgreSQL cluster (tests/run.sh)")
def test_pool_survives_a_server_restart(database_url):
    """After the server restarts, pooled connections are found dead before
    use (or on first use) and replaced: no caller sees an error."""
    d = dbm.Database(database_url)
    d.migrate()
    d.upsert({"id": "a3", "name": "three"})
    held = [d._checkout()[0] for _ in range(3)]
    for c in held:
        d._checkin(c)
    subprocess.run(shlex.split(os.environ["QVS_TEST_PG_RESTART"]), check=True,
                   stdout=subprocess.DEVNULL)
    for _ in range(5):
        assert d.get(1, 3)["name"] == "three"
    assert all(c.closed for c in held)


def test_import_json_and_csv(tmp_path, database_url):
    d = dbm.Database(database_url)
    d.migrate()
    (tmp_path / "g.json").write_text(json.dumps({"games": [
        {"id": "A12", "name": "十二", "size": 1000, "torrent": "a12.torrent"},
        {"source": 3, "downid": 12, "name": "C twelve", "listed": 0}]}), encoding="utf-8")
    assert dbm.import_listing(d, str(tmp_path / "g.json")) == 2
    (tmp_path / "g.csv").write_text("id,name,size,apprunname\na12,Renamed,2000,run.exe\n",
                                    encoding="utf-8")
    assert dbm.import_listing(d, str(tmp_path / "g.csv")) == 1
    g = d.get(1, 12)
    assert (g["name"], g["size"], g["apprunname"], g["torrent"]) == ("Renamed", 2000, "run.exe",
                                                                      "a12.torrent")
    assert d.get(3, 12)["name"] == "C twelve"
    assert [x["downid"] for x in d.listed()] == [12]        # c12 is not listed


@pytest.mark.parametrize("record", [
    {"id": "b12", "name": "x"},           # no such source
    {"id": "a", "name": "x"},
    {"source": 1, "downid": -4, "name": "x"},
    {"id": "a1", "name": ""},
    {"id": "a1", "name": "x", "size": "big"},
    {"id": "a1", "name": "x", "colour": "red"},
])
def test_bad_listing_writes_nothing(tmp_path, database_url, record):
    d = dbm.Database(database_url)
    d.migrate()
    (tmp_path / "g.json").write_text(json.dumps([{"id": "a99", "name": "fine"}, record]))
    with pytest.raises(dbm.CatalogueError):
        dbm.import_listing(d, str(tmp_path / "g.json"))
    assert d.get(1, 99) is None


@pytest.mark.skipif(not (ON_POSTGRESQL and os.environ.get("QVS_TEST_PG_START")),
                    reason="needs the suite's own PostgreSQL cluster (tests/run.sh)")
def test_worker_boots_while_the_server_is_down(database_url, tmp_path):
    """A worker (re)started while the database is down boots and answers
    503 on /health, then 200 once the server is back: a fail-over does not
    take the web service down with it."""
    from qvservices import config as config_mod, webapp
    d = dbm.Database(database_url)
    d.migrate()
    d.close()
    settings = config_mod.Settings({"state_dir": str(tmp_path), "database": database_url})
    subprocess.run(shlex.split(os.environ["QVS_TEST_PG_STOP"]), check=True, stdout=subprocess.DEVNULL)
    try:
        app = webapp.create_app(settings)
        client = app.test_client()
        r = client.get("/health")
        assert r.status_code == 503 and r.get_json()["ok"] is False
    finally:
        subprocess.run(shlex.split(os.environ["QVS_TEST_PG_START"]), check=True,
                       stdout=subprocess.DEVNULL)
    r = client.get("/health")
    assert r.status_code == 200 and r.get_json()["ok"] is True
    assert client.get("/gameinfo.php?from=1&downid=1").status_code == 200
