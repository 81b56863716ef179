"""Self-update against a download server that the tests run on 127.0.0.1."""

import hashlib
import io
import json
import os
import shutil
import socket
import subprocess
import tarfile
import time
import zipfile
from pathlib import Path

import pytest
import requests

from conftest import BIN
from download_server import DownloadServer


@pytest.fixture
def dl(tmp_path):
    server = DownloadServer(tmp_path / "dl")
    yield server
    server.close()


def running_version(srv):
    return requests.get(srv.url("/api/version")).json()["version"].lstrip("v")


def newer_than(version):
    parts = version.split(".")
    parts[-1] = str(int(parts[-1]) + 1)
    return ".".join(parts)


def older_than(version):
    parts = [int(p) for p in version.split(".")]
    i = max(i for i, p in enumerate(parts) if p > 0)
    parts[i] -= 1
    return ".".join(map(str, parts))


def test_update_check_against_the_manifest(make_server, dl):
    # No trailing slash: the manifest and the download link still join with one "/".
    srv = make_server(env={"UPDATE_BASE_URL": dl.base + "/downloads"}).start()
    current = running_version(srv)
    newer, older = newer_than(current), older_than(current)
    unknown = {"current": current, "latest": "unknown", "update_available": False}
    cases = [
        ({"version": "v" + newer, "released_at": "2026-02-01", "linux": "vuzel.tar.gz",
          "windows": "vuzel.zip"},
         {"current": current, "latest": newer, "update_available": True, "os": "linux",
          "released_at": "2026-02-01", "download_url": dl.base + "/downloads/vuzel.tar.gz"}),
        ({"version": current, "released_at": "2026-01-01"},
         {"current": current, "latest": current, "update_available": False, "os": "linux",
          "released_at": "2026-01-01"}),
        ({"version": older, "released_at": "2025-12-01"},
         {"current": current, "latest": older, "update_available": False, "os": "linux",
          "released_at": "2025-12-01",
          "error": f"配布サーバーの更新情報 (v{older}) が現在のバージョン (v{current}) より古いため、"
                   "更新の有無を判定できません。配布サーバーへのデプロイ状況を確認してください。"}),
        ({"version": "v", "released_at": "x"},
         {**unknown, "error": "latest.json に version が含まれていません"}),
        ("{not json",
         {**unknown, "error": "アップデート情報の取得に失敗しました: failed to decode latest.json: "}),
        (None,
         {**unknown, "error": "アップデート情報の取得に失敗しました: failed to fetch latest.json: HTTP 404"}),
    ]
    manifest = dl.root / "downloads/latest.json"
    for body, want in cases:
        if body is None:
            manifest.unlink(missing_ok=True)
        else:
            dl.put("downloads/latest.json", body if isinstance(body, str) else json.dumps(body))
        r = requests.get(srv.url("/api/update/check"))
        assert r.status_code == 200
        assert r.headers["Content-Type"] == "application/json"
        got = r.json()
        if want.get("error", "").endswith(": "):
            assert got.pop("error").startswith(want.pop("error"))
        assert got == want
        assert list(got) == sorted(got)
    assert "/downloads/latest.json" in dl.requests
    assert f"[Update] 配布サーバーの更新情報 (v{older})" in srv.stderr()
    assert f"(released_at: 2025-12-01, base: {dl.base}/downloads/)" in srv.stderr()

    r = requests.post(srv.url("/api/update/check"))
    assert (r.status_code, r.text) == (405, "Method Not Allowed\n")


def test_update_check_without_a_download_server(make_server):
    srv = make_server(env={"UPDATE_BASE_URL": ""}).start()
    if "更新参照先: 未設定" not in srv.stdout():
        pytest.skip("this build has a download server built in")
    r = requests.get(srv.url("/api/update/check"))
    assert r.json() == {"current": running_version(srv), "latest": "unknown",
                        "update_available": False,
                        "error": "アップデートサーバーの設定エラー: UPDATE_BASE_URL is not configured"}


def test_update_check_needs_no_login(make_protected_server, dl):
    dl.put("latest.json", json.dumps({"version": "0.0.1"}))
    srv = make_protected_server(env={"UPDATE_BASE_URL": dl.base + "/"}).start()
    r = requests.get(srv.url("/api/update/check"))
    assert r.status_code == 200 and r.json()["latest"] == "0.0.1"


# --- applying an update -------------------------------------------------------------------------

