"""Custom file and folder actions: the lists, the execute routes and real commands run by sh."""

import json
import os
import socket
import time
from pathlib import Path

import pytest
import requests

SJIS_COMMAND = "コマンド".encode("cp932")


def post(srv, path, body, **kw):
    return requests.post(srv.url(path), json=body, timeout=30, **kw)


def run_file(srv, index, rel, params=None, root_idx=0):
    body = {"action_index": index, "file": rel, "root_idx": root_idx}
    if params is not None:
        body["params"] = params
    return post(srv, "/api/actions/execute", body)


def run_folder(srv, index, rel, params=None):
    body = {"action_index": index, "folder": rel, "root_idx": 0}
    if params is not None:
        body["params"] = params
    return post(srv, "/api/folder-actions/execute", body)


def action(command, name="act"):
    return {"name": name, "icon": "⚡", "command": command}


@pytest.fixture
def library(tmp_path):
    root = tmp_path / "lib"
    (root / "sub" / "old").mkdir(parents=True)
    (root / "sub" / "a.png").write_bytes(b"12345")
    (root / "photo..jpg").write_bytes(b"x")
    return root


def make(make_server, library, actions=(), folder_actions=None, **cfg):
    config = {"root_dirs": [str(library)], "actions": list(actions)}
    if folder_actions is not None:
        config["folder_actions"] = list(folder_actions)
    config.update(cfg)
    return make_server(config=config).start()


def test_action_lists(make_server, library):
    srv = make_server(config={"root_dirs": [str(library)]}).start()
    for path, body in [("/api/actions", b"[]\n"), ("/api/folder-actions", b"null\n")]:
        for method in ("GET", "POST", "DELETE"):
            r = requests.request(method, srv.url(path))
            assert (r.status_code, r.content) == (200, body)
            assert r.headers["Content-Type"] == "application/json"
    srv.stop()

    fa = {"name": "zip <all>", "icon": "🗜", "color": "#123", "command": "zip -r x.zip .",
          "reload": True}
    srv = make(make_server, library, [action("echo {file}") | {"shortcut": "e", "confirm": True}],
               [fa])
    assert requests.get(srv.url("/api/actions")).json() == [
        {"name": "act", "icon": "⚡", "shortcut": "e", "command": "echo {file}", "confirm": True}]
    r = requests.get(srv.url("/api/folder-actions"))
    assert r.json() == [dict(fa, confirm=False)]
    assert "\\u003call\\u003e" in r.text
    srv.stop()


def test_request_checks(make_server, library, tmp_path):
    srv = make(make_server, library, [action("echo hi")], [action("echo hi")])
    for path in ("/api/actions/execute", "/api/folder-actions/execute"):
        r = requests.get(srv.url(path))
        assert (r.status_code, r.text) == (405, "POST method required\n")
        for data in ("{", "[]", '{"action_index": "0"}', '{"params": {"a": 1}}', '{"params": []}'):
            r = requests.post(srv.url(path), data=data)
            assert (r.status_code, r.json()) == (400, {"error": "不正なリクエストです"})
            assert r.headers["Content-Type"] == "application/json"
    cases = [
        (run_file(srv, 0, "sub/a.png", root_idx=1), 503, "ルートディレクトリが設定されていません"),
        (run_file(srv, 1, "sub/a.png"), 400, "無効なアクションインデックスです"),
        (run_file(srv, -1, "sub/a.png"), 400, "無効なアクションインデックスです"),
        (run_file(srv, 0, "photo..jpg"), 400, "不正なファイルパスです"),
        (run_file(srv, 0, "../lib/sub/a.png"), 400, "不正なファイルパスです"),
        (run_file(srv, 0, ""), 400, "アクセス違反です"),
        (run_file(srv, 0, "."), 400, "アクセス違反です"),
        (run_file(srv, 0, "sub/none.png"), 404, "ファイルが見つかりません"),
        (run_folder(srv, 1, "sub"), 400, "無効なアクションインデックスです"),
        (run_folder(srv, 0, "a/../.."), 400, "不正なフォルダパスです"),
        (run_folder(srv, 0, "sub/a.png"), 404, "フォルダが見つかりません"),
        (run_folder(srv, 0, "missing"), 404, "フォルダが見つかりません"),
    ]
    for r, status, message in cases:
        assert (r.status_code, r.json()) == (status, {"error": message})
    srv.stop()


