"""Renaming files and folders, creating folders and copying or moving a folder's images."""

import pytest
import requests

JSON_UTF8 = "application/json; charset=utf-8"


@pytest.fixture
def ops_server(make_server, tmp_path):
    lib = tmp_path / "lib"
    other = tmp_path / "other"
    for d in ["src/sub", "dst", "photos", "texts", "x"]:
        (lib / d).mkdir(parents=True, exist_ok=True)
    other.mkdir()
    for name, data in [("src/a.png", b"A"), ("src/B.JPG", b"B"), ("src/notes.txt", b"n"),
                       ("src/sub/c.png", b"C"), ("dst/a.png", b"old"), ("dst/a_1.png", b"old1"),
                       ("texts/t.txt", b"t"), ("a.png", b"root a"), ("b.png", b"root b")]:
        (lib / name).write_bytes(data)
    srv = make_server(config={"root_dirs": [str(lib), str(other)]}).start()
    srv.lib, srv.other = lib, other
    return srv


def post(srv, path, body):
    r = requests.post(srv.url(path), json=body) if not isinstance(body, (bytes, str)) else \
        requests.post(srv.url(path), data=body, headers={"Content-Type": "application/json"})
    assert r.headers["Content-Type"] == JSON_UTF8, r.text
    assert r.text.endswith("\n")
    return r.status_code, r.json()


def test_file_rename(ops_server):
    srv = ops_server
    bad = "ファイル名に使用できない文字が含まれているか、空です"
    cases = [
        ({"path": " a.png ", "new_name": " c.png "}, 200,
         {"new_name": "c.png", "new_path": "c.png", "old_path": "a.png", "success": True}),
        ({"path": "b.png", "new_name": "b.png"}, 200,
         {"new_name": "b.png", "new_path": "b.png", "old_path": "b.png", "success": True}),
        ({"path": "src/sub/c.png", "new_name": "d.png"}, 200,
         {"new_name": "d.png", "new_path": "src/sub/d.png", "old_path": "src/sub/c.png",
          "success": True}),
        ({"path": "b.png", "new_name": "c.png"}, 400,
         {"error": "変更後の名前「c.png」のファイルまたはフォルダが既に存在します"}),
        ({"path": "b.png", "new_name": "x:y.png"}, 400, {"error": bad}),
        ({"path": "b.png", "new_name": "a..b.png"}, 400, {"error": bad}),
        ({"path": "b.png", "new_name": "  "}, 400, {"error": bad}),
        ({"path": "b.png", "new_name": "a\u0000.png"}, 400, {"error": bad}),
        ({"path": "", "new_name": "z.png"}, 400, {"error": "変更対象のファイルが指定されていません"}),
        ({"path": "b.png", "new_name": "z.png", "root_idx": 5}, 400,
         {"error": "指定されたルートディレクトリが見つかりません"}),
        ({"path": "../b.png", "new_name": "z.png"}, 400, {"error": "不正なパスです: ../b.png"}),
        ({"path": "src", "new_name": "z"}, 400, {"error": "ファイルではありません: src"}),
        ({"path": "gone.png", "new_name": "z.png"}, 400,
         {"error": "変更対象のファイルが見つかりません: gone.png"}),
    ]
    for body, status, want in cases:
        assert post(srv, "/api/files/rename", body) == (status, want), body
    assert (srv.lib / "c.png").read_bytes() == b"root a"
    assert (srv.lib / "b.png").read_bytes() == b"root b"
    assert post(srv, "/api/files/rename", b"{not json") == (400, {"error": "不正なリクエストです"})
    assert post(srv, "/api/files/rename", {"root_idx": "0", "path": "b.png", "new_name": "q"}) == \
        (400, {"error": "不正なリクエストです"})


