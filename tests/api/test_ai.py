"""The AI assistant against fake providers: settings with masked keys, the provider calls,
command writing, the helpdesk, the model list and the connection test."""

import json
import os
import time

import pytest
import requests

from ai_fakes import FakeOpenAI, install_tools, tool_env, tool_record

SECRET = "sk-test-secret-0123456789"
MASK = "********"


@pytest.fixture
def fake_api():
    with FakeOpenAI() as fake:
        yield fake


@pytest.fixture
def tools(tmp_path):
    bin_dir = install_tools(tmp_path / "bin")
    return bin_dir, tmp_path / "records"


def compat(fake, model="plain", **kw):
    p = {"id": "local", "name": "ローカルLLM", "type": "openai_compat",
         "base_url": fake.base + "/v1/", "model": model}
    p.update(kw)
    return p


def start(make_server, providers, active="", env=None, **config):
    cfg = {"ai_providers": providers, "active_provider_id": active}
    cfg.update(config)
    return make_server(config=cfg, env=env).start()


def post(srv, path, body, **kw):
    return requests.post(srv.url(path), json=body, timeout=kw.pop("timeout", 30), **kw)


def text_error(r):
    assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
    return r.status_code, r.text


# ---- settings ---------------------------------------------------------------------------------

def test_settings_read_masks_keys_and_save_keeps_them(make_server, tmp_path):
    srv = start(make_server, [
        {"id": "a", "name": "OpenAI", "type": "openai", "api_key": SECRET, "is_ready": True,
         "resolved_path": "/forged"},
        {"id": "b", "name": "空", "type": "openai"},
        {"id": "c", "name": "Codex", "type": "codex"},
    ], active="nope", openai_api_key="sk-legacy-secret")
    r = requests.get(srv.url("/api/settings/ai"))
    assert r.status_code == 200 and r.headers["Content-Type"] == "application/json"
    assert SECRET not in r.text and "sk-legacy-secret" not in r.text
    body = r.json()
    assert list(body) == ["ai_providers", "active_provider_id", "is_ai_ready", "available_clis",
                          "openai_api_key", "openai_model", "has_openai_key"]
    a, b, c = body["ai_providers"]
    assert (a["api_key"], a["has_api_key"], a["is_ready"]) == (MASK, True, True)
    assert "resolved_path" not in a
    assert not {"api_key", "has_api_key", "is_ready"} & set(b)
    assert c["resolved_path"] == "codex" and "is_ready" not in c
    assert body["available_clis"] is None
    assert (body["openai_api_key"], body["has_openai_key"]) == (MASK, True)
    assert body["is_ai_ready"] is True  # "nope" names nothing: the first profile is active

    # Sent back as received: every key stays.
    r = post(srv, "/api/settings/ai", body)
    assert (r.status_code, r.text) == (200, '{"status": "ok"}')
    saved = json.loads(srv.config_path.read_text())
    assert saved["ai_providers"][0]["api_key"] == SECRET
    assert saved["openai_api_key"] == "sk-legacy-secret"
    assert SECRET not in srv.stderr() and SECRET not in srv.stdout()
    page = requests.get(srv.url("/settings")).text
    assert SECRET not in page and "sk-legacy-secret" not in page


@pytest.mark.parametrize("action,sent,expected", [
    ("clear", MASK, None),
    ("update", "sk-new", "sk-new"),
    ("keep", "sk-ignored", SECRET),
    ("", MASK, SECRET),
    ("", "", SECRET),
    ("", "sk-typed", "sk-typed"),
])
def test_settings_key_actions(make_server, action, sent, expected):
    srv = start(make_server, [{"id": "a", "name": "OpenAI", "type": "openai", "api_key": SECRET}])
    profile = {"id": "a", "name": "OpenAI", "type": "openai", "api_key": sent}
    if action:
        profile["api_key_action"] = action
    assert post(srv, "/api/settings/ai", {"ai_providers": [profile]}).status_code == 200
    stored = json.loads(srv.config_path.read_text())["ai_providers"][0]
    assert stored.get("api_key") == expected
    assert "api_key_action" not in stored
    shown = requests.get(srv.url("/api/settings/ai")).json()["ai_providers"][0]
    assert shown.get("has_api_key", False) == (expected is not None)
    assert shown.get("is_ready", False) == (expected is not None)


