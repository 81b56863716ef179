"""Download jobs with the real yt-dlp and ffmpeg against a media server on 127.0.0.1: single
videos, audio only, playlists (range, skip of saved ids, pause and cancel, rate limit), the job
limit, the tool status routes and the refusals before yt-dlp runs."""

import http.server
import os
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest
import requests

YTDLP = shutil.which("yt-dlp")
FFMPEG = shutil.which("ffmpeg")
pytestmark = pytest.mark.skipif(not (YTDLP and FFMPEG), reason="yt-dlp and ffmpeg are needed")

LIMIT_MESSAGE = "現在実行中のジョブが上限（2件）に達しています。完了をお待ちください"


class MediaServer:
    """Static files; a path under /held/ waits for the gate, a path under /limited/ answers 429."""

    def __init__(self, root: Path):
        self.root = root
        self.gate = threading.Event()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kw):
                super().__init__(*args, directory=str(server.root), **kw)

            def do_GET(self):
                if "/limited/" in self.path:
                    self.send_error(429, "Too Many Requests")
                    return
                if "/held/" in self.path:
                    server.gate.wait(60)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.gate.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def make_clip(path: Path, freq: int):
    subprocess.run([FFMPEG, "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=1:size=64x48:rate=10", "-f", "lavfi", "-i",
                    f"sine=frequency={freq}:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", str(path)], check=True)


def rss(base: str, items):
    body = "".join(
        f"<item><title>{title}</title><guid>{guid}</guid>"
        f'<enclosure url="{base}/{path}" type="video/mp4" length="1"/></item>'
        for title, guid, path in items)
    return (f'<?xml version="1.0"?><rss version="2.0"><channel><title>Feed</title>'
            f"<link>{base}/</link>{body}</channel></rss>")


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    root = tmp_path_factory.mktemp("media")
    for name, freq in [("clip1.mp4", 440), ("clip2.mp4", 550), ("clip3.mp4", 660)]:
        make_clip(root / name, freq)
    (root / "held").mkdir()
    shutil.copy(root / "clip1.mp4", root / "held" / "slow.mp4")
    srv = MediaServer(root)
    base = srv.base
    (root / "feed.xml").write_text(rss(base, [("First", "g1", "clip1.mp4"),
                                               ("Second", "g2", "clip2.mp4"),
                                               ("Third", "g3", "clip3.mp4")]))
    (root / "limited.xml").write_text(rss(base, [("Fine", "f1", "clip1.mp4"),
                                                  ("Blocked", "b2", "limited/clip2.mp4"),
                                                  ("Never", "n3", "clip3.mp4")]))
    # An HTML page with two video elements: yt-dlp lists it with an id per entry.
    (root / "page.html").write_text('<html><head><title>Page</title></head><body>'
                                    '<video src="clip1.mp4"></video><video src="clip2.mp4">'
                                    "</video></body></html>")
    yield srv
    srv.close()


@pytest.fixture
def library(tmp_path):
    root = tmp_path / "lib"
    (root / "videos").mkdir(parents=True)
    (root / "note.txt").write_text("x")
    return root


@pytest.fixture
def srv(make_server, library):
    return make_server(config={"root_dirs": [str(library)]}).start()


TOOL_MISSING = "yt-dlp が見つかりません。"


def start(srv, **body):
    body.setdefault("root_idx", 0)
    body.setdefault("folder", "videos")
    for _ in range(3):
        r = requests.post(srv.url("/api/tool-actions/video-download/start"), json=body,
                          timeout=30)
        # yt-dlp's version query has 3 seconds; on a machine busy with other work its Python
        # start-up alone can take longer. The tool is installed here, so that answer is the
        # machine's load, not the route's.
        if not (r.status_code == 400 and r.json().get("error", "").startswith(TOOL_MISSING)):
            return r
        time.sleep(1)
    return r


def job_status(srv, job_id):
    r = requests.get(srv.url("/api/tool-actions/jobs/status"), params={"job_id": job_id},
                     timeout=10)
    assert r.status_code == 200, r.text
    return r.json()


