"""/api/thumbnail: small JPEGs of library images, their disk cache and the checks they share with
the file route."""

import struct
import subprocess
import zlib
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests


def png(width, height, rgb=(200, 60, 60)):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def jpeg(tmp_path, width, height, orientation=None):
    """A JPEG made by ImageMagick; with an EXIF Orientation tag when asked."""
    out = tmp_path / f"src_{width}x{height}_{orientation}.jpg"
    subprocess.run(["convert", "-size", f"{width}x{height}", "xc:#3366cc", str(out)], check=True)
    data = out.read_bytes()
    if orientation is None:
        return data
    tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 1)
    tiff += struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack("<I", 0)
    body = b"Exif\x00\x00" + tiff
    return data[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + data[2:]


def jpeg_size(data):
    """Width and height from the frame header of a JPEG."""
    assert data[:3] == b"\xff\xd8\xff"
    i = 2
    while i < len(data):
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise AssertionError("no frame header")


@pytest.fixture
def lib(tmp_path):
    root = tmp_path / "lib"
    (root / "sub").mkdir(parents=True)
    (root / "wide.png").write_bytes(png(1000, 500))
    (root / "small.png").write_bytes(png(40, 30))
    (root / "sub" / "photo.jpg").write_bytes(jpeg(tmp_path, 800, 600))
    (root / "turned.jpg").write_bytes(jpeg(tmp_path, 200, 100, orientation=6))
    (root / "broken.jpg").write_bytes(b"\xff\xd8\xff\xe0 not really a jpeg")
    (root / "notes.txt").write_text("メモ\n")
    (root / "名前 #1.png").write_bytes(png(64, 64))
    (tmp_path / "outside.png").write_bytes(png(10, 10))
    return root


def thumb(srv, path, **params):
    return requests.get(srv.url("/api/thumbnail"), params={"path": path, **params})


def test_sizes_format_and_orientation(make_server, lib):
    srv = make_server(config={"root_dirs": [str(lib)]}).start()
    cases = [
        ("wide.png", {}, (320, 160)),
        ("wide.png", {"size": "640"}, (640, 320)),
        ("wide.png", {"size": "100"}, (320, 160)),  # two sizes only: up to 320, and 640
        ("wide.png", {"size": "99999"}, (640, 320)),
        ("wide.png", {"size": "abc"}, (320, 160)),
        ("small.png", {"size": "640"}, (40, 30)),  # never enlarged
        ("sub/photo.jpg", {}, (320, 240)),
        ("turned.jpg", {}, (100, 200)),  # EXIF orientation 6: stood upright
        ("名前 #1.png", {"root_idx": "0"}, (64, 64)),
    ]
    for path, params, size in cases:
        r = thumb(srv, path, **params)
        assert r.status_code == 200, (path, r.text)
        assert r.headers["Content-Type"] == "image/jpeg"
        assert r.headers["Cache-Control"] == "private, no-cache"
        assert r.headers["ETag"].startswith('"')
        assert "Last-Modified" in r.headers
        assert jpeg_size(r.content) == size, (path, params)


def test_refusals_follow_the_path_rules(make_server, lib):
    srv = make_server(config={"root_dirs": [str(lib)]}).start()
    cases = [
        ({"path": "../outside.png"}, 400, "不正なパスです: ../outside.png"),
        ({"path": "sub/../../outside.png"}, 400, "不正なパスです"),
        ({"path": "a..b.png"}, 400, "不正なパスです: a..b.png"),
        ({"path": ""}, 400, "無効なファイルパスです"),
        ({"path": "missing.png"}, 404, "ファイルが見つかりません: missing.png"),
        ({"path": "sub"}, 404, "ファイルではありません: sub"),
        ({"path": "notes.txt"}, 400, "サムネイルを作れない形式です: notes.txt"),
        ({"path": "broken.jpg"}, 400, "サムネイル作成失敗: "),
        ({"path": "wide.png", "root_idx": "3"}, 404, "ルートディレクトリが設定されていません"),
    ]
    for params, status, text in cases:
        r = requests.get(srv.url("/api/thumbnail"), params=params)
        assert r.status_code == status, (params, r.text)
        assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
        assert r.text.startswith(text), (params, r.text)
    # An absolute-looking path is taken below the root, as everywhere.
    assert thumb(srv, "/wide.png").status_code == 200
    r = requests.post(srv.url("/api/thumbnail"), params={"path": "wide.png"})
    assert (r.status_code, r.text) == (405, "Method not allowed\n")
    head = requests.head(srv.url("/api/thumbnail"), params={"path": "wide.png"})
    assert head.status_code == 200 and head.content == b""
    assert int(head.headers["Content-Length"]) > 0


def test_cache_on_disk_revalidation_and_changes(make_server, lib, tmp_path):
    cache = tmp_path / "xdg-cache"
    srv = make_server(config={"root_dirs": [str(lib)]}, env={"XDG_CACHE_HOME": str(cache)}).start()
    first = thumb(srv, "sub/photo.jpg")
    assert first.status_code == 200
    entries = list((cache / "vuzel" / "thumbs").glob("*/*.jpg"))
    assert len(entries) == 1
    assert entries[0].read_bytes() == first.content
    assert not list((cache / "vuzel" / "thumbs").glob("*/.tmp-*"))

    again = thumb(srv, "sub/photo.jpg")
    assert again.content == first.content and again.headers["ETag"] == first.headers["ETag"]
    etag = first.headers["ETag"]
    for header in (etag, f"W/{etag}", f'"other", {etag}', "*"):
        r = requests.get(srv.url("/api/thumbnail"), params={"path": "sub/photo.jpg"},
                         headers={"If-None-Match": header})
        assert (r.status_code, r.content) == (304, b""), header
        assert r.headers["ETag"] == etag

    # The other size is an entry of its own; a changed file is made anew under a new tag.
    assert thumb(srv, "sub/photo.jpg", size="640").status_code == 200
    (lib / "sub" / "photo.jpg").write_bytes(jpeg(tmp_path, 400, 100))
    changed = thumb(srv, "sub/photo.jpg")
    assert changed.headers["ETag"] != etag
    assert jpeg_size(changed.content) == (320, 80)
    r = requests.get(srv.url("/api/thumbnail"), params={"path": "sub/photo.jpg"},
                     headers={"If-None-Match": etag})
    assert r.status_code == 200
    assert len(list((cache / "vuzel" / "thumbs").glob("*/*.jpg"))) == 3

    # A damaged entry (a power cut before the data reached the disk) is made again.
    for e in (cache / "vuzel" / "thumbs").glob("*/*.jpg"):
        e.write_bytes(e.read_bytes()[:100])
    assert thumb(srv, "sub/photo.jpg").content == changed.content


def test_default_cache_folder_and_many_at_once(make_server, lib):
    for i in range(24):
        (lib / f"many_{i:02d}.png").write_bytes(png(300 + i, 200, (i * 10, 100, 200)))
    srv = make_server(config={"root_dirs": [str(lib)]}, env={"XDG_CACHE_HOME": ""}).start()
    with ThreadPoolExecutor(max_workers=8) as pool:
        answers = list(pool.map(lambda i: thumb(srv, f"many_{i:02d}.png"), range(24)))
    assert [a.status_code for a in answers] == [200] * 24
    # Without XDG_CACHE_HOME the cache lives in ~/.cache/vuzel.
    assert len(list((srv.home / ".cache" / "vuzel" / "thumbs").glob("*/*.jpg"))) == 24
    # The server stays responsive while thumbnails are made.
    assert requests.get(srv.url("/api/ping"), timeout=5).status_code == 200


def test_password_guards_thumbnails(make_protected_server, lib):
    srv = make_protected_server(config={"root_dirs": [str(lib)]}).start()
    r = requests.get(srv.url("/api/thumbnail"), params={"path": "wide.png"}, allow_redirects=False)
    assert r.status_code == 401
    assert r.headers.get("X-Vuzel-Auth-Status") == "session_expired"


def jpeg_scans(data):
    """The byte ranges of a JPEG's scans: each SOS segment with its entropy-coded data."""
    scans, i = [], 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker = data[i + 1]
        if marker == 0xD9:
            break
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        end = i + 2 + length
        if marker == 0xDA:
            # Entropy-coded data ends at a marker other than a stuffed zero or a restart.
            while not (data[end] == 0xFF and data[end + 1] != 0x00
                       and not 0xD0 <= data[end + 1] <= 0xD7):
                end += 1
            scans.append((i, end))
        i = end
    return scans


def many_scan_jpeg(tmp_path, copies):
    """A progressive JPEG from ImageMagick and a copy whose smallest scan is repeated `copies` more
    times: every scan walks the whole image again, so such a file costs its decoder scans x
    pixels."""
    src = tmp_path / "progressive.jpg"
    subprocess.run(["convert", "-size", "320x240", "gradient:#3366cc-#cc6633", "-interlace", "JPEG",
                    str(src)], check=True)
    data = src.read_bytes()
    scans = jpeg_scans(data)
    assert len(scans) > 3, "ImageMagick wrote a baseline JPEG"
    start, end = min(scans, key=lambda scan: scan[1] - scan[0])
    last = scans[-1][1]
    return data, data[:last] + data[start:end] * copies + b"\xff\xd9"


def test_progressive_jpeg_with_too_many_scans_is_refused(make_server, tmp_path):
    root = tmp_path / "lib"
    root.mkdir()
    progressive, hostile = many_scan_jpeg(tmp_path, 500)
    (root / "progressive.jpg").write_bytes(progressive)
    (root / "scans.jpg").write_bytes(hostile)
    srv = make_server(config={"root_dirs": [str(root)]}).start()
    r = thumb(srv, "progressive.jpg")
    assert r.status_code == 200, r.text
    assert jpeg_size(r.content) == (320, 240)
    for size in ("", "640"):
        r = thumb(srv, "scans.jpg", size=size)
        assert r.status_code == 400, r.status_code
        assert "too many scans" in r.text
    # The edits decode the same way: refused, the file as it was.
    r = requests.post(srv.url("/api/image/rotate"), json={"path": "scans.jpg", "angle": 90})
    assert r.status_code == 500 and "画像のデコードに失敗しました" in r.json()["error"], r.text
    assert (root / "scans.jpg").read_bytes() == hostile
    r = requests.post(srv.url("/api/image/rotate"), json={"path": "progressive.jpg", "angle": 90})
    assert r.status_code == 200, r.text
