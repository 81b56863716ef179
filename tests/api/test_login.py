"""Login, logout, session cookies and the per-client login rate limit."""

import http.client
import json
import re
import threading

import requests

TOKEN = r"[0-9a-f]{64}"
RATE_LIMITED = {"error": "ログイン試行が多すぎます。しばらく待ってから再試行してください。"}
WRONG = {"error": "パスワードが正しくありません"}
BAD_REQUEST = {"error": "不正なリクエストです"}


def post(srv, path, body=b"", headers=None, source="127.0.0.1"):
    """One POST from the given loopback source address (the limiter keys on the peer address).
    Returns (status, headers as a list of pairs, body bytes)."""
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=30, source_address=(source, 0))
    try:
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        conn.request("POST", path, body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.getheaders(), r.read()
    finally:
        conn.close()


def header(headers, name):
    return [v for k, v in headers if k.lower() == name.lower()]


def login(srv, password, headers=None, source="127.0.0.1"):
    return post(srv, "/api/login", {"password": password}, headers, source)


def session_token(headers):
    for c in header(headers, "Set-Cookie"):
        m = re.match(r"vuzel_session=(" + TOKEN + ");", c)
        if m:
            return m.group(1)
    raise AssertionError(f"no session cookie in {headers}")


def test_five_failures_block_the_client_even_for_the_right_password(make_protected_server):
    srv = make_protected_server().start()
    for i in range(5):
        status, h, body = login(srv, f"wrong-{i}")
        assert (status, json.loads(body)) == (401, WRONG), i
        assert header(h, "Cache-Control") == ["no-store"]
        assert header(h, "Content-Type") == ["application/json"]

    for attempt in [{"password": "wrong"}, {"password": srv.password}, b"x" * 70000, b"not json"]:
        status, h, body = post(srv, "/api/login", attempt)
        assert status == 429, attempt if isinstance(attempt, dict) else attempt[:10]
        assert 1 <= int(header(h, "Retry-After")[0]) <= 60
        assert header(h, "Content-Type") == ["application/json"]
        assert header(h, "Cache-Control") == ["no-store"]
        assert body == (json.dumps(RATE_LIMITED, ensure_ascii=False, separators=(",", ":"))
                        + "\n").encode()
        assert header(h, "Set-Cookie") == []

    # Another client is not affected.
    status, h, _ = login(srv, srv.password, source="127.0.0.2")
    assert status == 200
    session_token(h)


def test_parallel_guesses_get_no_more_checks_than_sequential_ones(make_protected_server):
    # A slower hash so that the parallel requests overlap while they are being checked.
    srv = make_protected_server(iterations=200000).start()
    barrier = threading.Barrier(12)
    statuses = []

    def guess(i):
        barrier.wait()
        statuses.append(login(srv, f"wrong-{i}")[0])

    threads = [threading.Thread(target=guess, args=(i,)) for i in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert set(statuses) <= {401, 429}
    assert 1 <= statuses.count(401) <= 5, statuses
    assert login(srv, "wrong-again")[0] in (401, 429)


def test_parallel_logins_with_the_right_password_all_succeed(make_protected_server):
    # A double-submitted form: the checks of one client queue up instead of being refused.
    srv = make_protected_server(iterations=200000).start()
    barrier = threading.Barrier(6)
    results = []

    def attempt():
        barrier.wait()
        status, h, _ = login(srv, srv.password)
        results.append((status, session_token(h) if status == 200 else None))

    threads = [threading.Thread(target=attempt) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [status for status, _ in results] == [200] * 6, results
    assert len({token for _, token in results}) == 6


def test_bad_bodies_are_refused_without_counting_as_failures(make_protected_server):
    srv = make_protected_server().start()
    cases = [
        b"x" * 65537,
        b'{"password": "' + b"a" * 65530 + b'"}',
        b"",
        b"not json",
        b'{"password": 5}',
        b'{"password": ["a"]}',
        b"[]",
        b'"text"',
        b'{"password": "a"} trailing',
        b'{"password": "a"',
    ]
    for body in cases:
        status, h, out = post(srv, "/api/login", body, {"Content-Type": "application/json"})
        assert (status, json.loads(out)) == (400, BAD_REQUEST), body[:40]
        assert header(h, "Cache-Control") == ["no-store"]
    # None of them counted: the next wrong password is a plain failure, and keys match in any case.
    assert login(srv, "wrong")[0] == 401
    status, _, _ = post(srv, "/api/login", {"PassWord": srv.password})
    assert status == 200

    r = requests.get(srv.url("/api/login"))
    assert (r.status_code, r.text) == (405, "Method not allowed\n")
    assert "Cache-Control" not in r.headers


def test_cookies_over_http_and_behind_an_https_proxy(make_protected_server):
    srv = make_protected_server().start()
    status, h, body = login(srv, srv.password)
    assert (status, body) == (200, b'{"status":"ok"}\n')
    assert header(h, "Cache-Control") == ["no-store"]
    cookies = header(h, "Set-Cookie")
    assert len(cookies) == 1
    assert re.fullmatch(f"vuzel_session={TOKEN}; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax",
                        cookies[0]), cookies

    for forwarded in [{"X-Forwarded-Proto": "https"}, {"Forwarded": "for=1.2.3.4;proto=https"},
                      {"X-Forwarded-Ssl": "on"}]:
        status, h, _ = login(srv, srv.password, forwarded)
        assert status == 200
        cookies = header(h, "Set-Cookie")
        assert len(cookies) == 2, cookies
        host = re.fullmatch(f"__Host-vuzel_session=({TOKEN}); Path=/; Max-Age=2592000; HttpOnly; "
                            "Secure; SameSite=Lax", cookies[0])
        plain = re.fullmatch(f"vuzel_session=({TOKEN}); Path=/; Max-Age=2592000; HttpOnly; "
                             "Secure; SameSite=Lax", cookies[1])
        assert host and plain, cookies
        assert host.group(1) == plain.group(1)


def test_second_login_rotates_the_token_and_logout_ends_the_session(make_protected_server):
    srv = make_protected_server().start()

    def version(token):
        return requests.get(srv.url("/api/version"), cookies={"vuzel_session": token}).status_code

    _, h, _ = login(srv, srv.password)
    first = session_token(h)
    assert version(first) == 200
    _, h, _ = login(srv, srv.password)
    other = session_token(h)

    _, h, _ = login(srv, srv.password, {"Cookie": f"vuzel_session={first}"})
    second = session_token(h)
    assert second not in (first, other)
    assert (version(first), version(second), version(other)) == (401, 200, 200)

    status, h, body = post(srv, "/api/logout", headers={
        "Cookie": f"vuzel_session={second}; __Host-vuzel_session={second}",
        "X-Forwarded-Proto": "https"})
    assert (status, body) == (200, b'{"status":"ok"}\n')
    assert header(h, "Set-Cookie") == [
        "__Host-vuzel_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax",
        "vuzel_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax"]
    assert (version(second), version(other)) == (401, 200)

    # Without a valid session the guard answers, and nothing is removed.
    status, h, _ = post(srv, "/api/logout", headers={"Cookie": f"vuzel_session={second}"})
    assert status == 401
    assert header(h, "Set-Cookie") == []
    r = requests.get(srv.url("/api/logout"), cookies={"vuzel_session": other})
    assert (r.status_code, r.text) == (405, "Method not allowed\n")
    status, h, _ = post(srv, "/api/logout", headers={"Cookie": f"vuzel_session={other}"})
    assert header(h, "Set-Cookie") == ["vuzel_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"]
    assert version(other) == 401


def test_login_page(make_protected_server, make_server):
    srv = make_protected_server()
    static = srv.workdir / "static"
    static.mkdir()
    (static / "index.html").write_text("index")
    (static / "login.html").write_text(
        '<p title="{{Version}}">{{Version}}{{#IsDev}} dev{{/IsDev}}</p>')
    srv.start()
    r = requests.get(srv.url("/login"), allow_redirects=False)
    assert (r.status_code, r.headers["Content-Type"]) == (200, "text/html; charset=utf-8")
    assert r.text == '<p title="v1.30.0">v1.30.0</p>'
    assert requests.post(srv.url("/login"), allow_redirects=False).status_code == 200

    _, h, _ = login(srv, srv.password)
    r = requests.get(srv.url("/login"), cookies={"vuzel_session": session_token(h)},
                     allow_redirects=False)
    assert (r.status_code, r.headers["Location"]) == (302, "/")

    (static / "login.html").unlink()
    r = requests.get(srv.url("/login"))
    assert r.status_code == 500
    assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert r.text.startswith("Failed to load login page: ")

    # Without a password there is nothing to log in to.
    open_srv = make_server().start()
    r = requests.get(open_srv.url("/login"), allow_redirects=False)
    assert (r.status_code, r.headers["Location"]) == (302, "/")
    r = requests.post(open_srv.url("/api/login"), json={"password": "anything"})
    assert (r.status_code, r.json()) == (400, {"error": "パスワード保護は無効です"})
    assert r.headers["Content-Type"] == "application/json"
