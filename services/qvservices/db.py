"""The catalogue's database: games keyed by (source, number).

SQLite is the embedded default; a "postgresql://" database URL uses
PostgreSQL through psycopg2 (Debian's python3-psycopg2) with the same SQL.
The schema is versioned: MIGRATIONS are applied in order and recorded in
schema_migrations; migrate() brings an older database up to date, once,
under a lock (qvs start and the publishing commands call it; the web
workers only check the version).
"""
import contextlib
import csv
import fcntl
import json
import os
import re
import sqlite3
import threading
import time

SOURCES = {1: "a", 3: "c"}          # source number -> id letter
LETTERS = {v: k for k, v in SOURCES.items()}

MIGRATIONS = [
    # 1: the games.
    """CREATE TABLE games (
         source     INTEGER NOT NULL,
         downid     BIGINT  NOT NULL,
         name       TEXT    NOT NULL,
         img        TEXT    NOT NULL DEFAULT '',
         size       BIGINT  NOT NULL DEFAULT 0,
         apprunname TEXT    NOT NULL DEFAULT '',
         torrent    TEXT    NOT NULL DEFAULT '',
         infohash   TEXT    NOT NULL DEFAULT '',
         PRIMARY KEY (source, downid))""",
    # 2: the catalogue page's order and games kept out of it.
    """ALTER TABLE games ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE games ADD COLUMN listed INTEGER NOT NULL DEFAULT 1""",
]

COLUMNS = ("source", "downid", "name", "img", "size", "apprunname", "torrent", "infohash",
           "position", "listed")


class CatalogueError(ValueError):
    pass


class MigrationError(RuntimeError):
    pass


def parse_game_id(text):
    """"a1234" -> (1, 1234); raises CatalogueError."""
    m = re.fullmatch(r"([ac])([0-9]{1,15})", str(text).strip().lower())
    if not m:
        raise CatalogueError("a game id is 'a' or 'c' and a number, not %r" % text)
    return LETTERS[m.group(1)], int(m.group(2))


def game_id(source, downid):
    return "%s%d" % (SOURCES[source], downid)


class _Result:
    """What a statement gave: its rows (read at once, so the connection can
    go back to the pool), their column names and the row count."""

    def __init__(self, cur):
        self.description = cur.description
        self.rows = cur.fetchall() if cur.description else []
        self.rowcount = cur.rowcount

    def fetchall(self):
        return self.rows


MIGRATION_LOCK = 0x71767331          # advisory lock key of the migrations ("qvs1")


