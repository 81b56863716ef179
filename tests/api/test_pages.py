"""The main and settings pages rendered from the front-end's templates with the settings data."""

import json
import re

import requests

NO_CACHE = "no-store, no-cache, must-revalidate, post-check=0, pre-check=0"

# Every key of the data map, each placed where the template engine must escape it for its context.
DUMP = """<!doctype html>
<div id="text" data-version="{{Version}}">{{BindAddress}}|{{OpenAIModel}}|{{ActiveProviderID}}|{{DeleteMode}}|{{Port}}</div>
<div id="flags">{{#IsDev}}dev {{/IsDev}}{{#Configured}}configured {{/Configured}}{{#NotConfigured}}unconfigured {{/NotConfigured}}{{#LANEnabled}}lan {{/LANEnabled}}{{#HasPassword}}password {{/HasPassword}}{{#HasOpenAIKey}}key {{/HasOpenAIKey}}{{#IsAIReady}}ai {{/IsAIReady}}{{#IsLinux}}linux{{/IsLinux}}</div>
<div id="presets">{{#PresetActions}}{{#Delete}}delete={{Mode}}{{/Delete}} {{#Whiten}}white={{WhitePoint}} gamma={{Gamma}}{{/Whiten}}{{#NotHasPad}} nopad{{/NotHasPad}}{{/PresetActions}}</div>
<script>
window.DATA = {
"RootDirs": {{RootDirs:none}},
"ActionsJSON": {{ActionsJSON:none}},
"FolderActionsJSON": {{FolderActionsJSON:none}},
"PresetActionsJSON": {{PresetActionsJSON:none}},
"PresetFolderActionsJSON": {{PresetFolderActionsJSON:none}},
"ExternalToolsJSON": {{ExternalToolsJSON:none}},
"ToolFolderActionsJSON": {{ToolFolderActionsJSON:none}},
"AIProvidersJSON": {{AIProvidersJSON:none}},
"AvailableCLIsJSON": {{AvailableCLIsJSON:none}},
"CustomPathsJSON": {{CustomPathsJSON:none}},
"RecognizedPathsJSON": {{RecognizedPathsJSON:none}}
};
</script>
"""


def page_server(make_server, config, template=DUMP):
    srv = make_server(config=config)
    static = srv.workdir / "static"
    static.mkdir()
    (static / "index.html").write_text(template)
    (static / "settings.html").write_text("<title>settings {{Version}}</title>")
    return srv.start()


def script_data(html):
    body = re.search(r"window.DATA = (\{.*?\});\n</script>", html, re.S).group(1)
    return json.loads(body)


def test_index_with_default_settings(make_server):
    srv = page_server(make_server, {})
    r = requests.get(srv.url("/"))
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "text/html; charset=utf-8"
    assert r.headers["Cache-Control"] == NO_CACHE
    assert (r.headers["Pragma"], r.headers["Expires"]) == ("no-cache", "0")
    html = r.text
    assert 'data-version="v1.30.0">127.0.0.1|gpt-5.6-luna||trash|' in html
    assert '<div id="flags">unconfigured linux</div>' in html
    assert "delete=trash white=230 gamma=1</div>" in html
    data = script_data(html)
    assert data["RootDirs"] is None
    assert data["ActionsJSON"] == []
    assert data["FolderActionsJSON"] is None
    assert data["AIProvidersJSON"] == []
    assert data["CustomPathsJSON"] == []
    assert data["ExternalToolsJSON"] == {"yt_dlp": {}, "ffmpeg": {}}
    assert data["ToolFolderActionsJSON"] == {"video_download": {"enabled": False}}
    assert data["PresetFolderActionsJSON"]["bulk_rename"] == {"enabled": True}
    assert data["PresetActionsJSON"]["delete"] == {"enabled": True, "confirm": True, "mode": "trash"}
    assert all(e["source"] == "system" for e in data["RecognizedPathsJSON"])


def test_index_escapes_values_and_masks_keys(make_server, tmp_path):
    cfg = {
        "root_dirs": ["/photos/</script><b>x"],
        "bind_address": "0.0.0.0",
        "openai_model": "<img src=x onerror=alert(1)>",
        "delete_mode": "permanent",
        "custom_paths": [str(tmp_path)],
        "actions": [{"name": "a&b", "icon": "x", "command": "echo '<hi>'"}],
        "ai_providers": [{"id": "p1", "name": "Mine", "type": "openai", "api_key": "sk-secret"},
                         {"id": "p2", "name": "Local", "type": "openai_compat",
                          "base_url": "http://127.0.0.1:9/v1"}],
        "active_provider_id": "p2",
    }
    srv = page_server(make_server, cfg)
    html = requests.get(srv.url("/")).text
    assert "sk-secret" not in html
    assert "<img src=x" not in html and "&lt;img src=x onerror=alert(1)&gt;" in html
    assert "</script><b>" not in html
    assert '<div id="flags">configured lan ai linux</div>' in html
    data = script_data(html)
    assert data["RootDirs"] == ["/photos/</script><b>x"]
    assert data["ActionsJSON"][0]["command"] == "echo '<hi>'"
    p1, p2 = data["AIProvidersJSON"]
    assert (p1["api_key"], p1["has_api_key"], p1["is_ready"]) == ("********", True, True)
    assert "api_key" not in p2 and p2["is_ready"] is True
    assert data["CustomPathsJSON"] == [str(tmp_path)]
    assert data["RecognizedPathsJSON"][0] == {"path": str(tmp_path), "source": "custom",
                                              "exists": True}
    assert "delete=permanent" in html


def test_unknown_paths_missing_and_broken_templates(make_server):
    srv = page_server(make_server, {})
    for path in ["/favicon.ico", "/nothing-here", "/index.html"]:
        r = requests.get(srv.url(path))
        assert (r.status_code, r.text) == (404, "404 page not found\n"), path
    r = requests.get(srv.url("/settings"))
    assert (r.status_code, r.text) == (200, "<title>settings v1.30.0</title>")

    index = srv.workdir / "static" / "index.html"
    index.write_text("{{#Open}}never closed")
    r = requests.get(srv.url("/"))
    assert r.status_code == 500
    assert r.text.startswith("Failed to parse template: ")

    # Edits show on the next load, without a restart.
    index.write_text("<p>{{Version}} edited</p>")
    assert requests.get(srv.url("/")).text == "<p>v1.30.0 edited</p>"

    (srv.workdir / "static" / "settings.html").unlink()
    r = requests.get(srv.url("/settings"))
    assert r.status_code == 500
    assert r.text.startswith("Failed to parse template: open ")
