"""The catalogue's database: games keyed by (source, number).

SQLite is the embedded default; a "postgresql://" database URL uses
PostgreSQL through psycopg2 (Debian's python3-psycopg2) with the same SQL.
The schema is versioned: MIGRATIONS are applied in order and recorded in
schema_migrations, so an older database is brought up to date on open.
"""
import csv
import json
import os
import re
import sqlite3
import threading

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


def parse_game_id(text):
    """"a1234" -> (1, 1234); raises CatalogueError."""
    m = re.fullmatch(r"([ac])([0-9]{1,15})", str(text).strip().lower())
    if not m:
        raise CatalogueError("a game id is 'a' or 'c' and a number, not %r" % text)
    return LETTERS[m.group(1)], int(m.group(2))


def game_id(source, downid):
    return "%s%d" % (SOURCES[source], downid)


class Database:
    def __init__(self, url):
        self.url = url
        self._local = threading.local()
        if url.startswith("sqlite:///"):
            self.kind = "sqlite"
            self.path = url[len("sqlite:///"):]
        elif url.startswith(("postgresql://", "postgres://")):
            self.kind = "postgresql"
        else:
            raise CatalogueError("unsupported database URL %r" % url)

    # One connection per thread; SQLite in WAL mode lets readers run beside
    # a publishing writer.
    def conn(self):
        c = getattr(self._local, "conn", None)
        if c is None:
            if self.kind == "sqlite":
                d = os.path.dirname(os.path.abspath(self.path))
                os.makedirs(d, exist_ok=True)
                c = sqlite3.connect(self.path, timeout=30, isolation_level=None,
                                    check_same_thread=False)
                c.execute("PRAGMA journal_mode=WAL")
                c.execute("PRAGMA busy_timeout=30000")
            else:
                import psycopg2  # only needed for PostgreSQL
                c = psycopg2.connect(self.url)
                c.autocommit = True
            self._local.conn = c
        return c

    def _sql(self, sql):
        return sql if self.kind == "sqlite" else sql.replace("?", "%s")

    def execute(self, sql, args=()):
        cur = self.conn().cursor()
        cur.execute(self._sql(sql), args)
        return cur

    def query(self, sql, args=()):
        cur = self.execute(sql, args)
        names = [d[0] for d in cur.description]
        return [dict(zip(names, row)) for row in cur.fetchall()]

    def close(self):
        c = getattr(self._local, "conn", None)
        if c is not None:
            c.close()
            self._local.conn = None

    # Schema.
    def migrate(self):
        self.execute("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)")
        done = {r["version"] for r in self.query("SELECT version FROM schema_migrations")}
        for number, script in enumerate(MIGRATIONS, 1):
            if number in done:
                continue
            self.execute("BEGIN")
            try:
                for statement in script.split(";"):
                    if statement.strip():
                        self.execute(statement)
                self.execute("INSERT INTO schema_migrations (version) VALUES (?)", (number,))
                self.execute("COMMIT")
            except Exception:
                self.execute("ROLLBACK")
                raise
        return len(MIGRATIONS)

    def schema_version(self):
        rows = self.query("SELECT MAX(version) AS v FROM schema_migrations")
        return rows[0]["v"] or 0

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
    db.execute("BEGIN")
    try:
        for g in games:
            db.upsert(g)
        db.execute("COMMIT")
    except Exception:
        db.execute("ROLLBACK")
        raise
    return len(games)
