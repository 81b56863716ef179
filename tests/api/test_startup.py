"""Start-up sequence: console lines, exit statuses, flags, configuration errors, the probe."""

import json
import os
import re
import resource
import signal
import socket
import stat
from pathlib import Path

import pytest
import requests

TS = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
BANNER = "Vuzel v1.30.0\nビルド環境: prod\n更新参照先: 未設定\n"


def fake_opener(tmp_path):
    """An xdg-open stand-in that records the URL it was asked to open."""
    bindir = tmp_path / "fakebin"
    bindir.mkdir(exist_ok=True)
    record = tmp_path / "opened.txt"
    script = bindir / "xdg-open"
    script.write_text(f"#!/bin/sh\necho \"$1\" >> {record}\n")
    script.chmod(0o755)
    return {"PATH": f"{bindir}:{os.environ['PATH']}"}, record


def wait_for_file(path, timeout=10):
    import time
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.read_text():
            return path.read_text()
        time.sleep(0.02)
    return ""


def test_console_lines_and_clean_stop_on_signals(make_server):
    for sig, name in [(signal.SIGINT, "interrupt"), (signal.SIGTERM, "terminated")]:
        srv = make_server().start()
        assert srv.stop(sig) == 0
        p = srv.port
        assert srv.stdout() == (
            BANNER
            + f"サーバーポート: {p}\n"
            + f"待受アドレス: 127.0.0.1:{p} (この端末のみ)\n"
            + f"設定ファイル: {srv.config_path}\n"
            + " - ルートディレクトリ: 未設定（GUIから設定してください）\n"
            + f"サーバー起動: http://localhost:{p} (この端末のみ / パスワード認証: 無効)\n")
        assert re.fullmatch(
            TS + f"シグナル {name} を受信しました。グレースフルシャットダウンを開始します...\n"
            + TS + "サーバーは正常に停止しました。\n", srv.stderr()), srv.stderr()


def test_roots_lan_bind_and_password_lines(make_server, tmp_path):
    srv = make_server(config={"root_dirs": ["/srv/a", "/srv/b"], "bind_address": "0.0.0.0",
                              "password": "correct horse"}).start()
    p = srv.port
    assert srv.stop() == 0
    out = srv.stdout()
    assert f"待受アドレス: 0.0.0.0:{p} (LAN公開)\n" in out
    assert " - ルートディレクトリ [default]: [/srv/a /srv/b]\n" in out
    assert f"サーバー起動: http://localhost:{p} (LAN公開 / パスワード認証: 有効)\n" in out
    # The plain password was replaced by its hash at start.
    saved = json.loads(srv.config_path.read_text())
    assert "password" not in saved
    assert saved["password_hash"].startswith("pbkdf2-sha256$210000$")
    assert saved["root_dirs"] == ["/srv/a", "/srv/b"] and saved["port"] == p


@pytest.mark.parametrize("config_text,message", [
    ("{not json", "設定ファイル解析失敗 ("),
    ('{"port": "13180"}', "設定ファイル解析失敗 ("),
    ('{"bind_address": "192.168.1.10"}',
     "設定ファイルの bind_address が不正です: bind_address に特定の IP アドレス (192.168.1.10) は指定"
     "できません。待受は 127.0.0.1（この端末のみ）または 0.0.0.0 / ::（LAN公開）から選択し、インター"
     "フェース単位の制限はファイアウォールまたはリバースプロキシで行ってください"),
    ('{"password_hash": "pbkdf2-sha256$9999$c2FsdHNhbHQ$a2V5a2V5a2V5a2V5a2V5a2V5"}',
     "設定の安全性検証に失敗しました: password_hash の形式が不正です"),
])
def test_bad_configuration_stops_start_without_writing(make_server, config_text, message):
    srv = make_server(config_text=config_text)
    before = srv.config_path.read_bytes()
    assert srv.run_to_exit() == 1
    assert srv.stdout() == BANNER
    err = srv.stderr()
    assert err.startswith("エラー: " + message), err
    assert err.endswith("\n") and err.count("\n") == 1
    assert srv.config_path.read_bytes() == before
    assert not (srv.workdir / ".config.json.tmp").exists()


def test_symlinked_config_is_refused(make_server, tmp_path):
    real = tmp_path / "real.json"
    real.write_text("{}")
    srv = make_server(write_config=False)
    srv.config_path.symlink_to(real)
    assert srv.run_to_exit() == 1
    assert srv.stderr() == (f"エラー: 設定ファイルがシンボリックリンクです ({srv.config_path}): 権限矯正の"
                            "対象を特定できないため起動を中断します。実ファイルのパスを指定してください\n")


def test_expected_update_url_mismatch_stops_before_loading(make_server):
    srv = make_server(config_text="{broken", env={"VUZEL_EXPECTED_UPDATE_BASE_URL": " https://dl.example/downloads "})
    assert srv.run_to_exit() == 1
    assert srv.stdout() == "Vuzel v1.30.0\n"
    assert srv.stderr() == ("エラー: このバイナリには UPDATE_BASE_URL が埋め込まれていません "
                            "(期待値: https://dl.example/downloads/)\n")


