"""The release and install scripts behind `make release`, `make install` and `make uninstall`."""

import hashlib
import json
import os
import subprocess
import tarfile
from pathlib import Path

import requests

from conftest import BIN

REPO = Path(__file__).resolve().parents[2]
PLATFORM_KEY = {"x86_64": "linux_amd64", "aarch64": "linux_arm64"}.get(os.uname().machine,
                                                                      "linux")


def run(script, *args, env=None):
    return subprocess.run([str(REPO / "scripts" / script), *map(str, args)], capture_output=True,
                          text=True, env={**os.environ, **(env or {})})


def release(out, version="v9.8.7", released_at="2026-03-01"):
    # Any executable will do for the package's form; a small one keeps the test quick.
    exe = out.parent / "build" / "vuzel"
    if not exe.exists():
        exe.parent.mkdir(parents=True)
        exe.write_text("#!/bin/sh\necho vuzel\n")
        exe.chmod(0o755)
    return run("release.sh", "--bin", exe, "--version", version, "--out", out,
               "--released-at", released_at)


def test_release_writes_the_package_and_its_manifest(tmp_path):
    dist = tmp_path / "dist"
    r = release(dist)
    assert r.returncode == 0, r.stderr
    name = f"vuzel-v9.8.7-{PLATFORM_KEY}.tar.gz"
    digest = hashlib.sha256((dist / name).read_bytes()).hexdigest()
    assert json.loads((dist / "latest.json").read_text()) == {
        "version": "9.8.7", "released_at": "2026-03-01", "packages": {PLATFORM_KEY: name},
        "checksums": {name: digest}, "linux": name}
    with tarfile.open(dist / name) as tar:
        members = {m.name: m for m in tar.getmembers()}
    assert members["vuzel/vuzel"].mode == 0o755 and members["vuzel/vuzel"].uid == 0
    assert members["vuzel/vuzel"].size == (tmp_path / "build/vuzel").stat().st_size
    assert "vuzel/static/index.html" in members
    assert all(name == "vuzel" or name.startswith("vuzel/") for name in members)

    # The same inputs give the same package.
    assert release(dist).returncode == 0
    assert hashlib.sha256((dist / name).read_bytes()).hexdigest() == digest

    # Another platform's package of the same release stays listed; another release starts afresh.
    manifest = json.loads((dist / "latest.json").read_text())
    manifest["packages"]["windows_amd64"] = "vuzel.zip"
    manifest["checksums"]["vuzel.zip"] = "ab" * 32
    (dist / "latest.json").write_text(json.dumps(manifest))
    assert release(dist).returncode == 0
    assert set(json.loads((dist / "latest.json").read_text())["packages"]) == {
        PLATFORM_KEY, "windows_amd64"}
    assert release(dist, version="v9.8.8").returncode == 0
    assert set(json.loads((dist / "latest.json").read_text())["packages"]) == {PLATFORM_KEY}

    for bad in ["", "latest", "v1.0;rm"]:
        r = release(tmp_path / "bad", version=bad)
        assert r.returncode == 1 and "バージョンの形式が不正です" in r.stderr
    assert not (tmp_path / "bad").exists()


def test_install_upgrade_and_removal(tmp_path, make_server):
    prefix = tmp_path / "opt" / "vuzel"
    units = tmp_path / "units"
    calls = tmp_path / "systemctl.log"
    fake = tmp_path / "systemctl"
    fake.write_text(f'#!/bin/sh\necho "$*" >> {calls}\n')
    fake.chmod(0o755)
    env = {"SYSTEMCTL": str(fake)}
    install = ["--bin", BIN, "--prefix", prefix, "--unit-dir", units]

    r = run("install.sh", *install, env=env)
    assert r.returncode == 0, r.stderr
    assert sorted(p.name for p in prefix.iterdir()) == ["static", "vuzel"]
    assert os.access(prefix / "vuzel", os.X_OK)
    assert (prefix / "vuzel").stat().st_size == os.path.getsize(BIN)
    assert (prefix / "static/index.html").read_bytes() == (REPO / "static/index.html").read_bytes()
    unit = (units / "vuzel.service").read_text()
    assert f"ExecStart={prefix}/vuzel\n" in unit and "NotifyAccess=main\n" in unit
    assert "WantedBy=default.target" in unit
    assert calls.read_text().splitlines() == [
        "--user show-environment", "--user daemon-reload", "--user enable vuzel.service",
        "--user restart vuzel.service"]

    # The installed program finds its front-end beside itself.
    srv = make_server(bin=prefix / "vuzel").start()
    r = requests.get(srv.url("/static/index.html"))
    assert r.status_code == 200 and r.content == (REPO / "static/index.html").read_bytes()
    srv.stop()

    # Installing again replaces the front-end as a whole.
    (prefix / "static" / "stale.js").write_text("old")
    assert run("install.sh", *install, env=env).returncode == 0
    assert not (prefix / "static" / "stale.js").exists()
    assert sorted(p.name for p in prefix.iterdir()) == ["static", "vuzel"]

    calls.unlink()
    r = run("install.sh", "--remove", "--prefix", prefix, "--unit-dir", units, env=env)
    assert r.returncode == 0, r.stderr
    assert not prefix.exists() and not (units / "vuzel.service").exists()
    assert "--user disable --now vuzel.service" in calls.read_text().splitlines()

    # A folder holding something else is kept, with only the program's own files removed.
    assert run("install.sh", *install, env=env).returncode == 0
    (prefix / "mine.txt").write_text("keep")
    (prefix / "notes.old").write_text("keep")  # the user's, though named like a backup
    for leftover in ("vuzel.old", "static.new", ".vuzel-update.json"):  # an update's
        (prefix / leftover).write_text("x")
    assert run("install.sh", "--remove", "--prefix", prefix, "--unit-dir", units,
               env=env).returncode == 0
    assert sorted(p.name for p in prefix.iterdir()) == ["mine.txt", "notes.old"]


def test_install_refuses_bad_arguments(tmp_path):
    for args, message in [
        (["--bin", BIN, "--prefix", "relative/dir"], "--prefix は絶対パスで指定してください"),
        (["--bin", BIN, "--prefix", "/"], "--prefix が不正です"),
        (["--bin", tmp_path / "missing", "--prefix", tmp_path / "p"], "実行ファイルがありません"),
    ]:
        r = run("install.sh", *args, "--no-service")
        assert r.returncode == 1 and message in r.stderr, r.stderr
    assert not (tmp_path / "p").exists()