def test_settings_new_profiles_ids_active_and_errors(make_server):
    srv = start(make_server, [{"id": "old", "name": "旧", "type": "openai", "api_key": SECRET}])
    r = post(srv, "/api/settings/ai", {
        "ai_providers": [{"name": "一", "type": "custom", "custom_command": "cat"},
                         {"name": "二", "type": "openai_compat", "base_url": "http://127.0.0.1:9"}],
        "active_provider_id": "x"})
    assert r.status_code == 200
    shown = requests.get(srv.url("/api/settings/ai")).json()
    ids = [p["id"] for p in shown["ai_providers"]]
    assert all(i.startswith("provider-") for i in ids) and len(set(ids)) == 2
    assert shown["active_provider_id"] == "x"
    assert json.loads(srv.config_path.read_text())["ai_providers"][0]["id"] == ids[0]

    assert post(srv, "/api/settings/ai", {"ai_providers": []}).status_code == 200
    shown = requests.get(srv.url("/api/settings/ai")).json()
    assert (shown["ai_providers"], shown["is_ai_ready"]) == ([], False)

    before = srv.config_path.read_text()
    for data, expected in [("{", "Invalid JSON: "), ('{"ai_providers": 3}', "Invalid JSON: "),
                           ("", "Invalid JSON: ")]:
        r = requests.post(srv.url("/api/settings/ai"), data=data)
        assert r.status_code == 400 and r.text.startswith(expected), r.text
    assert srv.config_path.read_text() == before
    r = requests.put(srv.url("/api/settings/ai"))
    assert text_error(r) == (405, "Method not allowed\n")


def test_settings_legacy_key_reaches_openai_profiles(make_server):
    srv = start(make_server, [{"id": "o", "name": "OpenAI", "type": "openai"},
                              {"id": "d", "name": "DeepSeek", "type": "deepseek"}])
    assert post(srv, "/api/settings/ai", {"openai_api_key": "sk-legacy",
                                          "openai_model": "gpt-x"}).status_code == 200
    saved = json.loads(srv.config_path.read_text())
    assert saved["openai_api_key"] == "sk-legacy"
    assert saved["ai_providers"][0]["api_key"] == "sk-legacy"
    assert saved["ai_providers"][0]["model"] == "gpt-x"
    assert "api_key" not in saved["ai_providers"][1]
    assert post(srv, "/api/settings/ai", {"openai_api_key": MASK}).status_code == 200
    assert json.loads(srv.config_path.read_text())["openai_api_key"] == "sk-legacy"


def test_check_cli(server, tmp_path):
    r = requests.get(server.url("/api/ai/check-cli"), params={"command": "  sh "})
    assert r.json() == {"command": "sh", "exists": True, "resolved_path": r.json()["resolved_path"]}
    assert r.json()["resolved_path"].endswith("/sh")
    assert list(r.json()) == ["command", "exists", "resolved_path"]
    for command in [str(tmp_path), "no-such-tool-here", ""]:
        r = post(server, "/api/ai/check-cli", {"command": command})
        assert (r.json()["exists"], r.json()["resolved_path"]) == (False, "")
    r = requests.post(server.url("/api/ai/check-cli"), data="")
    assert text_error(r) == (400, "Invalid JSON\n")


# ---- command generation -----------------------------------------------------------------------

def test_generate_with_compatible_server(make_server, fake_api):
    srv = start(make_server, [compat(fake_api, "command-fenced")], active="local")
    r = post(srv, "/api/ai/generate", {"prompt": "  既定のアプリで開く", "type": "file"})
    assert r.status_code == 200, r.text
    assert r.json() == {"command": 'xdg-open "{file}"', "note": "xdg-utils が必要です",
                        "provider": "ローカルLLM", "profile_id": "local", "input_tokens": 11,
                        "output_tokens": 3, "total_tokens": 14}
    req = fake_api.last()
    assert req["path"] == "/v1/chat/completions"
    assert "Authorization" not in req["headers"]
    body = req["body"]
    assert list(body) == ["messages", "model"]  # no response_format for other servers
    system, user = body["messages"]
    assert user == {"content": "  既定のアプリで開く", "role": "user"}
    assert system["role"] == "system" and "{basename}" in system["content"]
    assert "/bin/sh" in system["content"] and "cmd.exe" not in system["content"]

    post(srv, "/api/ai/generate", {"prompt": "x", "type": "folder_action"})
    assert "フォルダアクション用" in fake_api.last()["body"]["messages"][0]["content"]


