"""gzip on the wire: text answers over about 1 KB go compressed to clients that accept it, decode to
exactly the bytes of the plain answer, and never touch images, archives or byte ranges."""

import gzip
from pathlib import Path

import pytest
import requests

STATIC = Path(__file__).resolve().parents[2] / "static"


def fetch(srv, path, encoding="gzip", method="GET", **headers):
    """(answer, raw body bytes as sent, body after decoding). No encoding: the plain answer."""
    headers["Accept-Encoding"] = encoding or "identity"
    r = requests.request(method, srv.url(path), headers=headers, stream=True)
    raw = r.raw.read(decode_content=False)
    body = gzip.decompress(raw) if r.headers.get("Content-Encoding") == "gzip" else raw
    return r, raw, body


@pytest.fixture
def srv(make_server, tmp_path):
    lib = tmp_path / "lib"
    lib.mkdir()
    for i in range(400):
        (lib / f"photo_{i:04d}.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 20)
    (lib / "notes.txt").write_text("メモ " * 5000)
    (lib / "small.txt").write_text("short\n")
    (lib / "pack.zip").write_bytes(b"PK\x03\x04" + b"\0" * 10000)
    static = tmp_path / "srv" / "static"
    static.parent.mkdir()
    static.symlink_to(STATIC, target_is_directory=True)
    return make_server(workdir=tmp_path / "srv", config={"root_dirs": [str(lib)]}).start()


def test_text_answers_are_compressed_and_decode_to_the_plain_bytes(srv):
    cases = [
        ("/api/images?sort=ascending", "text/html; charset=utf-8"),
        ("/api/files", "text/html; charset=utf-8"),
        ("/", "text/html; charset=utf-8"),
        ("/static/js/library.js", "text/javascript; charset=utf-8"),
        ("/static/css/base.css", "text/css; charset=utf-8"),
        ("/images/default/0/notes.txt", "text/plain; charset=utf-8"),
    ]
    for path, ctype in cases:
        plain, plain_raw, _ = fetch(srv, path, encoding=None)
        packed, packed_raw, decoded = fetch(srv, path)
        assert plain.status_code == packed.status_code == 200, path
        assert "Content-Encoding" not in plain.headers, path
        assert packed.headers["Content-Encoding"] == "gzip", path
        assert packed.headers["Content-Type"] == plain.headers["Content-Type"] == ctype, path
        assert "Accept-Encoding" in packed.headers["Vary"] and "Accept-Encoding" in plain.headers["Vary"]
        assert "Accept-Ranges" not in packed.headers, path
        assert decoded == plain_raw, path
        assert len(packed_raw) < len(plain_raw) / 2, path


def test_what_is_never_compressed(srv):
    cases = [
        ("/images/default/0/photo_0000.png", "gzip", {}),         # an image
        ("/images/default/0/pack.zip", "gzip", {}),               # an archive
        ("/images/default/0/small.txt", "gzip", {}),              # below the threshold
        ("/api/ping", "gzip", {}),                                # small JSON
        ("/api/images", "identity", {}),                          # the client did not ask
        ("/api/images", "gzip;q=0, *", {}),                       # the client refused it
    ]
    for path, encoding, headers in cases:
        r, raw, _ = fetch(srv, path, encoding=encoding, **headers)
        assert r.status_code == 200, path
        assert "Content-Encoding" not in r.headers, (path, encoding)

    # A byte range of a static file is served from the plain bytes, uncompressed.
    r, raw, _ = fetch(srv, "/static/js/library.js", Range="bytes=0-99")
    assert r.status_code == 206
    assert "Content-Encoding" not in r.headers
    assert raw == (STATIC / "js" / "library.js").read_bytes()[:100]
    r, raw, _ = fetch(srv, "/images/default/0/notes.txt", Range="bytes=3-9")
    assert (r.status_code, raw) == (206, "メモ メモ ".encode()[3:10])

    # HEAD says what a plain GET would send.
    head = requests.head(srv.url("/api/images"), headers={"Accept-Encoding": "gzip"})
    assert head.status_code == 200
    assert "Content-Encoding" not in head.headers


def test_errors_and_redirects_keep_their_form(srv):
    r, raw, body = fetch(srv, "/api/thumbnail?path=../x.png")
    assert r.status_code == 400
    assert body.decode() == "不正なパスです: ../x.png\n"
    r = requests.get(srv.url("/static/js"), headers={"Accept-Encoding": "gzip"}, allow_redirects=False)
    assert r.status_code == 301
