"""The request guards: a session for everything but the exempt paths when a password is set, and
no state-changing request from another site."""

import http.client
import json
import socket

import pytest
import requests
from requests.structures import CaseInsensitiveDict

AUTH_REQUIRED = b'{"error":"\xe8\xaa\x8d\xe8\xa8\xbc\xe3\x81\x8c\xe5\xbf\x85\xe8\xa6\x81\xe3\x81\xa7\xe3\x81\x99","error_type":"webui_auth_required"}\n'
CSRF_MESSAGE = "クロスサイトからの状態変更リクエストは拒否されました"


def raw(srv, method, path, headers=None):
    """Sends the path exactly as given (no client-side dot-segment removal)."""
    return raw_body(srv, method, path, headers)


def raw_body(srv, method, path, headers=None, body=None):
    """As raw, with an optional request body."""
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=10)
    try:
        conn.putrequest(method, path, skip_accept_encoding=True, skip_host="Host" in (headers or {}))
        for k, v in (headers or {}).items():
            conn.putheader(k, v)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        r = conn.getresponse()
        return r.status, CaseInsensitiveDict(r.getheaders()), r.read()
    finally:
        conn.close()


@pytest.fixture
def protected(make_protected_server, tmp_path):
    lib = tmp_path / "lib"
    lib.mkdir()
    (lib / "a.png").write_bytes(b"\x89PNG\r\n\x1a\nimage bytes")
    srv = make_protected_server(config={"root_dirs": [str(lib)]})
    static = srv.workdir / "static"
    static.mkdir()
    (static / "index.html").write_text("index {{Version}}")
    (static / "login.html").write_text("login {{Version}}")
    (static / "app.js").write_text("export {};\n")
    srv.start()
    r = requests.post(srv.url("/api/login"), json={"password": srv.password})
    assert r.status_code == 200
    srv.session = {"Cookie": f"vuzel_session={r.cookies['vuzel_session']}"}
    return srv


def test_without_a_session_only_exempt_paths_are_reachable(protected):
    for path in ["/", "/settings", "/nothing-here", "/images/default/0/a.png",
                 "/static/../images/default/0/a.png", "/static/%2e%2e/api/version",
                 "/static/../api/version"]:
        for cookie in [None, "vuzel_session=", "vuzel_session=" + "0" * 64]:
            status, h, _ = raw(protected, "GET", path, {"Cookie": cookie} if cookie else None)
            assert (status, h.get("Location")) == (302, "/login"), (path, cookie)

    for method, path in [("GET", "/api/images"), ("GET", "/api/version"), ("POST", "/api/shutdown"),
                         ("POST", "/api/logout"), ("GET", "/api/nothing")]:
        status, h, body = raw(protected, method, path)
        assert (status, body) == (401, AUTH_REQUIRED), path
        assert h["Content-Type"] == "application/json"
        assert h["X-Vuzel-Auth-Status"] == "session_expired"

    assert raw(protected, "GET", "/api/ping")[0] == 200
    assert raw(protected, "GET", "/static/app.js")[2] == b"export {};\n"
    assert raw(protected, "GET", "/login")[2] == b"login v1.30.0"
    # A harmless unclean path below /static/ is still redirected to its clean form.
    status, h, _ = raw(protected, "GET", "/static//app.js")
    assert (status, h["Location"]) == (301, "/static/app.js")


def test_with_a_session_everything_is_reachable(protected):
    s = protected.session
    assert raw(protected, "GET", "/images/default/0/a.png", s)[2] == b"\x89PNG\r\n\x1a\nimage bytes"
    assert raw(protected, "GET", "/", s)[2] == b"index v1.30.0"
    assert raw(protected, "GET", "/api/version", s)[2] == b'{"version":"v1.30.0"}\n'
    status, h, _ = raw(protected, "GET", "/static/../api/version", s)
    assert (status, h["Location"]) == (301, "/api/version")


CSRF_CASES = [
    # (method, headers, passes)
    ("POST", {"Sec-Fetch-Site": "cross-site"}, False),
    ("POST", {"Sec-Fetch-Site": "same-site"}, False),
    ("POST", {"Sec-Fetch-Site": "cross-site", "Origin": "http://HOST"}, False),
    ("POST", {"Sec-Fetch-Site": "same-origin", "Origin": "https://evil.example"}, True),
    ("POST", {"Sec-Fetch-Site": "none"}, True),
    ("POST", {}, True),
    ("POST", {"Origin": "http://HOST"}, True),
    ("POST", {"Origin": "http://evil.example"}, False),
    ("POST", {"Origin": "null"}, False),
    ("POST", {"Origin": "http://127.0.0.1:PORT", "Host": "localhost:PORT"}, False),
    ("DELETE", {"Sec-Fetch-Site": "cross-site"}, False),
    ("GET", {"Sec-Fetch-Site": "cross-site", "Origin": "http://evil.example"}, True),
]


