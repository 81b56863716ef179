"""Deleting files and folders (recycle bin or permanent) and the recycle bin's statistics."""

import os
import shutil
import subprocess
import urllib.parse

import pytest
import requests

TEXT = "text/plain; charset=utf-8"


def make_lib(tmp_path):
    lib = tmp_path / "lib"
    for d in ["sub", "album/inner", "empty"]:
        (lib / d).mkdir(parents=True, exist_ok=True)
    for name, data in [("sub/a.png", b"12345"), ("sub/b.png", b"bb"), ("album/x.png", b"x" * 100),
                       ("album/inner/y.png", b"yy"), ("写真 1.png", b"jp")]:
        (lib / name).write_bytes(data)
    return lib


@pytest.fixture
def trash_server(make_server, tmp_path):
    def start(**config):
        lib = make_lib(tmp_path)
        srv = make_server(config={"root_dirs": [str(lib)], **config}).start()
        srv.lib = lib
        srv.trash = srv.home / ".local/share/Trash"
        return srv
    return start


def delete_file(srv, rel, root_idx="0"):
    quoted = urllib.parse.quote(rel)
    return requests.delete(srv.url(f"/api/delete/{quoted}"), params={"root_idx": root_idx})


def delete_folder(srv, path):
    return requests.delete(srv.url("/api/folders/delete"), params={"path": path})


def trash_names(srv):
    files = srv.trash / "files"
    return sorted(p.name for p in files.iterdir()) if files.exists() else []


def test_trash_mode_and_folder_preset(trash_server):
    # Files follow delete_mode; folders follow the folder preset's mode when it has one.
    srv = trash_server(delete_mode="trash",
                       preset_folder_actions={"delete": {"enabled": False, "mode": "permanent"}})
    r = delete_file(srv, "sub/a.png")
    assert (r.status_code, r.headers["Content-Type"], r.text) == (200, "text/html; charset=utf-8", "")
    assert trash_names(srv) == ["a.png"]
    assert (srv.trash / "info/a.png.trashinfo").read_text().startswith(
        f"[Trash Info]\nPath={srv.lib}/sub/a.png\nDeletionDate=")
    assert f"Debug: Attempting to delete image (mode: trash): {srv.lib}/sub/a.png\n" \
           f"Debug: Successfully deleted image: {srv.lib}/sub/a.png\n" in srv.stdout()

    r = delete_folder(srv, "album")
    assert (r.status_code, r.headers["Content-Type"], r.text) == (
        200, "application/json; charset=utf-8", '{"status":"success"}\n')
    assert not (srv.lib / "album").exists()
    assert trash_names(srv) == ["a.png"]  # the folder is gone for good
    assert "Debug: Attempting to delete folder (mode: permanent): " in srv.stdout()


def test_permanent_files_and_trashed_folders(trash_server):
    srv = trash_server(delete_mode="permanent")
    assert delete_file(srv, "写真 1.png").status_code == 200
    assert not (srv.lib / "写真 1.png").exists()
    assert trash_names(srv) == []
    # No folder preset mode: the folder goes with delete_mode... which is permanent here.
    assert delete_folder(srv, "album").status_code == 200
    assert trash_names(srv) == []


def test_folder_default_is_trash(trash_server):
    srv = trash_server(delete_mode="")
    assert delete_folder(srv, "album").status_code == 200
    assert trash_names(srv) == ["album"]
    assert (srv.trash / "files/album/inner/y.png").read_bytes() == b"yy"


