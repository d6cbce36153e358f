"""The presence service of the game client plugin, over real sockets."""
import asyncio
import json
import logging
import os
import socket
import subprocess
import sys
import threading

import pytest

from qvservices import presence

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def users_file(tmp_path_factory):
    users = str(tmp_path_factory.mktemp("presence") / "users.json")
    for name, password in [("alice", "wonder land"), ("李雷", "密码123"), ("bob", "builder")]:
        presence.add_user(users, name, password)
    return users


@pytest.fixture
def service(users_file):
    """A fresh service per test on its own loop thread, stopped afterwards."""
    games = {"a1001": {"exe": "a1001\\game.exe", "args": ["--level", 2]}}
    loop = asyncio.new_event_loop()
    ready = threading.Event()
    port = []
    users = presence.load_json(users_file, {})["users"]
    task = loop.create_task(presence.serve(users, games, "127.0.0.1", 0,
                                           ready=lambda p: (port.append(p), ready.set())))
    thread = threading.Thread(target=loop.run_forever, daemon=True)
    thread.start()
    assert ready.wait(10)
    yield {"port": port[0], "users": users_file}

    async def stop():
        others = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
        for t in others:
            t.cancel()
        await asyncio.gather(*others, return_exceptions=True)

    asyncio.run_coroutine_threadsafe(stop(), loop).result(10)
    loop.call_soon_threadsafe(loop.stop)
    thread.join(10)
    loop.close()


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.file = self.sock.makefile("rb")
        self.next = 1
        self.pushes = []

    def send_raw(self, data):
        self.sock.sendall(data)

    def read(self):
        line = self.file.readline()
        return json.loads(line) if line else None

    def request(self, op, **fields):
        rid = self.next
        self.next += 1
        self.send_raw((json.dumps(dict(fields, op=op, id=rid), ensure_ascii=False) + "\n").encode())
        while True:
            m = self.read()
            assert m is not None, "connection closed"
            if m.get("id") == rid:
                return m
            self.pushes.append(m)

    def push(self):
        if self.pushes:
            return self.pushes.pop(0)
        return self.read()

    def close(self):
        self.file.close()
        self.sock.close()


def login(port, name, password):
    c = Client(port)
    assert c.request("login", name=name, password=password)["ok"]
    return c


def test_passwords_are_stored_as_salted_hashes(service):
    text = open(service["users"], encoding="utf-8").read()
    for password in ["wonder land", "密码123", "builder"]:
        assert password not in text
    users = json.loads(text)["users"]
    assert users["alice"]["scheme"] == "scrypt"
    assert users["alice"]["salt"] != users["bob"]["salt"]
    assert os.stat(service["users"]).st_mode & 0o077 == 0
    # The same password twice: two different records, both accepted.
    a, b = presence.hash_password("same"), presence.hash_password("same")
    assert a["hash"] != b["hash"]
    assert presence.check_password(a, "same") and presence.check_password(b, "same")
    assert not presence.check_password(a, "Same")
    assert not presence.check_password({"scheme": "scrypt"}, "same")


@pytest.mark.parametrize("name,password", [
    ("alice", "wrong"),
    ("nobody", "wonder land"),
    ("", "x"),
    ("a" * 65, "x"),
    ("alice", None),
    (None, "x"),
])
def test_bad_logins_are_refused_alike(service, name, password):
    c = Client(service["port"])
    answer = c.request("login", name=name, password=password)
    assert answer == {"ok": False, "error": "bad name or password", "id": 1}
    assert c.request("find", name="alice")["error"] == "not logged in"
    c.close()


def test_presence_chat_and_find_between_two_clients(service):
    port = service["port"]
    a = login(port, "alice", "wonder land")
    b = login(port, "李雷", "密码123")
    assert a.push() == {"push": "presence", "name": "李雷", "online": True}
    assert b.push() == {"push": "presence", "name": "alice", "online": True}

    assert a.request("chat", text="你好, 李雷! Hello.", to="李雷")["ok"]
    m = b.push()
    assert (m["push"], m["from"], m["to"], m["text"]) == ("chat", "alice", "李雷", "你好, 李雷! Hello.")
    assert b.request("chat", text="to everyone else")["ok"]
    m = a.push()
    assert (m["from"], m["to"], m["text"]) == ("李雷", None, "to everyone else")

    assert b.request("find", name="alice") == {"ok": True, "name": "alice", "found": True, "online": True,
                                               "id": 3}
    assert b.request("find", name="bob")["online"] is False
    assert b.request("find", name="ghost")["found"] is False

    assert a.request("logout")["ok"]
    assert b.push() == {"push": "presence", "name": "alice", "online": False}
    assert a.read() is None  # closed after the logout's answer
    # A vanished client is offline too.
    a2 = login(port, "alice", "wonder land")
    assert b.push()["online"] is True
    a2.close()
    assert b.push() == {"push": "presence", "name": "alice", "online": False}
    b.close()


@pytest.mark.parametrize("request_fields,error", [
    ({"op": "chat", "text": ""}, "no text"),
    ({"op": "chat", "text": "x" * 2001}, "text longer than 2000 characters"),
    ({"op": "chat", "text": "hi", "to": "alice"}, "not online"),
    ({"op": "find"}, "no name"),
    ({"op": "launch", "game": "zzz"}, "unknown game"),
    ({"op": "fly"}, "unknown op"),
])
def test_bad_requests_get_errors(service, request_fields, error):
    c = login(service["port"], "bob", "builder")
    op = request_fields.pop("op")
    assert c.request(op, **request_fields)["error"] == error
    c.close()


def test_launch_data_and_garbage_lines(service):
    c = login(service["port"], "bob", "builder")
    assert c.request("launch", game="a1001") == {"ok": True, "exe": "a1001\\game.exe", "args": ["--level", "2"],
                                                 "id": 2}
    c.send_raw(b"not json\n")
    assert c.read()["error"] == "not JSON"
    c.send_raw(b"[1, 2]\n\xff\xfe\n")
    assert c.read()["error"] == "not an object"
    assert c.read()["error"] == "not JSON"
    assert c.request("ping")["ok"]
    # A line beyond the limit ends the connection.
    c.send_raw(b"x" * (presence.MAX_LINE + 10))
    assert c.read() == {"push": "disconnected", "reason": "line too long"}
    assert c.read() is None


def test_second_login_takes_over(service):
    first = login(service["port"], "bob", "builder")
    second = login(service["port"], "bob", "builder")
    assert first.read() == {"push": "disconnected", "reason": "logged in elsewhere"}
    assert first.read() is None
    assert second.request("find", name="bob")["online"] is True
    second.close()


def test_passwords_never_reach_the_log(service, caplog):
    caplog.set_level(logging.DEBUG)
    login(service["port"], "alice", "wonder land").close()
    Client(service["port"]).request("login", name="alice", password="guess-me")
    assert "alice" in caplog.text
    assert "wonder land" not in caplog.text and "guess-me" not in caplog.text


def test_adduser_reads_the_password_from_stdin(tmp_path):
    users = str(tmp_path / "u.json")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(HERE))
    run = subprocess.run([sys.executable, "-m", "qvservices.presence", "adduser", "--users", users, "小明"],
                         input="s3cret\n", text=True, env=env, capture_output=True)
    assert run.returncode == 0, run.stderr
    record = json.load(open(users, encoding="utf-8"))["users"]["小明"]
    assert presence.check_password(record, "s3cret")
    bad = subprocess.run([sys.executable, "-m", "qvservices.presence", "adduser", "--users", users, " padded"],
                         input="x\n", text=True, env=env, capture_output=True)
    assert bad.returncode == 2
