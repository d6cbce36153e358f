"""Byte ranges of the web seed: exact bytes, and 416 for what cannot be
served."""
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
    ("bytes=10-99999999999999999999", (10, None)),       # end past the file: clamped
    ("bytes = 7 - 8", (7, 9)),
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
    "bytes=-0",
    "bytes=9-5",
    "bytes=--5",
    "bytes=-5-6",
    "bytes=0-1,4-5",              # several ranges are not served
    "bytes=abc",
    "items=0-5",
    "bytes=" + "9" * 30 + "-",
])
def test_range_unsatisfiable_is_416(running, seed_file, header):
    path, data = seed_file
    h = header % {"size": len(data), "far": len(data) + 100} if "%(" in header else header
    status, headers, body = running["http"].request(path, headers={"Range": h})
    assert status == 416
    assert headers["content-range"] == "bytes */%d" % len(data)
    assert len(body) < 200


def test_whole_file_head_and_conditionals(running, seed_file):
    path, data = seed_file
    http = running["http"]
    status, headers, body = http.request(path)
    assert status == 200 and body == data and headers["accept-ranges"] == "bytes"
    status, h, body = http.request(path, "HEAD")
    assert status == 200 and body == b"" and int(h["content-length"]) == len(data)
    # A changed file (other ETag) in If-Range gives the whole file.
    status, _, body = http.request(path, headers={"Range": "bytes=0-3", "If-Range": '"other"'})
    assert status == 200 and body == data
    status, _, body = http.request(path, headers={"Range": "bytes=0-3", "If-Range": headers["etag"]})
    assert status == 206 and body == data[:4]
    assert http.request(path, headers={"If-None-Match": headers["etag"]})[0] == 304