def test_folder_create_and_rename(ops_server):
    srv = ops_server
    bad = "フォルダ名に使用できない文字が含まれているか、空です"
    create = [
        ({"parent_path": "x/y", "folder_name": " z "}, 200,
         {"name": "z", "path": "x/y/z", "success": True}),
        ({"parent_path": "", "folder_name": "x"}, 200, {"name": "x", "path": "x", "success": True}),
        ({"parent_path": "/", "folder_name": "new"}, 200,
         {"name": "new", "path": "new", "success": True}),
        ({"parent_path": "", "folder_name": "a/b"}, 400, {"error": bad}),
        ({"parent_path": "", "folder_name": ".."}, 400, {"error": bad}),
        ({"parent_path": "", "folder_name": ""}, 400, {"error": bad}),
        ({"parent_path": "../..", "folder_name": "esc"}, 500, {"error": "不正なパスです: ../../esc"}),
        ({"parent_path": "a.png", "folder_name": "in"}, 500, None),
        ({"root_idx": 2, "parent_path": "", "folder_name": "q"}, 400,
         {"error": "指定されたルートディレクトリが見つかりません"}),
    ]
    for body, status, want in create:
        got_status, got = post(srv, "/api/folders/create", body)
        assert got_status == status, body
        if want is None:
            assert got["error"].startswith("フォルダ作成失敗: "), got
        else:
            assert got == want, body
    assert (srv.lib / "x/y/z").is_dir() and (srv.lib / "new").is_dir()
    assert not (srv.lib.parent.parent / "esc").exists()

    rename = [
        ({"path": "photos", "new_name": "Photos"}, 200,
         {"new_name": "Photos", "new_path": "Photos", "old_path": "photos", "success": True}),
        ({"path": "Photos", "new_name": "texts"}, 400,
         {"error": "変更後の名前「texts」のフォルダまたはファイルが既に存在します"}),
        ({"path": "Photos", "new_name": "a.png"}, 400,
         {"error": "変更後の名前「a.png」のフォルダまたはファイルが既に存在します"}),
        ({"path": "x/y", "new_name": "w"}, 200,
         {"new_name": "w", "new_path": "x/w", "old_path": "x/y", "success": True}),
        ({"path": ".", "new_name": "root"}, 400,
         {"error": "ルートディレクトリまたは無効なパスは変更できません"}),
        ({"path": "b.png", "new_name": "dir"}, 400, {"error": "ディレクトリではありません: b.png"}),
        ({"path": "Photos", "new_name": "p:q"}, 400, {"error": bad}),
        ({"path": "Photos", "new_name": "a..b"}, 400, {"error": bad}),
        ({"path": "", "new_name": "x"}, 400, {"error": "変更対象のフォルダが指定されていません"}),
        ({"path": "nope", "new_name": "x2"}, 400,
         {"error": "変更対象のフォルダが見つかりません: nope"}),
    ]
    for body, status, want in rename:
        assert post(srv, "/api/folders/rename", body) == (status, want), body
    assert (srv.lib / "Photos").is_dir() and (srv.lib / "x/w/z").is_dir()


def test_transfer(ops_server):
    srv = ops_server

    def transfer(**body):
        base = {"mode": "copy", "src_root_idx": 0, "src_path": "src", "dest_root_idx": 0,
                "dest_path": "dst"}
        base.update(body)
        return post(srv, "/api/folders/transfer", base)

    assert transfer() == (200, {"message": "2件の画像をコピーしました（1件を連番リネーム）",
                                "mode": "copy", "renamed": 1, "success": True, "total": 2})
    assert (srv.lib / "dst/a_2.png").read_bytes() == b"A"
    assert (srv.lib / "dst/a.png").read_bytes() == b"old"
    assert (srv.lib / "dst/B.JPG").read_bytes() == b"B"
    # Into another root, moving: the source keeps what is not an image.
    assert transfer(mode="move", dest_root_idx=1, dest_path="") == (
        200, {"message": "2件の画像を移動しました", "mode": "move", "renamed": 0,
              "success": True, "total": 2})
    assert sorted(p.name for p in srv.other.iterdir()) == ["B.JPG", "a.png"]
    assert sorted(p.name for p in (srv.lib / "src").iterdir()) == ["notes.txt", "sub"]
    assert transfer(src_path="texts") == (
        200, {"message": "0件の画像をコピーしました", "mode": "copy", "renamed": 0,
              "success": True, "total": 0})

    errors = [
        ({"mode": "link"}, "モードは 'copy' または 'move' である必要があります"),
        ({"mode": "Copy"}, "モードは 'copy' または 'move' である必要があります"),
        ({"dest_path": "./src/"}, "移動元と移動先が同じディレクトリです"),
        ({"src_root_idx": 7}, "移動元のルートディレクトリが見つかりません"),
        ({"dest_root_idx": -1}, "移動先のルートディレクトリが見つかりません"),
        ({"src_path": "a.png"}, "移動元がディレクトリではありません"),
        ({"dest_path": "b.png"}, "移動先がディレクトリではありません"),
        ({"src_path": "../../etc"}, "移動元パスエラー: 不正なパスです: ../../etc"),
        ({"dest_path": "x/../../y"}, "移動先パスエラー: 不正なパスです: x/../../y"),
    ]
    for body, want in errors:
        assert transfer(**body) == (400, {"error": want}), body
    status, got = transfer(src_path="missing")
    assert status == 400 and got["error"].startswith("移動元ディレクトリが存在しません: ")