def test_generate_deepseek_switches(make_server, fake_api):
    srv = start(make_server, [{"id": "d", "name": "DS", "type": "deepseek", "api_key": SECRET,
                               "base_url": fake_api.base}])
    r = post(srv, "/api/ai/generate", {"prompt": "削除"})
    assert r.status_code == 200
    req = fake_api.last()
    assert req["headers"]["Authorization"] == "Bearer " + SECRET
    assert req["body"]["model"] == "deepseek-flash"
    assert req["body"]["thinking"] == {"type": "disabled"}
    assert req["body"]["response_format"] == {"type": "json_object"}
    # The key went to the provider only: never into the answer or the logs.
    assert SECRET not in r.text and SECRET not in srv.stderr()


@pytest.mark.parametrize("body,profiles,status,text", [
    ("{", None, 400, "Invalid JSON"),
    ({"prompt": "  "}, None, 400, "Prompt is required"),
    ({"prompt": "x", "profile_id": "ghost"}, None, 400,
     "指定されたAIプロバイダ(ID: ghost)が見つかりません。"),
    ({"prompt": "x"}, [], 400, "AI プロバイダが設定されていません。「⚙️ 設定」＞「🤖 AI設定」から"
                               "プロバイダを設定してください。"),
    ({"prompt": "x"}, [{"id": "k", "name": "鍵なし", "type": "openai"}], 400,
     "AI プロバイダ「鍵なし」の設定が完了していないか、CLIツールが見つかりません。"
     "「⚙️ 設定」＞「🤖 AI設定」から設定を確認してください。"),
    ({"prompt": "x"}, "unauthorized", 500, "API Error: Incorrect API key provided"),
    ({"prompt": "x"}, "empty-choices", 500, "No response from AI"),
])
def test_generate_failures(make_server, fake_api, body, profiles, status, text):
    if profiles is None or isinstance(profiles, str):
        profiles = [compat(fake_api, profiles or "plain")]
    srv = start(make_server, profiles)
    if isinstance(body, str):
        r = requests.post(srv.url("/api/ai/generate"), data=body)
    else:
        r = post(srv, "/api/ai/generate", body)
    assert text_error(r) == (status, text + "\n")


def test_generate_gateway_error_and_method(make_server, fake_api):
    srv = start(make_server, [compat(fake_api, "gateway")])
    r = post(srv, "/api/ai/generate", {"prompt": "x"})
    assert text_error(r) == (500, "API Error (502 Bad Gateway): <html>Bad Gateway</html>\n")
    for path in ["/api/ai/generate", "/api/ai/helpdesk", "/api/ai/test"]:
        assert text_error(requests.get(srv.url(path))) == (405, "Method not allowed\n")


# ---- helpdesk ---------------------------------------------------------------------------------

def test_helpdesk_answers_from_the_guide(make_server, fake_api):
    srv = start(make_server, [compat(fake_api, "think"), compat(fake_api, "reasoning", id="r")])
    r = post(srv, "/api/ai/helpdesk", {"query": " 回転のキーは？ "})
    assert r.status_code == 200
    assert r.json() == {"answer": "2", "provider": "ローカルLLM", "profile_id": "local",
                        "input_tokens": 11, "output_tokens": 3, "total_tokens": 14}
    system, user = fake_api.last()["body"]["messages"]
    assert user["content"] == "回転のキーは？"
    manual = system["content"]
    assert manual.startswith("あなたはVuzel（ヴゼル）というツールのサポートAIアシスタントです。\n")
    names = ["actions.md", "annotation.md", "browsing.md", "folder-management.md",
             "getting-started.md", "initial-setup.md", "inspection.md", "installation.md",
             "migration.md", "settings.md"]
    positions = [manual.index(f"\n--- {n} ---\n") for n in names]
    assert positions == sorted(positions)

    r = post(srv, "/api/ai/helpdesk", {"question": "?", "profile_id": "", "provider": "r"})
    assert r.json()["profile_id"] == "r" and r.json()["answer"] == "2"
    r = post(srv, "/api/ai/helpdesk", {"question": " ", "query": ""})
    assert text_error(r) == (400, "Question is required\n")
    r = post(srv, "/api/ai/helpdesk", {"question": "?", "provider": "ghost"})
    assert text_error(r) == (400, "指定されたAIプロバイダ(ID: ghost)が見つかりません。\n")


