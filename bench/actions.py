#!/usr/bin/env python3
"""Custom actions: what one command costs end to end, through the HTTP route and /bin/sh.

Runs a file action whose command is `true` 300 times in a row, then 300 times from 4 clients
at once, and a command that writes 50 MB (answered with the first 8 MiB). Reports the median and
the 95th percentile of the round trip, the throughput with 4 clients, and the time and answer
size of the large output. Goals: median < 15 ms and p95 < 30 ms for `true` in a row; the 50 MB
command answered in under 2 s with an answer below 9 MiB.
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import requests


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/release/vuzel")
    args = ap.parse_args()
    binary = str(Path(args.bin).resolve())
    work = Path(tempfile.mkdtemp(prefix="vuzel-bench-actions-"))
    lib = work / "lib"
    lib.mkdir()
    (lib / "a.png").write_bytes(b"x")
    port = free_port()
    cfg = work / "config.json"
    cfg.write_text(json.dumps({"port": port, "root_dirs": [str(lib)], "actions": [
        {"name": "true", "icon": "", "command": "true"},
        {"name": "big", "icon": "", "command": "head -c 50000000 /dev/zero | tr '\\0' a"},
    ]}))
    cfg.chmod(0o600)
    env = dict(os.environ, HOME=str(work), XDG_CONFIG_HOME=str(work / ".config"))
    proc = subprocess.Popen([binary, "-config", str(cfg)], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                requests.get(base + "/api/ping", timeout=1)
                break
            except requests.RequestException:
                if time.monotonic() > deadline:
                    sys.exit("the server did not start")
                time.sleep(0.02)

        def run(session, index):
            t0 = time.perf_counter()
            r = session.post(base + "/api/actions/execute",
                             json={"action_index": index, "file": "a.png", "root_idx": 0})
            dt = time.perf_counter() - t0
            assert r.status_code == 200, r.text
            return dt, len(r.content)

        s = requests.Session()
        for _ in range(20):
            run(s, 0)
        seq = sorted(run(s, 0)[0] * 1000 for _ in range(300))
        median = statistics.median(seq)
        p95 = seq[int(len(seq) * 0.95)]

        times = []
        lock = threading.Lock()

        def worker():
            ws = requests.Session()
            for _ in range(75):
                dt, _ = run(ws, 0)
                with lock:
                    times.append(dt)
        t0 = time.perf_counter()
        threads = [threading.Thread(target=worker) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall = time.perf_counter() - t0

        big_time, big_size = run(s, 1)
        print(f"`true` in a row: median {median:.1f} ms (goal < 15), p95 {p95:.1f} ms (goal < 30)")
        print(f"4 clients at once: {len(times) / wall:.0f} commands/s, "
              f"median {statistics.median(times) * 1000:.1f} ms")
        print(f"50 MB of output: answered in {big_time:.2f} s (goal < 2), "
              f"{big_size / 1048576:.2f} MiB answer (goal < 9)")
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        subprocess.run(["rm", "-rf", str(work)], check=False)


if __name__ == "__main__":
    main()
