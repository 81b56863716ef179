"""The file route /images/default/IDX/PATH: bytes of files below a root, and nothing else."""

import http.client
import os
from email.utils import formatdate

import pytest
import requests

NOT_FOUND = b"404 page not found\n"
SECRET = b"top secret outside every root"
PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 64


@pytest.fixture
def files_server(make_server, tmp_path):
    r0, r1 = tmp_path / "lib0", tmp_path / "lib1"
    (r0 / "sub").mkdir(parents=True)
    r1.mkdir()
    (r0 / "sub" / "a.png").write_bytes(PNG)
    (r0 / "a b.png").write_bytes(b"space")
    (r0 / "写真.png").write_bytes(b"kanji")
    (r0 / "it's #1.png").write_bytes(b"quote hash")
    (r0 / "data.bin").write_bytes(bytes(range(256)) * 4)
    (r1 / "a.png").write_bytes(b"root one")
    (tmp_path / "secret.txt").write_bytes(SECRET)
    (tmp_path / "lib0-secret.txt").write_bytes(SECRET)
    os.symlink(r0 / "sub" / "a.png", r0 / "alias.png")
    os.utime(r0 / "sub" / "a.png", (1_700_000_000, 1_700_000_000))
    srv = make_server(config={"root_dirs": [str(r0), str(r1)]}).start()
    srv.roots = (r0, r1)
    return srv


def raw_get(srv, path, headers=None):
    """Sends the path exactly as given, without client-side normalisation."""
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=10)
    try:
        conn.putrequest("GET", path, skip_accept_encoding=True)
        for k, v in (headers or {}).items():
            conn.putheader(k, v)
        conn.endheaders()
        resp = conn.getresponse()
        return resp.status, dict(resp.getheaders()), resp.read()
    finally:
        conn.close()


def test_serves_files_below_each_root(files_server):
    cases = [
        ("/images/default/0/sub/a.png", PNG),
        ("/images/default/0/a%20b.png", b"space"),
        ("/images/default/0/%E5%86%99%E7%9C%9F.png", b"kanji"),
        ("/images/default/0/it%27s%20%231.png", b"quote hash"),
        ("/images/default/1/a.png", b"root one"),
        ("/images/default/01/a.png", b"root one"),  # the index text as it stood
        ("/images/default/0/alias.png", PNG),  # a link inside the root is followed
        ("/images/default/0/sub%2Fa.png", PNG),
    ]
    for path, want in cases:
        status, headers, body = raw_get(files_server, path)
        assert (status, body) == (200, want), path
        assert "Cache-Control" not in headers, path
    r = requests.get(files_server.url("/images/default/0/sub/a.png"))
    assert r.headers["Content-Type"] == "image/png"
    assert r.headers["Last-Modified"] == formatdate(1_700_000_000, usegmt=True)
    r = requests.get(files_server.url("/images/default/0/sub/a.png"),
                     headers={"If-Modified-Since": formatdate(1_700_000_000, usegmt=True)})
    assert r.status_code == 304
    r = requests.get(files_server.url("/images/default/0/data.bin"), headers={"Range": "bytes=10-19"})
    assert (r.status_code, r.content) == (206, bytes(range(10, 20)))


DATA = bytes(range(256)) * 4


@pytest.mark.parametrize("name, range_header, status, body, content_range", [
    ("data.bin", "bytes=0-9", 206, DATA[:10], "bytes 0-9/1024"),
    # A number past 2^64 must not wrap around to a small one ("0-9").
    ("data.bin", "bytes=0-18446744073709551625", 416, b"invalid range\n", "bytes */1024"),
    ("data.bin", "bytes=18446744073709551616-", 416, b"invalid range\n", "bytes */1024"),
    ("data.bin", "bytes=-0", 416, b"invalid range: failed to overlap\n", "bytes */1024"),
    ("data.bin", "bytes=1024-", 416, b"invalid range: failed to overlap\n", "bytes */1024"),
    ("empty.bin", "bytes=-5", 200, b"", None),
    ("empty.bin", "bytes=0-", 200, b"", None),
    ("empty.bin", "bytes=-0", 200, b"", None),
])
def test_range_edge_cases(files_server, name, range_header, status, body, content_range):
    (files_server.roots[0] / "empty.bin").write_bytes(b"")
    got_status, headers, got = raw_get(files_server, f"/images/default/0/{name}",
                                       {"Range": range_header})
    assert (got_status, got) == (status, body)
    assert headers.get("Content-Range") == content_range


def test_not_found_cases(files_server):
    for path in ["/images/default/9/a.png", "/images/default/2/a.png", "/images/default/-1/a.png",
                 "/images/default/0", "/images/default/", "/images/default/0/missing.png",
                 "/images/default/99999999999999999999/a.png", "/images/default/0/a%00.png"]:
        status, headers, body = raw_get(files_server, path)
        assert (status, body) == (404, NOT_FOUND), path
        assert headers["Content-Type"] == "text/plain; charset=utf-8", path
        assert headers["X-Content-Type-Options"] == "nosniff", path


