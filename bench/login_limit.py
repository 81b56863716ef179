#!/usr/bin/env python3
"""Login rate limit: what wrong passwords cost the server.

Sends 10,000 wrong logins from one address, then 1,000 from 100 addresses (10 each, from the
loopback sources 127.0.0.2 to 127.0.0.101, since the limiter keys on the TCP peer), then a burst
of 400 parallel wrong logins from one more address. Reports how many key derivations the server
actually ran (counted by an LD_PRELOAD shim around OpenSSL's PKCS5_PBKDF2_HMAC, so the server
itself is unchanged) and the server's CPU time (utime + stime from /proc) per blocked attempt.
Goals: 5 derivations for the single address, 500 for the hundred, at most 5 for the burst, and
< 1 ms of server CPU per blocked attempt.
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*pbkdf2_fn)(const char*, int, const unsigned char*, int, int, const void*, int,
                         unsigned char*);
static pbkdf2_fn real_pbkdf2;
static int count_fd = -1;

__attribute__((constructor)) static void init(void) {
  real_pbkdf2 = (pbkdf2_fn)dlsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC");
  const char* path = getenv("PBKDF2_COUNT_FILE");
  if (path) count_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                      int iter, const void* digest, int keylen, unsigned char* out) {
  if (count_fd >= 0) (void)!write(count_fd, "x", 1);
  return real_pbkdf2(pass, passlen, salt, saltlen, iter, digest, keylen, out);
}
"""

PASSWORD = "the right password"
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def password_hash(password):
    salt = os.urandom(16)
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 210000, 32)
    b64 = lambda b: base64.b64encode(b).decode().rstrip("=")
    return f"pbkdf2-sha256$210000${b64(salt)}${b64(key)}"


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


class Client:
    """One keep-alive connection from a given loopback source address."""

    def __init__(self, port, source):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60,
                                               source_address=(source, 0))
        self.body = json.dumps({"password": "wrong guess"}).encode()

    def attempt(self):
        self.conn.request("POST", "/api/login", body=self.body,
                          headers={"Content-Type": "application/json"})
        r = self.conn.getresponse()
        r.read()
        return r.status

    def close(self):
        self.conn.close()


def run_parallel(jobs, workers):
    """Runs the callables on `workers` threads; returns their results in order."""
    results = [None] * len(jobs)
    lock = threading.Lock()
    next_job = [0]

    def worker():
        while True:
            with lock:
                i = next_job[0]
                next_job[0] += 1
            if i >= len(jobs):
                return
            results[i] = jobs[i]()

    threads = [threading.Thread(target=worker) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/release/vuzel")
    args = ap.parse_args()
    binary = str(Path(args.bin).resolve())
    if not shutil.which("cc"):
        sys.exit("cc is missing: run scripts/bootstrap.sh")

    work = Path(tempfile.mkdtemp(prefix="vuzel-bench-login-"))
    proc = None
    try:
        shim = work / "count_pbkdf2.so"
        (work / "shim.c").write_text(SHIM)
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", str(shim), str(work / "shim.c"),
                        "-ldl"], check=True)
        counter = work / "derivations"
        counter.touch()

        port = free_port()
        cfg = work / "config.json"
        cfg.write_text(json.dumps({"port": port, "password_hash": password_hash(PASSWORD)}))
        cfg.chmod(0o600)
        env = dict(os.environ, HOME=str(work), XDG_CONFIG_HOME=str(work / ".config"),
                   LD_PRELOAD=str(shim), PBKDF2_COUNT_FILE=str(counter))
        proc = subprocess.Popen([binary, "-config", str(cfg)], cwd=work, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                if time.monotonic() > deadline or proc.poll() is not None:
                    sys.exit("the server did not start")
                time.sleep(0.01)

        def derivations():
            return counter.stat().st_size

        # 1. One address, 10,000 wrong passwords in a row.
        c = Client(port, "127.0.0.1")
        d0, cpu0 = derivations(), cpu_seconds(proc.pid)
        statuses = [c.attempt() for _ in range(5)]
        cpu_checked = cpu_seconds(proc.pid)
        t0 = time.monotonic()
        statuses += [c.attempt() for _ in range(9995)]
        wall = time.monotonic() - t0
        cpu_blocked = cpu_seconds(proc.pid) - cpu_checked
        c.close()
        single = derivations() - d0
        blocked_single = statuses.count(429)
        per_blocked_ms = cpu_blocked / blocked_single * 1000
        per_derivation_ms = (cpu_checked - cpu0) / 5 * 1000

        # 2. A hundred addresses, ten wrong passwords each, on two connections at a time.
        def client_run(i):
            def run():
                cl = Client(port, f"127.0.0.{i}")
                out = [cl.attempt() for _ in range(10)]
                cl.close()
                return out
            return run
        d0, cpu0 = derivations(), cpu_seconds(proc.pid)
        t0 = time.monotonic()
        many = [s for out in run_parallel([client_run(i) for i in range(2, 102)], 2) for s in out]
        wall_many = time.monotonic() - t0
        cpu_many = cpu_seconds(proc.pid) - cpu0
        hundred = derivations() - d0

        # 3. One more address, 400 wrong passwords on 8 connections at once.
        def burst_run():
            cl = Client(port, "127.0.0.200")
            out = [cl.attempt() for _ in range(50)]
            cl.close()
            return out
        d0 = derivations()
        burst = [s for out in run_parallel([burst_run] * 8, 8) for s in out]
        parallel = derivations() - d0

        print(f"one address, 10000 wrong logins: {single} key derivations (goal 5), "
              f"{statuses.count(401)} answered 401, {blocked_single} answered 429")
        print(f"  server CPU per blocked attempt: {per_blocked_ms:.3f} ms (goal < 1 ms); "
              f"{blocked_single / wall:.0f} blocked attempts/s from one client")
        print(f"  server CPU per checked (derived) attempt: {per_derivation_ms:.1f} ms")
        print(f"100 addresses x 10 wrong logins: {hundred} key derivations (goal 500), "
              f"{many.count(401)} answered 401, {many.count(429)} answered 429; "
              f"server CPU {cpu_many:.2f} s in {wall_many:.1f} s")
        print(f"one address, 400 wrong logins on 8 parallel connections: {parallel} key "
              f"derivations (goal <= 5), {burst.count(401)} answered 401, "
              f"{burst.count(429)} answered 429")
        ok = (single == 5 and hundred == 500 and parallel <= 5 and per_blocked_ms < 1)
        print("all goals met" if ok else "GOALS MISSED")
    finally:
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
