"""The WSGI application: catalogue API and page, pictures, torrents, web
seed and update files.

  GET /gameinfo.php?from=<source>&downid=<number>   game record (JSON)
  GET /box/                                         catalogue page
  GET /img/<file>, /torrents/<file>                 pictures, .torrent files
  GET /seed/<name>/<file>                           web seed (Range)
  GET /update/<path>                                update service files
  GET /health                                       liveness and counts
"""
import html
import json
import os
import re
import stat
import time
from urllib.parse import quote

from flask import Flask, Response, request
from werkzeug.exceptions import HTTPException
from werkzeug.routing import Map
from werkzeug.http import http_date, parse_date, quote_etag, unquote_etag

from . import config as config_mod
from .db import SOURCES, Database, game_id

MAX_ID_DIGITS = 15
_SEGMENT_RE = re.compile(r"^[^\x00-\x1f\\:*?\"<>|]+$")


def human_size(n):
    n = float(n)
    for unit in ("B", "KB", "MB", "GB"):
        if n < 1024 or unit == "GB":
            return ("%d %s" % (n, unit)) if unit == "B" else ("%.1f %s" % (n, unit))
        n /= 1024.0
    return "%.1f TB" % n


def safe_path(root, rel):
    """The file root/rel, or None when rel is not a plain relative path that
    stays inside root (no "..", ".", empty or hidden segments, no
    backslashes, no links leaving the folder)."""
    if not rel or len(rel) > 1024:
        return None
    parts = rel.split("/")
    for p in parts:
        if p in ("", ".", "..") or p.startswith(".") or not _SEGMENT_RE.match(p):
            return None
    full = os.path.join(root, *parts)
    real_root = os.path.realpath(root)
    real = os.path.realpath(full)
    if not real.startswith(real_root + os.sep):
        return None
    return real


def _first_value(args, key):
    """A query value without the cache-busting "?<random>" the box appends."""
    v = args.get(key)
    if v is None:
        return None
    return v.split("?", 1)[0].strip()


def create_app(settings=None):
    settings = settings or config_mod.load()
    db = Database(settings.database)
    db.migrate()
    db.close()
    app = Flask(__name__, static_folder=None)
    app.config["QVS"] = settings
    app.config["JSON_AS_ASCII"] = False
    # "//" in a path is refused like any other odd path, not redirected.
    app.url_map = Map(strict_slashes=True, merge_slashes=False)
    started = time.time()

    def base_url():
        return settings.public_url or request.host_url.rstrip("/")

    def json_response(obj, status=200):
        body = json.dumps(obj, ensure_ascii=False)
        r = Response(body, status=status, mimetype="application/json")
        r.headers["Cache-Control"] = "no-store"
        r.headers["Access-Control-Allow-Origin"] = "*"
        return r

    def game_record(g):
        b = base_url()
        img = g["img"]
        if img and not re.match(r"^https?://", img):
            img = b + "/img/" + quote(img)
        return {"filename": b + "/torrents/" + quote(g["torrent"]) if g["torrent"] else "",
                "name_cn": g["name"], "img": img, "size": human_size(g["size"]),
                "apprunname": g["apprunname"], "id": game_id(g["source"], g["downid"])}

    @app.route("/gameinfo.php", methods=["GET", "HEAD"])
    def gameinfo():
        empty = {"filename": "", "name_cn": "", "img": "", "size": "", "apprunname": ""}
        source = _first_value(request.args, "from")
        downid = _first_value(request.args, "downid")
        if source is None or downid is None:
            return json_response(dict(empty, error="from and downid are required"), 400)
        if not re.fullmatch(r"[0-9]{1,%d}" % MAX_ID_DIGITS, downid or "") or \
                not re.fullmatch(r"[0-9]{1,3}", source or ""):
            return json_response(dict(empty, error="from and downid must be numbers"), 400)
        source, downid = int(source), int(downid)
        g = db.get(source, downid) if source in SOURCES else None
        if g is None or not g["torrent"]:
            return json_response(empty)
        return json_response(game_record(g))

    @app.route("/box/", methods=["GET", "HEAD"])
    def box_page():
        games = db.listed()
        cards = []
        for g in games:
            rec = game_record(g)
            gid = rec["id"]
            link = "tarnlink://box/-id:" + gid
            cards.append(
                '<li class="game"><a href="%s" title="%s">'
                '<img src="%s" alt="" width="200" height="120">'
                '<span class="name">%s</span></a>'
                '<span class="meta"><a class="get" href="%s">下载</a>'
                '<span class="size">%s</span></span></li>'
                % (html.escape(link), html.escape(g["name"]), html.escape(rec["img"]),
                   html.escape(g["name"]), html.escape(link), html.escape(rec["size"])))
        body = PAGE % {"cards": "".join(cards) or '<li class="none">暂无游戏</li>',
                       "count": len(games)}
        r = Response(body, mimetype="text/html")
        r.headers["Cache-Control"] = "no-cache"
        return r

    @app.route("/box")
    def box_redirect():
        return app.redirect("/box/", 301)

    @app.route("/health")
    def health():
        try:
            n = len(db.listed())
            ok = True
        except Exception as e:  # the database is unreachable
            n, ok = str(e), False
        out = {"ok": ok, "games": n, "uptime": int(time.time() - started), "pid": os.getpid()}
        # The seeder rewrites its state every 2 s.
        try:
            st = os.stat(settings.dir("run", "seeder.json"))
            with open(settings.dir("run", "seeder.json")) as f:
                seeding = sum(1 for t in json.load(f)["torrents"].values() if t["seeding"])
            out["seeder"] = {"fresh": time.time() - st.st_mtime < 15, "seeding": seeding}
        except (OSError, ValueError, KeyError, TypeError):
            out["seeder"] = None
        return json_response(out, 200 if ok else 503)

    folders = {"img": settings.img_dir, "torrents": settings.torrent_dir,
               "seed": settings.seed_dir, "update": settings.update_dir,
               "static": settings.static_dir}

    def serve(kind, rel):
        full = safe_path(folders[kind], rel)
        if full is None:
            return json_response({"error": "bad path"}, 400)
        return send_range(full, kind)

    for kind in folders:
        app.add_url_rule("/%s/<path:rel>" % kind, "files_" + kind,
                         (lambda kind: lambda rel: serve(kind, rel))(kind),
                         methods=["GET", "HEAD"])

    @app.errorhandler(HTTPException)
    def http_error(e):
        r = json_response({"error": e.name.lower()}, e.code)
        if e.code == 405:
            r.headers["Allow"] = "GET, HEAD"
        return r

    return app