class Database:
    """A pool of connections shared by the threads of a process.

    A connection is checked before it is handed out (PostgreSQL: a round
    trip; a closed or broken one is dropped together with every idle
    connection of the same age) and a statement that fails on a pooled
    connection because the server went away is tried once more on a new
    connection, so a database restart or fail-over costs at most the
    requests that were in flight."""

    def __init__(self, url, pool_size=16):
        self.url = url
        self.pool_size = pool_size
        self._idle = []
        self._lock = threading.Lock()
        self._local = threading.local()
        if url.startswith("sqlite:///"):
            self.kind = "sqlite"
            self.path = url[len("sqlite:///"):]
        elif url.startswith(("postgresql://", "postgres://")):
            self.kind = "postgresql"
        else:
            raise CatalogueError("unsupported database URL %r" % url)

    # Connections.
    def _connect(self):
        if self.kind == "sqlite":
            d = os.path.dirname(os.path.abspath(self.path))
            os.makedirs(d, exist_ok=True)
            # WAL lets readers run beside a publishing writer.
            c = sqlite3.connect(self.path, timeout=30, isolation_level=None,
                                check_same_thread=False)
            c.execute("PRAGMA busy_timeout=30000")
            # Switching a new file to WAL needs it alone, and SQLite answers
            # "locked" at once (no busy wait) while another opener holds
            # it: try again for a while.
            end = time.monotonic() + 30
            while True:
                try:
                    c.execute("PRAGMA journal_mode=WAL")
                    break
                except sqlite3.OperationalError as e:
                    if "locked" not in str(e) or time.monotonic() > end:
                        c.close()
                        raise
                    time.sleep(0.02)
        else:
            import psycopg2  # only needed for PostgreSQL
            c = psycopg2.connect(self.url, connect_timeout=5)
            c.autocommit = True
        return c

    def _lost_errors(self):
        """The exceptions that mean the connection (not the statement) failed."""
        if self.kind == "sqlite":
            return ()
        import psycopg2
        return (psycopg2.OperationalError, psycopg2.InterfaceError)

    def _usable(self, c):
        if self.kind == "sqlite":
            return True
        if c.closed:
            return False
        try:
            cur = c.cursor()
            cur.execute("SELECT 1")
            cur.fetchall()
            return True
        except self._lost_errors():
            return False

    def _discard(self, c):
        try:
            c.close()
        except Exception:
            pass

    def _checkout(self):
        """(connection, fresh): an idle connection that answers, or a new one."""
        while True:
            with self._lock:
                c = self._idle.pop() if self._idle else None
            if c is None:
                return self._connect(), True
            if self._usable(c):
                return c, False
            # The server went away: the other idle ones are as dead.
            self._discard(c)
            with self._lock:
                stale, self._idle = self._idle, []
            for s in stale:
                self._discard(s)

    def _checkin(self, c):
        if self.kind == "postgresql" and (c.closed or
                                          c.get_transaction_status() != 0):  # not idle
            self._discard(c)
            return
        with self._lock:
            if len(self._idle) < self.pool_size:
                self._idle.append(c)
                return
        self._discard(c)

    @contextlib.contextmanager
    def transaction(self):
        """A transaction on one connection, bound to this thread: execute()
        and query() inside it use that connection."""
        if getattr(self._local, "conn", None) is not None:
            raise RuntimeError("nested transaction")
        c, _ = self._checkout()
        self._local.conn = c
        ok = False
        try:
            self._run(c, "BEGIN IMMEDIATE" if self.kind == "sqlite" else "BEGIN")
            yield self
            self._run(c, "COMMIT")
            ok = True
        finally:
            self._local.conn = None
            if not ok:
                try:
                    self._run(c, "ROLLBACK")
                except Exception:
                    self._discard(c)
                    c = None
            if c is not None:
                self._checkin(c)

    def _sql(self, sql):
        return sql if self.kind == "sqlite" else sql.replace("?", "%s")

    def _run(self, c, sql, args=()):
        cur = c.cursor()
        try:
            cur.execute(self._sql(sql), args)
            return _Result(cur)
        finally:
            cur.close()

    def execute(self, sql, args=()):
        bound = getattr(self._local, "conn", None)
        if bound is not None:
            return self._run(bound, sql, args)
        for attempt in (0, 1):
            c, fresh = self._checkout()
            try:
                r = self._run(c, sql, args)
            except self._lost_errors():
                self._discard(c)
                if fresh or attempt:
                    raise
                continue     # a pooled connection died under us: once more, anew
            except Exception:
                self._checkin(c)
                raise
            self._checkin(c)
            return r

    def query(self, sql, args=()):
        r = self.execute(sql, args)
        names = [d[0] for d in r.description]
        return [dict(zip(names, row)) for row in r.rows]

    def close(self):
        with self._lock:
            idle, self._idle = self._idle, []
        for c in idle:
            self._discard(c)

    # Schema.
    def migrate(self):
        """Brings the schema up to date, once: concurrent callers (several
        hosts, or commands beside a start) wait for each other. PostgreSQL
        holds an advisory lock for the whole run; SQLite takes its write
        lock (BEGIN IMMEDIATE) and applies all migrations in one
        transaction. Returns the schema version."""
        if self.kind == "postgresql":
            c = self._connect()
            try:
                self._run(c, "SELECT pg_advisory_lock(%d)" % MIGRATION_LOCK)
                try:
                    self._run(c, "CREATE TABLE IF NOT EXISTS schema_migrations "
                                 "(version INTEGER PRIMARY KEY)")
                    done = {r[0] for r in self._run(c, "SELECT version FROM schema_migrations").rows}
                    for number, script in enumerate(MIGRATIONS, 1):
                        if number in done:
                            continue
                        self._run(c, "BEGIN")
                        try:
                            self._apply(c, number, script)
                            self._run(c, "COMMIT")
                        except Exception:
                            self._run(c, "ROLLBACK")
                            raise
                finally:
                    self._run(c, "SELECT pg_advisory_unlock(%d)" % MIGRATION_LOCK)
            finally:
                c.close()
        else:
            # Processes on this host (the database is a file) also take
            # turns by a lock file, so none meets another's first writes.
            os.makedirs(os.path.dirname(os.path.abspath(self.path)), exist_ok=True)
            lock = open(os.path.abspath(self.path) + ".migrate-lock", "a")
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                c = self._connect()
            except Exception:
                lock.close()
                raise
            try:
                self._run(c, "BEGIN IMMEDIATE")
                try:
                    self._run(c, "CREATE TABLE IF NOT EXISTS schema_migrations "
                                 "(version INTEGER PRIMARY KEY)")
                    done = {r[0] for r in self._run(c, "SELECT version FROM schema_migrations").rows}
                    for number, script in enumerate(MIGRATIONS, 1):
                        if number not in done:
                            self._apply(c, number, script)
                    self._run(c, "COMMIT")
                except Exception:
                    self._run(c, "ROLLBACK")
                    raise
            finally:
                c.close()
                lock.close()
        return self.schema_version()

    def _apply(self, c, number, script):
        try:
            for statement in script.split(";"):
                if statement.strip():
                    self._run(c, statement)
            self._run(c, "INSERT INTO schema_migrations (version) VALUES (?)", (number,))
        except Exception as e:
            raise MigrationError("migration %d failed: %s" % (number, str(e).strip())) from e

    def schema_version(self):
        try:
            rows = self.query("SELECT MAX(version) AS v FROM schema_migrations")
        except Exception:
            return 0
        return rows[0]["v"] or 0

    def check_schema(self):
        """Raises MigrationError when the schema is not the one this code
        needs. An unreachable database is not such an error: a worker that
        starts (or is restarted) while the server is down serves 503 on
        /health until it is back, instead of failing to boot."""
        try:
            c = self._connect()
        except self._lost_errors():
            return
        self._discard(c)
        v = self.schema_version()
        if v != len(MIGRATIONS):
            raise MigrationError("the database is at schema version %d, this program needs %d: "
                                 "run qvs init (or qvs start)" % (v, len(MIGRATIONS)))

    # Games.
    def get(self, source, downid):
        rows = self.query("SELECT * FROM games WHERE source = ? AND downid = ?", (source, downid))
        return rows[0] if rows else None

    def listed(self):
        return self.query("SELECT * FROM games WHERE listed = 1 ORDER BY position, source, downid")

    def upsert(self, game):
        g = normalise(game)
        cols = [c for c in COLUMNS if c in g]
        updates = ", ".join("%s = excluded.%s" % (c, c) for c in cols if c not in ("source", "downid"))
        self.execute("INSERT INTO games (%s) VALUES (%s) ON CONFLICT (source, downid) DO UPDATE SET %s"
                     % (", ".join(cols), ", ".join("?" * len(cols)), updates),
                     tuple(g[c] for c in cols))
        return g

    def delete(self, source, downid):
        return self.execute("DELETE FROM games WHERE source = ? AND downid = ?", (source, downid)).rowcount