def test_methods(ops_server):
    for path in ["/api/files/rename", "/api/folders/create", "/api/folders/rename",
                 "/api/folders/transfer"]:
        r = requests.get(ops_server.url(path))
        assert (r.status_code, r.text) == (405, "POST method required\n"), path
        assert r.headers["Content-Type"] == "text/plain; charset=utf-8"


def test_control_characters_in_new_names_are_refused_everywhere(ops_server):
    """Every route that takes a name from the client: a NUL would cut the name short after the
    checks (save wrote "page.html"), and other control characters make names no one can type."""
    import base64
    from image_files import solid_png
    srv = ops_server
    (srv.lib / "photos" / "pic.png").write_bytes(solid_png(4, 4))
    png = "data:image/png;base64," + base64.b64encode(solid_png(2, 2)).decode()
    bad_file = "ファイル名に使用できない文字が含まれているか、空です"
    bad_folder = "フォルダ名に使用できない文字が含まれているか、空です"
    control = "ファイル名に制御文字は使用できません"
    for name in ["page.html\x00.png", "a\x01b.png", "tab\tin.png", "del\x7f.png"]:
        cases = [
            ("/api/files/rename", {"path": "b.png", "new_name": name}, bad_file),
            ("/api/folders/rename", {"path": "photos", "new_name": name}, bad_folder),
            ("/api/folders/create", {"parent_path": "", "folder_name": name}, bad_folder),
            ("/api/image/save", {"path": "photos/pic.png", "data": png, "new_name": name}, control),
        ]
        for route, body, message in cases:
            assert post(srv, route, body) == (400, {"error": message}), (route, repr(name))
        # Bulk rename: the new name is a row error, and execution is refused.
        (srv.lib / "texts" / "page.png").write_bytes(b"p")
        req = {"folder": "texts", "pattern": "page", "replacement": name[:-4]}
        status, got = post(srv, "/api/folders/bulk-rename/preview", req)
        assert status == 200, got
        row = next(i for i in got["result"]["items"] if i["old_name"] == "page.png")
        assert row["conflict"] is True and "使用できない文字" in row["error"], row
        status, got = post(srv, "/api/folders/bulk-rename/execute", req)
        assert status == 400, got
        # Upload: the sent file name, written raw (a client library would escape it).
        boundary = "xYzBoundary"
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
                f"filename=\"{name}\"\r\nContent-Type: image/png\r\n\r\n").encode() + \
            solid_png(2, 2) + f"\r\n--{boundary}--\r\n".encode()
        r = requests.post(srv.url("/api/upload"), params={"folder": "photos"}, data=body,
                          headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
        assert r.status_code == 400, r.text
        assert r.json()["errors"] == [f"{name}: 無効なファイル名です: {name}"]
    assert sorted(p.name for p in (srv.lib / "photos").iterdir()) == ["pic.png"]
    assert sorted(p.name for p in (srv.lib / "texts").iterdir()) == ["page.png", "t.txt"]
    assert not (srv.lib / "page.html").exists() and (srv.lib / "b.png").exists()
