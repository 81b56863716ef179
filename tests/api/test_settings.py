"""The settings sections: validation, what reaches config.json and memory, and the restart."""

import json
import re
import threading
import time

import pytest
import requests

from conftest import free_port


def post(srv, path, body):
    return requests.post(srv.url(path), json=body, timeout=30)


def saved(srv):
    return json.loads(srv.config_path.read_text())


def test_directory_section(make_server, tmp_path):
    a = tmp_path / "a"
    a.mkdir()
    f = tmp_path / "file.txt"
    f.write_text("x")
    srv = make_server(config={"root_dirs": ["/old"], "images_dir": "/legacy", "extra": 1}).start()
    r = requests.get(srv.url("/api/settings/directory"))
    assert (r.status_code, r.text) == (405, "POST method required\n")
    for body, message in [
        ({"root_dirs": [str(tmp_path / "missing")]}, f"ディレクトリが存在しません: {tmp_path / 'missing'}"),
        ({"root_dirs": [f" {f} "]}, f"指定されたパスはディレクトリではありません: {f}"),
        ({"root_dirs": "not a list"}, "不正なリクエストです"),
    ]:
        r = post(srv, "/api/settings/directory", body)
        assert (r.status_code, r.json()) == (400, {"error": message})
        assert saved(srv)["root_dirs"] == ["/old"]

    r = post(srv, "/api/settings/directory",
             {"root_dirs": ["", f"  {a}/ "], "delete_mode": "permanent"})
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/json"
    assert r.content == '{"message":"基本設定を保存しました","success":true}\n'.encode()
    cfg = saved(srv)
    assert cfg["root_dirs"] == [str(a)] and cfg["delete_mode"] == "permanent"
    assert cfg["images_dir"] == "/legacy" and "extra" not in cfg
    # Memory changed too: the folder list now reads the new root.
    assert requests.get(srv.url("/api/folders/list")).status_code == 200
    assert srv.stop() == 0


def test_actions_section(make_server):
    srv = make_server().start()
    action = {"name": "メモ", "icon": "📝", "command": "awk '{print $1}' {file} ${HOME} {a,b}"}
    known = "{file} {dir} {name} {basename} {ext} {input:ラベル}"
    cases = [
        ({"actions": [action] * 4}, "アクションは最大3つまでです"),
        ({"actions": [{"name": "  ", "command": "x"}]}, "アクションの名前とコマンドは必須です"),
        ({"actions": [], "preset_actions": {"whiten": {"enabled": True, "white_point": 230,
                                                       "strength": 100}}},
         "白色化の設定が不正です: ガンマは 0.2〜3.0 の範囲で指定してください: 0"),
        # A placeholder the program does not fill would reach the shell as text.
        ({"actions": [action, {"name": "縮小", "icon": "", "command": "magick {path} x.png"}]},
         f"アクション「縮小」のコマンドに不明なプレースホルダー {{path}} があります。"
         f"使えるプレースホルダー: {known}（波括弧を文字として使うときは「{{ path }}」のように"
         f"空白を入れてください）"),
        ({"actions": [{"name": "親", "icon": "", "command": "ls {parent}"}]},
         f"アクション「親」のコマンドに不明なプレースホルダー {{parent}} があります。"
         f"使えるプレースホルダー: {known}（波括弧を文字として使うときは「{{ parent }}」のように"
         f"空白を入れてください）"),
    ]
    for body, message in cases:
        r = post(srv, "/api/settings/actions", body)
        assert (r.status_code, r.json()) == (400, {"error": message})
    assert not srv.config_path.read_text().count("actions\": [")

    presets = {"download": {"enabled": True}, "clipboard": {"enabled": True},
               "delete": {"enabled": True, "confirm": True, "mode": "permanent"},
               "whiten": {"enabled": False}}
    r = post(srv, "/api/settings/actions", {"actions": [action], "preset_actions": presets})
    assert (r.status_code, r.content) == (200, b'{"status":"ok"}\n')
    cfg = saved(srv)
    assert cfg["actions"] == [action]
    assert cfg["delete_mode"] == "permanent"
    assert cfg["preset_actions"]["whiten"] == {"enabled": False, "confirm": False}
    srv.stop()


def test_folder_actions_section(make_server):
    srv = make_server().start()
    fa = {"name": "zip", "icon": "🗜", "command": "zip -r {parent}/{name}.zip {folder}"}
    r = post(srv, "/api/settings/folder-actions", {"folder_actions": [fa] * 4})
    assert r.json() == {"error": "フォルダアクションは最大3つまでです"}
    r = post(srv, "/api/settings/folder-actions",
             {"folder_actions": [dict(fa, command="zip -r x.zip {path}")]})
    assert (r.status_code, r.json()) == (400, {"error":
        "フォルダアクション「zip」のコマンドに不明なプレースホルダー {path} があります。"
        "使えるプレースホルダー: {dir} {folder} {file} {name} {basename} {parent} {input:ラベル}"
        "（波括弧を文字として使うときは「{ path }」のように空白を入れてください）"})
    assert "folder_actions" not in saved(srv)
    r = post(srv, "/api/settings/folder-actions", {
        "folder_actions": [fa],
        "external_tools": {"yt_dlp": {"path": "  /opt/yt-dlp  "}, "ffmpeg": {"path": " "}},
        "tool_folder_actions": {"video_download": {"enabled": True}},
    })
    assert r.status_code == 200
    cfg = saved(srv)
    assert cfg["folder_actions"] == [dict(fa, confirm=False)]
    assert cfg["external_tools"] == {"yt_dlp": {"path": "/opt/yt-dlp"}, "ffmpeg": {}}
    assert cfg["tool_folder_actions"] == {"video_download": {"enabled": True}}
    srv.stop()