MIME = {".torrent": "application/x-bittorrent", ".png": "image/png", ".jpg": "image/jpeg",
        ".svg": "image/svg+xml", ".json": "application/json", ".js": "application/javascript",
        ".zip": "application/zip", ".rar": "application/vnd.rar", ".sig": "application/json",
        ".css": "text/css", ".html": "text/html", ".txt": "text/plain"}


def parse_range(header, size):
    """(start, end exclusive) for one "bytes=" range, or None when the
    header is missing; raises ValueError when it cannot be satisfied or is
    not one well-formed range."""
    if header is None:
        return None
    m = re.fullmatch(r"\s*bytes\s*=\s*([0-9]{0,20})\s*-\s*([0-9]{0,20})\s*", header)
    if not m or (m.group(1) == "" and m.group(2) == ""):
        raise ValueError("malformed range")
    a, b = m.group(1), m.group(2)
    if a == "":                          # the last b bytes
        n = int(b)
        if n == 0 or size == 0:
            raise ValueError("empty suffix")
        return max(0, size - n), size
    start = int(a)
    end = size if b == "" else min(int(b) + 1, size)
    if b != "" and int(b) < start:
        raise ValueError("reversed range")
    if start >= size:
        raise ValueError("beyond the end")
    return start, end


class _Bounded:
    """Yields count bytes of an open file from its position."""

    def __init__(self, f, count, block=1 << 18):
        self.f, self.left, self.block = f, count, block

    def __iter__(self):
        while self.left > 0:
            chunk = self.f.read(min(self.block, self.left))
            if not chunk:
                break
            self.left -= len(chunk)
            yield chunk

    def close(self):
        self.f.close()