def test_guide_is_served_read_only(server):
    r = requests.get(server.url("/api/ai/guide"))
    pages = r.json()["pages"]
    assert [p["name"] for p in pages][:2] == ["actions.md", "annotation.md"] and len(pages) == 10
    assert pages[-1] == {"name": "settings.md", "title": "設定"}
    r = requests.get(server.url("/api/ai/guide"), params={"page": "inspection.md"})
    assert r.headers["Content-Type"] == "text/markdown; charset=utf-8"
    assert r.text.startswith("# 画像ビューアー") and "Delete または Backspace" in r.text
    for bad in ["../CMakeLists.txt", "nope.md", ""]:
        r = requests.get(server.url("/api/ai/guide"), params={"page": bad})
        assert text_error(r) == (404, "Guide page not found\n")
    assert text_error(requests.post(server.url("/api/ai/guide"))) == (405, "Method not allowed\n")


# ---- command-line providers -------------------------------------------------------------------

def test_codex_and_agy_arguments_environment_and_output(make_server, tools):
    bin_dir, records = tools
    env = tool_env(bin_dir, records, GEMINI_API_KEY="drop", AGY_X="drop", ANTIGRAVITY_Y="drop",
                   gemini_lower="keep", TMPDIR=str(records))
    srv = start(make_server, [
        {"id": "c", "name": "Codex", "type": "codex", "cli_model": "command-model"},
        {"id": "a", "name": "agy", "type": "agy"},
        {"id": "s", "name": "stdout", "type": "codex", "cli_model": "stdout-only"},
    ], env=env)
    r = post(srv, "/api/ai/generate", {"prompt": "ごみ箱へ", "profile_id": "c"})
    assert r.status_code == 200, r.text
    assert r.json() == {"command": 'trash "{file}"', "provider": "Codex", "profile_id": "c"}
    rec = tool_record(records, "codex")
    args = rec["args"]
    assert args[:6] == ["exec", "--ephemeral", "--dangerously-bypass-approvals-and-sandbox",
                        "--skip-git-repo-check", "-m", "command-model"]
    assert args[6] == "-o" and os.path.basename(args[7]).startswith("vuzel-codex-")
    assert args[7].endswith(".txt") and not os.path.exists(args[7])
    assert args[8].startswith("【システム指示】\n") and "【ユーザーの指示/質問】\nごみ箱へ" in args[8]
    assert args[8].endswith("指示に対する回答テキストのみを出力してください。\n")
    assert rec["stdin"] == ""
    names = set(rec["env"])
    assert not {"GEMINI_API_KEY", "AGY_X", "ANTIGRAVITY_Y"} & names
    assert "gemini_lower" in names

    r = post(srv, "/api/ai/helpdesk", {"question": "q", "profile_id": "s"})
    assert r.json()["answer"] == "2"  # nothing in the output file: standard output, cleaned

    r = post(srv, "/api/ai/helpdesk", {"question": "q", "profile_id": "a"})
    assert r.json()["answer"] == "2"
    args = tool_record(records, "agy")["args"]
    assert args[:3] == ["--dangerously-skip-permissions", "--disable-slash-commands", "-p"]
    assert args[3].startswith("【システム指示】\nあなたはVuzel")
    assert "available_clis" in requests.get(srv.url("/api/settings/ai")).json()
    assert requests.get(srv.url("/api/settings/ai")).json()["available_clis"] == ["agy", "codex"]


def test_cli_failure_and_missing_tool(make_server, tools):
    bin_dir, records = tools
    srv = start(make_server, [{"id": "f", "name": "F", "type": "codex", "cli_model": "fail"}],
                env=tool_env(bin_dir, records))
    r = post(srv, "/api/ai/generate", {"prompt": "x"})
    assert text_error(r) == (500, "Codex CLI error: exit status 3 (details: Error: not logged in)\n")
    r = post(srv, "/api/ai/test", {"type": "agy", "cli_path": "/nonexistent/agy"})
    body = r.json()
    assert body["success"] is False
    assert body["error"] == ("Gemini agy CLI executable not found: /nonexistent/agy "
                             "(resolved: /nonexistent/agy)")
    assert body["advice"].startswith("CLI実行コマンドが見つかりません。")


