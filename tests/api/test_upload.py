"""Uploads: multipart bodies streamed into a folder below a root."""

import socket
import time

import pytest
import requests

JSON_UTF8 = "application/json; charset=utf-8"
BOUNDARY = "XyZzy"


@pytest.fixture
def up_server(make_server, tmp_path):
    lib = tmp_path / "lib"
    (lib / "in").mkdir(parents=True)
    (lib / "in/a.png").write_bytes(b"old")
    (lib / "file.png").write_bytes(b"f")
    srv = make_server(config={"root_dirs": [str(lib)]}).start()
    srv.lib = lib
    return srv


def part(filename, data, field="files"):
    disposition = f'form-data; name="{field}"'
    if filename is not None:
        disposition += f'; filename="{filename}"'
    return (f"--{BOUNDARY}\r\nContent-Disposition: {disposition}\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + data + b"\r\n"


def body(*parts):
    return b"".join(parts) + f"--{BOUNDARY}--\r\n".encode()


def upload(srv, data, content_type=f"multipart/form-data; boundary={BOUNDARY}", **params):
    r = requests.post(srv.url("/api/upload"), data=data, params=params,
                      headers={"Content-Type": content_type})
    assert r.headers["Content-Type"] == JSON_UTF8 and r.text.endswith("\n"), r.text
    return r.status_code, r.json()


def listing(path):
    return sorted(p.name for p in path.iterdir())


def test_saves_and_numbers(up_server):
    srv = up_server
    status, got = upload(srv, body(part("a.png", b"new a"), part(None, b"just a field"),
                                   part(r"C:\x\photo.JPG", b"jpg"), part("../up.gif", b"gif")),
                         folder="in")
    assert status == 200
    assert got == {"status": "success", "uploaded": [
        {"original_name": "a.png", "saved_name": "a_1.png", "rel_path": "in/a_1.png", "size": 5,
         "renamed": True},
        {"original_name": r"C:\x\photo.JPG", "saved_name": "photo.JPG",
         "rel_path": "in/photo.JPG", "size": 3, "renamed": False},
        {"original_name": "../up.gif", "saved_name": "up.gif", "rel_path": "in/up.gif",
         "size": 3, "renamed": False},
    ]}
    assert (srv.lib / "in/a.png").read_bytes() == b"old"
    assert (srv.lib / "in/a_1.png").read_bytes() == b"new a"
    assert listing(srv.lib / "in") == ["a.png", "a_1.png", "photo.JPG", "up.gif"]
    assert listing(srv.lib) == ["file.png", "in"]


def test_error_shapes(up_server):
    srv = up_server
    # One rejected, one saved: success with the failure listed.
    status, got = upload(srv, body(part("notes.txt", b"t"), part("ok.webp", b"w")))
    assert status == 200
    assert got["errors"] == ["notes.txt: 対応していない画像形式です: .txt"]
    assert [u["saved_name"] for u in got["uploaded"]] == ["ok.webp"]
    # With allow_all the same text file is saved.
    status, got = upload(srv, body(part("notes.txt", b"t")), allow_all="true")
    assert status == 200 and "errors" not in got and got["uploaded"][0]["rel_path"] == "notes.txt"
    # Only failures: the joined texts, the list and the status.
    assert upload(srv, body(part("x.txt", b"1"), part("..", b"2")), allow_all="TRUE") == (400, {
        "error": "x.txt: 対応していない画像形式です: .txt, ..: 無効なファイル名です: ..",
        "errors": ["x.txt: 対応していない画像形式です: .txt", "..: 無効なファイル名です: .."],
        "status": "error"})
    # Only form fields, or nothing at all.
    for data in [body(part(None, b"f1"), part(None, b"f2")), b"", b"no delimiter anywhere"]:
        assert upload(srv, data) == (400, {"error": "アップロードされたファイルがありません"})
    # Not multipart.
    assert upload(srv, b"{}", content_type="application/json") == (400, {
        "error": "マルチパートリクエストの解析に失敗しました: "
                 "request Content-Type isn't multipart/form-data"})
    assert upload(srv, b"", content_type="multipart/form-data") == (400, {
        "error": "マルチパートリクエストの解析に失敗しました: "
                 "no multipart boundary param in Content-Type"})
    # Folders that cannot take files.
    status, got = upload(srv, body(part("a.png", b"1")), folder="../..")
    assert (status, got["errors"]) == (400, ["a.png: 保存先ディレクトリが無効です: 不正なパスです: ../.."])
    status, got = upload(srv, body(part("a.png", b"1")), folder="file.png")
    assert got["errors"] == ["a.png: 保存先がディレクトリではありません: file.png"]
    assert upload(srv, body(part("a.png", b"1")), root_idx="4") == (
        503, {"error": "ルートディレクトリが設定されていません"})
    r = requests.get(srv.url("/api/upload"))
    assert (r.status_code, r.text) == (405, "Method not allowed\n")


def test_broken_stream_keeps_earlier_files(up_server):
    srv = up_server
    # The second file's part never ends: the body stops in the middle of it.
    data = part("first.png", b"complete") + part("second.png", b"x" * 100000)[:-200]
    status, got = upload(srv, data)
    assert status == 200
    assert [u["saved_name"] for u in got["uploaded"]] == ["first.png"]
    assert got["errors"] == ["second.png: ファイルの書き込みに失敗しました: "
                             "multipart: unexpected end of body"]
    assert listing(srv.lib) == ["file.png", "first.png", "in"]


def test_disconnect_mid_upload_leaves_no_file(up_server):
    srv = up_server
    head = part("cut.png", b"")[:-2]  # headers and the start of the content
    request = (f"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10000000\r\n"
               f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n").encode() + head
    with socket.create_connection(("127.0.0.1", srv.port)) as s:
        s.sendall(request + b"y" * 500000)
        # While the body is still coming, only a hidden temporary name exists.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            hidden = [p for p in srv.lib.iterdir() if p.name.startswith(".cut.png.upload.")]
            if hidden:
                break
            time.sleep(0.02)
        assert hidden and listing(srv.lib) == sorted(["file.png", "in", hidden[0].name])
        r = requests.get(srv.url("/api/images"), params={"folder": ""})
        assert "upload" not in r.text
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and listing(srv.lib) != ["file.png", "in"]:
        time.sleep(0.02)
    assert listing(srv.lib) == ["file.png", "in"]
