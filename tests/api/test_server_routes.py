"""The routes the server answers itself, the route table's redirects, and serving limits."""

import re
import signal
import socket
import threading
import time

import requests

TS = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "


def raw(port, data: bytes, read_all=True, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []  # joined once: appending to bytes is quadratic
        while True:
            try:
                b = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not b:
                break
            chunks.append(b)
            if not read_all:
                break
        return b"".join(chunks)


def test_ping_version_exact_bytes(server):
    for method in ["GET", "POST", "HEAD", "DELETE"]:
        r = requests.request(method, server.url("/api/ping"))
        assert r.status_code == 200
        assert r.headers["Content-Type"] == "application/json"
        if method != "HEAD":
            assert r.content == b'{"status":"ok","version":"1.30.0"}\n'
    r = requests.get(server.url("/api/version"))
    assert (r.status_code, r.headers["Content-Type"], r.content) == (
        200, "application/json", b'{"version":"v1.30.0"}\n')


def test_shutdown_route(server):
    r = requests.get(server.url("/api/shutdown"))
    assert r.status_code == 405
    assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert r.headers["X-Content-Type-Options"] == "nosniff"
    assert r.content == b"Method not allowed\n"

    r = requests.post(server.url("/api/shutdown"))
    assert r.status_code == 200
    assert r.headers["Connection"].lower() == "close"
    assert r.headers["Content-Type"] == "application/json"
    assert r.content == b'{"message":"Server is shutting down...","status":"ok"}\n'
    assert server.wait() == 0
    assert re.fullmatch(TS + "シャットダウン要求を受信しました。グレースフルシャットダウンを開始します...\n"
                        + TS + "サーバーは正常に停止しました。\n", server.stderr()), server.stderr()


def test_unclean_paths_and_prefix_patterns_redirect(server):
    cases = [
        ("//api//ping", "/api/ping"),
        ("/api/./ping", "/api/ping"),
        ("/x/../api/ping?a=1", "/api/ping?a=1"),
        ("/static", "/static/"),
        ("/static/%2e%2e/api/ping", "/api/ping"),
    ]
    for path, location in cases:
        resp = raw(server.port, f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
        head = resp.split(b"\r\n\r\n", 1)[0].decode()
        assert head.startswith("HTTP/1.1 301 "), (path, head)
        assert f"\r\nLocation: {location}\r\n" in head, (path, head)


def test_unknown_path_is_404(server):
    r = requests.get(server.url("/nothing-here"))
    assert r.status_code == 404
    assert r.text == "404 page not found\n"


def test_header_over_the_limit_is_431_and_others_unaffected(server):
    big = b"GET /api/ping HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n"
    resp = raw(server.port, big)
    assert resp.startswith(b"HTTP/1.1 431 ")
    r = requests.get(server.url("/api/ping"))
    assert r.status_code == 200


def test_bad_request_line_and_stalled_client_do_not_disturb_others(server):
    assert raw(server.port, b"NOT A REQUEST\r\n\r\n").startswith(b"HTTP/1.1 400 ")
    stalled = socket.create_connection(("127.0.0.1", server.port))
    stalled.sendall(b"GET /api/ping HTTP/1.1\r\nHost: localhost\r\n")  # never finishes its header
    try:
        for _ in range(3):
            assert requests.get(server.url("/api/version")).status_code == 200
    finally:
        stalled.close()


def test_keep_alive_serves_several_requests_on_one_connection(server):
    req = b"GET /api/ping HTTP/1.1\r\nHost: localhost\r\n\r\n"
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(req + req)
        data = b""
        while data.count(b'"status":"ok"') < 2:
            data += s.recv(4096)
    assert data.count(b"HTTP/1.1 200 OK") == 2


def test_graceful_shutdown_lets_a_running_download_finish(make_server, tmp_path):
    srv = make_server()
    static = srv.workdir / "static"
    static.mkdir()
    (static / "index.html").write_text("<!doctype html><title>t</title>")
    payload = bytes(range(256)) * (256 * 1024)  # 64 MiB: more than the socket buffers hold
    (static / "big.bin").write_bytes(payload)
    srv.start()

    s = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
    s.sendall(b"GET /static/big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
    first = s.recv(4096)
    assert first.startswith(b"HTTP/1.1 200 ")
    srv.proc.send_signal(signal.SIGINT)
    time.sleep(0.3)
    # New connections are no longer accepted while the download goes on.
    try:
        refused = requests.get(srv.url("/api/ping"), timeout=2).status_code != 200
    except requests.RequestException:
        refused = True
    assert refused
    data = bytearray(first)
    while True:
        b = s.recv(1 << 20)
        if not b:
            break
        data += b
    s.close()
    body = bytes(data).split(b"\r\n\r\n", 1)[1]
    assert body == payload
    assert srv.wait() == 0
    assert "サーバーは正常に停止しました。" in srv.stderr()