def test_path_section(make_server, tmp_path):
    srv = make_server().start()
    r = requests.get(srv.url("/api/settings/path"))
    assert r.json()["custom_paths"] is None and r.json()["status"] == "ok"
    r = post(srv, "/api/settings/path", {"custom_paths": ["  ", f"{tmp_path}/"]})
    body = r.json()
    assert body["custom_paths"] == [str(tmp_path)]
    assert body["message"] == "カスタムPATH設定を保存しました"
    assert body["recognized_paths"][0] == {"path": str(tmp_path), "source": "custom", "exists": True}
    assert saved(srv)["custom_paths"] == [str(tmp_path)]
    r = post(srv, "/api/settings/path", {"custom_paths": []})
    assert "custom_paths" not in saved(srv)
    assert requests.put(srv.url("/api/settings/path")).status_code == 405
    srv.stop()


def test_concurrent_saves_of_two_sections_leave_file_and_memory_agreeing(make_server, tmp_path):
    rounds = 20
    roots = []
    for i in range(rounds):
        roots.append(tmp_path / f"root{i}")
        roots[-1].mkdir()
    srv = make_server()
    static = srv.workdir / "static"
    static.mkdir()
    # The running copy as the pages show it.
    (static / "index.html").write_text(
        '<script>window.DATA = {"roots": {{RootDirs:none}}, "paths": {{CustomPathsJSON:none}}};'
        "</script>")
    srv.start()
    requests_ = [("/api/settings/directory", {"root_dirs": [str(roots[i])]}) for i in range(rounds)]
    requests_ += [("/api/settings/path", {"custom_paths": [f"/opt/p{i}"]}) for i in range(rounds)]
    barrier = threading.Barrier(len(requests_))
    statuses = []

    def save(path, body):
        barrier.wait()
        statuses.append(post(srv, path, body).status_code)

    threads = [threading.Thread(target=save, args=a) for a in requests_]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert statuses == [200] * len(requests_)

    cfg = saved(srv)
    page = requests.get(srv.url("/")).text
    memory = json.loads(re.search(r"window.DATA = (\{.*\});", page).group(1))
    assert memory == {"roots": cfg["root_dirs"], "paths": cfg["custom_paths"]}
    assert requests.get(srv.url("/api/settings/path")).json()["custom_paths"] == cfg["custom_paths"]
    srv.stop()


def test_system_validation_and_unchanged_values(make_server):
    srv = make_server().start()
    for body, message in [
        ({"port": 80}, "ポート番号は 1024〜65535 の範囲で指定してください"),
        ({"port": 70000}, "ポート番号は 1024〜65535 の範囲で指定してください"),
        ({"password": "short12"}, "パスワードは8文字以上で設定してください"),
        ({"bind_address": "192.168.1.10"}, None),
    ]:
        r = post(srv, "/api/settings/system", body)
        assert r.status_code == 400
        if message:
            assert r.json() == {"error": message}
        else:
            assert "bind_address に特定の IP アドレス (192.168.1.10)" in r.json()["error"]
    r = post(srv, "/api/settings/system", {"port": srv.port, "bind_address": "localhost"})
    assert r.status_code == 200
    assert r.headers["Cache-Control"] == "no-store"
    assert r.json() == {"lan_enabled": False, "status": "ok"}
    time.sleep(0.3)
    assert requests.get(srv.url("/api/ping")).status_code == 200  # no restart
    srv.stop()


def wait_ping(port, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            return requests.get(f"http://127.0.0.1:{port}/api/ping", timeout=1)
        except requests.RequestException:
            time.sleep(0.05)
    raise AssertionError(f"nothing answers on {port}")


def test_port_and_password_change_restart_the_process(make_server):
    srv = make_server().start()
    new_port = free_port()
    r = post(srv, "/api/settings/system", {"port": new_port, "password": "correct horse"})
    assert r.status_code == 200
    assert r.headers["Connection"].lower() == "close"
    assert r.json() == {"lan_enabled": False, "new_port": new_port, "password_changed": True,
                        "port_changed": True, "restart_needed": True, "status": "ok"}
    assert srv.wait() == 0  # the old process ends...
    try:
        assert wait_ping(new_port).status_code == 200  # ...and a new one serves the saved port
        base = f"http://127.0.0.1:{new_port}"
        assert requests.get(base + "/api/version").status_code == 401  # a login is now needed
        cfg = saved(srv)
        assert cfg["port"] == new_port and cfg["password_hash"].startswith("pbkdf2-sha256$")
        assert "ポート変更: " in srv.stderr() and "パスワード変更、プロセスを再起動します..." in srv.stderr()
    finally:
        s = requests.Session()
        s.post(f"http://127.0.0.1:{new_port}/api/login", json={"password": "correct horse"})
        s.post(f"http://127.0.0.1:{new_port}/api/shutdown")
