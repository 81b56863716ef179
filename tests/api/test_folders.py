"""The folder selector (/api/folders), the folder tree (/api/folders/list) and /api/browse."""

import json
import os

import pytest
import requests

PLACEHOLDER = "<option value=\"\">フォルダを選択してください</option>"
JSON_UTF8 = "application/json; charset=utf-8"


@pytest.fixture
def tree_server(make_server, tmp_path):
    root = tmp_path / "lib"
    for d in ["a/b/c", "a/c", "a/.hidden", "Zoo", "apple", "<b>&", "x y"]:
        (root / d).mkdir(parents=True, exist_ok=True)
    (root / "a" / "file.png").write_bytes(b"x")
    os.symlink(root / "apple", root / "a" / "linked")
    srv = make_server(config={"root_dirs": [str(root)]}).start()
    srv.root = root
    return srv


def test_folder_options(tree_server):
    def options(**params):
        r = requests.get(tree_server.url("/api/folders"), params=params)
        assert (r.status_code, r.headers["Content-Type"]) == (200, "text/html; charset=utf-8")
        return r.text

    assert options(root_idx="0", path="a", selected="a/b") == (
        PLACEHOLDER + '<option value="a/b" selected>b</option><option value="a/c">c</option>')
    assert options() == (
        PLACEHOLDER + '<option value="&lt;b&gt;&amp;">&lt;b&gt;&amp;</option>'
        '<option value="Zoo">Zoo</option><option value="a">a</option>'
        '<option value="apple">apple</option><option value="x y">x y</option>')
    assert options(path="a/b/") == PLACEHOLDER + '<option value="a/b/c">c</option>'
    for params in [{"root_idx": "1"}, {"root_idx": "-1"}, {"path": "../x"}, {"path": "a/../.."},
                   {"path": "missing"}, {"path": "a/file.png"}]:
        assert options(**params) == PLACEHOLDER, params
    out = tree_server.stdout()
    assert "Debug: Getting subfolders for path: a\n" \
           f"Debug: listFolders called with directory: {tree_server.root}/a\n" \
           "Debug: found folder: b\nDebug: found folder: c\n" \
           "Debug: listFolders returning 2 folders\n" in out
    assert "Debug: Getting top-level folders\n" in out


def test_folder_list_json(tree_server):
    def folder_list(**params):
        r = requests.get(tree_server.url("/api/folders/list"), params=params)
        assert r.headers["Content-Type"] == JSON_UTF8
        return r.status_code, r.content

    cases = [
        ({"path": "a/b/"}, 200, {"current_path": "a/b", "parent_path": "a", "subfolders": ["c"]}),
        ({"path": "a"}, 200, {"current_path": "a", "parent_path": "", "subfolders": ["b", "c"]}),
        ({"path": "./a//b/../c"}, 200, {"current_path": "a/c", "parent_path": "a", "subfolders": []}),
        ({"path": "/"}, 200, {"current_path": "", "parent_path": "",
                              "subfolders": ["<b>&", "Zoo", "a", "apple", "x y"]}),
        ({"path": "missing"}, 200, {"current_path": "missing", "parent_path": "", "subfolders": []}),
        ({"path": "../x"}, 400, {"error": "不正なパスです"}),
        ({"path": "a/../../x"}, 400, {"error": "不正なパスです"}),
        ({"root_idx": "1"}, 400, {"error": "ルートディレクトリが見つかりません"}),
    ]
    for params, status, want in cases:
        got_status, body = folder_list(**params)
        assert (got_status, json.loads(body)) == (status, want), params
        assert body.endswith(b"\n")
    assert folder_list() == (200, b'{"current_path":"","parent_path":"","subfolders":'
                                  b'["\\u003cb\\u003e\\u0026","Zoo","a","apple","x y"]}\n')


def test_browse(tree_server):
    home = tree_server.home
    (home / "Pictures").mkdir()
    (home / ".config").mkdir(exist_ok=True)
    (home / "notes.txt").write_text("x")
    (home / "empty").mkdir()

    def browse(**params):
        r = requests.get(tree_server.url("/api/browse"), params=params)
        assert r.headers["Content-Type"] == "application/json"
        assert r.content.endswith(b"\n")
        return r.status_code, r.json()

    status, got = browse()
    assert status == 200
    assert got == {"current": str(home), "directories": ["Pictures", "empty"],
                   "parent": str(home.parent), "show_hidden": False}
    assert browse(path=str(home), show_hidden=" YES ")[1]["directories"] == [
        ".config", "Pictures", "empty"]
    assert browse(path=f"{home}//empty/")[1] == {
        "current": str(home / "empty"), "directories": None, "parent": str(home),
        "show_hidden": False}
    assert browse(path="/", show_hidden="0")[1]["parent"] == "/"
    for path in [str(home / "notes.txt"), str(home / "missing"), f"{home}\x00/etc"]:
        assert browse(path=path) == (400, {"error": "ディレクトリが見つかりません"}), path
    # Links to folders are not offered as folders.
    assert browse(path=str(tree_server.root / "a"))[1]["directories"] == ["b", "c"]