def test_file_action_runs_with_placeholders(make_server, library):
    srv = make(make_server, library, [
        action("stat -c %s {file}; echo {dir} {name} {basename} {ext}", name="情報"),
        action("echo '{file}' \"{name}\" >&2; true"),
    ])
    r = run_file(srv, 0, "sub/a.png")
    sub = library / "sub"
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/json"
    assert r.json() == {"file_exists": True, "output": f"5\n{sub} a.png a .png\n", "status": "ok"}
    assert list(r.json()) == ["file_exists", "output", "status"]
    r = run_file(srv, 1, "sub/a.png")
    assert r.json()["output"] == f"{sub}/a.png a.png\n"
    srv.stop()
    log = srv.stderr()
    cmd = f"stat -c %s '{sub}/a.png'; echo '{sub}' 'a.png' 'a' '.png'"
    assert f"アクション実行: [情報] {cmd} (対象: {sub}/a.png)" in log
    assert f"アクション完了: [情報] file_exists=true, output: 5\n{sub} a.png a .png\n" in log


def test_failing_command_answers_its_output(make_server, library):
    srv = make(make_server, library, [action("echo partial; echo 見つかりません >&2; exit 3")],
               [action("exit 1")])
    r = run_file(srv, 0, "sub/a.png")
    assert r.status_code == 500
    assert r.content == json.dumps(
        {"error": "コマンド実行に失敗しました: exit status 3", "output": "partial\n見つかりません\n"},
        ensure_ascii=False, separators=(",", ":")).encode() + b"\n"
    r = run_folder(srv, 0, "")
    assert (r.status_code, r.json()) == (500, {"error": "コマンド実行に失敗しました: exit status 1",
                                               "output": ""})
    srv.stop()
    assert "アクション実行エラー: exit status 3, output: partial\n見つかりません\n" in srv.stderr()
    assert "フォルダアクション実行エラー: exit status 1, output: " in srv.stderr()


def test_tool_from_custom_path_and_cmd_prefix(make_server, library, tmp_path):
    tools = tmp_path / "tools"
    tools.mkdir()
    script = tools / "vuzel-test-tool"
    script.write_text('#!/bin/sh\necho "tool got [$1]"\n')
    script.chmod(0o755)
    srv = make(make_server, library, [action("cmd /c vuzel-test-tool {name}")],
               custom_paths=[str(tools)])
    r = run_file(srv, 0, "sub/a.png")
    assert r.json() == {"file_exists": True, "output": "tool got [a.png]\n", "status": "ok"}
    srv.stop()


def test_shift_jis_output(make_server, library):
    octal = "".join(f"\\{b:03o}" for b in SJIS_COMMAND)
    srv = make(make_server, library, [action(f"printf '{octal}'")])
    assert run_file(srv, 0, "sub/a.png").json()["output"] == "コマンド"
    srv.stop()


def test_input_parameters(make_server, library):
    srv = make(make_server, library, [action('echo {input:幅|1920} "{input:msg}"')])
    r = run_file(srv, 0, "sub/a.png", {"幅": "800", "msg": 'line\r\nbreak "q" $HOME `id`'})
    assert r.json()["output"] == '800 line break "q" $HOME `id`\n'
    r = run_file(srv, 0, "sub/a.png", {"{input:幅|1920}": "1", "幅": "2", "msg": ""})
    assert r.json()["output"] == "1 \n"
    for params in (None, {"msg": "x"}):
        r = run_file(srv, 0, "sub/a.png", params)
        assert (r.status_code, r.json()) == (400, {"error": "パラメータ「幅」が指定されていません"})
    srv.stop()


