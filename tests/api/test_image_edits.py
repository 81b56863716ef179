"""The image edits: /api/image/rotate, pad, whiten, convert-webp and save, against real files."""

import base64
import json
import shutil
import time
from pathlib import Path

import pytest
import requests

from image_files import image_format, image_size, jpeg_segments, png_bytes, read_png, solid_png

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "images"
JSON_UTF8 = "application/json; charset=utf-8"
ROUTES = ["/api/image/rotate", "/api/image/pad", "/api/image/whiten", "/api/image/convert-webp",
          "/api/image/save"]


@pytest.fixture
def lib(tmp_path):
    root = tmp_path / "lib"
    (root / "sub").mkdir(parents=True)
    # Top-left pixel red, the rest blue: shows where a turn puts the corner.
    (root / "corner.png").write_bytes(
        png_bytes(30, 20, lambda x, y: (255, 0, 0, 255) if (x, y) == (0, 0) else (0, 0, 255, 255)))
    shutil.copy(FIXTURES / "photo.jpg", root / "photo.jpg")
    (root / "sub" / "scan.png").write_bytes(solid_png(16, 16, (250, 250, 250, 255)))
    (root / "notes.bmp").write_bytes(b"BM not really")
    return root


def start(make_server, lib, **config):
    return make_server(config={"root_dirs": [str(lib)], **config}).start()


def post(srv, route, body):
    r = requests.post(srv.url(route), data=body if isinstance(body, str) else json.dumps(body),
                      headers={"Content-Type": "application/json"})
    if r.status_code != 405:
        assert r.headers["Content-Type"] == JSON_UTF8
        assert r.text.endswith("}\n")
    return r


def ok(srv, route, body):
    r = post(srv, route, body)
    assert r.status_code == 200, r.text
    assert r.json()["success"] is True
    return r.json()


def fail(srv, route, body, status):
    r = post(srv, route, body)
    assert r.status_code == status, r.text
    assert list(r.json()) == ["error"]
    return r.json()["error"]


@pytest.mark.parametrize("route", ROUTES)
def test_only_post_is_accepted(make_server, lib, route):
    srv = start(make_server, lib)
    for method in ("GET", "PUT", "DELETE"):
        r = requests.request(method, srv.url(route))
        assert r.status_code == 405
        assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
        assert r.text == "POST method required\n"


@pytest.mark.parametrize("route,empty_path", [
    ("/api/image/rotate", "回転対象の画像が指定されていません"),
    ("/api/image/pad", "対象の画像が指定されていません"),
    ("/api/image/whiten", "白色化対象の画像が指定されていません"),
    ("/api/image/convert-webp", "変換対象の画像が指定されていません"),
    ("/api/image/save", "保存対象の画像パスが指定されていません"),
])
def test_request_shape_failures_answer_400(make_server, lib, route, empty_path):
    srv = start(make_server, lib)
    assert fail(srv, route, "{not json", 400) == "不正なリクエストです"
    assert fail(srv, route, {"path": 5}, 400) == "不正なリクエストです"
    assert fail(srv, route, {"path": "  "}, 400) == empty_path
    body = {"root_idx": 7, "path": "corner.png", "data": "aGk="}
    assert fail(srv, route, body, 400) == "指定されたルートディレクトリが見つかりません"


def test_rotate_turns_the_file_and_answers_the_angle_used(make_server, lib):
    srv = start(make_server, lib)
    before = time.time_ns()
    answer = ok(srv, "/api/image/rotate", {"path": " corner.png ", "angle": 0})
    assert list(answer) == ["angle", "path", "success", "timestamp"]
    assert answer["angle"] == 90 and answer["path"] == "corner.png"
    assert before <= answer["timestamp"] <= time.time_ns()
    w, h, rows = read_png((lib / "corner.png").read_bytes())
    assert (w, h) == (20, 30)
    assert rows[0][19] == (255, 0, 0, 255)  # top-left went to the top-right
    ok(srv, "/api/image/rotate", {"path": "corner.png", "angle": -90})
    ok(srv, "/api/image/rotate", {"path": "corner.png", "angle": 180})
    w, h, rows = read_png((lib / "corner.png").read_bytes())
    assert (w, h) == (30, 20) and rows[19][29] == (255, 0, 0, 255)
    assert sorted(p.name for p in lib.iterdir()) == ["corner.png", "notes.bmp", "photo.jpg", "sub"]