REPO = Path(__file__).resolve().parents[2]
FAILED = "[Update] 自動アップデート失敗: "


def install_copy(folder: Path) -> Path:
    """An installed Vuzel: the executable and the front-end in a folder of their own, so that an
    update replaces these and never the build's own files."""
    folder.mkdir(parents=True)
    exe = folder / "vuzel"
    try:
        os.link(BIN, exe)  # the deployment renames and unlinks; the build's file stays intact
    except OSError:
        shutil.copy2(BIN, exe)
    shutil.copytree(REPO / "static", folder / "static", symlinks=True)
    return exe


def snapshot(folder: Path):
    return sorted((str(p.relative_to(folder)), p.lstat().st_ino, p.lstat().st_size)
                  for p in folder.rglob("*"))


def sha256_file(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def tar_gz(items) -> bytes:
    """items: (name, bytes or None for a folder or a link, mode[, link target])."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", compresslevel=1) as tar:
        for name, data, mode, *link in items:
            info = tarfile.TarInfo(name)
            info.mode = mode
            if link:
                info.type = tarfile.SYMTYPE
                info.linkname = link[0]
                tar.addfile(info)
            elif data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def zip_bytes(items) -> bytes:
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in items:
            z.writestr(name, data)
    return buf.getvalue()


def publish(dl, path, package: bytes, checksum=None, key=None, version="99.0.0"):
    dl.put("downloads/" + path, package)
    manifest = {"version": version, "released_at": "2026-02-01",
                "packages": {key or PLATFORM_KEY: path},
                "checksums": {path: checksum or hashlib.sha256(package).hexdigest()}}
    dl.put("downloads/latest.json", json.dumps(manifest))


def wait_for(predicate, timeout=60, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def failures(srv):
    return [line.split(FAILED, 1)[1] for line in srv.stderr().splitlines() if FAILED in line]


def listener_pid(port):
    """The process that holds the listening socket of a loopback port."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in list(f)[1:]:
                cols = row.split()
                if int(cols[1].rsplit(":", 1)[1], 16) == port and cols[3] == "0A":
                    inodes.add(cols[9])
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
                if link.startswith("socket:[") and link[8:-1] in inodes:
                    return int(pid)
        except OSError:
            continue
    return None


PLATFORM_KEY = {"x86_64": "linux_amd64", "aarch64": "linux_arm64"}.get(os.uname().machine,
                                                                      "linux")


@pytest.fixture
def update_env(tmp_path, dl):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    return {"UPDATE_BASE_URL": dl.base + "/downloads/", "TMPDIR": str(tmp)}


def test_apply_runs_one_update_at_a_time(make_server, dl, tmp_path, update_env):
    exe = install_copy(tmp_path / "install")
    before = snapshot(exe.parent)
    package = tar_gz([("vuzel", b"not the release", 0o755)])
    publish(dl, "held/vuzel.tar.gz", package, checksum="0" * 64)
    srv = make_server(bin=exe, env=update_env).start()

    r = requests.get(srv.url("/api/update/apply"))
    assert (r.status_code, r.text) == (405, "Method Not Allowed\n")
    r = requests.post(srv.url("/api/update/apply"))
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/json"
    assert r.json() == {"message": "アップデートを開始しました。バックグラウンドで更新処理が実行されています。",
                        "success": True}
    wait_for(lambda: "/downloads/held/vuzel.tar.gz" in dl.requests, what="the package request")
    r = requests.post(srv.url("/api/update/apply"))
    assert (r.status_code, r.json()) == (409, {"error": "アップデートは既に実行中です"})

    dl.gate.set()
    wait_for(lambda: failures(srv), what="the failure")
    assert failures(srv) == [
        f"download/verify failed: checksum mismatch: got {hashlib.sha256(package).hexdigest()}, "
        f"want {'0' * 64}"]
    assert snapshot(exe.parent) == before
    assert not any((tmp_path / "tmp").iterdir())
    assert f"[Update] アップデート処理を開始します: {dl.base}/downloads/" in srv.stderr()

    # The mark is cleared once the task has ended.
    assert requests.post(srv.url("/api/update/apply")).status_code == 200
    wait_for(lambda: len(failures(srv)) == 2, what="the second failure")
    assert srv.proc.poll() is None


def test_refused_packages_leave_the_install_folder_untouched(make_server, dl, tmp_path, update_env):
    exe = install_copy(tmp_path / "install")
    before = snapshot(exe.parent)
    srv = make_server(bin=exe, env=update_env).start()
    evil = zip_bytes([("vuzel", b"x"), ("../evil.txt", b"evil")])
    cases = [
        (lambda: publish(dl, "evil.zip", evil),
         "extraction failed: illegal file path in zip archive: ../evil.txt"),
        (lambda: publish(dl, "vuzel.zip", evil, key="windows_amd64"),
         f"no update package found for architecture {PLATFORM_KEY} in latest.json"),
        (lambda: (dl.root / "downloads/latest.json").unlink(),
         "update check failed: failed to fetch latest.json: HTTP 404"),
    ]
    for n, (prepare, message) in enumerate(cases, start=1):
        prepare()
        assert requests.post(srv.url("/api/update/apply")).status_code == 200
        wait_for(lambda: len(failures(srv)) == n, what=message)
        assert failures(srv)[-1] == message
        assert snapshot(exe.parent) == before
        assert not (tmp_path / "evil.txt").exists() and not (tmp_path / "install/evil.txt").exists()
        assert not any((tmp_path / "tmp").iterdir())


def test_apply_without_a_download_server(make_server):
    srv = make_server(env={"UPDATE_BASE_URL": ""}).start()
    if "更新参照先: 未設定" not in srv.stdout():
        pytest.skip("this build has a download server built in")
    for _ in range(2):  # the mark is released again: no 409 the second time
        r = requests.post(srv.url("/api/update/apply"))
        assert (r.status_code, r.json()) == (
            500, {"error": "アップデートサーバーの設定エラー: UPDATE_BASE_URL is not configured"})


def make_release(tmp_path: Path, old_version: str, new_version: str):
    """The release of a "new version" made by the release script: this build's executable with
    another version text built in, and the front-end with a marker file. Gives the output folder
    and the new executable's SHA-256."""
    assert len(old_version) == len(new_version)
    binary = Path(BIN).read_bytes()
    assert binary.count(old_version.encode()) == 1
    new_bin = tmp_path / "new-build" / "vuzel"
    new_bin.parent.mkdir()
    new_bin.write_bytes(binary.replace(old_version.encode(), new_version.encode()))
    new_bin.chmod(0o755)
    static = tmp_path / "new-build" / "static"
    shutil.copytree(REPO / "static", static)
    (static / "update-marker.txt").write_text(new_version)
    dist = tmp_path / "dist"
    subprocess.run([str(REPO / "scripts/release.sh"), "--bin", str(new_bin), "--version",
                    new_version, "--static", str(static), "--out", str(dist)],
                   check=True, capture_output=True)
    return dist, sha256_file(new_bin)


def test_full_update_restarts_into_the_deployed_executable(make_server, tmp_path):
    # Installed by the install script, updated from a release made by the release script.
    prefix = tmp_path / "opt/vuzel"
    subprocess.run([str(REPO / "scripts/install.sh"), "--bin", BIN, "--prefix", str(prefix),
                    "--no-service"], check=True, capture_output=True)
    exe = prefix / "vuzel"
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(tmp_path / "notify.sock"))
    notify.settimeout(60)
    (tmp_path / "tmp").mkdir()
    dl = DownloadServer(tmp_path / "dist")
    srv = make_server(bin=exe, env={"UPDATE_BASE_URL": dl.base, "TMPDIR": str(tmp_path / "tmp"),
                                    "NOTIFY_SOCKET": str(tmp_path / "notify.sock")})
    srv.start()
    old_pid = srv.proc.pid
    old_version = requests.get(srv.url("/api/version")).json()["version"]
    new_version = old_version[:-1] + ("1" if old_version[-1] != "1" else "2")
    _, new_binary_sha = make_release(tmp_path, old_version, new_version)
    check = requests.get(srv.url("/api/update/check")).json()
    assert (check["latest"], check["update_available"]) == (new_version.lstrip("v"), True)

    r = requests.post(srv.url("/api/update/apply"))
    assert r.status_code == 200
    assert srv.wait(timeout=120) == 0  # the old process ends after starting the new one

    def answers_new_version():
        try:
            return requests.get(srv.url("/api/version"), timeout=2).json()["version"] == new_version
        except requests.RequestException:
            return False
    pid = None
    try:
        wait_for(answers_new_version, timeout=60, what="the new version")
        pid = listener_pid(srv.port)
        assert pid and pid != old_pid
        # The answering process runs the file now at the install path, not the renamed old one.
        assert os.readlink(f"/proc/{pid}/exe") == str(exe)
        assert os.stat(f"/proc/{pid}/exe").st_ino == exe.stat().st_ino
        assert sha256_file(exe) == new_binary_sha
        # A service manager is told that the new process is the service's main process now.
        assert notify.recv(256) == f"MAINPID={pid}".encode()
        r = requests.get(srv.url("/static/update-marker.txt"))
        assert (r.status_code, r.text) == (200, new_version)
        assert sorted(p.name for p in prefix.iterdir()) == ["static", "vuzel"]
        assert not any((tmp_path / "tmp").iterdir())
        log = srv.stderr()
        assert f"[Updater] Successfully deployed new version to {prefix}" in log
        assert "[Update] パッケージ更新が完了しました。プロセスを再起動します..." in log
    finally:
        requests.post(srv.url("/api/shutdown"))
        if pid:
            wait_for(lambda: not os.path.exists(f"/proc/{pid}"), what="the new process to end")
        notify.close()
        dl.close()


