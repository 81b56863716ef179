"""Folder download as a ZIP stream, read back with Python's zipfile."""

import io
import os
import shutil
import subprocess
import zipfile

import pytest
import requests

from deep_tree import make_deep_chain, remove_deep_chain


@pytest.fixture
def zip_server(make_server, tmp_path):
    lib = tmp_path / "lib"
    photos = lib / "sub/Photos"
    (photos / "inner").mkdir(parents=True)
    (photos / ".git").mkdir()
    (photos / "a.png").write_bytes(b"a" * 50000)
    (photos / "inner/写真.png").write_bytes(b"jp")
    (photos / ".git/config").write_text("[core]\n")
    (lib / "写真 旅行").mkdir()
    (lib / "empty").mkdir()
    (lib / "file.png").write_bytes(b"f")
    srv = make_server(config={"root_dirs": [str(lib)]}).start()
    return srv


def download(srv, **params):
    return requests.get(srv.url("/api/folders/download"), params=params)


def test_entries_read_back(zip_server):
    r = download(zip_server, path="sub/Photos")
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/zip"
    assert r.headers["Content-Disposition"] == \
        "attachment; filename=\"Photos.zip\"; filename*=UTF-8''Photos.zip"
    z = zipfile.ZipFile(io.BytesIO(r.content))
    assert z.testzip() is None
    infos = z.infolist()
    assert [i.filename for i in infos] == [
        "Photos/", "Photos/.git/", "Photos/.git/config", "Photos/a.png", "Photos/inner/",
        "Photos/inner/写真.png"]
    files = {i.filename: i for i in infos if not i.is_dir()}
    assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in files.values())
    assert files["Photos/inner/写真.png"].flag_bits & 0x800
    assert z.read("Photos/a.png") == b"a" * 50000
    assert z.read("Photos/.git/config") == b"[core]\n"
    assert z.read("Photos/inner/写真.png") == b"jp"


def test_names_and_refusals(zip_server):
    r = download(zip_server, path="写真 旅行")
    assert r.headers["Content-Disposition"] == (
        "attachment; filename=\"写真 旅行.zip\"; "
        "filename*=UTF-8''%E5%86%99%E7%9C%9F%20%E6%97%85%E8%A1%8C.zip".encode().decode("latin-1"))
    assert [i.filename for i in zipfile.ZipFile(io.BytesIO(r.content)).infolist()] == ["写真 旅行/"]
    r = download(zip_server, path="empty")
    assert [i.filename for i in zipfile.ZipFile(io.BytesIO(r.content)).infolist()] == ["empty/"]

    # A file, or a folder outside the root: status 200, no body, the reason in the log.
    r = download(zip_server, path="file.png")
    assert (r.status_code, r.headers["Content-Type"], r.content) == (200, "application/zip", b"")
    assert "ZIPダウンロードエラー: ディレクトリではありません: file.png\n" in zip_server.stderr()
    r = download(zip_server, path="../lib")
    assert (r.status_code, r.content) == (200, b"")
    assert "ZIPダウンロードエラー: 不正なパスです: ../lib\n" in zip_server.stderr()

    for params, status, text in [({"path": ""}, 400, "フォルダパスが指定されていません"),
                                 ({}, 400, "フォルダパスが指定されていません"),
                                 ({"path": "."}, 400, "無効なフォルダ名です"),
                                 ({"path": "/"}, 400, "無効なフォルダ名です"),
                                 ({"path": "empty", "root_idx": "2"}, 503,
                                  "ルートディレクトリが設定されていません")]:
        r = download(zip_server, **params)
        assert (r.status_code, r.headers["Content-Type"], r.text) == (
            status, "text/plain; charset=utf-8", text + "\n"), params


def test_names_in_other_encodings_and_unreachable_links(make_server, tmp_path):
    # A Shift-JIS name goes out as its bytes without the UTF-8 mark, which would make readers
    # refuse the whole archive; links in a loop or to nothing are left out and the walk goes on.
    lib = tmp_path / "lib"
    mixed = lib / "mixed"
    mixed.mkdir(parents=True)
    sjis = "テスト.png".encode("shift_jis")
    with open(os.path.join(os.fsencode(mixed), sjis), "wb") as f:
        f.write(b"s")
    (mixed / "写真.png").write_bytes(b"u")
    (mixed / "loop").symlink_to("loop")
    (mixed / "dangling").symlink_to("nowhere")
    (mixed / "zz.png").write_bytes(b"z")
    srv = make_server(config={"root_dirs": [str(lib)]}).start()
    r = download(srv, path="mixed")
    assert r.status_code == 200
    z = zipfile.ZipFile(io.BytesIO(r.content))
    assert z.testzip() is None
    infos = z.infolist()
    # zipfile reads unmarked names as code page 437.
    assert [i.filename for i in infos] == [
        "mixed/", "mixed/zz.png", "mixed/" + sjis.decode("cp437"), "mixed/写真.png"]
    assert [bool(i.flag_bits & 0x800) for i in infos] == [False, False, False, True]
    assert z.read("mixed/zz.png") == b"z"
    assert "ZIP: 開けないため省きました: " in srv.stderr()

    bsdtar = shutil.which("bsdtar")
    if bsdtar is None:
        pytest.fail("bsdtar is missing: run scripts/bootstrap.sh")
    listed = subprocess.run([bsdtar, "-tf", "-"], input=r.content, capture_output=True,
                            timeout=30, env=dict(os.environ, LC_ALL="C.UTF-8"))
    assert listed.returncode == 0, listed.stderr
    names = listed.stdout.splitlines()
    assert len(names) == 4 and names[-1] == "mixed/写真.png".encode() and b"mixed/zz.png" in names


def test_tree_deeper_than_names_may_be(make_server, tmp_path):
    # 20000 levels of 255-byte names: a ZIP name holds at most 65535 bytes, so about 256 levels
    # go in; the rest is left out, and what follows the chain is still there.
    lib = tmp_path / "lib"
    level = "n" * 255
    make_deep_chain(lib / "deep", 20000, name=level, leaf="leaf.png", content=b"x")
    (lib / "deep/z.png").write_bytes(b"after")
    srv = make_server(config={"root_dirs": [str(lib)]}).start()
    try:
        r = download(srv, path="deep")
        assert r.status_code == 200
        z = zipfile.ZipFile(io.BytesIO(r.content))
        names = [i.filename for i in z.infolist()]
        assert len(names) == 2 + (65535 - 5) // 256
        assert names[-2] == "deep/" + (level + "/") * ((65535 - 5) // 256)
        assert names[-1] == "deep/z.png" and z.read("deep/z.png") == b"after"
        assert "ZIP: 名前が長すぎるため省きました: " in srv.stderr()
        assert requests.get(srv.url("/api/ping")).status_code == 200
    finally:
        remove_deep_chain(lib / "deep", name=level)
