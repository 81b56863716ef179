"""/api/images/metadata against the fixture images (tests/fixtures/metadata, one file per quirk)."""

import json
import os
import shutil
from pathlib import Path

import pytest
import requests

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "metadata"
JSON_UTF8 = "application/json; charset=utf-8"
T0 = 1_709_629_629  # 2024-03-05 09:07:09 UTC
ROUTE = "/api/images/metadata"

JA = {"prompt": "夕焼けの海辺、少女、傑作", "negative_prompt": "低品質、ぼやけ", "steps": "28",
      "sampler": "Euler a", "cfg_scale": "6.5", "seed": "42", "size": "4x3", "model": "animagine"}

COMFY = {"prompt": "a red fox in snow", "negative_prompt": "blurry, watermark",
         "seed": "987654321987654321", "steps": "25", "cfg_scale": "7.5", "sampler": "dpmpp_2m",
         "size": "4x3", "model": "sd_xl_base_1.0.safetensors"}


@pytest.fixture
def srv(make_server, tmp_path):
    lib, other = tmp_path / "lib", tmp_path / "other"
    shutil.copytree(FIXTURES, lib)
    (lib / "notes.png").write_text("plain text, not an image")
    other.mkdir()
    shutil.copy(FIXTURES / "tiny.gif", other / "only.gif")
    for p in list(lib.iterdir()) + [other / "only.gif"]:
        os.utime(p, (T0, T0))
    return make_server(config={"root_dirs": [str(lib), str(other)]}, env={"TZ": "UTC"}).start()


def meta(srv, path, **params):
    r = requests.get(srv.url(ROUTE), params={"path": path, **params})
    assert r.status_code == 200, r.text
    assert r.headers["Content-Type"] == JSON_UTF8
    assert r.text.endswith("\n")
    return r.json()


def subset(d, keys):
    return {k: d[k] for k in keys if k in d}


def test_web_front_end_png_whole_answer(srv):
    r = requests.get(srv.url(ROUTE), params={"path": " a1111.png "})
    text = ("masterpiece, 1girl, <lora:film:0.6>, night city\nNegative prompt: lowres, bad anatomy\n"
            "Steps: 20, Sampler: DPM++ 2M Karras, CFG scale: 7, Seed: 1234567890, Size: 4x3, "
            "Model hash: abc123def4, Model: sd_xl_base_1.0, Version: v1.6.0")
    assert r.json() == {
        "basic": {"file_name": "a1111.png", "rel_path": "a1111.png", "file_size": 358,
                  "file_size_str": "358 B", "format": "png", "width": 4, "height": 3,
                  "mod_time": "2024/03/05 09:07:09"},
        "exif": {"has_exif": False},
        "ai": {"has_ai_metadata": True, "prompt": "masterpiece, 1girl, <lora:film:0.6>, night city",
               "negative_prompt": "lowres, bad anatomy", "parameters": text,
               "model": "sd_xl_base_1.0", "model_hash": "abc123def4", "seed": "1234567890",
               "steps": "20", "sampler": "DPM++ 2M Karras", "cfg_scale": "7", "size": "4x3",
               # The comment after the parameters is kept but not parsed.
               "raw_text": {"Comment": "made on a Tuesday", "parameters": text}},
    }
    # Keys in the order the records list them, "<" escaped as the program's JSON does.
    assert r.text.startswith('{"basic":{"file_name":"a1111.png","rel_path":"a1111.png",')
    assert '"ai":{"has_ai_metadata":true,"prompt":"masterpiece, 1girl, \\u003clora' in r.text


