"""The WSGI application: the catalogue API and page.

  GET /gameinfo.php?from=<source>&downid=<number>   game record (JSON)
  GET /box/                                         catalogue page
  GET /health                                       liveness and counts

Files (pictures, torrents, the web seed, update files) are served by the
front web server (nginx.py), not here.
"""
import html
import json
import os
import re
import time
from urllib.parse import quote

from flask import Flask, Response, request
from werkzeug.exceptions import HTTPException
from werkzeug.routing import Map

from . import config as config_mod
from .db import SOURCES, Database, game_id

MAX_ID_DIGITS = 15


def human_size(n):
    n = float(n)
    for unit in ("B", "KB", "MB", "GB"):
        if n < 1024 or unit == "GB":
            return ("%d %s" % (n, unit)) if unit == "B" else ("%.1f %s" % (n, unit))
        n /= 1024.0
    return "%.1f TB" % n


def _first_value(args, key):
    """A query value without the cache-busting "?<random>" the box appends."""
    v = args.get(key)
    if v is None:
        return None
    return v.split("?", 1)[0].strip()


def create_app(settings=None):
    settings = settings or config_mod.load()
    db = Database(settings.database)
    # The schema is migrated once before the workers start (qvs start, qvs
    # init); a worker only checks that it is the one it needs.
    db.check_schema()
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
        # The box passes what it holds in the address (?installed=a1,c2&
        # downloading=a3): a network page reaches none of its functions.
        held = {}
        for state in ("downloading", "installed"):
            for gid in (_first_value(request.args, state) or "").split(","):
                if re.fullmatch(r"[ac][0-9]{1,%d}" % MAX_ID_DIGITS, gid):
                    held[gid] = state
        games = db.listed()
        cards = []
        for g in games:
            rec = game_record(g)
            gid = rec["id"]
            link = "tarnlink://box/-id:" + gid
            state = held.get(gid)
            label, cls = {"installed": ("已安装", "get installed"),
                          "downloading": ("下载中", "get downloading")}.get(state, ("下载", "get"))
            cards.append(
                '<li class="game%s"><a href="%s" title="%s">'
                '<img src="%s" alt="" width="200" height="120">'
                '<span class="name">%s</span></a>'
                '<span class="meta"><a class="%s" href="%s">%s</a>'
                '<span class="size">%s</span></span></li>'
                % (" " + state if state else "", html.escape(link), html.escape(g["name"]),
                   html.escape(rec["img"]), html.escape(g["name"]), cls, html.escape(link), label,
                   html.escape(rec["size"])))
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

    @app.errorhandler(HTTPException)
    def http_error(e):
        r = json_response({"error": e.name.lower()}, e.code)
        if e.code == 405:
            r.headers["Allow"] = "GET, HEAD"
        return r

    return app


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
li.game a.get.installed { background: #2ebf6d; }
li.game a.get.installed:hover { background: #25a35c; }
li.game a.get.downloading { background: #e0a030; }
li.game.installed, li.game.downloading { border-color: #b9d7c4; }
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
