"""Folder download as a ZIP stream, read back with Python's zipfile."""

import io
import zipfile

import pytest
import requests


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