def send_range(full, kind):
    try:
        f = open(full, "rb")
    except FileNotFoundError:
        return Response(json.dumps({"error": "not found"}), 404, mimetype="application/json")
    except (IsADirectoryError, PermissionError):
        return Response(json.dumps({"error": "not found"}), 404, mimetype="application/json")
    try:
        st = os.fstat(f.fileno())
        if not stat.S_ISREG(st.st_mode):
            f.close()
            return Response(json.dumps({"error": "not found"}), 404, mimetype="application/json")
        size = st.st_size
        etag = "%x-%x" % (int(st.st_mtime * 1000), size)
        headers = {"Accept-Ranges": "bytes", "ETag": quote_etag(etag),
                   "Last-Modified": http_date(st.st_mtime),
                   "Cache-Control": "no-cache" if kind == "update" else "public, max-age=300"}
        mime = MIME.get(os.path.splitext(full)[1].lower(), "application/octet-stream")
        env = request.environ
        inm = env.get("HTTP_IF_NONE_MATCH")
        if inm and etag in [unquote_etag(t.strip())[0] for t in inm.split(",")]:
            f.close()
            return Response(status=304, headers=headers)
        rng = env.get("HTTP_RANGE")
        if_range = env.get("HTTP_IF_RANGE")
        if rng is not None and if_range is not None:
            d = parse_date(if_range)
            if (d is None and unquote_etag(if_range)[0] != etag) or \
                    (d is not None and int(d.timestamp()) < int(st.st_mtime)):
                rng = None  # changed since: the whole file
        try:
            span = parse_range(rng, size)
        except ValueError:
            f.close()
            headers["Content-Range"] = "bytes */%d" % size
            return Response(json.dumps({"error": "range not satisfiable"}), 416,
                            headers=headers, mimetype="application/json")
        status = 200
        start, end = 0, size
        if span is not None:
            start, end = span
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end - 1, size)
        count = end - start
        headers["Content-Length"] = str(count)
        if env["REQUEST_METHOD"] == "HEAD":
            f.close()
            return Response(status=status, headers=headers, mimetype=mime)
        f.seek(start)
        wrapper = env.get("wsgi.file_wrapper")
        if start == 0 and getattr(wrapper, "__module__", "").startswith("gunicorn."):
            # gunicorn sends Content-Length bytes with sendfile(2), but
            # always from the file's start (its 20.1 ignores the position),
            # so only ranges from 0 go that way.
            body = wrapper(f)
        else:
            body = _Bounded(f, count)
        r = Response(body, status=status, headers=headers, mimetype=mime,
                     direct_passthrough=True)
        return r
    except Exception:
        f.close()
        raise


PAGE = """<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>游戏库</title>
<style>
/* Plain CSS 2 (inline blocks and floats): it renders the same in the box's
   frame (930 x 540) and in any browser. */
html, body { margin: 0; padding: 0; background: #f3f5f8; color: #222;
  font: 14px/1.4 "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", sans-serif; }
.head { padding: 10px 16px 6px; overflow: hidden; }
.head h1 { float: left; margin: 0; font-size: 18px; font-weight: normal; color: #1d4f91; }
.head span { float: right; padding-top: 4px; color: #778; font-size: 12px; }
ul { list-style: none; margin: 0; padding: 4px 10px 12px; }
li.game { display: inline-block; vertical-align: top; width: 212px; margin: 6px;
  background: #fff; border: 1px solid #dde3ea; border-radius: 4px; overflow: hidden; }
li.game:hover { border-color: #6a9be0; box-shadow: 0 1px 4px rgba(30,70,140,.18); }
li.game > a { display: block; color: inherit; text-decoration: none; }
li.game img { display: block; width: 212px; height: 127px; border: 0; background: #cfd8e3; }
li.game .name { display: block; padding: 6px 8px 0; font-size: 14px; white-space: nowrap;
  overflow: hidden; text-overflow: ellipsis; }
li.game .meta { display: block; padding: 4px 8px 8px; color: #778; font-size: 12px;
  line-height: 22px; overflow: hidden; }
li.game a.get { float: right; color: #fff; background: #2d76d2; border-radius: 3px;
  padding: 0 12px; text-decoration: none; }
li.game a.get:hover { background: #1d5fb3; }
li.none { padding: 40px; color: #778; }
</style>
</head>
<body>
<div class="head"><h1>游戏库</h1><span>共 %(count)d 款游戏 · 点击“下载”由游戏盒子下载安装</span></div>
<ul>
%(cards)s
</ul>
</body>
</html>
"""


_app = None


def application(environ, start_response):
    """Entry for WSGI servers ("qvservices.webapp:application"); the settings
    come from QVS_CONFIG."""
    global _app
    if _app is None:
        _app = create_app()
    return _app(environ, start_response)
