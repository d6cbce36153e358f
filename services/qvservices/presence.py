"""The presence service of the game client plugin (orbisgate.dll).

Newline-delimited JSON over TCP, one connection per client. A request
carries an "id" and gets one answer with the same "id":

    {"id": 1, "op": "login", "name": "...", "password": "..."}
        -> {"id": 1, "ok": true, "name": "..."} | {"id": 1, "ok": false, "error": "..."}
    {"id": 2, "op": "logout"}                              -> {"id": 2, "ok": true}
    {"id": 3, "op": "chat", "text": "...", "to": "name"}   ("to" optional: everyone else)
    {"id": 4, "op": "find", "name": "..."}   -> {"ok": true, "found": bool, "online": bool}
    {"id": 5, "op": "launch", "game": "a1001"} -> {"ok": true, "exe": "a1001\\\\game.exe", "args": [...]}
    {"id": 6, "op": "ping"}                  -> {"ok": true, "time": seconds}

Everything but login and ping needs a logged-in connection. Pushes carry
no "id":

    {"push": "presence", "name": "...", "online": true|false}
    {"push": "chat", "from": "...", "to": "..."|null, "text": "...", "time": unix seconds}
    {"push": "disconnected", "reason": "..."}     (then the connection closes)

A login sees every user already online as presence pushes after its answer.
A second login of the same name takes over: the older connection is told and
closed. Passwords are kept only as salted scrypt hashes (users file) and are
never logged.

    python3 -m qvservices.presence adduser --users USERS.json NAME   (password on stdin)
    python3 -m qvservices.presence serve --users USERS.json [--games GAMES.json]
                                         [--host 127.0.0.1] [--port 0] [--port-file F]
"""
import argparse
import asyncio
import hashlib
import hmac
import json
import logging
import os
import secrets
import sys
import tempfile
import time

log = logging.getLogger("presence")

MAX_LINE = 64 * 1024
MAX_NAME = 64
MAX_CHAT = 2000
SCRYPT = {"n": 2 ** 14, "r": 8, "p": 1}


# ---- Accounts ----

def hash_password(password, salt=None, n=SCRYPT["n"], r=SCRYPT["r"], p=SCRYPT["p"]):
    salt = salt if salt is not None else secrets.token_bytes(16)
    digest = hashlib.scrypt(password.encode("utf-8"), salt=salt, n=n, r=r, p=p, dklen=32)
    return {"scheme": "scrypt", "n": n, "r": r, "p": p, "salt": salt.hex(), "hash": digest.hex()}


def check_password(record, password):
    try:
        digest = hashlib.scrypt(password.encode("utf-8"), salt=bytes.fromhex(record["salt"]),
                                n=record["n"], r=record["r"], p=record["p"], dklen=32)
        return hmac.compare_digest(digest.hex(), record["hash"])
    except (KeyError, ValueError, TypeError):
        return False


# Checked against when the name is unknown, so an unknown name costs as much
# time as a wrong password.
_DUMMY = hash_password(secrets.token_hex(8))


def valid_name(name):
    return (isinstance(name, str) and 0 < len(name) <= MAX_NAME
            and all(ch.isprintable() for ch in name) and name.strip() == name)


def load_json(path, default):
    if not path or not os.path.exists(path):
        return default
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def add_user(users_path, name, password):
    if not valid_name(name):
        raise ValueError("a name is 1 to %d printable characters without outer spaces" % MAX_NAME)
    if not password:
        raise ValueError("empty password")
    data = load_json(users_path, {"users": {}})
    data.setdefault("users", {})[name] = hash_password(password)
    folder = os.path.dirname(os.path.abspath(users_path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".users-")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=1)
    os.chmod(tmp, 0o600)
    os.replace(tmp, users_path)


# ---- The service ----

class Session:
    def __init__(self, service, reader, writer):
        self.service = service
        self.reader = reader
        self.writer = writer
        self.name = None
        peer = writer.get_extra_info("peername")
        self.peer = "%s:%s" % peer[:2] if peer else "?"

    async def send(self, message):
        try:
            self.writer.write((json.dumps(message, ensure_ascii=False) + "\n").encode("utf-8"))
            await self.writer.drain()
        except (ConnectionError, RuntimeError):
            pass

    def close(self):
        try:
            self.writer.close()
        except RuntimeError:
            pass


