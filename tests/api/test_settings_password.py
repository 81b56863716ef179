"""Changing or removing a set password needs the current one: a session alone cannot lock the
owner out."""

import json

import requests

from test_login import RATE_LIMITED, header, login, post, session_token
from test_settings import wait_ping

WRONG_CURRENT = {"error": "現在のパスワードが正しくありません"}
NEW = "a new password 7"


def system(srv, body, cookie, source="127.0.0.1"):
    status, headers, raw = post(srv, "/api/settings/system", body,
                                {"Content-Type": "application/json", "Cookie": cookie}, source)
    return status, headers, json.loads(raw)


def logged_in(srv, source="127.0.0.1"):
    _, headers, _ = login(srv, srv.password, source=source)
    return f"vuzel_session={session_token(headers)}"


def test_change_or_removal_without_the_right_current_password_is_refused(make_protected_server):
    srv = make_protected_server().start()
    cookie = logged_in(srv)
    before = srv.config_path.read_bytes()
    for body in [
        {"password": NEW},
        {"password": NEW, "current_password": "wrong password"},
        {"password": ""},
        {"password": "", "current_password": NEW},
    ]:
        status, headers, answer = system(srv, body, cookie)
        assert (status, answer) == (401, WRONG_CURRENT), body
        # Not a lost session: the page must not send the user to the login.
        assert header(headers, "X-Vuzel-Auth-Status") == [], body
    assert srv.config_path.read_bytes() == before
    # The session still works and nothing restarted.
    r = requests.get(srv.url("/api/version"), headers={"Cookie": cookie})
    assert r.status_code == 200

    # Checks that need no current password answer as before: a new password that breaks the rule,
    # and the current one sent again (no change, no restart).
    status, _, answer = system(srv, {"password": "short12"}, cookie)
    assert (status, answer) == (400, {"error": "パスワードは8文字以上で設定してください"})
    status, _, answer = system(srv, {"password": srv.password}, cookie)
    assert (status, answer) == (200, {"lan_enabled": False, "status": "ok"})

    # The four guesses above count as the login's do: the fifth failure blocks the client, even
    # for the right current password, while another client is not affected.
    status, _, _ = system(srv, {"password": NEW, "current_password": "guess"}, cookie)
    assert status == 401
    status, headers, answer = system(srv, {"password": NEW, "current_password": srv.password},
                                     cookie)
    assert (status, answer) == (429, RATE_LIMITED)
    assert header(headers, "Retry-After")
    assert json.loads(srv.config_path.read_text())["password_hash"] == \
        json.loads(before)["password_hash"]

    other = logged_in(srv, source="127.0.0.2")
    status, headers, answer = system(srv, {"password": NEW, "current_password": srv.password},
                                     other, source="127.0.0.2")
    assert status == 200 and answer["password_changed"] is True, answer
    assert srv.wait() == 0
    try:
        assert wait_ping(srv.port).status_code == 200
        assert login(srv, srv.password, source="127.0.0.3")[0] == 401
        assert login(srv, NEW, source="127.0.0.3")[0] == 200
    finally:
        s = requests.Session()
        s.post(srv.url("/api/login"), json={"password": NEW})
        s.post(srv.url("/api/shutdown"))


def test_removal_with_the_current_password(make_protected_server):
    srv = make_protected_server().start()
    cookie = logged_in(srv)
    status, _, answer = system(srv, {"password": "", "current_password": srv.password}, cookie)
    assert (status, answer) == (200, {"lan_enabled": False, "password_changed": True,
                                      "restart_needed": True, "status": "ok"})
    assert srv.wait() == 0
    try:
        assert wait_ping(srv.port).status_code == 200
        assert requests.get(srv.url("/api/version")).status_code == 200  # no login any more
        assert "password_hash" not in json.loads(srv.config_path.read_text())
    finally:
        requests.post(srv.url("/api/shutdown"))


def test_a_first_password_needs_no_current_one(make_server):
    srv = make_server().start()
    status, _, answer = system(srv, {"password": NEW, "current_password": "ignored"}, "")
    assert status == 200 and answer["password_changed"] is True, answer
    assert srv.wait() == 0
    try:
        assert wait_ping(srv.port).status_code == 200
        assert login(srv, NEW)[0] == 200
    finally:
        s = requests.Session()
        s.post(srv.url("/api/login"), json={"password": NEW})
        s.post(srv.url("/api/shutdown"))
