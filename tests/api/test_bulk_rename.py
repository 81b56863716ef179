"""Bulk rename: the preview with every conflict kind, and the execution through temporary names."""

import pytest
import requests

JSON_UTF8 = "application/json; charset=utf-8"


@pytest.fixture
def br_server(make_server, tmp_path):
    lib = tmp_path / "lib"
    (lib / "f/sub").mkdir(parents=True)
    for name in ["b.png", "a.png", "c.txt", "img_1.png", "IMG_2.png", ".hidden.png"]:
        (lib / "f" / name).write_text(name)
    srv = make_server(config={"root_dirs": [str(lib)]}).start()
    srv.folder = lib / "f"
    return srv


def call(srv, step, **body):
    req = {"root_idx": 0, "folder": "f", "pattern": "", "replacement": "", "use_regex": False,
           "case_insensitive": False, "include_ext": False, "target_scope": ""}
    req.update(body)
    r = requests.post(srv.url(f"/api/folders/bulk-rename/{step}"), json=req)
    assert r.headers["Content-Type"] == JSON_UTF8 and r.text.endswith("\n"), r.text
    return r.status_code, r.json()


def names(result):
    return [(i["old_name"], i["new_name"]) for i in result["items"]]


def listing(srv):
    return sorted(p.name for p in srv.folder.iterdir())


def test_preview_shapes(br_server):
    srv = br_server
    status, got = call(srv, "preview", target_scope="images")
    assert status == 200
    assert got == {"result": {
        "items": [{"old_name": n, "new_name": n, "changed": False}
                  for n in ["IMG_2.png", "a.png", "b.png", "img_1.png"]],
        "total_files": 4, "changed_count": 0, "conflict_count": 0, "renamed_count": 0},
        "success": True}
    assert call(srv, "preview")[1]["result"]["total_files"] == 5

    status, got = call(srv, "preview", pattern="^", replacement="img_{nnn}_", use_regex=True,
                       target_scope="images")
    assert names(got["result"]) == [("IMG_2.png", "img_001_IMG_2.png"), ("a.png", "img_002_a.png"),
                                    ("b.png", "img_003_b.png"), ("img_1.png", "img_004_img_1.png")]

    # Literal search: case decides which match, and the counter counts matches only.
    got = call(srv, "preview", pattern="IMG", replacement="n{n}")[1]["result"]
    assert [n for n in names(got) if n[0] != n[1]] == [("IMG_2.png", "n1_2.png")]
    got = call(srv, "preview", pattern="IMG", replacement="n{n}", case_insensitive=True)[1]["result"]
    assert [n for n in names(got) if n[0] != n[1]] == [("IMG_2.png", "n1_2.png"),
                                                       ("img_1.png", "n2_1.png")]
    got = call(srv, "preview", pattern="(a)", replacement="$1x", use_regex=True,
               target_scope="images")[1]["result"]
    assert ("a.png", "ax.png") in names(got)


def test_preview_conflicts(br_server):
    srv = br_server
    item = lambda r, old: next(i for i in r["items"] if i["old_name"] == old)  # noqa: E731

    got = call(srv, "preview", pattern="^a$", replacement="IMG_2", use_regex=True)[1]["result"]
    assert item(got, "a.png") == {
        "old_name": "a.png", "new_name": "IMG_2.png", "changed": True, "conflict": True,
        "error": "変更後の名前「IMG_2.png」が既存のファイルまたはフォルダと重複しています"}
    got = call(srv, "preview", pattern="^a$", replacement="img_2", use_regex=True)[1]["result"]
    assert item(got, "a.png")["error"] == \
        "変更後の名前「img_2.png」が既存のファイルまたはフォルダと重複しています"
    got = call(srv, "preview", pattern=r"^a\.png$", replacement="sub", use_regex=True,
               include_ext=True)[1]["result"]
    assert item(got, "a.png")["conflict"] is True
    got = call(srv, "preview", pattern="^[ab]$", replacement="same", use_regex=True)[1]["result"]
    assert got["conflict_count"] == 2
    assert {item(got, n)["error"] for n in ["a.png", "b.png"]} == {
        "変更後の名前「same.png」が他の変更対象と重複しています"}
    got = call(srv, "preview", pattern="a", replacement=".a")[1]["result"]
    assert item(got, "a.png")["error"] == "隠しファイル（. で始まる名前）には変更できません"
    got = call(srv, "preview", pattern="c", replacement="x:y")[1]["result"]
    assert item(got, "c.txt")["error"] == \
        "ファイル名に使用できない文字（/ \\ : ? * \" < > | 等）が含まれています"
    # The hidden file is no candidate and keeps its name free of conflicts only by existing.
    got = call(srv, "preview", pattern="^a$", replacement=".hidden", use_regex=True)[1]["result"]
    assert item(got, "a.png")["conflict"] is True

    status, got = call(srv, "execute", pattern="^[ab]$", replacement="same", use_regex=True)
    assert status == 400
    assert got["error"] == "重複または不正なファイル名が 2 件あるため実行できません"
    assert got["result"]["conflict_count"] == 2
    assert listing(srv) == [".hidden.png", "IMG_2.png", "a.png", "b.png", "c.txt", "img_1.png",
                            "sub"]


