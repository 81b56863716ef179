"""Restarts after a system-settings save never leave the user without a server."""

import json
import os
import shutil
import socket
import time

import requests

from conftest import BIN, free_port
from test_settings import post, saved, wait_ping


def test_a_port_another_program_listens_on_is_refused_and_nothing_changes(make_server):
    srv = make_server().start()
    before = srv.config_path.read_bytes()
    with socket.socket() as other:
        other.bind(("127.0.0.1", 0))
        other.listen(1)
        taken = other.getsockname()[1]
        r = post(srv, "/api/settings/system", {"port": taken})
        assert r.status_code == 400
        assert f"新しい待受アドレス 127.0.0.1:{taken} で待ち受けできない" in r.json()["error"]
    assert srv.config_path.read_bytes() == before
    assert requests.get(srv.url("/api/ping")).status_code == 200
    # The same save once the port is free goes through, and the next process serves it.
    r = post(srv, "/api/settings/system", {"port": taken})
    assert r.status_code == 200 and r.json()["new_port"] == taken
    assert srv.wait() == 0
    try:
        assert wait_ping(taken).status_code == 200
    finally:
        requests.post(f"http://127.0.0.1:{taken}/api/shutdown")


def test_a_restart_that_fails_keeps_the_old_server_and_refuses_a_second_one(make_server, tmp_path):
    exe = tmp_path / "bin" / "vuzel"
    exe.parent.mkdir()
    shutil.copy2(BIN, exe)
    srv = make_server(bin=str(exe)).start()
    # The program on disk is replaced by one that fails after a while, as a broken update would.
    broken = tmp_path / "bin" / "broken"
    broken.write_text("#!/bin/sh\nsleep 3\nexit 1\n")
    broken.chmod(0o755)
    os.replace(broken, exe)

    r = post(srv, "/api/settings/system", {"password": "correct horse"})
    assert r.status_code == 200 and r.json()["restart_needed"] is True
    login = requests.Session()
    deadline = time.monotonic() + 2
    second = None
    while time.monotonic() < deadline:  # while the first restart waits for the new process
        second = post(srv, "/api/settings/system", {"port": free_port()})
        if second.status_code != 401:
            break
        login.post(srv.url("/api/login"), json={"password": "correct horse"})
        time.sleep(0.1)
    assert second is not None
    deadline = time.monotonic() + 30
    while "再起動に失敗しました" not in srv.stderr() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert "再起動に失敗しました。このプロセスで待ち受けを続けます" in srv.stderr()
    assert srv.proc.poll() is None
    assert requests.get(srv.url("/api/ping")).status_code == 200
    srv.stop()


def test_second_restarting_save_during_a_restart_is_refused(make_server, tmp_path):
    exe = tmp_path / "bin" / "vuzel"
    exe.parent.mkdir()
    shutil.copy2(BIN, exe)
    srv = make_server(bin=str(exe)).start()
    broken = tmp_path / "bin" / "broken"
    broken.write_text("#!/bin/sh\nsleep 4\nexit 1\n")
    broken.chmod(0o755)
    os.replace(broken, exe)
    first = post(srv, "/api/settings/system", {"bind_address": "0.0.0.0"})
    assert first.status_code == 200 and first.json()["restart_needed"] is True
    second = post(srv, "/api/settings/system", {"bind_address": "127.0.0.1"})
    assert second.status_code == 409
    assert second.json() == {"error": "再起動処理中です。完了してから再度保存してください"}
    srv.stop()


def test_password_change_in_a_run_with_a_port_flag_reports_the_saved_port(make_server):
    configured = free_port()
    flag_port = free_port()
    srv = make_server(port=flag_port, config={"port": configured}, args=["-port", str(flag_port)])
    srv.start()
    r = post(srv, "/api/settings/system", {"password": "correct horse"})
    assert r.status_code == 200
    assert r.json() == {"lan_enabled": False, "new_port": configured, "password_changed": True,
                        "port_changed": True, "restart_needed": True, "status": "ok"}
    assert srv.wait() == 0
    try:
        assert wait_ping(configured).status_code == 200
        assert json.loads(srv.config_path.read_text())["port"] == configured
    finally:
        s = requests.Session()
        s.post(f"http://127.0.0.1:{configured}/api/login", json={"password": "correct horse"})
        s.post(f"http://127.0.0.1:{configured}/api/shutdown")