def test_leftovers_of_an_update_go_at_the_next_start(make_server, tmp_path):
    exe = install_copy(tmp_path / "install")
    (exe.parent / "vuzel.old").write_bytes(b"old executable")
    (exe.parent / "static.new" / "js").mkdir(parents=True)
    (exe.parent / "static.new" / "js" / "app.js").write_text("x")
    # What the update names as its own goes; the user's files of similar names stay.
    (exe.parent / ".vuzel-update.json").write_text('{"entries": ["static", "vuzel"]}')
    for mine in ("notes.old", "notes.new", "notes.older"):
        (exe.parent / mine).write_text("mine")
    make_server(bin=exe).start()
    assert sorted(p.name for p in exe.parent.iterdir()) == [
        "notes.new", "notes.old", "notes.older", "static", "vuzel"]


def test_a_new_program_that_cannot_run_leaves_the_install_as_it_was(make_server, dl, tmp_path,
                                                                    update_env):
    exe = install_copy(tmp_path / "install")
    before = snapshot(exe.parent)
    srv = make_server(bin=exe, env=update_env).start()
    old_pid = srv.proc.pid
    current = running_version(srv)
    page = (b"<html></html>", 0o644)
    cases = [
        # Refused before anything is deployed: nothing to restart into, or a step back.
        ([("vuzel/vuzel", None, 0o777, "/bin/true"), ("vuzel/static/index.html", *page)],
         "99.0.0", "refused package: the program vuzel in the update package is a symbolic link"),
        ([("vuzel/vuzel", b"#!/bin/sh\nexit 0\n", 0o600), ("vuzel/static/index.html", *page)],
         "99.0.0",
         "refused package: the program vuzel in the update package is not executable (mode 0600)"),
        ([("vuzel/vuzel", b"#!/bin/sh\nexit 0\n", 0o755)], older_than(current),
         f"latest.json offers version {older_than(current)}, older than the running version "
         f"{current}"),
    ]
    for n, (items, version, message) in enumerate(cases, start=1):
        publish(dl, f"p{n}.tar.gz", tar_gz(items), version=version)
        assert requests.post(srv.url("/api/update/apply")).status_code == 200
        wait_for(lambda: len(failures(srv)) == n, what=message)
        assert failures(srv)[-1] == message
        assert snapshot(exe.parent) == before

    # Deployed, but the new program ends at once instead of listening: the previous files,
    # the very same ones, come back, and this process goes on serving.
    publish(dl, "exits.tar.gz", tar_gz([("vuzel/vuzel", b"#!/bin/sh\nexit 3\n", 0o755),
                                        ("vuzel/static/index.html", *page)]))
    assert requests.post(srv.url("/api/update/apply")).status_code == 200
    wait_for(lambda: "[Update] 以前のバージョンのファイルに戻しました" in srv.stderr(),
             what="the rollback")
    assert "[Update] 再起動に失敗しました。このプロセスで待ち受けを続けます: " in srv.stderr()
    assert "(終了コード 3)" in srv.stderr()
    assert snapshot(exe.parent) == before
    assert not any((tmp_path / "tmp").iterdir())
    assert srv.proc.poll() is None and listener_pid(srv.port) == old_pid
    assert requests.get(srv.url("/static/index.html")).status_code == 200

    # The install starts again.
    srv.stop()
    again = make_server(bin=exe).start()
    assert running_version(again) == current
    assert snapshot(exe.parent) == before
