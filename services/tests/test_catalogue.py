"""The catalogue API, its page and the file endpoints against bad input."""
import html
import re
import json
import os
import time

import pytest


@pytest.mark.parametrize("query, name", [
    ("from=1&downid=1", "Game <One>"),
    ("from=1&downid=1?0.5831", "Game <One>"),          # the box's cache busting
    ("downid=1?123&from=3?0.25", "第二个游戏"),
    ("from=3&downid=1", "第二个游戏"),
    ("from=3&downid=0001", "第二个游戏"),
])
def test_gameinfo_answers(running, query, name):
    status, g = running["http"].json("/gameinfo.php?" + query)
    assert status == 200
    assert g["name_cn"] == name
    assert g["filename"].startswith(running["catalogue"] + "/torrents/")
    assert g["filename"].endswith(".torrent")
    assert g["apprunname"] == "game.exe"
    assert g["size"].endswith("KB")
    # Every link in the answer is served.
    for key in ("filename", "img"):
        path = g[key][len(running["catalogue"]):]
        assert running["http"].request(path)[0] == 200


@pytest.mark.parametrize("query", [
    "from=1&downid=2",           # unknown number
    "from=3&downid=999999999",
    "from=2&downid=1",           # unknown source
    "from=0&downid=1",
])
def test_gameinfo_unknown_gives_empty_filename(running, query):
    status, g = running["http"].json("/gameinfo.php?" + query)
    assert status == 200 and g["filename"] == ""


@pytest.mark.parametrize("query", [
    "", "from=1", "downid=1", "from=1&downid=abc", "from=1&downid=-1", "from=1&downid=1.5",
    "from=a&downid=1", "from=1&downid=" + "9" * 40, "from=1&downid=%00", "from=1&downid=",
    "from=1&downid=1%0d%0aX-Evil:1", "from=1&downid=%ff", "from=%zz&downid=1", "from=1&downid=&downid=1",
])
def test_gameinfo_malformed_is_400(running, query):
    status, g = running["http"].json("/gameinfo.php?" + query)
    assert status == 400 and g["filename"] == ""


def test_gameinfo_allows_pages_from_other_origins(running):
    _, headers, _ = running["http"].request("/gameinfo.php?from=1&downid=1")
    assert headers["access-control-allow-origin"] == "*"
    assert headers["cache-control"] == "no-store"
    assert headers["content-type"].startswith("application/json")


def test_catalogue_page_lists_games_with_box_links(running):
    status, headers, body = running["http"].request("/box/")
    assert status == 200 and headers["content-type"].startswith("text/html")
    page = body.decode()
    assert 'href="tarnlink://box/-id:a1"' in page
    assert 'href="tarnlink://box/-id:c1"' in page
    assert html.escape("Game <One>") in page and "Game <One>" not in page
    assert "第二个游戏" in page
    assert running["catalogue"] + "/img/a1.png" in page
    assert running["http"].request("/box")[0] == 301


def test_catalogue_page_marks_what_the_box_holds(running):
    cases = [  # query, a1's button, c1's button
        ("", "下载", "下载"),
        ("?installed=a1&downloading=c1", "已安装", "下载中"),
        ("?downloading=a1,c1&installed=a1", "已安装", "下载中"),  # installed wins
        ("?installed=a1%22%3E%3Cb%3E,zz,c1x", "下载", "下载"),  # not an id: ignored
        ("?installed=&downloading=", "下载", "下载"),
    ]
    for query, a1, c1 in cases:
        status, _, body = running["http"].request("/box/" + query)
        page = body.decode()
        assert status == 200
        for gid, want in (("a1", a1), ("c1", c1)):
            m = re.search(r'<a class="([^"]*)" href="tarnlink://box/-id:%s">([^<]*)</a>' % gid, page)
            assert m and m.group(2) == want, (query, gid, m and m.groups())
        assert "<b>" not in page


def test_health(running):
    end = time.time() + 15
    while True:
        status, h = running["http"].json("/health")
        assert status == 200 and h["ok"] and h["games"] >= 2 and h["seeder"]["fresh"]
        if h["seeder"]["seeding"] >= 2 or time.time() > end:
            break
        time.sleep(0.5)
    assert h["seeder"]["seeding"] >= 2


@pytest.fixture(scope="module")
def outside_link(running):
    """A link inside the web-seed folder that points at the state folder."""
    link = os.path.join(running["state"], "files", "seed", "escape")
    os.symlink(running["state"], link)
    yield link
    os.unlink(link)