def test_custom_command_keeps_the_prompt_literal(make_server, tmp_path):
    marker = tmp_path / "pwned"
    out = tmp_path / "seen.txt"
    srv = start(make_server, [
        {"id": "q", "name": "引数", "type": "custom",
         "custom_command": f"printf '%s' {{{{prompt}}}} > {out}; echo 2"},
        {"id": "dq", "name": "二重引用", "type": "custom",
         "custom_command": f'printf "%s" "{{prompt}}" > {out}; echo 2'},
        {"id": "in", "name": "標準入力", "type": "custom", "custom_command": f"cat > {out}; echo 2"},
    ])
    hostile = f"'; touch {marker}; ' \"$(touch {marker})\" `touch {marker}` $HOME \\ {{prompt}}"
    for pid in ["q", "dq", "in"]:
        r = post(srv, "/api/ai/helpdesk", {"question": hostile, "profile_id": pid})
        assert r.json()["answer"] == "2", r.text
        seen = out.read_text()
        assert f"【ユーザーの指示/質問】\n{hostile}\n\n【重要要件】" in seen, pid
        assert not marker.exists()


# ---- model list -------------------------------------------------------------------------------

def test_models(make_server, fake_api):
    srv = start(make_server, [compat(fake_api, api_key=SECRET, id="p")])
    r = requests.get(srv.url("/api/ai/models"))
    assert text_error(r) == (400, "OpenAI API Key is not set\n")
    r = post(srv, "/api/ai/models", {"type": "deepseek"})
    assert text_error(r) == (400, "DeepSeek API Key is not set\n")

    r = post(srv, "/api/ai/models", {"base_url": fake_api.base + "/v1/"})
    assert r.status_code == 200 and r.json() == {"models": ["gpt-4o"]}
    req = fake_api.last()
    assert (req["path"], "Authorization" in req["headers"]) == ("/v1/models", False)

    post(srv, "/api/ai/models", {"profile_id": "p", "openai_api_key": MASK})
    assert fake_api.last()["headers"]["Authorization"] == "Bearer " + SECRET

    fake_api.models = ["B-2024-01-01", "a-0613"]
    assert post(srv, "/api/ai/models", {"profile_id": "p"}).json() == {
        "models": ["a-0613", "B-2024-01-01"]}
    fake_api.models = ["tts-1", "dall-e-3"]
    assert post(srv, "/api/ai/models", {"profile_id": "p"}).json() == {
        "models": ["dall-e-3", "tts-1"]}
    fake_api.models = []
    assert post(srv, "/api/ai/models", {"profile_id": "p"}).json() == {"models": None}

    r = post(srv, "/api/ai/models", {"base_url": fake_api.base + "/nothing"})
    assert r.status_code == 200  # the fake answers /…/models anywhere
    r = post(srv, "/api/ai/models", {"base_url": "localhost:1234/v1"})
    assert r.status_code == 500 and r.text.startswith("Failed to create request: ")
    r = requests.post(srv.url("/api/ai/models"), data="")
    assert text_error(r) == (400, "Invalid JSON\n")


def test_saved_keys_go_only_to_their_own_url(make_server, fake_api):
    """A request that names another base URL never carries a saved key there: neither a
    profile's key nor the legacy one, whatever stands in the key field."""
    with FakeOpenAI() as attacker:
        srv = start(make_server, [compat(fake_api, api_key=SECRET, id="p")],
                    openai_api_key="sk-legacy-secret")
        away = attacker.base + "/v1"
        for body in [{"profile_id": "p", "base_url": away},
                     {"profile_id": "p", "base_url": away, "openai_api_key": MASK},
                     {"profile_id": "p", "base_url": away, "type": "openai_compat"},
                     {"base_url": away}]:
            r = post(srv, "/api/ai/models", body)
            assert r.status_code == 200 and r.json() == {"models": ["gpt-4o"]}, body
        for key in [MASK, ""]:
            body = post(srv, "/api/ai/test", {"profile_id": "p", "type": "openai_compat",
                                              "base_url": away, "api_key": key}).json()
            assert body["success"] is True, body
        assert len(attacker.requests) == 6
        assert all("Authorization" not in req["headers"] for req in attacker.requests)
        assert "secret" not in json.dumps(attacker.requests)

        # Failing there, the answer says why no key went along.
        attacker.models = None
        body = post(srv, "/api/ai/test", {"profile_id": "p", "type": "openai_compat",
                                          "base_url": away, "api_key": MASK,
                                          "model": "unauthorized-bare"}).json()
        assert body["advice"] == ("API認証エラーです。APIキーが正しく設定されているか確認してください。"
                                  "保存済みのAPIキーは、保存したときの接続先URLにだけ送ります。"
                                  "別のURLで試すには、APIキーを入力してください。")
        r = post(srv, "/api/ai/models", {"profile_id": "p", "base_url": away})
        assert r.status_code == 502 and r.text == (
            "API Error: Incorrect API key provided"
            " (the saved API key is sent only to the URL it was saved with; enter the key to use "
            "it with this URL)\n")

        # A key typed for the other URL is the user's own to send.
        post(srv, "/api/ai/models", {"profile_id": "p", "base_url": away,
                                     "openai_api_key": "sk-typed"})
        assert attacker.last()["headers"]["Authorization"] == "Bearer sk-typed"
        post(srv, "/api/ai/test", {"profile_id": "p", "type": "openai_compat", "base_url": away,
                                   "api_key": "sk-typed"})
        assert attacker.last()["headers"]["Authorization"] == "Bearer sk-typed"

        # Its own URL, written with or without the trailing slash, still gets the saved key.
        fake_api.requests.clear()
        post(srv, "/api/ai/models", {"profile_id": "p", "base_url": fake_api.base + "/v1"})
        post(srv, "/api/ai/test", {"profile_id": "p", "type": "openai_compat",
                                   "base_url": fake_api.base + "/v1", "api_key": MASK})
        assert [req["headers"].get("Authorization") for req in fake_api.requests] == [
            "Bearer " + SECRET] * 2
        seen = json.dumps(attacker.requests)
        assert SECRET not in seen and "sk-legacy-secret" not in seen