def test_camera_jpeg_with_map_link(srv):
    exif = meta(srv, "exif_gps.jpg")["exif"]
    gps = exif.pop("gps")
    assert exif == {
        "has_exif": True, "date_time_original": "2024/03/05 14:07:09", "make": "Canon",
        "model": "Canon EOS R5", "lens_model": "RF24-70mm F2.8 L IS USM",
        "focal_length": "50.0 mm", "focal_length_35mm": "50 mm相当", "f_number": "f/2.8",
        "exposure_time": "1/250s", "iso": 400, "exposure_bias": "-0.7 EV", "flash": "発光",
        "orientation": 6, "orientation_desc": "時計回り90°",
        "software": "Digital Photo Professional"}
    assert gps["latitude"] == pytest.approx(35.658581)
    assert gps["longitude"] == pytest.approx(-139.745433)
    assert gps["altitude"] == "40.2 m"
    assert gps["map_url"] == "https://www.google.com/maps?q=35.658581,-139.745433"


@pytest.mark.parametrize("name,want", [
    # UTF-16 user comments with a Japanese prompt: a front-end's JPEG and an exiftool WebP.
    ("usercomment_ja.jpg", JA),
    ("usercomment_ja.webp", JA),
    # The comment's UTF-16 in the other byte order than its EXIF block, both ways.
    ("usercomment_swapped.jpg", JA),
    ("usercomment_swapped.webp", JA),
    ("itxt_plain.png", JA),
    ("itxt_zlib.png", JA),
    ("ztxt.png", {"prompt": "masterpiece, 1girl, <lora:film:0.6>, night city", "steps": "20"}),
    # ComfyUI graphs: the settings of the sampler node, the prompts its links lead to.
    ("comfyui.png", COMFY),
    ("comfyui_exif.jpg", COMFY),
    ("comfyui_usercomment.webp", {"prompt": "夜の灯台、油絵", "seed": "219670278747233",
                                  "steps": "20", "sampler": "euler", "size": "4x3",
                                  "model": "flux1-dev.safetensors"}),
    ("xmp.webp", {"prompt": 'sunset beach, <lora:film:0.6>, "golden" & warm',
                  "negative_prompt": "blurry, lowres", "steps": "30", "seed": "99"}),
    # JSON-writing generators.
    ("novelai.png", {"prompt": "1girl, cherry blossoms, best quality",
                     "negative_prompt": "lowres, bad hands", "steps": "28", "cfg_scale": "5",
                     "seed": "3698675838", "sampler": "k_euler_ancestral", "size": "4x3",
                     "parameters": "1girl, cherry blossoms, best quality"}),
    ("swarmui.png", {"prompt": "a castle on a hill", "negative_prompt": "fog", "cfg_scale": "6.5",
                     "seed": "18446744073709551615", "model": "juggernautXL", "size": "4x3"}),
    ("usercomment_json.jpg", {"prompt": "a castle on a hill", "negative_prompt": "fog",
                              "steps": "30", "sampler": "dpmpp_2m"}),
    ("invokeai.png", {"prompt": "a lighthouse at dawn", "negative_prompt": "people",
                      "model": "sd-1.5", "model_hash": "blake3:ab12", "cfg_scale": "7.5",
                      "sampler": "euler"}),
    # Entries before a chunk that claims 4 GiB are kept.
    ("damaged.png", {"prompt": "a quiet lake"}),
])
def test_generation_parameters(srv, name, want):
    ai = meta(srv, name)["ai"]
    assert ai["has_ai_metadata"] is True
    assert subset(ai, want) == want


def test_compressed_and_plain_itxt_agree(srv):
    assert meta(srv, "itxt_plain.png")["ai"] == meta(srv, "itxt_zlib.png")["ai"]


def test_comfyui_workflow_and_raw_text(srv):
    ai = meta(srv, "comfyui.png")["ai"]
    assert ai["workflow"] == ai["raw_text"]["workflow"]
    assert sorted(ai["raw_text"]) == ["prompt", "workflow"]
    assert "parameters" not in ai
    assert sorted(meta(srv, "damaged.png")["ai"]["raw_text"]) == ["Author", "parameters"]
    assert "<x:xmpmeta" in meta(srv, "xmp.webp")["ai"]["raw_text"]["XMP"]