HOSTILE = [
    "a;touch pwned;b.png",
    "$(touch pwned).png",
    "`touch pwned`.png",
    "it's \"q\".png",
    "nl\ntouch pwned\n.png",
    "back\\slash.png",
    "{name}.png",
]


def test_hostile_file_names_stay_one_word(make_server, library):
    for name in HOSTILE:
        (library / name).write_bytes(b"abc")
    srv = make(make_server, library, [
        action("printf '[%s]' {name}; stat -c %s {file}"),
        action("printf '[%s]' \"{name}\" '{basename}{ext}'"),
        action("trash {file}"),
    ])
    for name in HOSTILE:
        for index, want in [(0, f"[{name}]3\n"), (1, f"[{name}][{name}]")]:
            r = run_file(srv, index, name)
            assert (r.status_code, r.json()["output"]) == (200, want), name
    for place in (library, srv.workdir, Path.cwd()):
        assert not (place / "pwned").exists()
    trash = srv.home / ".local/share/Trash"
    for name in HOSTILE:
        r = run_file(srv, 2, name)
        assert r.json() == {"file_exists": False, "output": f"ゴミ箱へ移動しました: {library / name}",
                            "status": "ok"}, name
        assert (trash / "files" / name).read_bytes() == b"abc"
    srv.stop()


NESTED_HOSTILE = [
    "$(touch PWNED).png",
    "`touch PWNED`;touch PWNED.png",
    "it's\"; touch PWNED; echo \"x.png",
]


def test_names_stay_data_in_a_nested_shell(make_server, library):
    """A second shell parses the -c script again: a name must not become code there either."""
    for name in NESTED_HOSTILE:
        (library / name).write_bytes(b"x")
    (library / "keep").mkdir()
    commands = [
        "sh -c 'printf %s {file}'",
        'bash -c "printf %s {file}"',
        "printf %s {file}",
        "printf %s '{file}'",
        'printf %s "{file}"',
        "cmd /c sh -c 'printf %s \"{file}\"'",
    ]
    srv = make(make_server, library, [action(c) for c in commands],
               [action("sh -c 'printf %s {name}/{input:x}'")])
    for name in NESTED_HOSTILE:
        for index, command in enumerate(commands):
            r = run_file(srv, index, name)
            assert (r.status_code, r.json()["output"]) == (200, str(library / name)), command
        r = run_folder(srv, 0, "keep", {"x": name})
        assert (r.status_code, r.json()["output"]) == (200, f"keep/{name}"), name
    for place in (library, library / "keep", srv.workdir, Path.cwd()):
        assert not (place / "PWNED").exists(), place
    srv.stop()


def test_unsafe_placeholder_position_is_refused(make_server, library):
    srv = make(make_server, library, [action("echo `ls {file}`")])
    r = run_file(srv, 0, "sub/a.png")
    assert r.status_code == 400
    assert "安全に置き換えられません" in r.json()["error"]
    srv.stop()


