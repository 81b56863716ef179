#!/usr/bin/env python3
"""Static files: our server against nginx (sendfile on, one worker per core as our server uses every
core), both loaded with wrk in one run.

Reports requests per second for a 100 KB image at 8 connections, transfer rate for a 50 MB file,
the idle server's resident memory, and the time from start to listening.
Goals: >= 0.8x nginx req/s, >= 0.9x nginx transfer rate, <= 8 MB idle RSS, < 30 ms to listen.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=10.0, interval=0.0005):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return time.monotonic()
        except OSError:
            time.sleep(interval)
    raise RuntimeError(f"nothing listens on {port}")


def wrk(url, connections, threads, seconds):
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", url],
                         check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"Transfer/sec:\s+([\d.]+)([KMG]?B)", out)
    scale = {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3}[m.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError(f"{url}: {errors.group(1)} failed responses\n{out}")
    return rps, float(m.group(1)) * scale


def start_nginx(root, port, work):
    conf = work / "nginx.conf"
    conf.write_text(f"""
worker_processes auto;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  types {{ image/png png; application/octet-stream bin; }}
  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}
}}
""")
    proc = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(work)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return proc


def start_vuzel(binary, work, port, write_config=True):
    cfg = work / "config.json"
    if write_config:
        cfg.write_text(json.dumps({"port": port}))
    env = dict(os.environ, HOME=str(work), XDG_CONFIG_HOME=str(work / ".config"))
    t0 = time.monotonic()
    proc = subprocess.Popen([binary, "-config", str(cfg)], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t1 = wait_listening(port)
    return proc, t1 - t0


def rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def stop(proc):
    proc.send_signal(signal.SIGINT if proc.args[0] != "nginx" else signal.SIGQUIT)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/release/vuzel")
    ap.add_argument("--seconds", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    binary = str(Path(args.bin).resolve())
    for tool in ("nginx", "wrk"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/bootstrap.sh")

    work = Path(tempfile.mkdtemp(prefix="vuzel-bench-"))
    work.chmod(0o755)  # nginx workers run as an unprivileged user
    try:
        static = work / "static"
        static.mkdir()
        (static / "index.html").write_text("<!doctype html>")
        (static / "image.png").write_bytes(b"\x89PNG\r\n\x1a\n" + os.urandom(100 * 1024 - 8))
        with open(static / "large.bin", "wb") as f:
            f.write(os.urandom(50 * 1024 * 1024))

        # Start-up time: median of several starts, each until the port accepts connections.
        starts = []
        for _ in range(7):
            port = free_port()
            proc, took = start_vuzel(binary, work, port)
            starts.append(took)
            stop(proc)

        vport, nport = free_port(), free_port()
        vuzel, _ = start_vuzel(binary, work, vport)
        nginx = start_nginx(work, nport, work)
        try:
            time.sleep(0.5)
            idle_rss = rss_kb(vuzel.pid)
            # The two servers take turns several times and each figure is the median, so that a
            # noisy moment on the shared machine does not decide the ratio.
            samples = {}
            for round_no in range(args.rounds):
                for name, port in [("nginx", nport), ("vuzel", vport)]:
                    small = f"http://127.0.0.1:{port}/static/image.png"
                    large = f"http://127.0.0.1:{port}/static/large.bin"
                    if round_no == 0:
                        wrk(small, 8, 2, 1)  # warm-up
                    samples.setdefault((name, "small"), []).append(wrk(small, 8, 2, args.seconds))
                    samples.setdefault((name, "large"), []).append(wrk(large, 2, 1, args.seconds))
            results = {k: (statistics.median(r for r, _ in v), statistics.median(t for _, t in v))
                       for k, v in samples.items()}
        finally:
            stop(vuzel)
            stop(nginx)

        small = results["vuzel", "small"][0] / results["nginx", "small"][0]
        large = results["vuzel", "large"][1] / results["nginx", "large"][1]
        print(f"100 KB image, 8 connections: vuzel {results['vuzel', 'small'][0]:.0f} req/s, "
              f"nginx {results['nginx', 'small'][0]:.0f} req/s, ratio {small:.2f} (goal >= 0.80)")
        print(f"50 MB file: vuzel {results['vuzel', 'large'][1] / 2**20:.0f} MiB/s, "
              f"nginx {results['nginx', 'large'][1] / 2**20:.0f} MiB/s, ratio {large:.2f} "
              f"(goal >= 0.90)")
        print(f"idle resident memory: {idle_rss / 1024:.1f} MiB (goal <= 8)")
        print(f"start to listening: median {statistics.median(starts) * 1000:.1f} ms, "
              f"max {max(starts) * 1000:.1f} ms (goal < 30)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
