"""Starts the real binary on a free loopback port with a temporary configuration and folders."""

import base64
import hashlib
import json
import os
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest
import requests

BIN = os.environ.get("VUZEL_BIN", str(Path(__file__).resolve().parents[2] / "build/asan/vuzel"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Vuzel:
    """One server process. Output goes to files so that tests can read exact console lines."""

    def __init__(self, workdir: Path, config: dict | None = None, args=None, env=None,
                 port=None, write_config=True, config_text=None, bin=None,
                 preexec_fn=None):
        self.workdir = workdir
        self.bin = str(bin or BIN)
        self.home = workdir / "home"
        self.home.mkdir(exist_ok=True)
        self.config_path = workdir / "config.json"
        self.port = port or free_port()
        if config_text is not None:
            self.config_path.write_text(config_text)
        elif write_config:
            cfg = {"port": self.port}
            cfg.update(config or {})
            self.config_path.write_text(json.dumps(cfg))
        if self.config_path.exists():
            # As the program itself writes it; wider bits would add a tightening line to stdout.
            self.config_path.chmod(0o600)
        self.args = ["-config", str(self.config_path)] + list(args or [])
        self.env = dict(os.environ)
        self.env.update({"HOME": str(self.home), "XDG_CONFIG_HOME": str(self.home / ".config"),
                         "XDG_DATA_HOME": str(self.home / ".local/share"),
                         "XDG_CACHE_HOME": str(self.home / ".cache")})
        self.env.pop("VUZEL_CONFIG_PATH", None)
        self.env.pop("VUZEL_EXPECTED_UPDATE_BASE_URL", None)
        self.env.update(env or {})
        self.preexec_fn = preexec_fn  # runs in the child before the program, e.g. to set limits
        self.proc = None
        self.base = f"http://127.0.0.1:{self.port}"

    def start(self, wait=True):
        self.out = open(self.workdir / "stdout.txt", "wb")
        self.err = open(self.workdir / "stderr.txt", "wb")
        self.proc = subprocess.Popen([self.bin] + self.args, cwd=self.workdir, env=self.env,
                                     stdout=self.out, stderr=self.err, stdin=subprocess.DEVNULL,
                                     preexec_fn=self.preexec_fn)
        if wait:
            self.wait_ready()
        return self

    def wait_ready(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"server exited with {self.proc.returncode}:\n"
                                     f"{self.stdout()}\n{self.stderr()}")
            try:
                requests.get(self.base + "/api/ping", timeout=1)
                return
            except requests.RequestException:
                time.sleep(0.02)
        raise AssertionError("server did not answer /api/ping in time")

    def run_to_exit(self, timeout=20):
        """Starts and waits for the process to end by itself (error paths)."""
        self.start(wait=False)
        return self.wait(timeout)

    def wait(self, timeout=20):
        rc = self.proc.wait(timeout=timeout)
        self.out.close()
        self.err.close()
        return rc

    def stop(self, sig=signal.SIGINT, timeout=20):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait(timeout)

    def stdout(self):
        return (self.workdir / "stdout.txt").read_text(errors="replace")

    def stderr(self):
        return (self.workdir / "stderr.txt").read_text(errors="replace")

    def url(self, path):
        return self.base + path


@pytest.fixture
def make_server(tmp_path):
    servers = []

    def factory(**kw):
        workdir = kw.pop("workdir", None) or tmp_path / f"srv{len(servers)}"
        workdir.mkdir(parents=True, exist_ok=True)
        srv = Vuzel(workdir, **kw)
        servers.append(srv)
        return srv

    yield factory
    for srv in servers:
        if srv.proc and srv.proc.poll() is None:
            srv.proc.kill()
            srv.proc.wait()


@pytest.fixture
def server(make_server):
    """A running server with default settings."""
    return make_server().start()


def password_hash(password: str, iterations: int = 10000) -> str:
    """The stored hash form; the smallest accepted iteration count keeps logins in tests quick."""
    salt = os.urandom(16)
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations, 32)
    b64 = lambda b: base64.b64encode(b).decode().rstrip("=")
    return f"pbkdf2-sha256${iterations}${b64(salt)}${b64(key)}"


@pytest.fixture
def make_protected_server(make_server):
    """A factory for servers with a password; the password is on the returned object."""
    def factory(config=None, password="correct horse 42", iterations=10000, **kw):
        cfg = {"password_hash": password_hash(password, iterations)}
        cfg.update(config or {})
        srv = make_server(config=cfg, **kw)
        srv.password = password
        return srv
    return factory
