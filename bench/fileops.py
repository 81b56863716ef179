#!/usr/bin/env python3
"""Uploads and folder ZIP downloads of 1 GB over loopback, beside what the machine itself does.

1. Upload of one 1 GB file with curl (multipart, from the page cache), timed from start to answer,
   beside `dd` of the same bytes into the same folder with conv=fsync (the server syncs each file
   before giving it its name, so both end with the data on the disk). Goal: at least 0.8x dd.
2. ZIP download of a 1 GB folder of photo-like files (incompressible, a few MB each) with curl to
   /dev/null, beside `bsdtar --format zip` writing the same folder to /dev/null. Goal: at least
   0.8x bsdtar.
For both the server's resident memory is sampled while it works; goal: growth under 20 MB.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from static_files import free_port, rss_kb, start_vuzel, stop

MB = 1024 * 1024


class RssSampler:
    """The highest resident size of a process while a block runs, sampled every 20 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, rss_kb(self.pid))
            self._stop.wait(0.02)

    def __enter__(self):
        self.before = rss_kb(self.pid)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    @property
    def growth_mb(self):
        return (self.peak - self.before) / 1024


def write_random(path: Path, size: int):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 8 * MB)
            f.write(os.urandom(n))
            left -= n


def timed(cmd, **kw):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, **kw)
    return time.perf_counter() - t0


def drop_outputs(folder: Path, keep):
    for p in folder.iterdir():
        if p.name not in keep:
            p.unlink()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--bin", default="build/release/vuzel")
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--photo-mb", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    binary = Path(args.bin).resolve()
    size = args.size_mb * MB

    work = Path(tempfile.mkdtemp(prefix="vuzel-bench-fileops-", dir=os.environ.get("BENCH_DIR")))
    work.chmod(0o755)
    try:
        lib = work / "lib"
        uploads = lib / "uploads"
        uploads.mkdir(parents=True)
        photos = lib / "photos"
        photos.mkdir()
        source = work / "upload-source.jpg"
        write_random(source, size)
        for i in range(args.size_mb // args.photo_mb):
            write_random(photos / f"IMG_{i:04d}.jpg", args.photo_mb * MB)
        # Both sides read their input from the page cache.
        subprocess.run(["cat", str(source)], stdout=subprocess.DEVNULL, check=True)
        subprocess.run(["bsdtar", "--format", "zip", "-cf", "-", "-C", str(lib), "photos"],
                       stdout=subprocess.DEVNULL, check=True)

        port = free_port()
        (work / "config.json").write_text(json.dumps({"port": port, "root_dirs": [str(lib)]}))
        vuzel, _ = start_vuzel(binary, work, port, write_config=False)
        base = f"http://127.0.0.1:{port}"
        try:
            up, dd, up_growth = [], [], []
            for _ in range(args.rounds):
                drop_outputs(uploads, set())
                with RssSampler(vuzel.pid) as rss:
                    up.append(timed(["curl", "-sf", "-o", "/dev/null", "-F",
                                     f"files=@{source};filename=big.jpg",
                                     f"{base}/api/upload?folder=uploads"]))
                up_growth.append(rss.growth_mb)
                if (uploads / "big.jpg").stat().st_size != size:
                    raise RuntimeError("the uploaded file has the wrong size")
                drop_outputs(uploads, set())
                dd.append(timed(["dd", f"if={source}", f"of={uploads / 'dd.jpg'}", "bs=1M",
                                 "conv=fsync", "status=none"]))
            drop_outputs(uploads, set())
            ours, theirs = statistics.median(up), statistics.median(dd)
            print(f"upload of {args.size_mb} MB: vuzel {size / ours / MB:.0f} MB/s, dd conv=fsync "
                  f"{size / theirs / MB:.0f} MB/s, ratio {theirs / ours:.2f} (goal >= 0.80); "
                  f"resident memory growth {max(up_growth):.1f} MB (goal < 20)")

            zipped, tar, zip_growth = [], [], []
            url = f"{base}/api/folders/download?path=photos"
            for _ in range(args.rounds):
                with RssSampler(vuzel.pid) as rss:
                    zipped.append(timed(["curl", "-sf", "-o", "/dev/null", url]))
                zip_growth.append(rss.growth_mb)
                tar.append(timed(["bsdtar", "--format", "zip", "-cf", "-", "-C", str(lib),
                                  "photos"], stdout=subprocess.DEVNULL))
            ours, theirs = statistics.median(zipped), statistics.median(tar)
            print(f"ZIP of a {args.size_mb} MB folder: vuzel {size / ours / MB:.0f} MB/s, bsdtar "
                  f"--format zip {size / theirs / MB:.0f} MB/s, ratio {theirs / ours:.2f} "
                  f"(goal >= 0.80); resident memory growth {max(zip_growth):.1f} MB (goal < 20)")
        finally:
            stop(vuzel)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
