"""The front-end directory under /static/: media types, no-cache, ranges, conditional requests."""

import os
import re
from email.utils import formatdate

import pytest
import requests

NO_CACHE = {
    "Cache-Control": "no-store, no-cache, must-revalidate, post-check=0, pre-check=0",
    "Pragma": "no-cache",
    "Expires": "0",
}


@pytest.fixture
def static_server(make_server):
    srv = make_server()
    st = srv.workdir / "static"
    (st / "js").mkdir(parents=True)
    (st / "index.html").write_text("<!doctype html><title>Vuzel</title>")
    (st / "js" / "app.mjs").write_text("export const x = 1;\n")
    (st / "js" / "main.js").write_text("console.log(1);\n")
    (st / "style.css").write_text("body{}\n")
    (st / "clip.mp4").write_bytes(b"\x00\x00\x00\x18ftypmp42" + bytes(range(256)) * 40)
    (st / "noext").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\x00" * 100)
    (st / "empty").mkdir()
    (st / "empty" / "a b&c.txt").write_text("x")
    os.utime(st / "style.css", (1_700_000_000, 1_700_000_000))
    srv.static = st
    return srv.start()


def test_media_types_and_no_cache_headers(static_server):
    cases = [
        ("/static/js/app.mjs", "text/javascript; charset=utf-8"),
        ("/static/js/main.js", "text/javascript; charset=utf-8"),
        ("/static/style.css", "text/css; charset=utf-8"),
        ("/static/clip.mp4", "video/mp4"),
        ("/static/noext", "image/png"),  # sniffed from the content
        ("/static/", "text/html; charset=utf-8"),
    ]
    for path, ctype in cases:
        r = requests.get(static_server.url(path))
        assert r.status_code == 200, path
        assert r.headers["Content-Type"] == ctype, path
        for k, v in NO_CACHE.items():
            assert r.headers[k] == v, (path, k)
    r = requests.get(static_server.url("/static/style.css"))
    assert r.headers["Last-Modified"] == formatdate(1_700_000_000, usegmt=True)
    assert r.headers["Accept-Ranges"] == "bytes"
    assert r.headers["Content-Length"] == "7"


def test_head_has_headers_and_no_body(static_server):
    r = requests.head(static_server.url("/static/clip.mp4"))
    assert r.status_code == 200
    assert r.headers["Content-Length"] == str(12 + 256 * 40)
    assert r.content == b""


def test_byte_ranges(static_server):
    data = (static_server.static / "clip.mp4").read_bytes()
    size = len(data)
    url = static_server.url("/static/clip.mp4")
    for byte_range, start, end in [("0-9", 0, 9), ("100-", 100, size - 1), ("-16", size - 16, size - 1),
                             (f"10-{size + 50}", 10, size - 1)]:
        r = requests.get(url, headers={"Range": f"bytes={byte_range}"})
        assert r.status_code == 206, byte_range
        assert r.headers["Content-Range"] == f"bytes {start}-{end}/{size}"
        assert r.content == data[start:end + 1]

    r = requests.get(url, headers={"Range": "bytes=0-1,10-12"})
    assert r.status_code == 206
    m = re.fullmatch(r"multipart/byteranges; boundary=(\S+)", r.headers["Content-Type"])
    assert m
    parts = r.content.split(b"--" + m.group(1).encode())
    assert b"Content-Range: bytes 0-1/" in parts[1] and parts[1].endswith(data[0:2] + b"\r\n")
    assert b"Content-Range: bytes 10-12/" in parts[2] and parts[2].endswith(data[10:13] + b"\r\n")

    r = requests.get(url, headers={"Range": f"bytes={size}-"})
    assert r.status_code == 416
    assert r.headers["Content-Range"] == f"bytes */{size}"


def test_conditional_requests(static_server):
    url = static_server.url("/static/style.css")
    lm = requests.get(url).headers["Last-Modified"]
    assert requests.get(url, headers={"If-Modified-Since": lm}).status_code == 304
    older = formatdate(1_600_000_000, usegmt=True)
    assert requests.get(url, headers={"If-Modified-Since": older}).status_code == 200
    assert requests.get(url, headers={"If-Unmodified-Since": older}).status_code == 412
    # If-Range with the current date honours the range, with an old one sends everything.
    r = requests.get(url, headers={"Range": "bytes=0-1", "If-Range": lm})
    assert (r.status_code, r.content) == (206, b"bo")
    r = requests.get(url, headers={"Range": "bytes=0-1", "If-Range": older})
    assert (r.status_code, r.content) == (200, b"body{}\n")


def test_directories_index_and_missing_files(static_server):
    def head(path):
        r = requests.get(static_server.url(path), allow_redirects=False)
        return r.status_code, r.headers.get("Location"), r.text

    assert head("/static/index.html")[:2] == (301, "./")
    assert head("/static/empty")[:2] == (301, "empty/")
    code, _, body = head("/static/empty/")
    assert code == 200
    assert '<a href="a%20b&amp;c.txt">a b&amp;c.txt</a>' in body
    assert head("/static/missing.js") == (404, None, "404 page not found\n")
