#!/usr/bin/env python3
"""Folder listings against nginx, both loaded with wrk in one run, and a recursive walk against find.

1. /api/images for a folder of 1000 images beside nginx serving the very same grid markup as a
   static file. Goal: at least 0.8x nginx.
2. /api/files for the same folder beside nginx's `autoindex_format json` listing of it. Goal: at
   least 1.0x nginx.
   Both at 8 connections; nginx runs one worker per core, as our server uses every core.
3. A recursive image listing of a 50,000-file tree (sorted newest first, so all entries are
   compared): wall time beside `find DIR -type f -printf '%s %T@ %p\\n'` on the same tree. Goal: at
   most 1.3x find. The server's peak resident memory is compared for a 5,000- and a 50,000-file
   tree: the listing keeps 1000 entries, so the tree size must not show.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

from static_files import free_port, start_vuzel, stop, wait_listening, wrk


def make_folder(path: Path, count: int, names):
    path.mkdir(parents=True)
    for i in range(count):
        p = path / names(i)
        p.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(64 + i % 512))
        os.utime(p, (1_600_000_000 + i * 37 % 100_000, 1_600_000_000 + i * 37 % 100_000))


def make_tree(root: Path, files: int, per_dir: int = 100):
    for d in range(files // per_dir):
        sub = root / f"set{d // 50:03d}" / f"batch{d:04d}"
        sub.mkdir(parents=True)
        for i in range(per_dir):
            (sub / f"img_{i:03d}.png").write_bytes(b"x" * (i + 1))


def start_nginx(work: Path, root: Path, port: int):
    """Static files (sendfile, as for the file benchmark) and JSON directory listings of `root`."""
    conf = work / "nginx-list.conf"
    conf.write_text(f"""
worker_processes auto;
daemon off;
pid {work}/nginx-list.pid;
error_log {work}/nginx-list-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  types {{ text/html html; }}
  server {{
    listen 127.0.0.1:{port};
    root {root};
    location / {{ autoindex on; autoindex_format json; }}
  }}
}}
""")
    proc = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(work)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return proc


def timed(fn, runs=5):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def peak_rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def fetch(url):
    with urllib.request.urlopen(url) as r:
        return r.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/release/vuzel")
    ap.add_argument("--seconds", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--skip-walk", action="store_true", help="only the two wrk pairs")
    args = ap.parse_args()
    binary = str(Path(args.bin).resolve())

    work = Path(tempfile.mkdtemp(prefix="vuzel-bench-list-"))
    work.chmod(0o755)  # nginx workers run as an unprivileged user
    try:
        lib = work / "lib"
        make_folder(lib / "images", 1000, lambda i: f"image_{i:04d}.png")
        if not args.skip_walk:
            make_tree(work / "tree50k", 50_000)
            make_tree(work / "tree5k", 5_000)

        vport, nport = free_port(), free_port()
        cfg_roots = [str(lib), str(work / "tree50k"), str(work / "tree5k")]
        (work / "config.json").write_text(json.dumps({"port": vport, "root_dirs": cfg_roots}))
        vuzel, _ = start_vuzel(binary, work, vport, write_config=False)
        rss_start = peak_rss_kb(vuzel.pid)
        ours_images = f"http://127.0.0.1:{vport}/api/images?folder=images"
        # The static twin of the grid: exactly the bytes our server answers for the folder.
        grid = fetch(ours_images)
        (lib / "grid.html").write_bytes(grid)
        nginx = start_nginx(work, lib, nport)
        try:
            targets = {
                "images": (ours_images, f"http://127.0.0.1:{nport}/grid.html",
                           "static grid markup", 0.8),
                "files": (f"http://127.0.0.1:{vport}/api/files?folder=images",
                          f"http://127.0.0.1:{nport}/images/", "autoindex json", 1.0),
            }
            sizes = {key: (len(fetch(ours)), len(fetch(theirs)))
                     for key, (ours, theirs, _, _) in targets.items()}
            for ours, theirs, _, _ in targets.values():
                wrk(ours, 8, 2, 1)  # warm-up
                wrk(theirs, 8, 2, 1)
            # The two servers take turns and each figure is the median of the rounds, so that a
            # noisy moment on the shared machine does not decide the ratio.
            samples = {}
            for _ in range(args.rounds):
                for key, (ours, theirs, _, _) in targets.items():
                    samples.setdefault((key, "vuzel"), []).append(wrk(ours, 8, 2, args.seconds)[0])
                    samples.setdefault((key, "nginx"), []).append(wrk(theirs, 8, 2, args.seconds)[0])
            for key, (_, _, what, goal) in targets.items():
                ours = statistics.median(samples[key, "vuzel"])
                theirs = statistics.median(samples[key, "nginx"])
                print(f"/api/{key} of 1000 ({sizes[key][0] / 1024:.0f} KiB): vuzel {ours:.0f} "
                      f"req/s, nginx {what} ({sizes[key][1] / 1024:.0f} KiB) {theirs:.0f} req/s, "
                      f"ratio {ours / theirs:.2f} (goal >= {goal:.2f})")
            if args.skip_walk:
                return

            def listing(idx):
                url = (f"http://127.0.0.1:{vport}/api/images?root_idx={idx}&recursive=true"
                       "&sort=date_desc")
                return lambda: fetch(url)

            rss_loaded = peak_rss_kb(vuzel.pid)
            listing(2)()
            rss_5k = peak_rss_kb(vuzel.pid)
            ours = timed(listing(1))
            rss_50k = peak_rss_kb(vuzel.pid)
            find_cmd = ["find", str(work / "tree50k"), "-type", "f", "-printf", "%s %T@ %p\\n"]
            theirs = timed(lambda: subprocess.run(find_cmd, stdout=subprocess.DEVNULL, check=True))
            print(f"recursive listing of 50,000 files: vuzel {ours * 1000:.0f} ms, find "
                  f"{theirs * 1000:.0f} ms, ratio {ours / theirs:.2f} (goal <= 1.30)")
            print(f"peak resident memory: {rss_start / 1024:.1f} MiB at start, "
                  f"{rss_loaded / 1024:.1f} MiB after the wrk rounds, {rss_5k / 1024:.1f} MiB "
                  f"after 5,000 files, {rss_50k / 1024:.1f} MiB after 50,000 files")
        finally:
            stop(vuzel)
            stop(nginx)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