def test_directories_redirect_then_list(files_server):
    status, headers, _ = raw_get(files_server, "/images/default/0/sub")
    assert status == 301 and headers["Location"] in ("sub/", "/images/default/0/sub/")
    status, headers, body = raw_get(files_server, "/images/default/0/sub/")
    assert status == 200 and b'<a href="a.png">a.png</a>' in body


@pytest.mark.parametrize("path", [
    "/images/default/0/../secret.txt",
    "/images/default/0/../../secret.txt",
    "/images/default/0/%2e%2e/secret.txt",
    "/images/default/0/%2E%2E%2Fsecret.txt",
    "/images/default/0/..%2f..%2fsecret.txt",
    "/images/default/0/sub/%2e%2e/%2e%2e/secret.txt",
    "/images/default/0/..\\secret.txt",
    "/images/default/0/%5c..%5csecret.txt",
    "/images/default/0/-secret.txt",
    "/images/default/0//../secret.txt",
    "/images/default/0/./../../lib0-secret.txt",
    "/images/default/1/../0/../../secret.txt",
])
def test_nothing_outside_a_root_is_reachable(files_server, path):
    seen = set()
    for _ in range(5):  # follow redirects by hand, each hop sent verbatim
        status, headers, body = raw_get(files_server, path)
        assert SECRET not in body, path
        if status not in (301, 302, 307, 308):
            break
        loc = headers["Location"]
        if not loc.startswith("/"):
            loc = path.rsplit("/", 1)[0] + "/" + loc
        assert loc not in seen
        seen.add(loc)
        path = loc


EVIL_SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">'
            b'<script>fetch("/api/settings/actions")</script><rect width="10" height="10"/></svg>')
EVIL_HTML = b"<!doctype html><script>fetch('/api/settings/actions')</script>"


ACTIVE_CASES = [
    ("evil.svg", EVIL_SVG, "image/svg+xml", True),
    ("evil.html", EVIL_HTML, "text/html; charset=utf-8", True),
    ("evil.xml", b'<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"/>', None, True),
    ("noext", EVIL_HTML, "text/html; charset=utf-8", True),  # sniffed as HTML
    ("photo.jpg", b"\xff\xd8\xff\xe0 not really a jpeg", "image/jpeg", True),
    ("clip.webm", b"\x1a\x45\xdf\xa3" + bytes(60), "video/webm", True),
    # Chromium's viewer refuses a sandboxed PDF, and runs a PDF's scripts away from our origin.
    ("paper.pdf", b"%PDF-1.4\n" + EVIL_HTML, "application/pdf", False),
]


@pytest.mark.parametrize("name, content, content_type, sandboxed",
                         [pytest.param(*case, id=case[0]) for case in ACTIVE_CASES])
def test_library_files_are_never_active_content(files_server, name, content, content_type,
                                                sandboxed):
    (files_server.roots[0] / name).write_bytes(content)
    path = f"/images/default/0/{name}"
    answers = [
        (raw_get(files_server, path), 200, content),
        (raw_get(files_server, path, {"Range": "bytes=2-5"}), 206, content[2:6]),
    ]
    for (status, headers, body), want_status, want_body in answers:
        assert (status, body) == (want_status, want_body), name
        if content_type:
            assert headers["Content-Type"] == content_type, name
        assert headers["X-Content-Type-Options"] == "nosniff", name
        assert headers.get("Content-Security-Policy") == ("sandbox" if sandboxed else None), name
    assert answers[1][0][1]["Content-Range"] == f"bytes 2-5/{len(content)}"
    r = requests.head(files_server.url(path))
    assert (r.status_code, r.content) == (200, b"")
    assert r.headers["Content-Length"] == str(len(content))
    assert r.headers.get("Content-Security-Policy") == ("sandbox" if sandboxed else None)


def test_listings_and_folder_pages_of_a_root_are_sandboxed(files_server):
    (files_server.roots[0] / "site").mkdir()
    (files_server.roots[0] / "site" / "index.html").write_bytes(EVIL_HTML)
    (files_server.roots[0] / "dir.pdf").mkdir()
    (files_server.roots[0] / "dir.pdf" / "index.html").write_bytes(EVIL_HTML)
    for path, body in [("/images/default/0/sub/", None), ("/images/default/0/site/", EVIL_HTML),
                       ("/images/default/0/dir.pdf/", EVIL_HTML)]:
        status, headers, got = raw_get(files_server, path)
        assert status == 200 and (body is None or got == body), path
        assert headers["Content-Type"] == "text/html; charset=utf-8", path
        assert headers["Content-Security-Policy"] == "sandbox", path
        assert headers["X-Content-Type-Options"] == "nosniff", path
