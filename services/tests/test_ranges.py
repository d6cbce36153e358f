"""Byte ranges of the web seed: exact bytes, and 416 for what cannot be
served."""
import email.utils
import json
import os

import pytest


@pytest.fixture(scope="module")
def seed_file(running):
    path = os.path.join(running["state"], "files", "seed", "a1.rar")
    with open(path, "rb") as f:
        return "/seed/a1.rar", f.read()


@pytest.mark.parametrize("header, span", [
    ("bytes=0-9", (0, 10)),
    ("bytes=100-100", (100, 101)),
    ("bytes=1000-", (1000, None)),                       # open-ended
    ("bytes=-5", (-5, None)),                            # the last five bytes
    ("bytes=-99999999999", (0, None)),                   # suffix longer than the file
    ("bytes=10-9999999999999", (10, None)),              # end past the file: clamped
])
def test_range_bytes_exact(running, seed_file, header, span):
    path, data = seed_file
    status, headers, body = running["http"].request(path, headers={"Range": header})
    expect = data[span[0]:span[1]] if span[0] >= 0 or span[1] else data[span[0]:]
    assert status == 206
    assert body == expect
    start = span[0] % len(data) if span[0] < 0 else span[0]
    assert headers["content-range"] == "bytes %d-%d/%d" % (start, start + len(expect) - 1, len(data))
    assert int(headers["content-length"]) == len(expect)


@pytest.mark.parametrize("header", [
    "bytes=%(size)d-",            # starts at the end
    "bytes=%(size)d-%(far)d",
    "bytes=99999999999999999999-",
    "bytes=10-99999999999999999999",   # a position past 2^63 is malformed
    "bytes=-0",
    "bytes=9-5",
    "bytes=--5",
    "bytes=-5-6",
    "bytes=abc",
    "bytes=" + "9" * 30 + "-",
])
def test_range_unsatisfiable_is_416(running, seed_file, header):
    path, data = seed_file
    h = header % {"size": len(data), "far": len(data) + 100} if "%(" in header else header
    status, headers, body = running["http"].request(path, headers={"Range": h})
    assert status == 416
    assert headers["content-range"] == "bytes */%d" % len(data)
    assert headers["content-type"] == "application/json"
    assert json.loads(body)["error"]


@pytest.mark.parametrize("header, status", [
    ("items=0-5", 200),           # an unknown unit: the header is ignored
    ("Bytes=0-5", 206),           # the unit is case-insensitive
    ("BYTES=0-5", 206),
    ("bytes = 7 - 8", 200),       # no space before "=": not a byte range
])
def test_range_units(running, seed_file, header, status):
    path, data = seed_file
    got, headers, body = running["http"].request(path, headers={"Range": header})
    assert got == status
    assert body == (data[0:6] if status == 206 else data)


def test_several_ranges_are_multipart(running, seed_file):
    path, data = seed_file
    status, headers, body = running["http"].request(path, headers={"Range": "bytes=0-1,4-5"})
    assert status == 206
    assert headers["content-type"].startswith("multipart/byteranges; boundary=")
    assert data[0:2] in body and data[4:6] in body
    assert b"Content-Range: bytes 0-1/%d" % len(data) in body


def test_whole_file_head_and_conditionals(running, seed_file):
    path, data = seed_file
    http = running["http"]
    status, headers, body = http.request(path)
    assert status == 200 and body == data and headers["accept-ranges"] == "bytes"
    etag, modified = headers["etag"], headers["last-modified"]
    assert headers["cache-control"] == "public, max-age=300"
    status, h, body = http.request(path, "HEAD")
    assert status == 200 and body == b"" and int(h["content-length"]) == len(data)
    later = email.utils.formatdate(email.utils.parsedate_to_datetime(modified).timestamp() + 3600,
                                   usegmt=True)
    for if_range, status in [
            ('"other"', 200),                  # another version: the whole file
            (etag, 206),
            ("W/" + etag, 200),                # a weak validator never matches
            (modified, 206),                   # the file's own date
            (later, 200),                      # any other date is not an exact match
            ("Thu, 01 Jan 1970 00:00:00 GMT", 200)]:
        got, _, body = http.request(path, headers={"Range": "bytes=0-3", "If-Range": if_range})
        assert (got, body) == (status, data[:4] if status == 206 else data), if_range
    for inm, status in [(etag, 304), ("*", 304), ('"a", ' + etag, 304), ('"other"', 200),
                        ("W/" + etag, 304)]:   # If-None-Match compares weakly
        assert http.request(path, headers={"If-None-Match": inm})[0] == status, inm
    assert http.request(path, headers={"If-Modified-Since": modified})[0] == 304
    assert http.request(path, headers={"If-Modified-Since": "Thu, 01 Jan 1970 00:00:00 GMT"})[0] == 200


def test_update_files_are_revalidated(running):
    status, headers, _ = running["http"].request("/update/selfupdate.js")
    assert status == 200 and headers["cache-control"] == "no-cache"
    assert headers["content-type"].startswith("application/javascript")
