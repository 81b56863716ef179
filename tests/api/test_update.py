"""Self-update against a download server that the tests run on 127.0.0.1."""

import json

import pytest
import requests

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