def test_rotating_a_jpeg_reencodes_without_exif(make_server, lib):
    srv = start(make_server, lib)
    assert b"Exif" in (lib / "photo.jpg").read_bytes()
    assert ok(srv, "/api/image/rotate", {"path": "photo.jpg", "angle": 720})["angle"] == 720
    data = (lib / "photo.jpg").read_bytes()
    assert image_size(data) == (300, 200)
    assert 0xE1 not in jpeg_segments(data) and b"Exif" not in data
    dqt = data.index(b"\xff\xdb")
    assert data[dqt + 5] == 2  # luminance table scaled for quality 95
    ok(srv, "/api/image/rotate", {"path": "photo.jpg", "angle": 90})
    assert image_size((lib / "photo.jpg").read_bytes()) == (200, 300)


@pytest.mark.parametrize("name,content,angle,message", [
    ("photo.jpg", None, 45, "画像の回転に失敗しました: サポートされていない回転角度です "
                            "(90, 180, 270 のみ対応): 45"),
    ("notes.bmp", None, 90, "画像の回転に失敗しました: 未対応の画像形式です: .bmp"),
    ("damaged.jpg", "cut", 90, "画像の回転に失敗しました: 画像のデコードに失敗しました: jpeg: "),
    ("missing.png", None, 90, "画像の回転に失敗しました: ファイルが見つかりません: missing.png"),
    ("../x.png", None, 90, "画像の回転に失敗しました: 不正なパスです: ../x.png"),
])
def test_failed_rotation_leaves_the_file_untouched(make_server, lib, name, content, angle, message):
    if content == "cut":
        whole = (FIXTURES / "photo.jpg").read_bytes()
        (lib / name).write_bytes(whole[:len(whole) // 2])
    srv = start(make_server, lib)
    before = {p.name: p.read_bytes() for p in lib.iterdir() if p.is_file()}
    assert fail(srv, "/api/image/rotate", {"path": name, "angle": angle}, 500).startswith(message)
    assert {p.name: p.read_bytes() for p in lib.iterdir() if p.is_file()} == before


def test_pad_defaults_come_from_the_preset_then_16_9_white(make_server, lib):
    srv = start(make_server, lib)
    answer = ok(srv, "/api/image/pad", {"path": "sub/scan.png"})
    assert answer == {"height": 16, "output_name": "scan_pad.png", "output_path": "sub/scan_pad.png",
                      "source_path": "sub/scan.png", "success": True, "width": 28}
    w, h, rows = read_png((lib / "sub" / "scan_pad.png").read_bytes())
    assert (w, h) == (28, 16) and rows[0][0] == (255, 255, 255, 255)
    srv.stop()

    preset = {"preset_actions": {"pad": {"enabled": True, "aspect_ratio": " 4 : 3 ", "color": "#000"}}}
    srv = start(make_server, lib, **preset)
    answer = ok(srv, "/api/image/pad", {"path": "sub/scan.png", "ratio_w": 0, "color": " "})
    assert answer["output_path"] == "sub/scan_pad_1.png" and answer["width"] == 21
    _, _, rows = read_png((lib / "sub" / "scan_pad_1.png").read_bytes())
    assert rows[0][0] == (0, 0, 0, 255)
    # The request's own values win over the preset.
    answer = ok(srv, "/api/image/pad", {"path": "sub/scan.png", "ratio_w": 1, "ratio_h": 2,
                                        "color": "#ff000080", "position": "top"})
    assert (answer["width"], answer["height"]) == (16, 32)
    _, _, rows = read_png((lib / "sub" / "scan_pad_2.png").read_bytes())
    assert rows[0][0] == (250, 250, 250, 255) and rows[31][0] == (255, 0, 0, 128)


def test_pad_with_a_transparent_border_writes_a_png_beside_a_jpeg(make_server, lib):
    srv = start(make_server, lib)
    answer = ok(srv, "/api/image/pad", {"path": "photo.jpg", "target_w": 400, "target_h": 200,
                                        "color": "transparent"})
    assert answer["output_name"] == "photo_pad.png"
    w, h, rows = read_png((lib / "photo_pad.png").read_bytes())
    assert (w, h) == (400, 200) and rows[100][10][3] == 0 and rows[100][200][3] == 255


@pytest.mark.parametrize("body,message", [
    ({"color": "#12345"}, "余白の追加に失敗しました: 無効な背景色指定です: #12345"),
    ({"ratio_w": 10000000, "ratio_h": 1},
     "余白の追加に失敗しました: 画像が大きすぎます: 160000000x16 (上限 120000000 ピクセル)"),
])
def test_refused_padding_writes_nothing(make_server, lib, body, message):
    srv = start(make_server, lib)
    assert fail(srv, "/api/image/pad", {"path": "sub/scan.png", **body}, 500) == message
    assert [p.name for p in (lib / "sub").iterdir()] == ["scan.png"]


def test_whiten_lays_present_members_over_the_preset(make_server, lib):
    preset = {"preset_actions": {"whiten": {"enabled": True, "white_point": 200, "gamma": 1,
                                            "strength": 100}}}
    srv = start(make_server, lib, **preset)
    answer = ok(srv, "/api/image/whiten", {"path": "sub/scan.png", "black_point": None})
    assert answer == {"output_name": "scan_white.png", "output_path": "sub/scan_white.png",
                      "source_path": "sub/scan.png", "success": True, "white_point": 200}
    answer = ok(srv, "/api/image/whiten", {"path": "sub/scan.png", "auto_white": True})
    assert answer["output_name"] == "scan_white_1.png" and answer["white_point"] == 248
    _, _, rows = read_png((lib / "sub" / "scan_white_1.png").read_bytes())
    assert rows[5][5] == (255, 255, 255, 255)
    # Present zero and false replace the defaults too.
    assert fail(srv, "/api/image/whiten", {"path": "sub/scan.png", "white_point": 0}, 500) == \
        "白色化に失敗しました: 白点は 1〜255 の範囲で指定してください: 0"
    assert fail(srv, "/api/image/whiten", {"path": "sub/scan.png", "black_point": 230,
                                           "white_point": 230}, 500) == \
        "白色化に失敗しました: 黒点 (230) は白点 (230) より小さくしてください"


def test_whiten_auto_detection_failure(make_server, lib):
    (lib / "dark.png").write_bytes(solid_png(8, 8, (158, 158, 158, 255)))
    srv = start(make_server, lib)
    assert fail(srv, "/api/image/whiten", {"path": "dark.png", "auto_white": True}, 500) == \
        "白色化に失敗しました: 自動白点検出に失敗しました: 明るい背景を検出できませんでした"


def test_convert_webp_names_and_settings(make_server, lib):
    srv = start(make_server, lib, preset_actions={"webp": {"enabled": True, "lossless": True}})
    answer = ok(srv, "/api/image/convert-webp", {"path": "corner.png", "quality": 0,
                                                 "lossless": False})
    assert answer == {"output_name": "corner.webp", "output_path": "corner.webp",
                      "source_path": "corner.png", "success": True}
    data = (lib / "corner.webp").read_bytes()
    assert data[12:16] == b"VP8L" and image_size(data) == (30, 20)  # lossless from the preset
    assert ok(srv, "/api/image/convert-webp", {"path": "corner.webp"})["output_name"] == \
        "corner_1.webp"
    assert (lib / "corner.png").exists()


def test_convert_webp_lossy_by_default(make_server, lib):
    srv = start(make_server, lib)
    assert ok(srv, "/api/image/convert-webp", {"path": "photo.jpg", "quality": 150})[
        "output_path"] == "photo.webp"
    data = (lib / "photo.webp").read_bytes()
    assert data[12:16] == b"VP8 " and image_size(data) == (300, 200)


def data_url(png):
    return "data:image/png;base64," + base64.b64encode(png).decode()


def test_save_as_new_files_and_over_the_image(make_server, lib):
    srv = start(make_server, lib)
    canvas = png_bytes(30, 20, lambda x, y: (x * 8, y * 12, 0, 255))
    before = time.time_ns()
    answer = ok(srv, "/api/image/save", {"path": "photo.jpg", "data": data_url(canvas)})
    assert list(answer) == ["name", "overwrite", "path", "success", "timestamp"]
    assert answer["name"] == "photo_edited.jpg" and answer["overwrite"] is False
    assert answer["timestamp"] >= before
    assert image_format((lib / "photo_edited.jpg").read_bytes()) == "jpeg"
    assert ok(srv, "/api/image/save", {"path": "photo.jpg", "data": data_url(canvas)})[
        "path"] == "photo_edited_1.jpg"
    # A name with a folder part stays in the image's folder and decides the format.
    answer = ok(srv, "/api/image/save", {"path": "sub/scan.png", "new_name": "../x.gif",
                                         "data": base64.b64encode(canvas).decode()})
    assert answer["path"] == "sub/x.gif"
    assert image_format((lib / "sub" / "x.gif").read_bytes()) == "gif"
    answer = ok(srv, "/api/image/save", {"path": "corner.png", "data": data_url(canvas),
                                         "overwrite": True, "new_name": "ignored.png"})
    assert (answer["path"], answer["overwrite"]) == ("corner.png", True)
    _, _, rows = read_png((lib / "corner.png").read_bytes())
    assert rows[19][29] == (232, 228, 0, 255)


@pytest.mark.parametrize("body,status,message", [
    ({"data": " "}, 400, "画像データが指定されていません"),
    ({"data": "data:image/png;base64,@@@@"}, 400, "画像データのBase64デコードに失敗しました"),
    ({"data": "aGk", "root_idx": 9}, 400, "画像データのBase64デコードに失敗しました"),
    ({"data": "aGVsbG8="}, 500,
     "画像の保存に失敗しました: 画像データのデコードに失敗しました: image: unknown format"),
    ({"new_name": "notes.txt"}, 500, "画像の保存に失敗しました: 未対応の画像形式です: .txt"),
])
def test_refused_saves_change_nothing(make_server, lib, body, status, message):
    srv = start(make_server, lib)
    request = {"path": "photo.jpg", "data": data_url(solid_png(4, 4)), **body}
    before = sorted(p.name for p in lib.iterdir())
    assert fail(srv, "/api/image/save", request, status) == message
    assert sorted(p.name for p in lib.iterdir()) == before


def gif_frames(data):
    """(screen width, height, [frame delays]) of a GIF, walking its blocks."""
    import struct
    width, height, flags = struct.unpack("<HHB", data[6:11])
    pos = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    delays, delay = [], None
    while data[pos] != 0x3B:
        if data[pos] == 0x21:
            if data[pos + 1] == 0xF9:
                delay = struct.unpack("<H", data[pos + 4:pos + 6])[0]
            pos += 2
        else:
            assert data[pos] == 0x2C
            delays.append(delay)
            local = data[pos + 9]
            pos += 10 + (3 << ((local & 7) + 1) if local & 0x80 else 0) + 1
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    return width, height, delays


def webp_frames(data):
    """(canvas width, height, [frame durations]) of an animated WebP, walking its chunks."""
    assert data[:4] == b"RIFF" and data[8:16] == b"WEBPVP8X"
    width = int.from_bytes(data[24:27], "little") + 1
    height = int.from_bytes(data[27:30], "little") + 1
    durations, pos = [], 12
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if kind == b"ANMF":
            durations.append(int.from_bytes(data[pos + 20:pos + 23], "little"))
        pos += 8 + size + (size & 1)
    return width, height, durations


def test_rotating_an_animation_turns_every_frame(make_server, lib):
    import subprocess
    frames = ["xc:red", "xc:lime", "xc:blue", "xc:yellow", "xc:white"]
    for name in ["anim.gif", "anim.webp"]:
        subprocess.run(["convert", "-delay", "10", "-size", "20x10", *frames, "-loop", "0",
                        str(lib / name)], check=True)
    assert gif_frames((lib / "anim.gif").read_bytes()) == (20, 10, [10] * 5)
    assert webp_frames((lib / "anim.webp").read_bytes()) == (20, 10, [100] * 5)
    (lib / "anim_gif.png").write_bytes((lib / "anim.gif").read_bytes())
    srv = start(make_server, lib)
    ok(srv, "/api/image/rotate", {"path": "anim.gif", "angle": 90})
    ok(srv, "/api/image/rotate", {"path": "anim.webp", "angle": 270})
    assert gif_frames((lib / "anim.gif").read_bytes()) == (10, 20, [10] * 5)
    assert webp_frames((lib / "anim.webp").read_bytes()) == (10, 20, [100] * 5)
    # Encoded by its name, an animation would keep one frame: refused, the file as it was.
    before = (lib / "anim_gif.png").read_bytes()
    message = fail(srv, "/api/image/rotate", {"path": "anim_gif.png", "angle": 90}, 500)
    assert message == ("画像の回転に失敗しました: アニメーション画像は中身と同じ形式の拡張子でなければ"
                       "回転できません: .png")
    assert (lib / "anim_gif.png").read_bytes() == before
