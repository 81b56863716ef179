#!/usr/bin/env python3
"""gzip of text answers: which zlib level, and what it saves.

1. The grid fragment of a folder of 1000 images (about 2.5 MB of markup) and the page's largest
   script are compressed at every zlib level 1 to 9 with the zlib the server links (Python's zlib
   module is the same library), in pieces as the server writes them. For each level: size, time,
   and the time until a phone on 30 Mbit/s has the whole answer (compression plus transfer). The
   level with the shortest such time is the one built in (kGzipLevel in src/http/gzip_writer.h);
   on a faster network the lower levels only gain.
2. The server itself: /api/images for that folder with and without Accept-Encoding: gzip, bytes on
   the wire and the median answer time.

Usage: bench/compression.py --bin build/release/vuzel
"""

import argparse
import gzip
import http.client
import json
import os
import statistics
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

from static_files import free_port, stop, wait_listening

REPO = Path(__file__).resolve().parents[1]
LINK_BPS = 30e6 / 8  # 30 Mbit/s
PIECE = 4096


def gzip_level(data: bytes, level: int) -> tuple[int, float]:
    t0 = time.perf_counter()
    z = zlib.compressobj(level, zlib.DEFLATED, 31)
    size = 0
    for i in range(0, len(data), PIECE):
        size += len(z.compress(data[i:i + PIECE]))
    size += len(z.flush())
    return size, time.perf_counter() - t0


def fetch(port: int, path: str, encoding: str):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    t0 = time.perf_counter()
    conn.request("GET", path, headers={"Accept-Encoding": encoding})
    res = conn.getresponse()
    body = res.read()
    elapsed = time.perf_counter() - t0
    conn.close()
    return res, body, elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="vuzel-gzip-bench-") as tmp:
        work = Path(tmp)
        lib = work / "lib"
        lib.mkdir()
        for i in range(1000):
            (lib / f"IMG_2024{i % 12 + 1:02d}{i % 28 + 1:02d}_{i:06d}.jpg").write_bytes(b"\xff\xd8\xff" + bytes(i % 97))
        port = free_port()
        (work / "config.json").write_text(json.dumps({"port": port, "root_dirs": [str(lib)]}))
        env = dict(os.environ, HOME=str(work), XDG_CONFIG_HOME=str(work / ".config"),
                   XDG_CACHE_HOME=str(work / ".cache"))
        proc = subprocess.Popen([args.bin, "-config", str(work / "config.json")], cwd=REPO, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_listening(port)
            _, fragment, _ = fetch(port, "/api/images", "identity")
            script = (REPO / "static" / "js" / "library.js").read_bytes()

            print(f"zlib levels on the grid fragment of 1000 images ({len(fragment) / 1e6:.2f} MB) "
                  f"and library.js ({len(script) / 1e3:.0f} KB):")
            print("  level   fragment size   time    at 30 Mbit/s   script size")
            rows = []
            for level in range(1, 10):
                runs = [gzip_level(fragment, level) for _ in range(9)]
                size = runs[0][0]
                seconds = statistics.median(t for _, t in runs)
                total = seconds + size / LINK_BPS
                script_size, _ = gzip_level(script, level)
                rows.append((level, size, seconds, total))
                print(f"  {level:5d}   {size / 1e3:9.1f} KB   {seconds * 1e3:5.1f} ms   {total * 1e3:7.1f} ms"
                      f"   {script_size / 1e3:7.1f} KB")
            pick = min(rows, key=lambda r: r[3])
            print(f"  fastest whole answer at 30 Mbit/s: level {pick[0]}")

            times = {"identity": [], "gzip": []}
            sizes = {}
            for _ in range(15):
                for enc in times:
                    res, body, elapsed = fetch(port, "/api/images", enc)
                    times[enc].append(elapsed)
                    sizes[enc] = len(body)
                    if enc == "gzip":
                        assert res.getheader("Content-Encoding") == "gzip"
                        assert gzip.decompress(body) == fragment
            print("server, /api/images for 1000 images:")
            for enc in times:
                print(f"  {enc:8s} {sizes[enc] / 1e3:8.1f} KB on the wire, median answer "
                      f"{statistics.median(times[enc]) * 1e3:.1f} ms on loopback, "
                      f"{(statistics.median(times[enc]) + sizes[enc] / LINK_BPS) * 1e3:.0f} ms at 30 Mbit/s")
        finally:
            stop(proc)


if __name__ == "__main__":
    main()
