#!/usr/bin/env python3
"""Loopback HTTP server for the download tests.

  http_server.py PORTFILE      listens on 127.0.0.1 (a free port), writes the
                               port number to PORTFILE, serves until killed.

GET /data/<size>[?switches]   <size> bytes of a fixed pattern (byte i is
                              (i * 7 + i // 251) & 0xff), honouring Range.
Switches (query string, combinable):
  norange         answer every request with 200 and the whole body
  drop=N          close the connection after N body bytes
  stall=S         send the headers, then wait S seconds before the body
  stallonce=S     like stall, only for the first request of this path
  nolength        no Content-Length (body ends when the connection closes)
  status=404      answer 404 with a short text body
  rate=B          send at most B bytes per second
GET /log          the requests so far, one line each: "<path> <Range or ->"
GET /reset        forgets the log and the stallonce history
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LOG = []
SEEN = set()
LOCK = threading.Lock()


PERIOD = 256 * 251  # the pattern repeats after this many bytes
TABLE = bytes(((i * 7 + i // 251) & 0xFF) for i in range(PERIOD + 65536))


def pattern(start, end):
    out = bytearray()
    while start < end:
        n = min(end - start, 65536)
        out += TABLE[start % PERIOD:start % PERIOD + n]
        start += n
    return bytes(out)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_text(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/log":
            with LOCK:
                return self.send_text(200, "".join(l + "\n" for l in LOG))
        if url.path == "/reset":
            with LOCK:
                LOG.clear()
                SEEN.clear()
            return self.send_text(200, "ok\n")
        with LOCK:
            LOG.append("%s %s" % (self.path, self.headers.get("Range", "-")))
            first = self.path not in SEEN
            SEEN.add(self.path)
        q = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        if not url.path.startswith("/data/"):
            return self.send_text(404, "not found\n")
        if q.get("status") == "404":
            return self.send_text(404, "no such file\n")
        size = int(url.path[len("/data/"):])
        start, end = 0, size
        rng = self.headers.get("Range")
        partial = False
        if rng and "norange" not in q and rng.startswith("bytes="):
            a, _, b = rng[6:].partition("-")
            start = int(a)
            end = int(b) + 1 if b else size
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                return
            partial = True
        self.send_response(206 if partial else 200)
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))
        if "nolength" not in q:
            self.send_header("Content-Length", str(end - start))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        stall = float(q.get("stall", 0)) or (float(q.get("stallonce", 0)) if first else 0)
        if stall:
            time.sleep(stall)
        limit = int(q["drop"]) if "drop" in q else None
        rate = int(q["rate"]) if "rate" in q else None
        pos = start
        chunk = 65536 if rate is None else max(1, min(65536, rate // 10))
        try:
            while pos < end:
                n = min(chunk, end - pos)
                if limit is not None:
                    n = min(n, start + limit - pos)
                    if n <= 0:
                        break
                self.wfile.write(pattern(pos, pos + n))
                pos += n
                if rate:
                    time.sleep(n / rate)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