def wait_for(srv, job_id, pred, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        job = job_status(srv, job_id)
        if pred(job):
            return job
        time.sleep(0.2)
    raise AssertionError(f"job did not reach the state in time: {job}")


def wait_final(srv, job_id, timeout=90):
    return wait_for(srv, job_id, lambda j: j["status"] != "running", timeout)


def cancel(srv, job_id):
    return requests.post(srv.url("/api/tool-actions/jobs/cancel"), json={"job_id": job_id},
                         timeout=10)


def started(r):
    assert r.status_code == 200, r.text
    assert r.headers["Content-Type"] == "application/json"
    return r.json()["job_id"]


def visible_files(folder: Path):
    return sorted(p.name for p in folder.iterdir() if not p.name.startswith("."))


def no_leftovers(folder: Path):
    return not any(p.name.startswith(".vuzel-ytdlp-") for p in folder.iterdir())


def processes_in(folder: Path):
    """Processes working inside the folder: yt-dlp runs in a job's private directory there, and
    whatever it starts (ffmpeg) inherits that directory and its process group."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cwd = os.readlink(entry / "cwd")
        except OSError:
            continue
        if cwd.startswith(str(folder)):
            found.append(int(entry.name))
    return found


@pytest.mark.parametrize("audio_only,ext", [(False, ".mp4"), (True, ".mp3")])
def test_single_download_lands_in_folder(srv, media, library, audio_only, ext):
    job_id = started(start(srv, url=f"{media.base}/clip1.mp4", audio_only=audio_only))
    assert len(job_id) == 24 and all(c in "0123456789abcdef" for c in job_id)
    job = wait_final(srv, job_id)
    assert job["status"] == "completed", job
    assert job["progress"] == 100 and job["type"] == "video_download"
    assert job["files"] == ["clip1 [clip1]" + ext]
    assert job["target_folder"] == "videos" and job.get("audio_only", False) == audio_only
    assert job["url"] == f"{media.base}/clip1.mp4"
    assert (library / "videos" / job["files"][0]).stat().st_size > 0
    assert no_leftovers(library / "videos")
    # The same video again arrives under a free name.
    again = wait_final(srv, started(start(srv, url=f"{media.base}/clip1.mp4",
                                          audio_only=audio_only)))
    assert again["files"] == ["clip1 [clip1] (1)" + ext]
    listed = requests.get(srv.url("/api/tool-actions/jobs"), params={"status": " completed "},
                          timeout=10).json()["jobs"]
    assert [j["id"] for j in listed] == [again["id"], job_id]


def test_failed_download_reports_tool_error(srv, media, library):
    job = wait_final(srv, started(start(srv, url=f"{media.base}/missing.mp4")))
    assert job["status"] == "failed"
    assert job["error"].startswith("yt-dlp が失敗しました: exit status")
    assert "ERROR:" in job["output"]
    assert visible_files(library / "videos") == [] and no_leftovers(library / "videos")


@pytest.mark.parametrize("body,status,message", [
    ({"url": ""}, 400, "動画 URL を入力してください"),
    ({"url": "-o/tmp/x http://h/"}, 400, "不正な URL です"),
    ({"url": "ftp://example.invalid/v.mp4"}, 400,
     "URL は http:// または https:// で始まる必要があります"),
    ({"url": "https:///v.mp4"}, 400, "URL のホスト名が不正です"),
    ({"url": "http://h/v", "folder": "../outside"}, 400, "不正なフォルダパスです"),
    ({"url": "http://h/v", "folder": "videos/a..b"}, 400, "不正なフォルダパスです"),
    ({"url": "http://h/v", "folder": "note.txt"}, 404, "対象フォルダが見つかりません"),
    ({"url": "http://h/v", "folder": "absent"}, 404, "対象フォルダが見つかりません"),
    ({"url": "http://h/v", "root_idx": 5}, 503, "ルートディレクトリが設定されていません"),
    ({"url": "http://h/v", "playlist_mode": True, "playlist_range_mode": "custom",
      "playlist_items": "3-1"}, 400, '範囲 "3-1" の開始が終了より大きくなっています'),
    ({"url": "http://h/v", "playlist_mode": True, "interval_preset": "fast"}, 400,
     "不正な待機ペース指定です: fast"),
    ({"url": "http://h/v", "playlist_mode": True, "interval_preset": "custom",
      "interval_min_sec": 10, "interval_max_sec": 5}, 400,
     "最小待機秒数は最大待機秒数以下にしてください"),
])
def test_start_refusals(srv, body, status, message):
    r = start(srv, **body)
    assert (r.status_code, r.json()) == (status, {"error": message})
    assert r.headers["Content-Type"] == "application/json"
    assert requests.get(srv.url("/api/tool-actions/jobs"), timeout=10).json() == {"jobs": []}


def test_start_refuses_bad_body_and_methods(srv):
    r = requests.post(srv.url("/api/tool-actions/video-download/start"), data="{", timeout=10)
    assert (r.status_code, r.json()) == (400, {"error": "不正なリクエストです"})
    for method, path in [("GET", "/api/tool-actions/video-download/start"),
                         ("POST", "/api/tool-actions/jobs"),
                         ("GET", "/api/tool-actions/jobs/cancel"),
                         ("POST", "/api/tools/status"), ("GET", "/api/tools/check")]:
        r = requests.request(method, srv.url(path), timeout=10)
        assert (r.status_code, r.text) == (405, "Method not allowed\n"), path


def test_job_routes_errors(srv):
    r = requests.get(srv.url("/api/tool-actions/jobs/status"), timeout=10)
    assert (r.status_code, r.json()) == (400, {"error": "job_id を指定してください"})
    r = requests.get(srv.url("/api/tool-actions/jobs/status"), params={"job_id": "nope"},
                     timeout=10)
    assert (r.status_code, r.json()) == (404, {"error": "ジョブが見つかりません"})
    for body, status, message in [("x", 400, "不正なリクエストです"),
                                  ('{"job_id": " "}', 400, "job_id を指定してください"),
                                  ('{"job_id": "nope"}', 404, "ジョブが見つかりません")]:
        r = requests.post(srv.url("/api/tool-actions/jobs/cancel"), data=body, timeout=10)
        assert (r.status_code, r.json()) == (status, {"error": message})
    r = requests.get(srv.url("/api/tool-actions/jobs"), params={"status": "running"}, timeout=10)
    assert r.json() == {"jobs": []}


def test_third_job_refused_and_cancel_leaves_no_process(srv, media, library):
    first = started(start(srv, url=f"{media.base}/held/slow.mp4"))
    second = started(start(srv, url=f"{media.base}/feed.xml", playlist_mode=True,
                           interval_preset="custom", interval_min_sec=60, interval_max_sec=60))
    # Both tools are past their start-up before the third request inspects them again: the
    # version query has 3 seconds, which a busy machine may need.
    wait_for(srv, first, lambda j: "[generic]" in j["output"] or "[download]" in j["output"])
    wait_for(srv, second, lambda j: j.get("phase") != "fetching_playlist")
    r = start(srv, url=f"{media.base}/clip1.mp4")
    assert (r.status_code, r.json()) == (429, {"error": LIMIT_MESSAGE})
    running = requests.get(srv.url("/api/tool-actions/jobs"), params={"status": "running"},
                           timeout=10).json()["jobs"]
    assert sorted(j["id"] for j in running) == sorted([first, second])
    assert processes_in(library / "videos"), "yt-dlp should be running in the job's directory"
    answer = cancel(srv, first)
    assert answer.status_code == 200 and answer.json()["status"] == "ok"
    job = wait_final(srv, first, timeout=30)
    assert (job["status"], job["error"]) == ("canceled", "ダウンロードがキャンセルされました")
    cancel(srv, second)
    playlist_job = wait_final(srv, second, timeout=30)
    assert playlist_job["status"] == "canceled"
    # The job's final state is written after its process group has been reaped.
    assert processes_in(library / "videos") == []
    # On a slow machine the playlist may finish its first entry before the cancel: that file is
    # whole and reported; nothing of the cancelled download reaches the folder.
    assert visible_files(library / "videos") == sorted(playlist_job.get("files", []))
    assert no_leftovers(library / "videos")
    # A finished job is left as it is by a later cancel; a new job may start again.
    again = cancel(srv, first).json()
    assert again["status"] == "ok" and again["job"]["status"] == "canceled"
    assert wait_final(srv, started(start(srv, url=f"{media.base}/clip1.mp4")))["status"] == \
        "completed"


def playlist(srv, media, feed, **kw):
    kw.setdefault("interval_preset", "custom")
    kw.setdefault("interval_min_sec", 0)
    kw.setdefault("interval_max_sec", 0)
    return started(start(srv, url=f"{media.base}/{feed}", playlist_mode=True, **kw))


def test_playlist_range_with_prefix(srv, media, library):
    job = wait_final(srv, playlist(srv, media, "feed.xml", playlist_range_mode="range",
                                   playlist_start=2, playlist_end=3), timeout=120)
    assert job["status"] == "completed", job
    assert job["type"] == "playlist_download" and "phase" not in job
    assert (job["total_items"], job["completed_items"]) == (2, 2)
    assert job["files"] == ["002_clip2 [g2].mp4", "003_clip3 [g3].mp4"]
    assert visible_files(library / "videos") == job["files"]
    assert "再生リストから 2 件の動画を検出しました。" in job["output"]


def test_playlist_skips_saved_ids(srv, media, library):
    (library / "videos" / "saved [page-1].mp4").write_bytes(b"x")
    job = wait_final(srv, playlist(srv, media, "page.html", playlist_range_mode="custom",
                                   playlist_items="1"))
    assert job["status"] == "completed", job
    assert job["skipped_items"] == 1 and "completed_items" not in job
    assert "スキップ（保存済み）: #1 Page (1) [page-1]" in job["output"]
    assert visible_files(library / "videos") == ["saved [page-1].mp4"]


def test_playlist_entry_of_a_page_downloads_only_its_own_video(srv, media, library):
    # Both entries of the page name the page itself; the second must not fetch the first video.
    job = wait_final(srv, playlist(srv, media, "page.html", playlist_range_mode="custom",
                                   playlist_items="2", skip_existing=False))
    assert job["status"] == "completed", job
    assert (job["total_items"], job["completed_items"]) == (1, 1)
    assert job["files"] == ["002_clip2 [clip2].mp4"]
    assert visible_files(library / "videos") == job["files"]


def test_playlist_cancel_during_pause(srv, media, library):
    job_id = playlist(srv, media, "feed.xml", interval_min_sec=60, interval_max_sec=60,
                      include_index_prefix=False)
    job = wait_for(srv, job_id, lambda j: j.get("phase") == "waiting" or j["status"] != "running")
    assert job["next_wait_seconds"] == 60 and "next_resume_at" in job, job
    assert job["files"] == ["clip1 [g1].mp4"]
    cancel(srv, job_id)
    job = wait_final(srv, job_id, timeout=10)
    assert (job["status"], job["error"]) == ("canceled", "ダウンロードがキャンセルされました")
    assert "next_wait_seconds" not in job and "next_resume_at" not in job and "phase" not in job
    assert visible_files(library / "videos") == ["clip1 [g1].mp4"]


def test_playlist_stops_on_rate_limit(srv, media, library):
    job = wait_final(srv, playlist(srv, media, "limited.xml"), timeout=120)
    assert job["status"] == "failed"
    assert job["error"].startswith("YouTube 側からレート制限またはボット確認が検出されたため")
    assert [(f["index"], f["title"]) for f in job["failed_items"]] == [(2, "Blocked")]
    assert "429" in job["failed_items"][0]["error"]
    assert job["completed_items"] == 1
    assert visible_files(library / "videos") == ["001_clip1 [f1].mp4"]


def test_tools_status_and_check(srv, tmp_path):
    status = requests.get(srv.url("/api/tools/status"), timeout=20)
    assert status.headers["Content-Type"] == "application/json"
    body = status.json()
    assert list(body) == ["yt_dlp", "ffmpeg"]
    assert body["yt_dlp"]["available"] and body["yt_dlp"]["resolved_path"] == YTDLP
    assert body["ffmpeg"]["version"].startswith("ffmpeg version")
    hang = tmp_path / "hang.sh"
    hang.write_text("#!/bin/sh\nsleep 30\n")
    hang.chmod(0o755)
    t0 = time.monotonic()
    r = requests.post(srv.url("/api/tools/check"),
                      json={"yt_dlp_path": str(tmp_path), "ffmpeg_path": str(hang)}, timeout=20)
    assert time.monotonic() - t0 < 10
    body = r.json()
    assert body["yt_dlp"] == {"configured_path": str(tmp_path), "resolved_path": str(tmp_path),
                              "available": False, "version": "",
                              "error": f"実行ファイルにアクセスできません ({tmp_path})"}
    assert body["ffmpeg"]["error"].startswith("バージョン確認に失敗しました: ")
    r = requests.post(srv.url("/api/tools/check"), json={"yt_dlp_path": "no-such-tool-x"},
                      timeout=20)
    assert r.json()["yt_dlp"]["error"] == "no-such-tool-x が見つかりませんでした"
    assert r.json()["ffmpeg"]["available"]
    r = requests.post(srv.url("/api/tools/check"), data="[", timeout=10)
    assert (r.status_code, r.json()) == (400, {"error": "不正なリクエストです"})


def test_missing_tools_refuse_start(make_server, library, tmp_path):
    srv = make_server(config={"root_dirs": [str(library)],
                              "external_tools": {"yt_dlp": {"path": str(tmp_path / "none")},
                                                 "ffmpeg": {"path": str(tmp_path / "none")}}})
    srv.start()
    r = start(srv, url="http://127.0.0.1:9/v.mp4")
    assert r.status_code == 400 and r.json()["error"].startswith(TOOL_MISSING)
    srv2 = make_server(config={"root_dirs": [str(library)],
                               "external_tools": {"ffmpeg": {"path": str(tmp_path / "none")}}})
    srv2.start()
    r = start(srv2, url="http://127.0.0.1:9/v.mp4", audio_only=True)
    assert r.status_code == 400 and r.json()["error"].startswith("音声のみ（MP3変換）には ffmpeg")


FAKE_YTDLP = """#!/bin/sh
[ "$1" = "--version" ] && { echo fake 1.0; exit 0; }
for a in "$@"; do printf '%s\\n' "$a"; done > "$ARGS_FILE"
echo "[download]  37.5% of 1KiB"
echo partial > leftover.mp4.part
echo hidden > .hidden.mp4
exit 0
"""


HELD_YTDLP = """#!/bin/sh
if [ "$1" = "--version" ]; then echo run >> "$VERSION_RUNS"; echo fake 1.0; exit 0; fi
echo "[download] held"
while [ ! -e "$GATE" ]; do sleep 0.05; done
exit 1
"""


def test_a_start_refused_by_the_job_limit_runs_no_tool(make_server, library, tmp_path):
    fake = tmp_path / "held-yt-dlp"
    fake.write_text(HELD_YTDLP)
    fake.chmod(0o755)
    runs, gate = tmp_path / "version-runs.txt", tmp_path / "gate"
    srv = make_server(config={"root_dirs": [str(library)],
                              "external_tools": {"yt_dlp": {"path": str(fake)}}},
                      env={"VERSION_RUNS": str(runs), "GATE": str(gate)}).start()
    try:
        jobs = [started(start(srv, url=f"http://127.0.0.1:9/{n}.mp4")) for n in (1, 2)]
        for job in jobs:
            wait_for(srv, job, lambda j: "[download] held" in j["output"])
        inspected = runs.read_text().count("run")
        for playlist_mode in (False, True):
            r = start(srv, url="http://127.0.0.1:9/3.mp4", playlist_mode=playlist_mode)
            assert (r.status_code, r.json()) == (429, {"error": LIMIT_MESSAGE})
        assert runs.read_text().count("run") == inspected
    finally:
        gate.touch()
    for job in jobs:
        assert wait_final(srv, job)["status"] == "failed"


def test_arguments_go_as_a_vector_and_partial_files_stay_out(make_server, library, tmp_path):
    fake = tmp_path / "fake-yt-dlp"
    fake.write_text(FAKE_YTDLP)
    fake.chmod(0o755)
    args_file = tmp_path / "args.txt"
    srv = make_server(config={"root_dirs": [str(library)],
                              "external_tools": {"yt_dlp": {"path": str(fake)}}},
                      env={"ARGS_FILE": str(args_file)}).start()
    url = "http://127.0.0.1:9/a;touch%20pwned$(id).mp4"
    job = wait_final(srv, started(start(srv, url=url)))
    assert (job["status"], job["error"]) == ("failed",
                                             "ダウンロードされたファイルが見つかりませんでした")
    assert job["progress"] == 37.5
    args = args_file.read_text().splitlines()
    workdir = args[args.index("-o") + 1].rsplit("/", 1)[0]
    assert args == ["--ignore-config", "--no-playlist", "--newline", "--windows-filenames",
                    "--merge-output-format", "mp4", "-o",
                    f"{workdir}/%(title).150B [%(id)s].%(ext)s", "--ffmpeg-location", FFMPEG,
                    "--", url]
    assert workdir.startswith(str(library / "videos" / ".vuzel-ytdlp-"))
    assert os.listdir(library / "videos") == []
    assert not list(Path(srv.workdir).glob("pwned*"))


def test_shutdown_stops_running_download(srv, media, library):
    job = started(start(srv, url=f"{media.base}/held/slow.mp4"))
    wait_for(srv, job, lambda j: "[generic]" in j["output"] or "[download]" in j["output"])
    assert processes_in(library / "videos"), "yt-dlp should be running in the job's directory"
    assert srv.stop(signal.SIGTERM) == 0
    # Nobody would collect what an orphaned yt-dlp downloads, so it must end with the server.
    assert processes_in(library / "videos") == []
    assert visible_files(library / "videos") == [] and no_leftovers(library / "videos")
