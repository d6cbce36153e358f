#!/usr/bin/env python3
"""Native helpers for the BitTorrent tests (stdlib only).

  data <dir> <name> <sizes,...> [seed]   deterministic files: one file
        <dir>/<name> for one size, else a folder <dir>/<name>/ with part<i>.bin
  torrent <dir> <name> <out> [piece_kib]  a v1 .torrent over <dir>/<name>
  serve <root> <port_file>               HTTP server with Range support; GET
        /__served gives the payload bytes sent so far, /__reset zeroes it
  tracker <port_file> <peer_port>        an HTTP tracker that names one peer,
        127.0.0.1:<peer_port>, to everyone who announces
  port                                   a free loopback TCP port
"""
import hashlib
import http.server
import os
import random
import socket
import sys
import threading


def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, list):
        return b"l" + b"".join(bencode(x) for x in v) + b"e"
    if isinstance(v, dict):
        out = b"d"
        for k in sorted(v, key=lambda k: k.encode() if isinstance(k, str) else k):
            out += bencode(k) + bencode(v[k])
        return out + b"e"
    raise TypeError(type(v))


def make_data(d, name, sizes, seed=1):
    rnd = random.Random(seed)
    sizes = [int(s) for s in sizes.split(",")]
    if len(sizes) == 1:
        paths = [os.path.join(d, name)]
    else:
        os.makedirs(os.path.join(d, name), exist_ok=True)
        paths = [os.path.join(d, name, "part%d.bin" % i) for i in range(len(sizes))]
    os.makedirs(d, exist_ok=True)
    for p, n in zip(paths, sizes):
        with open(p, "wb") as f:
            while n > 0:
                k = min(n, 1 << 22)
                f.write(rnd.randbytes(k))
                n -= k


def make_torrent(d, name, out, piece_kib=256):
    plen = int(piece_kib) * 1024
    root = os.path.join(d, name)
    if os.path.isfile(root):
        files = [(root, None)]
        info = {"name": name, "length": os.path.getsize(root)}
    else:
        rels = sorted(os.listdir(root))
        files = [(os.path.join(root, r), r) for r in rels]
        info = {"name": name, "files": [{"length": os.path.getsize(p), "path": [r]} for p, r in files]}
    pieces, buf = b"", b""
    for p, _ in files:
        with open(p, "rb") as f:
            while True:
                chunk = f.read(plen - len(buf))
                if not chunk:
                    break
                buf += chunk
                if len(buf) == plen:
                    pieces += hashlib.sha1(buf).digest()
                    buf = b""
    if buf:
        pieces += hashlib.sha1(buf).digest()
    info["piece length"] = plen
    info["pieces"] = pieces
    with open(out, "wb") as f:
        f.write(bencode({"created by": "qv-test", "info": info}))


class RangeHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    served = 0
    lock = threading.Lock()

    def log_message(self, *a):
        pass

    def reply(self, code, body, ctype="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/__served":
            return self.reply(200, str(RangeHandler.served).encode())
        if path == "/__reset":
            with RangeHandler.lock:
                RangeHandler.served = 0
            return self.reply(200, b"0")
        from urllib.parse import unquote
        fs = os.path.normpath(os.path.join(self.server.root, unquote(path).lstrip("/")))
        if not fs.startswith(self.server.root) or not os.path.isfile(fs):
            return self.reply(404, b"not found")
        size = os.path.getsize(fs)
        start, end, code = 0, size - 1, 200
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes="):
            a, _, b = rng[6:].split(",")[0].partition("-")
            if a:
                start = int(a)
                end = min(int(b), size - 1) if b else size - 1
            else:
                start = max(0, size - int(b))
            if start > end or start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            code = 206
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if code == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        with open(fs, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = f.read(min(left, 1 << 16))
                if not chunk:
                    break
                try:
                    self.wfile.write(chunk)
                except OSError:
                    break
                left -= len(chunk)
                with RangeHandler.lock:
                    RangeHandler.served += len(chunk)


def serve(root, port_file):
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RangeHandler)
    srv.daemon_threads = True
    srv.root = os.path.abspath(root)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(srv.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    srv.serve_forever()


def tracker(port_file, peer_port):
    body = bencode({"interval": 60, "peers": socket.inet_aton("127.0.0.1") + int(peer_port).to_bytes(2, "big")})

    class Tracker(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tracker)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(srv.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    srv.serve_forever()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    print(s.getsockname()[1])
    s.close()


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    {"data": make_data, "torrent": make_torrent, "serve": serve, "tracker": tracker, "port": free_port}[cmd](*args)