def test_trash_commands(make_server, library):
    (library / "sub" / "b c").mkdir()
    (library / "keep").mkdir()
    srv = make(make_server, library, [action("trash"), action('trash "{dir}/{name}"')],
               [action("trash old"), action("trash ."), action("trash 'b c'"),
                action("trash two words")])
    trash = srv.home / ".local/share/Trash"
    sub = library / "sub"
    r = run_file(srv, 0, "sub/a.png")
    assert r.json() == {"file_exists": False, "output": f"ゴミ箱へ移動しました: {sub}/a.png",
                        "status": "ok"}
    assert (trash / "files/a.png").read_bytes() == b"12345"
    info = (trash / "info/a.png.trashinfo").read_text()
    assert f"Path={sub}/a.png\n" in info
    assert run_folder(srv, 0, "sub").json() == {"output": f"ゴミ箱へ移動しました: {sub}/old",
                                                "status": "ok"}
    assert run_folder(srv, 2, "sub").json()["output"] == f"ゴミ箱へ移動しました: {sub}/b c"
    r = run_folder(srv, 3, "sub")
    assert r.status_code == 500
    assert r.json()["error"].startswith("コマンド実行に失敗しました: trash の対象は1つのパスで")
    assert r.json()["output"].startswith("ゴミ箱への移動に失敗しました: trash の対象は")
    r = run_folder(srv, 0, "sub")  # old is gone now
    assert r.json() == {"error": f"コマンド実行に失敗しました: 対象が見つかりません: {sub}/old",
                        "output": f"ゴミ箱への移動に失敗しました: 対象が見つかりません: {sub}/old"}
    assert run_folder(srv, 1, "keep").json()["output"] == f"ゴミ箱へ移動しました: {library}/keep"
    assert not (library / "keep").exists() and (trash / "files/keep").is_dir()
    srv.stop()


def test_folder_action_runs_in_the_folder(make_server, library):
    srv = make(make_server, library, folder_actions=[
        action("pwd; ls; echo {dir} {folder} {file} {name} {basename} {parent}")])
    sub = library / "sub"
    r = run_folder(srv, 0, "sub")
    assert r.status_code == 200
    assert list(r.json()) == ["output", "status"]
    assert r.json()["output"] == f"{sub}\na.png\nold\n{sub} {sub} {sub} sub sub {library}\n"
    r = run_folder(srv, 0, "")
    assert r.json()["output"].startswith(f"{library}\nphoto..jpg\nsub\n")
    srv.stop()
    assert f"フォルダアクション完了: [act] output: {sub}\n" in srv.stderr()
    assert "フォルダアクション実行: [act] pwd; ls; echo" in srv.stderr()


def running(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def test_command_killed_when_client_disconnects(make_server, library):
    srv = make(make_server, library, [action('sleep 60 & echo $! > "{dir}/pid"; wait')])
    body = json.dumps({"action_index": 0, "file": "sub/a.png", "root_idx": 0}).encode()
    sock = socket.create_connection(("127.0.0.1", srv.port))
    sock.sendall(b"POST /api/actions/execute HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 b"Content-Type: application/json\r\nContent-Length: " +
                 str(len(body)).encode() + b"\r\n\r\n" + body)
    pid_file = library / "sub" / "pid"
    deadline = time.monotonic() + 10
    while not (pid_file.exists() and pid_file.read_text().strip()):
        assert time.monotonic() < deadline, "the command did not start"
        time.sleep(0.02)
    pid = int(pid_file.read_text())
    assert running(pid)
    sock.close()
    deadline = time.monotonic() + 10
    while running(pid):
        assert time.monotonic() < deadline, "the command outlived its request"
        time.sleep(0.02)
    # The server is still fine and answers the next request.
    assert requests.get(srv.url("/api/ping")).status_code == 200
    srv.stop()
    assert "アクション実行エラー: signal: killed" in srv.stderr()


def test_long_output_is_bounded(make_server, library):
    srv = make(make_server, library, [action("head -c 20000000 /dev/zero | tr '\\0' a")])
    r = run_file(srv, 0, "sub/a.png")
    out = r.json()["output"]
    assert r.status_code == 200
    assert out.endswith("…（出力が長すぎるため、以降を省略しました）")
    assert out.startswith("a" * 1000) and len(out) < 9 * 1024 * 1024
    srv.stop()
    # The log keeps only the beginning, and says how long the whole was.
    log = srv.stderr()
    assert f"file_exists=true, output: {'a' * 4096}…（出力 {len(out.encode())} バイトのうち先頭 4096 バイトのみ記録）\n" in log
    assert len(log) < 64 * 1024