def test_flags_help_and_errors(make_server):
    usage_tail = ("  -config string\n    \tpath to config file (overrides standard location)\n"
                  "  -open\n    \topen browser on start\n"
                  "  -port int\n    \tport to run the server on (overrides config.json)\n")
    for args, code, first in [(["-h"], 0, None), (["--help"], 0, None),
                              (["-nope"], 2, "flag provided but not defined: -nope\n"),
                              (["-port", "abc"], 2,
                               'invalid value "abc" for flag -port: parse error\n'),
                              (["-port"], 2, "flag needs an argument: -port\n")]:
        srv = make_server()
        srv.args = args
        assert srv.run_to_exit() == code, args
        err = srv.stderr()
        assert err.endswith(usage_tail), err
        assert "Usage of " in err
        if first:
            assert err.startswith(first), err
        assert srv.stdout() == ""


def test_port_flag_overrides_only_the_running_process(make_server):
    srv = make_server()
    configured = srv.port
    other = __import__("conftest").free_port()
    srv.args += ["--port=%d" % other]
    srv.port, srv.base = other, f"http://127.0.0.1:{other}"
    srv.start()
    assert requests.get(srv.url("/api/ping")).status_code == 200
    # A settings save while the override is in force keeps it out of the file.
    r = requests.post(srv.url("/api/settings/path"), json={"custom_paths": ["/opt/x"]})
    assert r.status_code == 200
    assert srv.stop() == 0
    assert f"サーバー起動: http://localhost:{other} " in srv.stdout()
    saved = json.loads(srv.config_path.read_text())
    assert (saved["port"], saved["custom_paths"]) == (configured, ["/opt/x"])

    for value in ["0", "-5"]:
        srv = make_server()
        srv.args += ["-port", value]
        srv.start()
        assert srv.stop() == 0
        assert f"サーバーポート: {srv.port}\n" in srv.stdout()


def test_running_instance_is_detected_and_shown(make_server, tmp_path):
    env, record = fake_opener(tmp_path)
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        port = listener.getsockname()[1]
        srv = make_server(port=port, env=env)
        assert srv.run_to_exit() == 0
        assert srv.stdout() == (BANNER + "既存のVuzelインスタンスを検出しました。ブラウザで表示します: "
                                f"http://localhost:{port}\n")
    assert wait_for_file(record) == f"http://localhost:{port}\n"


def test_open_flag_opens_the_browser_once_listening(make_server, tmp_path):
    env, record = fake_opener(tmp_path)
    srv = make_server(env=env, args=["-open"]).start()
    assert wait_for_file(record) == f"http://localhost:{srv.port}\n"
    assert srv.stop() == 0


def test_listen_failure_is_logged_with_status_1(make_server):
    srv = make_server(port=70000)
    assert srv.run_to_exit() == 1
    assert re.fullmatch(TS + "待受アドレス 127.0.0.1:70000 のリッスン失敗: .+\n", srv.stderr()), srv.stderr()


@pytest.mark.parametrize("via", ["config", "flag"])
def test_port_past_65535_is_not_probed_modulo_65536(make_server, tmp_path, via):
    env, record = fake_opener(tmp_path)
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        taken = listener.getsockname()[1]
        wrapped = taken + 65536  # the resolver would read this as `taken`
        srv = make_server(port=wrapped, env=env)
        if via == "flag":
            srv.config_path.write_text(json.dumps({"port": 13180}))
            srv.args += ["-port", str(wrapped)]
        assert srv.run_to_exit() == 1
    assert "既存のVuzelインスタンス" not in srv.stdout()
    assert re.fullmatch(TS + f"待受アドレス 127.0.0.1:{wrapped} のリッスン失敗: .+\n",
                        srv.stderr()), srv.stderr()
    assert not record.exists()


def test_wide_config_permissions_are_tightened(make_server):
    srv = make_server()
    srv.config_path.chmod(0o644)
    srv.start()
    assert srv.stop() == 0
    assert f"設定権限を修正しました: {srv.config_path} (0644 -> 0600)\n" in srv.stdout()
    assert stat.S_IMODE(srv.config_path.stat().st_mode) == 0o600


def test_missing_config_starts_with_defaults_and_writes_nothing(make_server):
    srv = make_server(write_config=False, args=[])
    srv.args = ["-config", str(srv.config_path), "-port", str(srv.port)]
    srv.start()
    assert srv.stop() == 0
    assert not srv.config_path.exists()


def test_soft_descriptor_limit_is_raised_to_the_hard_one(make_server):
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    hard = min(hard, 4096)

    def low_soft_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))

    srv = make_server(preexec_fn=low_soft_limit).start()
    limits = open(f"/proc/{srv.proc.pid}/limits").read()
    assert re.search(rf"^Max open files\s+{hard}\s+{hard}\s+files", limits, re.M), limits