def test_cross_site_state_changes_are_refused(server):
    host = f"127.0.0.1:{server.port}"
    for method, headers, passes in CSRF_CASES:
        headers = {k: v.replace("HOST", host).replace("PORT", str(server.port))
                   for k, v in headers.items()}
        # Without a password, /api/login answers 400 once past the guard: a harmless probe.
        status, h, body = raw(server, method, "/api/login", headers)
        if passes:
            assert status in (400, 405), (method, headers, status)
            continue
        assert status == 403, (method, headers)
        assert json.loads(body) == {"error": CSRF_MESSAGE, "error_type": "csrf_origin_rejected"}
        assert body.endswith(b"}\n")
        assert h["Content-Type"] == "application/json"
        assert h["X-Vuzel-CSRF-Status"] == "csrf_origin_rejected"
        assert h["Cache-Control"] == "no-store"

    status, h, body = raw(server, "POST", "/settings", {"Sec-Fetch-Site": "cross-site"})
    assert (status, body) == (403, (CSRF_MESSAGE + "\n").encode())
    assert h["Content-Type"] == "text/plain; charset=utf-8"
    assert h["Cache-Control"] == "no-store"
    assert "X-Vuzel-CSRF-Status" not in h
    # The shutdown route is guarded too: the server keeps running.
    assert raw(server, "POST", "/api/shutdown", {"Sec-Fetch-Site": "cross-site"})[0] == 403
    assert raw(server, "GET", "/api/ping")[0] == 200


def test_missing_session_is_reported_before_a_cross_site_refusal(protected):
    cross = {"Sec-Fetch-Site": "cross-site"}
    status, h, body = raw(protected, "POST", "/api/settings/system", cross)
    assert (status, body, h["X-Vuzel-Auth-Status"]) == (401, AUTH_REQUIRED, "session_expired")
    status, h, _ = raw(protected, "POST", "/api/settings/system", {**cross, **protected.session})
    assert (status, h["X-Vuzel-CSRF-Status"]) == (403, "csrf_origin_rejected")
    # The login route itself is covered by the cross-origin guard.
    status, _, _ = raw(protected, "POST", "/api/login", cross)
    assert status == 403


FOREIGN_HOST_MESSAGE = ("このサーバーはこの端末からのアクセスのみ受け付けています。localhost、127.0.0.1 "
                        "または [::1] のアドレスで開いてください\n").encode()


def test_foreign_host_names_are_refused_while_listening_on_loopback(server, protected):
    """A page whose own host name resolves to 127.0.0.1 (DNS rebinding) is same-origin with itself;
    only the Host header tells it apart."""
    config_before = server.config_path.read_bytes()
    post = {"Content-Type": "application/json", "Origin": "http://evil.example:PORT"}
    body = json.dumps({"port": server.port, "bind_address": "0.0.0.0"})
    for srv, method, path, headers, data in [
        (server, "GET", "/", {}, None),
        (server, "GET", "/api/images?root_idx=0", {}, None),
        (server, "GET", "/api/version", {}, None),
        (server, "POST", "/api/settings/system", post, body),
        (server, "POST", "/api/shutdown", post, None),
        # Refused before the session check too.
        (protected, "GET", "/", {}, None),
        (protected, "POST", "/api/login", post, json.dumps({"password": protected.password})),
    ]:
        for host in ["evil.example:PORT", "evil.example", "localhost.evil.example:PORT",
                     "192.168.1.10:PORT"]:
            headers = {k: v.replace("PORT", str(srv.port)) for k, v in headers.items()}
            headers["Host"] = host.replace("PORT", str(srv.port))
            status, h, got = raw_body(srv, method, path, headers, data)
            assert (status, got) == (403, FOREIGN_HOST_MESSAGE), (path, host)
            assert h["Content-Type"] == "text/plain; charset=utf-8"
            assert h["X-Content-Type-Options"] == "nosniff"
            assert "Set-Cookie" not in h
    assert server.config_path.read_bytes() == config_before
    assert raw(server, "GET", "/api/ping")[0] == 200


def test_names_of_this_machine_are_served(server):
    for host in ["localhost", "localhost:PORT", "LOCALHOST:PORT", "localhost.:PORT", "127.0.0.1",
                 "127.0.0.1:PORT", "127.0.0.2:PORT", "[::1]", "[::1]:PORT"]:
        headers = {"Host": host.replace("PORT", str(server.port))}
        assert raw(server, "GET", "/api/version", headers)[2] == b'{"version":"v1.30.0"}\n', host
        headers["Origin"] = "http://" + headers["Host"]
        # Past every guard: without a password the login route answers 400.
        assert raw_body(server, "POST", "/api/login", headers, "{}")[0] == 400, host