class PresenceService:
    def __init__(self, users, games):
        self.users = users      # name -> password record
        self.games = games      # id -> {"exe": ..., "args": [...]}
        self.online = {}        # name -> Session
        self.tasks = set()

    async def broadcast(self, message, but=None):
        for s in list(self.online.values()):
            if s is not but:
                await s.send(message)

    async def handle(self, reader, writer):
        session = Session(self, reader, writer)
        log.info("connection from %s", session.peer)
        try:
            while True:
                try:
                    line = await reader.readuntil(b"\n")
                except asyncio.LimitOverrunError:
                    await session.send({"push": "disconnected", "reason": "line too long"})
                    break
                except asyncio.IncompleteReadError:
                    break
                try:
                    request = json.loads(line.decode("utf-8"))
                except (UnicodeDecodeError, ValueError):
                    await session.send({"ok": False, "error": "not JSON", "id": None})
                    continue
                if not isinstance(request, dict):
                    await session.send({"ok": False, "error": "not an object", "id": None})
                    continue
                answer = await self.answer(session, request)
                answer["id"] = request.get("id")
                await session.send(answer)
                if request.get("op") == "logout":
                    break
        except ConnectionError:
            pass
        finally:
            await self.leave(session)
            session.close()

    async def leave(self, session):
        if session.name and self.online.get(session.name) is session:
            del self.online[session.name]
            log.info("%s left", session.name)
            await self.broadcast({"push": "presence", "name": session.name, "online": False})
        session.name = None

    async def answer(self, session, request):
        op = request.get("op")
        if op == "ping":
            return {"ok": True, "time": time.time()}
        if op == "login":
            return await self.login(session, request)
        if session.name is None:
            return {"ok": False, "error": "not logged in"}
        if op == "logout":
            await self.leave(session)
            return {"ok": True}
        if op == "chat":
            return await self.chat(session, request)
        if op == "find":
            name = request.get("name")
            if not isinstance(name, str):
                return {"ok": False, "error": "no name"}
            return {"ok": True, "name": name, "found": name in self.users, "online": name in self.online}
        if op == "launch":
            game = self.games.get(request.get("game"))
            if not isinstance(game, dict) or "exe" not in game:
                return {"ok": False, "error": "unknown game"}
            return {"ok": True, "exe": game["exe"], "args": [str(a) for a in game.get("args", [])]}
        return {"ok": False, "error": "unknown op"}

    async def login(self, session, request):
        name, password = request.get("name"), request.get("password")
        if not valid_name(name) or not isinstance(password, str):
            return {"ok": False, "error": "bad name or password"}
        record = self.users.get(name)
        # scrypt runs off the event loop: it takes tens of milliseconds.
        ok = await asyncio.get_running_loop().run_in_executor(
            None, check_password, record or _DUMMY, password)
        if not record or not ok:
            log.info("login refused for %r from %s", name, session.peer)
            return {"ok": False, "error": "bad name or password"}
        if session.name and session.name != name:
            await self.leave(session)
        older = self.online.get(name)
        if older is not None and older is not session:
            older.name = None
            del self.online[name]
            await older.send({"push": "disconnected", "reason": "logged in elsewhere"})
            older.close()
        session.name = name
        self.online[name] = session
        log.info("%s logged in from %s", name, session.peer)
        others = [n for n in self.online if n != name]
        task = asyncio.ensure_future(self.announce(session, name, others))
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        return {"ok": True, "name": name}

    async def announce(self, session, name, others):
        # After the login's answer: the others learn of the newcomer, and
        # the newcomer of everyone already there.
        await self.broadcast({"push": "presence", "name": name, "online": True}, but=session)
        for other in others:
            await session.send({"push": "presence", "name": other, "online": True})

    async def chat(self, session, request):
        text, to = request.get("text"), request.get("to")
        if not isinstance(text, str) or not text:
            return {"ok": False, "error": "no text"}
        if len(text) > MAX_CHAT:
            return {"ok": False, "error": "text longer than %d characters" % MAX_CHAT}
        message = {"push": "chat", "from": session.name, "to": to, "text": text, "time": int(time.time())}
        if to is None:
            await self.broadcast(message, but=session)
            return {"ok": True}
        target = self.online.get(to) if isinstance(to, str) else None
        if target is None:
            return {"ok": False, "error": "not online"}
        await target.send(message)
        return {"ok": True}


async def serve(users, games, host, port, port_file=None, ready=None):
    service = PresenceService(users, games)
    server = await asyncio.start_server(service.handle, host, port, limit=MAX_LINE)
    bound = server.sockets[0].getsockname()[1]
    log.info("presence service on %s:%d", host, bound)
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write("%d\n" % bound)
        os.replace(port_file + ".tmp", port_file)
    if ready:
        ready(bound)
    async with server:
        await server.serve_forever()


def main(argv=None):
    parser = argparse.ArgumentParser(prog="presence", description="game presence service")
    sub = parser.add_subparsers(dest="command", required=True)
    a = sub.add_parser("adduser", help="add or replace a user (password on stdin)")
    a.add_argument("--users", required=True)
    a.add_argument("name")
    s = sub.add_parser("serve", help="run the service")
    s.add_argument("--users", required=True)
    s.add_argument("--games")
    s.add_argument("--host", default="127.0.0.1")
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--port-file")
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(name)s %(message)s")
    if args.command == "adduser":
        password = sys.stdin.readline().rstrip("\n")
        try:
            add_user(args.users, args.name, password)
        except ValueError as e:
            print("presence: %s" % e, file=sys.stderr)
            return 2
        return 0
    users = load_json(args.users, {"users": {}}).get("users", {})
    games = load_json(args.games, {})
    try:
        asyncio.run(serve(users, games, args.host, args.port, args.port_file))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