def normalise(game):
    """Checks one listing record; accepts "id": "a12" or "source" + "downid"."""
    g = dict(game)
    if "id" in g:
        g["source"], g["downid"] = parse_game_id(g.pop("id"))
    try:
        g["source"] = int(g["source"])
        g["downid"] = int(g["downid"])
    except (KeyError, ValueError, TypeError):
        raise CatalogueError("a game needs an id (a12) or source and downid: %r" % (game,))
    if g["source"] not in SOURCES or g["downid"] < 0:
        raise CatalogueError("unknown source or negative number: %r" % (game,))
    if not str(g.get("name", "")).strip():
        raise CatalogueError("a game needs a name: %r" % (game,))
    for k in ("size", "position", "listed"):
        if k in g and g[k] != "":
            try:
                g[k] = int(g[k])
            except (ValueError, TypeError):
                raise CatalogueError("%s must be a number: %r" % (k, game))
        elif k in g:
            del g[k]
    for k in ("name", "img", "apprunname", "torrent", "infohash"):
        if k in g:
            g[k] = str(g[k])
    unknown = set(g) - set(COLUMNS)
    if unknown:
        raise CatalogueError("unknown fields %s in %r" % (sorted(unknown), game))
    return g


def read_listing(path):
    """Games from a JSON list (or {"games": [...]}) or a CSV file with a
    header line (columns as in the database; "id" may replace source and
    downid)."""
    if path.lower().endswith(".csv"):
        with open(path, newline="", encoding="utf-8-sig") as f:
            return [dict((k, v) for k, v in row.items() if k) for row in csv.DictReader(f)]
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if isinstance(data, dict):
        data = data.get("games", [])
    if not isinstance(data, list):
        raise CatalogueError("%s: expected a list of games" % path)
    return data


def import_listing(db, path):
    """Checks every record first, then writes them all in one transaction."""
    games = [normalise(g) for g in read_listing(path)]
    with db.transaction():
        for g in games:
            db.upsert(g)
    return len(games)