@pytest.mark.parametrize("path", [
    "/box/../services.conf.json",
    "/box/%2e%2e/services.conf.json",
    "/seed/../catalogue.db",
    "/seed/%2e%2e/catalogue.db",
    "/seed/..%2fcatalogue.db",
    "/seed/%2e%2e%2f%2e%2e%2fservices.conf.json",
    "/img/..%5c..%5cservices.conf.json",
    "/update/./selfupdate.js",
    "/torrents/.hidden",
    "/seed//etc/passwd",
    "/seed/%2fetc%2fpasswd",
    "/seed/escape/services.conf.json",
    "/seed/a1.rar%00.txt",
    "/img/" + "a" * 3000,
    "/seed/%2E%2E/catalogue.db",                       # upper-case escapes
    "/seed/.%2e/catalogue.db",
    "/seed/%2e./catalogue.db",
    "/seed/%252e%252e/catalogue.db",                   # double-encoded
    "/seed/%c0%ae%c0%ae/catalogue.db",                 # overlong UTF-8 dots
    "/seed/%c0%af..%c0%afcatalogue.db",
    "/seed/\uff0e\uff0e\uff0fcatalogue.db".encode().decode("latin-1"),   # full-width
    "/seed/%ef%bc%8e%ef%bc%8e%ef%bc%8fcatalogue.db",        # full-width "../"
    "/seed/..\\catalogue.db",
    "/seed/..%5ccatalogue.db",
    "/seed/..;/catalogue.db",
    "/seed/a1.rar/../../catalogue.db",
    "/seed/./../catalogue.db",
    "/%2e%2e/%2e%2e/etc/passwd",
    "/../../../../etc/passwd",
    "/seed/%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
    "/update/%2e%2e/%2e%2e/services.conf.json",
    "/update/v/..%2f..%2f..%2fservices.conf.json",
    "/torrents/%00../catalogue.db",
    "/seed/%01",
    "/static/%7f",
    "/seed/escape%2fservices.conf.json",
    "http://127.0.0.1/seed/../catalogue.db",           # absolute form
    "/run/nginx.conf",
    "/logs/access.log",
    "/seed/escape/run/nginx.conf",
])
def test_traversal_refused(running, outside_link, path):
    status, headers, body = running["http"].request(path)
    assert 400 <= status < 500
    assert b"signing_key" not in body and b"SQLite" not in body and b"root:" not in body
    assert b"worker_processes" not in body and b"GET /" not in body
    assert headers["content-type"] == "application/json" and json.loads(body)["error"]


@pytest.mark.parametrize("path, method, status", [
    ("/seed/c1/missing.rar", "GET", 404),
    ("/seed/c1", "GET", 404),            # a folder is not a file
    ("/nothing", "GET", 404),
    ("/gameinfo.php?from=1&downid=1", "POST", 405),
    ("/seed/a1.rar", "DELETE", 405),
])
def test_unknown_files_and_methods(running, path, method, status):
    assert running["http"].request(path, method)[0] == status


def test_server_survives_bad_requests(running):
    """After everything above, and a request line and header that are far
    too long, the service still answers."""
    http = running["http"]
    assert http.request("/" + "x" * 20000)[0] in (400, 404, 414)
    assert http.request("/health", headers={"X-Big": "y" * 20000})[0] in (200, 400, 431)
    assert http.json("/health")[0] == 200


@pytest.mark.skipif(not os.environ.get("QVS_TEST_PG_RESTART") or
                    not os.environ.get("QVS_TEST_DATABASE", "").startswith("postgres"),
                    reason="needs the suite's own PostgreSQL cluster (tests/run.sh)")
def test_catalogue_survives_a_database_restart(running):
    """pg_ctl restart -m fast under the running service: every later request
    is answered (the workers' pooled connections are replaced)."""
    import shlex
    import subprocess
    http = running["http"]
    for _ in range(32):                       # connections in every worker's pool
        assert http.json("/gameinfo.php?from=1&downid=1")[0] == 200
    subprocess.run(shlex.split(os.environ["QVS_TEST_PG_RESTART"]), check=True,
                   stdout=subprocess.DEVNULL)
    got = [http.json("/gameinfo.php?from=1&downid=1") for _ in range(32)]
    assert [s for s, _ in got] == [200] * 32
    assert got[0][1]["id"] == "a1"
    status, health = http.json("/health")
    assert status == 200 and health["ok"] is True