UNKNOWN_HOST_MESSAGE = ("このホスト名ではアクセスできません。IPアドレスかこの端末の名前で開くか、設定の"
                        "「許可するホスト名」に追加してください\n").encode()


def test_a_network_listener_refuses_names_that_are_not_its_own(make_server, tmp_path):
    """Listening on the network without a password, a rebinding page must not be able to add and
    run an action: only addresses, this machine's names and the user's list pass."""
    lib = tmp_path / "lib"
    lib.mkdir()
    srv = make_server(config={"bind_address": "0.0.0.0", "root_dirs": [str(lib)],
                              "allowed_hosts": ["Photos.Example.com"]}).start()
    config_before = srv.config_path.read_bytes()
    action = json.dumps({"actions": [{"name": "x", "icon": "x", "command": "touch pwned"}]})
    for method, path, data in [
        ("GET", "/", None),
        ("GET", "/api/images?root_idx=0", None),
        ("GET", "/images/default/0/", None),
        ("POST", "/api/settings/actions", action),
        ("POST", "/api/actions/execute", json.dumps({"root_idx": 0, "path": "a.png"})),
    ]:
        for host in ["evil.example:PORT", "evil.example", "localhost.evil.example:PORT",
                     "192.168.1.10.nip.io:PORT", "photos.example.com.evil.example"]:
            host = host.replace("PORT", str(srv.port))
            headers = {"Host": host, "Content-Type": "application/json",
                       "Origin": f"http://{host}"}
            status, h, got = raw_body(srv, method, path, headers, data)
            assert (status, got) == (403, UNKNOWN_HOST_MESSAGE), (path, host)
            assert h["Content-Type"] == "text/plain; charset=utf-8"
            assert h["Cache-Control"] == "no-store"
    assert srv.config_path.read_bytes() == config_before
    assert not (lib / "pwned").exists()

    name = socket.gethostname().lower()
    for host in ["localhost:PORT", "127.0.0.1:PORT", "192.168.1.10:PORT", "10.1.2.3", "[::1]:PORT",
                 "[fe80::1]:PORT", "[2001:db8::5]", f"{name}:PORT", f"{name.split('.')[0]}.local",
                 "photos.example.com", "PHOTOS.EXAMPLE.COM.:443"]:
        headers = {"Host": host.replace("PORT", str(srv.port))}
        assert raw(srv, "GET", "/api/version", headers)[2] == b'{"version":"v1.30.0"}\n', host


def test_allowed_hosts_are_saved_with_the_system_settings_and_apply_at_once(make_server):
    server = make_server()
    static = server.workdir / "static"
    static.mkdir()
    (static / "index.html").write_text("index")
    (static / "settings.html").write_text("hosts={{AllowedHostsJSON:none}}")
    server.start()
    host = {"Host": "photos.example.com"}
    assert raw(server, "GET", "/api/version", host)[0] == 403
    post = {"Content-Type": "application/json"}
    for entries, error in [
        (["https://photos.example.com"], "https://photos.example.com"),
        (["photos.example.com:8443"], "photos.example.com:8443"),
        (["ok.example", "*.example.com"], "*.example.com"),
    ]:
        status, _, body = raw_body(server, "POST", "/api/settings/system", post,
                                   json.dumps({"allowed_hosts": entries}))
        assert status == 400
        assert json.loads(body) == {"error": "許可するホスト名が不正です（http:// やポート番号を付けず、"
                                             f"名前だけを書いてください）: {error}"}
    assert "allowed_hosts" not in json.loads(server.config_path.read_text())

    status, _, body = raw_body(server, "POST", "/api/settings/system", post, json.dumps(
        {"allowed_hosts": [" Photos.Example.com. ", "", "photos.example.com", "nas.lan"]}))
    assert (status, json.loads(body)) == (200, {"lan_enabled": False, "status": "ok"})
    assert json.loads(server.config_path.read_text())["allowed_hosts"] == [
        "photos.example.com", "nas.lan"]
    # In force without a restart, as the settings page shows it.
    assert raw(server, "GET", "/api/version", host)[2] == b'{"version":"v1.30.0"}\n'
    assert raw(server, "GET", "/settings")[2] == b'hosts=["photos.example.com","nas.lan"]'

    # A save without the key keeps the list; an empty list removes it.
    raw_body(server, "POST", "/api/settings/system", post, json.dumps({"port": server.port}))
    assert json.loads(server.config_path.read_text())["allowed_hosts"] == [
        "photos.example.com", "nas.lan"]
    raw_body(server, "POST", "/api/settings/system", post, json.dumps({"allowed_hosts": []}))
    assert "allowed_hosts" not in json.loads(server.config_path.read_text())
    assert raw(server, "GET", "/api/version", host)[0] == 403