@pytest.mark.parametrize("name,raw_keys", [
    # "Prompt: {graph}" as Make and "Workflow: {workflow}" as ImageDescription.
    ("comfyui_exif.jpg", ["Prompt", "Workflow"]),
    # One {"prompt": graph, "workflow": workflow} object as the UserComment.
    ("comfyui_usercomment.webp", None),
])
def test_comfyui_graph_in_exif(srv, name, raw_keys):
    d = meta(srv, name)
    assert d["exif"]["has_exif"] is True
    assert "make" not in d["exif"]
    ai = d["ai"]
    assert json.loads(ai["workflow"]) == {"last_node_id": 9, "version": 0.4,
                                          "nodes": [{"id": 7, "type": "CLIPTextEncode"}]}
    if raw_keys:
        assert sorted(ai["raw_text"]) == raw_keys
        assert ai["raw_text"]["Workflow"] == ai["workflow"]
        assert json.loads(ai["raw_text"]["Prompt"])["3"]["class_type"] == "KSampler"
    else:
        assert "raw_text" not in ai
        assert "cfg_scale" not in ai  # Flux's guidance is no CFG scale


@pytest.mark.parametrize("name,fmt,size", [
    ("tiny.gif", "gif", (5, 4)),
    ("jpeg_named.png", "png", (4, 3)),  # a JPEG by content: the header still gives its size
    ("notes.png", "png", (0, 0)),
])
def test_files_without_metadata(srv, name, fmt, size):
    d = meta(srv, name)
    assert (d["basic"]["format"], d["basic"]["width"], d["basic"]["height"]) == (fmt, *size)
    assert d["exif"] == {"has_exif": False}
    assert d["ai"] == {"has_ai_metadata": False}


def test_post_and_root_index(srv):
    r = requests.post(srv.url(ROUTE), json={"root_idx": 1, "path": "only.gif"})
    assert r.status_code == 200
    assert r.json()["basic"]["rel_path"] == "only.gif"
    # Without root_idx the first root is read.
    assert meta(srv, "tiny.gif")["basic"]["file_name"] == "tiny.gif"
    assert meta(srv, "only.gif", root_idx="1x")["basic"]["width"] == 5


@pytest.mark.parametrize("method,kwargs,status,error", [
    ("GET", {"params": {"path": "  "}}, 400, "画像パスが指定されていません"),
    ("GET", {"params": {"path": "a.png", "root_idx": "2"}}, 400,
     "指定されたルートディレクトリが見つかりません"),
    ("GET", {"params": {"path": "a.png", "root_idx": "-1"}}, 400,
     "指定されたルートディレクトリが見つかりません"),
    ("POST", {"data": "{not json"}, 400, "不正なJSONリクエストです"),
    ("POST", {"json": {"root_idx": "0", "path": "a.png"}}, 400, "不正なJSONリクエストです"),
    ("POST", {"json": {"root_idx": 0}}, 400, "画像パスが指定されていません"),
    ("GET", {"params": {"path": "nope.png"}}, 500,
     "メタデータの取得に失敗しました: ファイルが見つかりません: nope.png"),
    ("GET", {"params": {"path": "../x.png"}}, 500, "メタデータの取得に失敗しました: 不正なパスです: ../x.png"),
    ("POST", {"json": {"path": "."}}, 500, "メタデータの取得に失敗しました: 無効なファイルパスです"),
])
def test_failures(srv, method, kwargs, status, error):
    r = requests.request(method, srv.url(ROUTE), **kwargs)
    assert r.status_code == status
    assert r.headers["Content-Type"] == JSON_UTF8
    assert r.json() == {"error": error}


def test_other_methods(srv):
    r = requests.put(srv.url(ROUTE), params={"path": "a1111.png"})
    assert r.status_code == 405
    assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert r.text == "GET or POST method required\n"