def test_execute_swap_and_refusals(br_server):
    srv = br_server
    (srv.folder / "a.png").rename(srv.folder / "ab.png")
    (srv.folder / "b.png").rename(srv.folder / "ba.png")
    status, got = call(srv, "execute", pattern="^(a|b)(a|b)$", replacement="$2$1", use_regex=True)
    assert status == 200, got
    assert got["renamed_count"] == 2 and got["success"] is True
    assert got["result"]["renamed_count"] == 2
    assert (srv.folder / "ab.png").read_text() == "b.png"
    assert (srv.folder / "ba.png").read_text() == "a.png"
    assert not [n for n in listing(srv) if n.startswith(".vuzel_rename_tmp_")]

    assert call(srv, "execute") == (400, {"error": "検索パターンが指定されていません", "result": {
        "items": None, "total_files": 0, "changed_count": 0, "conflict_count": 0,
        "renamed_count": 0}})
    status, got = call(srv, "preview", pattern="x", target_scope="videos")
    assert (status, got["error"]) == (400, "対象範囲の指定が不正です: videos")
    status, got = call(srv, "preview", pattern="(", use_regex=True)
    assert status == 400 and got["error"].startswith("正規表現が不正です: ")
    status, got = call(srv, "preview", pattern="x", folder="../..")
    assert (status, got["error"]) == (400, "不正なパスです: ../..")
    status, got = call(srv, "preview", pattern="x", folder="nope")
    assert (status, got["error"]) == (400, "フォルダが見つかりません: nope")
    assert call(srv, "preview", pattern="x", root_idx=3) == (
        400, {"error": "指定されたルートディレクトリが見つかりません"})
    r = requests.post(srv.url("/api/folders/bulk-rename/preview"), data="{",
                      headers={"Content-Type": "application/json"})
    assert (r.status_code, r.json()) == (400, {"error": "不正なリクエストです"})
    for step in ["preview", "execute"]:
        r = requests.get(srv.url(f"/api/folders/bulk-rename/{step}"))
        assert (r.status_code, r.text) == (405, "POST method required\n")


def test_names_past_the_file_system_limit_are_row_errors(br_server):
    srv = br_server
    # An empty match at every position: without a bound, megabytes of name per file.
    huge = "x" * 600_000
    status, got = call(srv, "preview", pattern="(?:)", replacement=huge, use_regex=True)
    assert status == 200, got
    items = got["result"]["items"]
    assert len(items) == 5
    for item in items:
        assert item["conflict"] is True and item["changed"] is True, item["old_name"]
        assert item["error"] == "変更後のファイル名が長すぎます（255 バイトまで）"
        assert len(item["new_name"].encode()) <= 258
    assert got["result"]["conflict_count"] == 5
    before = listing(srv)
    status, got = call(srv, "execute", pattern="(?:)", replacement=huge, use_regex=True)
    assert status == 400
    assert got["error"] == "重複または不正なファイル名が 5 件あるため実行できません"
    assert listing(srv) == before