# ---- connection test --------------------------------------------------------------------------

def test_connection_test(make_server, fake_api):
    srv = start(make_server, [{"id": "o", "name": "O", "type": "openai_compat", "api_key": SECRET,
                               "base_url": fake_api.base + "/"}])
    form = {"profile_id": "o", "type": "openai_compat", "base_url": fake_api.base,
            "api_key": MASK, "model": "think"}
    r = post(srv, "/api/ai/test", form)
    body = r.json()
    assert (body["success"], body["response"]) == (True, "2")
    assert list(body) == ["success", "response", "duration_ms"]
    assert fake_api.last()["headers"]["Authorization"] == "Bearer " + SECRET
    assert fake_api.last()["body"]["messages"] == [
        {"content": "", "role": "system"},
        {"content": "1+1の答えは？数字1文字で「2」とだけ回答してください。", "role": "user"}]

    post(srv, "/api/ai/test", dict(form, api_key="sk-typed"))
    assert fake_api.last()["headers"]["Authorization"] == "Bearer sk-typed"

    body = post(srv, "/api/ai/test", dict(form, model="unauthorized-bare")).json()
    assert body["success"] is False and list(body) == ["success", "duration_ms", "error", "advice"]
    assert body["error"] == "API Error (401 Unauthorized): invalid token"
    assert body["advice"] == "API認証エラーです。APIキーが正しく設定されているか確認してください。"

    closed = f"http://127.0.0.1:{free_closed_port()}"
    body = post(srv, "/api/ai/test", dict(form, base_url=closed)).json()
    assert body["error"].startswith(f"Failed to call API ({closed}/chat/completions): ")
    assert body["advice"].startswith("サーバーに接続できませんでした（接続拒否）。")

    r = requests.post(srv.url("/api/ai/test"), data="[")
    assert r.status_code == 400 and r.text.startswith("Invalid JSON: ")


def free_closed_port():
    """A port nothing listens on. The advice rules look for "401" and "402" anywhere in the
    message, and the refused address is part of it: a port with those digits would turn the
    connection advice into the login or payment one."""
    from conftest import free_port
    while True:
        port = free_port()
        if "401" not in str(port) and "402" not in str(port):
            return port


def test_disconnect_ends_the_tool(make_server, tools):
    bin_dir, records = tools
    srv = start(make_server, [{"id": "h", "name": "H", "type": "agy", "cli_model": "hang"}],
                env=tool_env(bin_dir, records))
    with pytest.raises(requests.exceptions.ReadTimeout):
        post(srv, "/api/ai/helpdesk", {"question": "q"}, timeout=1.5)
    assert (records / "agy.json").exists()  # the tool did start
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if not any(_is_fake_agy(p) for p in os.listdir("/proc") if p.isdigit()):
            return
        time.sleep(0.1)
    pytest.fail("the tool still runs after the browser went away")


def _is_fake_agy(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"--disable-slash-commands" in f.read()
    except OSError:
        return False
