#!/usr/bin/env python3
"""Thumbnail generation throughput beside vipsthumbnail, in one run on the same files.

The folder of bench/photos.py (1000 photos of 12 to 24 megapixels, 1 to 4 MB) is thumbnailed to
320 pixels on the long side at JPEG quality 80:

- by the server, through /api/thumbnail with an empty cache (every file decoded, scaled, encoded
  and written to the cache; the server decodes two at a time), with four clients asking at once;
- by vipsthumbnail (Debian's libvips-tools) with the same size and quality, once as one process
  over all files (its usual use) and once as two processes side by side (xargs -P 2, one per core).

Rounds alternate between the two so that a busy machine hurts both alike; the median of the rounds
is reported. Goal: the server makes at least 1.0x the thumbnails per second of the faster
vipsthumbnail form. On a machine shared with other work the wall-clock rates wander; the processor
time each side spends per thumbnail (the server's own, vipsthumbnail's as its children) is printed
beside them as the steadier measure. The warm-cache rate (every thumbnail already on disk) is
printed for reference.

Usage: bench/thumbnails.py --bin build/release/vuzel [--count 1000] [--rounds 3]
"""

import argparse
import http.client
import resource
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

from photos import DEFAULT_DIR, make_photos
from static_files import free_port, stop, wait_listening

SIZE = 320
QUALITY = 80


def start_server(binary: str, work: Path, root: Path, cache: Path):
    port = free_port()
    cfg = work / "config.json"
    cfg.write_text(json.dumps({"port": port, "root_dirs": [str(root)]}))
    env = dict(os.environ, HOME=str(work), XDG_CONFIG_HOME=str(work / ".config"),
               XDG_CACHE_HOME=str(cache))
    proc = subprocess.Popen([binary, "-config", str(cfg)], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return proc, port


def fetch_all(port: int, names: list[str], clients: int = 4) -> float:
    """Asks for every thumbnail with `clients` keep-alive connections; answers the wall time."""
    queue = list(reversed(names))
    lock = threading.Lock()
    failures = []

    def worker():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        while True:
            with lock:
                if not queue:
                    break
                name = queue.pop()
            query = urllib.parse.urlencode({"path": name, "size": SIZE})
            conn.request("GET", f"/api/thumbnail?{query}")
            res = conn.getresponse()
            body = res.read()
            if res.status != 200 or body[:2] != b"\xff\xd8":
                failures.append((name, res.status, body[:200]))
        conn.close()

    threads = [threading.Thread(target=worker) for _ in range(clients)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - t0
    if failures:
        raise SystemExit(f"thumbnail failures: {failures[:3]}")
    return elapsed


def process_cpu(pid: int) -> float:
    """Processor seconds (user and system) a process has used so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def vips_one_process(paths: list[Path], out: Path) -> float:
    t0 = time.perf_counter()
    subprocess.run(["vipsthumbnail", "--size", str(SIZE), "-o", f"{out}/%s.jpg[Q={QUALITY},strip]",
                    *map(str, paths)], check=True)
    return time.perf_counter() - t0


def vips_two_processes(paths: list[Path], out: Path) -> float:
    t0 = time.perf_counter()
    subprocess.run(["xargs", "-0", "-P", "2", "-n", "50", "vipsthumbnail", "--size", str(SIZE),
                    "-o", f"{out}/%s.jpg[Q={QUALITY},strip]"],
                   input=b"\0".join(str(p).encode() for p in paths), check=True)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--photos", type=Path, default=DEFAULT_DIR)
    args = ap.parse_args()
    if not shutil.which("vipsthumbnail"):
        raise SystemExit("vipsthumbnail is missing (Debian package libvips-tools)")
    paths = make_photos(args.photos, args.count)
    names = [p.name for p in paths]
    total_mb = sum(p.stat().st_size for p in paths) / 1e6
    print(f"thumbnails of {len(paths)} photos ({total_mb:.0f} MB), {SIZE} px, quality {QUALITY}")

    ours, ours_warm, vips1, vips2 = [], [], [], []
    cpu_ours, cpu_vips1, cpu_vips2 = [], [], []
    with tempfile.TemporaryDirectory(prefix="vuzel-thumb-bench-") as tmp:
        work = Path(tmp)
        for r in range(args.rounds):
            cache = work / f"cache{r}"
            proc, port = start_server(os.path.abspath(args.bin), work, args.photos, cache)
            try:
                cpu0 = process_cpu(proc.pid)
                ours.append(len(names) / fetch_all(port, names))
                cpu_ours.append((process_cpu(proc.pid) - cpu0) / len(names))
                ours_warm.append(len(names) / fetch_all(port, names))
            finally:
                stop(proc)
            shutil.rmtree(cache, ignore_errors=True)
            for fn, into, cpu in ((vips_one_process, vips1, cpu_vips1),
                                  (vips_two_processes, vips2, cpu_vips2)):
                out = work / f"vips{r}"
                out.mkdir()
                cpu0 = children_cpu()
                into.append(len(paths) / fn(paths, out))
                cpu.append((children_cpu() - cpu0) / len(paths))
                shutil.rmtree(out)
            print(f"  round {r + 1}: server {ours[-1]:.1f}/s (warm {ours_warm[-1]:.0f}/s), "
                  f"vipsthumbnail {vips1[-1]:.1f}/s, 2 x vipsthumbnail {vips2[-1]:.1f}/s; "
                  f"processor time {cpu_ours[-1] * 1e3:.0f} / {cpu_vips1[-1] * 1e3:.0f} / "
                  f"{cpu_vips2[-1] * 1e3:.0f} ms each")

    med = statistics.median
    best_vips = max(med(vips1), med(vips2))
    ratio = med(ours) / best_vips
    print(f"server, empty cache:        {med(ours):7.1f} thumbnails/s")
    print(f"server, warm cache:         {med(ours_warm):7.1f} thumbnails/s")
    print(f"vipsthumbnail, one process: {med(vips1):7.1f} thumbnails/s")
    print(f"vipsthumbnail, two at once: {med(vips2):7.1f} thumbnails/s")
    print(f"server / faster vipsthumbnail: {ratio:.2f}x (goal >= 1.0x) "
          f"{'PASS' if ratio >= 1.0 else 'FAIL'}")
    best_cpu = min(med(cpu_vips1), med(cpu_vips2))
    print(f"processor time per thumbnail: server {med(cpu_ours) * 1e3:.0f} ms, vipsthumbnail "
          f"{med(cpu_vips1) * 1e3:.0f} ms (one process), {med(cpu_vips2) * 1e3:.0f} ms (two): "
          f"{best_cpu / med(cpu_ours):.2f}x the thumbnails per processor second")


if __name__ == "__main__":
    main()
