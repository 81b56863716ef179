"""Deleting files and folders (recycle bin or permanent) and the recycle bin's statistics."""

import os
import shutil
import subprocess
import urllib.parse

import pytest
import requests

from deep_tree import chain_depth, make_deep_chain, remove_deep_chain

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


def test_folder_deletion_follows_a_changed_delete_mode(trash_server):
    # The folder preset without a mode of its own takes delete_mode, and keeps doing so when the
    # settings change it; a mode of its own stays.
    srv = trash_server(delete_mode="permanent")
    (srv.lib / "second").mkdir()
    r = requests.post(srv.url("/api/settings/directory"),
                      json={"root_dirs": [str(srv.lib)], "delete_mode": "trash"}, timeout=30)
    assert r.status_code == 200, r.text
    assert delete_folder(srv, "album").status_code == 200
    assert trash_names(srv) == ["album"]
    assert "Debug: Attempting to delete folder (mode: trash): " in srv.stdout()

    r = requests.post(srv.url("/api/settings/folder-actions"),
                      json={"folder_actions": [],
                            "preset_folder_actions": {"delete": {"enabled": True,
                                                                 "mode": "permanent"}}},
                      timeout=30)
    assert r.status_code == 200, r.text
    r = requests.post(srv.url("/api/settings/actions"),
                      json={"actions": [], "delete_mode": "trash"}, timeout=30)
    assert r.status_code == 200, r.text
    assert delete_folder(srv, "second").status_code == 200
    assert trash_names(srv) == ["album"]  # its own mode: gone for good

    # Saved without a mode, the folder preset follows delete_mode again.
    r = requests.post(srv.url("/api/settings/folder-actions"),
                      json={"folder_actions": [],
                            "preset_folder_actions": {"delete": {"enabled": True}}}, timeout=30)
    assert r.status_code == 200, r.text
    assert delete_folder(srv, "empty").status_code == 200
    assert trash_names(srv) == ["album", "empty"]


def test_trees_deeper_than_any_path(trash_server):
    # 20000 levels: permanent deletion, the trash's statistics and its emptying all finish, and
    # the server goes on answering.
    srv = trash_server(delete_mode="permanent",
                       preset_folder_actions={"delete": {"enabled": True, "mode": "permanent"}})
    make_deep_chain(srv.lib / "gone", 20000, leaf="leaf.png", content=b"12345")
    r = delete_folder(srv, "gone")
    assert (r.status_code, r.text) == (200, '{"status":"success"}\n')
    assert not (srv.lib / "gone").exists()

    make_deep_chain(srv.lib / "trashed", 20000, leaf="leaf.png", content=b"12345")
    (srv.lib / "trashed/top.png").write_bytes(b"123")
    r = requests.post(srv.url("/api/settings/folder-actions"),
                      json={"folder_actions": [],
                            "preset_folder_actions": {"delete": {"enabled": True,
                                                                 "mode": "trash"}}}, timeout=30)
    assert r.status_code == 200, r.text
    try:
        assert delete_folder(srv, "trashed").status_code == 200
        assert chain_depth(srv.trash / "files/trashed") == 20000
        for _ in range(2):  # every later visit of the settings page asks again
            assert requests.get(srv.url("/api/trash/stats")).json() == {
                "item_count": 1, "size_bytes": 5 + 3, "formatted_size": "8 B", "os": "linux"}
        r = requests.post(srv.url("/api/trash/empty"))
        assert r.status_code == 200, r.text
        assert trash_names(srv) == []
        assert requests.get(srv.url("/api/trash/stats")).json()["item_count"] == 0
    finally:
        remove_deep_chain(srv.trash / "files/trashed")
        remove_deep_chain(srv.lib / "trashed")


@pytest.fixture
def volume(tmp_path):
    """A file system of its own (tmpfs), unmounted afterwards; skipped where mounting is not
    allowed."""
    mnt = tmp_path / "vol"
    mnt.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting needs root")
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(mnt)],
                          capture_output=True, timeout=30)
    if made.returncode != 0:
        pytest.skip(f"tmpfs cannot be mounted here: {made.stderr!r}")
    yield mnt
    subprocess.run(["umount", str(mnt)], capture_output=True, timeout=30)
    if os.path.ismount(mnt):
        subprocess.run(["umount", "-l", str(mnt)], capture_output=True, timeout=30)


def test_other_file_system_records_paths_below_its_top(make_server, volume):
    # The volume's own trash records the path relative to the volume, so the item restores to
    # the right place wherever the volume is mounted next; the home trash keeps absolute paths.
    lib = volume / "lib"
    (lib / "album").mkdir(parents=True)
    (lib / "album/a.png").write_bytes(b"a")
    (lib / "写真 1.png").write_bytes(b"jp")
    srv = make_server(config={"root_dirs": [str(lib)], "delete_mode": "trash"}).start()
    assert delete_folder(srv, "album").status_code == 200
    assert delete_file(srv, "写真 1.png").status_code == 200
    own = volume / f".Trash-{os.getuid()}"
    assert sorted(p.name for p in (own / "files").iterdir()) == ["album", "写真 1.png"]
    assert (own / "info/album.trashinfo").read_text().startswith(
        "[Trash Info]\nPath=lib/album\nDeletionDate=")
    assert (own / "info/写真 1.png.trashinfo").read_text().startswith(
        "[Trash Info]\nPath=lib/%E5%86%99%E7%9C%9F%201.png\nDeletionDate=")
    assert not (srv.home / ".local/share/Trash/files").exists()
    assert requests.get(srv.url("/api/trash/stats")).json()["item_count"] == 2
    assert requests.post(srv.url("/api/trash/empty")).status_code == 200
    assert list((own / "files").iterdir()) == []
    srv.stop()