def test_delete_refusals(trash_server):
    srv = trash_server()
    cases = [
        (delete_file(srv, ""), 500, "削除に失敗しました: 無効なファイルパスです"),
        (delete_file(srv, "sub"), 500, "削除に失敗しました: ファイルではありません: sub"),
        (delete_file(srv, "sub/nope.png"), 500,
         "削除に失敗しました: ファイルが見つかりません: sub/nope.png"),
        (delete_file(srv, "a..b.png"), 500, "削除に失敗しました: 不正なパスです: a..b.png"),
        (delete_file(srv, "sub/a.png", root_idx="3"), 503, "ルートディレクトリが設定されていません"),
        (delete_folder(srv, ""), 400, "フォルダパスが指定されていません"),
        (delete_folder(srv, "."), 500,
         "フォルダの削除に失敗しました: ルートディレクトリまたは無効なパスは削除できません"),
        (delete_folder(srv, "/"), 500,
         "フォルダの削除に失敗しました: ルートディレクトリまたは無効なパスは削除できません"),
        (delete_folder(srv, "sub/.."), 500,
         "フォルダの削除に失敗しました: ルートディレクトリまたは無効なパスは削除できません"),
        (delete_folder(srv, "../lib"), 500, "フォルダの削除に失敗しました: 不正なパスです: ../lib"),
        (delete_folder(srv, "sub/a.png"), 500,
         "フォルダの削除に失敗しました: ディレクトリではありません: sub/a.png"),
        (delete_folder(srv, "gone"), 500,
         "フォルダの削除に失敗しました: ディレクトリが見つかりません: gone"),
    ]
    for r, status, text in cases:
        assert (r.status_code, r.headers["Content-Type"], r.text) == (status, TEXT, text + "\n")
        assert r.headers["X-Content-Type-Options"] == "nosniff"
    r = requests.delete(srv.url("/api/folders/delete"), params={"path": "sub", "root_idx": "9"})
    assert (r.status_code, r.headers["Content-Type"], r.json()) == (
        503, "application/json", {"error": "ルートディレクトリが設定されていません"})
    assert (srv.lib / "sub/a.png").exists() and srv.lib.exists()


def test_stats_restore_and_empty_with_trash_cli(trash_server):
    srv = trash_server()
    stats = requests.get(srv.url("/api/trash/stats"))
    assert (stats.status_code, stats.headers["Content-Type"], stats.text) == (
        200, "application/json",
        '{"item_count":0,"size_bytes":0,"formatted_size":"0 B","os":"linux"}\n')
    empty = requests.post(srv.url("/api/trash/empty"))
    assert (empty.status_code, empty.text) == (
        200, '{"message":"ゴミ箱を空にしました","status":"success"}\n')

    assert delete_file(srv, "sub/a.png").status_code == 200
    assert delete_file(srv, "写真 1.png").status_code == 200
    (srv.lib / "sub/a.png").write_bytes(b"again")
    assert delete_file(srv, "sub/a.png").status_code == 200
    assert delete_folder(srv, "album").status_code == 200
    assert requests.get(srv.url("/api/trash/stats")).json() == {
        "item_count": 4, "size_bytes": 5 + 2 + 5 + 102, "formatted_size": "114 B", "os": "linux"}

    # The desktop's own tools see what we trashed, with the original paths.
    trash_list = shutil.which("trash-list")
    if trash_list is None:
        pytest.fail("trash-cli is missing: run scripts/bootstrap.sh")
    env = dict(os.environ, HOME=str(srv.home), XDG_DATA_HOME=str(srv.home / ".local/share"))
    out = subprocess.run([trash_list], env=env, capture_output=True, text=True, timeout=30)
    listed = sorted(line.split(" ", 2)[2] for line in out.stdout.splitlines())
    assert listed == sorted([f"{srv.lib}/sub/a.png", f"{srv.lib}/sub/a.png",
                             f"{srv.lib}/写真 1.png", f"{srv.lib}/album"]), out

    # Restored by the desktop's tool, the folder is back with everything in it.
    restore = shutil.which("trash-restore")
    out = subprocess.run([restore, str(srv.lib / "album")], input="0\n", env=env,
                         capture_output=True, text=True, timeout=30, cwd=srv.lib)
    assert (srv.lib / "album/inner/y.png").read_bytes() == b"yy", out
    assert requests.get(srv.url("/api/trash/stats")).json()["item_count"] == 3

    empty = requests.post(srv.url("/api/trash/empty"))
    assert empty.status_code == 200
    assert requests.get(srv.url("/api/trash/stats")).json()["item_count"] == 0
    assert list((srv.trash / "info").iterdir()) == []
    out = subprocess.run([trash_list], env=env, capture_output=True, text=True, timeout=30)
    assert out.stdout == ""


def test_trash_methods(trash_server):
    srv = trash_server()
    cases = [
        (requests.post(srv.url("/api/trash/stats")), "GET method required"),
        (requests.get(srv.url("/api/trash/empty")), "POST method required"),
        (requests.get(srv.url("/api/delete/sub/a.png")), "DELETE method required"),
        (requests.post(srv.url("/api/folders/delete"), params={"path": "sub"}),
         "DELETE method required"),
    ]
    for r, text in cases:
        assert (r.status_code, r.text) == (405, text + "\n")
    assert (srv.lib / "sub/a.png").exists()
