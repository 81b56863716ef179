"""The image grid (/api/images) and the file table (/api/files) against real folders."""

import os
import re
import resource
import threading
import time

import pytest
import requests

TS = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
HTML = "text/html; charset=utf-8"
NO_ROOT = "<div class=\"no-selection\">ルートディレクトリが設定されていません</div>"
NO_IMAGES = "<div class=\"no-selection\">このフォルダには画像が見つかりませんでした。</div>"
NO_FILES = "<div class=\"no-selection\">このフォルダにはファイルが見つかりませんでした。</div>"
T0 = 1_709_629_679  # 2024-03-05 09:07:59 UTC


def make(path, data=b"x", mtime=T0):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    os.utime(path, (mtime, mtime))


@pytest.fixture
def library(tmp_path):
    """Two roots: root 0 with a few quirks, root 1 with one image."""
    r0, r1 = tmp_path / "lib0", tmp_path / "lib1"
    make(r0 / "b.PNG", b"b" * 3000, T0 + 300)
    make(r0 / "a.jpg", b"a" * 10, T0 + 100)
    make(r0 / "c.txt", b"c" * 20, T0 + 200)
    make(r0 / ".d.gif", b"d" * 5, T0 + 400)
    make(r0 / "it's #1.png", b"q", T0)
    make(r0 / ".cache" / "hidden.webp")
    make(r0 / "sub" / "deep.gif")
    (r0 / "empty").mkdir()
    make(r1 / "one.png", b"1" * 1536)
    return r0, r1


def start(make_server, roots, **config):
    cfg = {"root_dirs": [str(r) for r in roots]}
    cfg.update(config)
    return make_server(config=cfg, env={"TZ": "UTC"}).start()


def cards(body):
    """The data-file-path of every card or row, in order."""
    return re.findall(r'(?:data-file-path|data-rel-path)="([^"]*)">', body)


def get(srv, route, **params):
    r = requests.get(srv.url(route), params=params)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == HTML
    return r.text


def test_root_index_reading_and_missing_roots(make_server, library):
    srv = start(make_server, library)
    cases = [
        ({}, "lib0"), ({"root_idx": ""}, "lib0"), ({"root_idx": "abc"}, "lib0"),
        ({"root_idx": " 1"}, "lib1"), ({"root_idx": "1x"}, "lib1"), ({"root_idx": "01"}, "lib1"),
        ({"root_idx": "-1"}, None), ({"root_idx": "2"}, None), ({"root_idx": "7"}, None),
        ({"root_idx": "99999999999999999999999"}, None),
    ]
    for params, root in cases:
        for route in ("/api/images", "/api/files"):
            body = get(srv, route, **params)
            if root is None:
                assert body == NO_ROOT, (route, params)
            elif root == "lib1":
                assert cards(body) == ["one.png"], (route, params)
                assert "/images/default/1/one.png" in body
            else:
                assert "a.jpg" in cards(body), (route, params)

    srv_none = start(make_server, [])
    assert get(srv_none, "/api/images") == NO_ROOT
    assert get(srv_none, "/api/files") == NO_ROOT


def test_grid_order_labels_and_console_lines(make_server, library):
    srv = start(make_server, library)
    body = get(srv, "/api/images")
    assert cards(body) == [".d.gif", "a.jpg", "b.PNG", "it&#39;s #1.png"]
    assert "<div>全 4 枚の画像を表示中（名前の昇順）</div>" in body
    assert '<div class="image-grid columns-2">' in body
    assert '<span class="file-date">2024/03/05 09:12</span>' in body  # b.PNG, local time (UTC)
    assert '<span class="file-size">2.9 KB</span>' in body

    cases = [
        ({"sort": "descending"}, ["it&#39;s #1.png", "b.PNG", "a.jpg", ".d.gif"], "名前の降順"),
        ({"sort": "date_desc"}, [".d.gif", "b.PNG", "a.jpg", "it&#39;s #1.png"], "更新が新しい順"),
        ({"sort": "date_asc"}, ["it&#39;s #1.png", "a.jpg", "b.PNG", ".d.gif"], "更新が古い順"),
        # Size keys do not order the grid and have no label there.
        ({"sort": "size_desc"}, [".d.gif", "a.jpg", "b.PNG", "it&#39;s #1.png"], ""),
    ]
    for params, want, label in cases:
        body = get(srv, "/api/images", **params)
        assert cards(body) == want, params
        assert f"<div>全 4 枚の画像を表示中（{label}）</div>" in body

    body = get(srv, "/api/images", recursive="true", columns="4<")
    assert cards(body) == [".d.gif", "a.jpg", "b.PNG", "sub/deep.gif", ".cache/hidden.webp",
                           "it&#39;s #1.png"]
    assert '<div class="image-grid columns-4&lt;">' in body
    assert cards(get(srv, "/api/images", recursive="TRUE")) == cards(get(srv, "/api/images"))

    out = srv.stdout()
    root = str(library[0])
    assert f"Debug: listImages called for directory: {root} (recursive: true)\n" \
           "Debug: Total images found: 6\n" in out
    assert f"Debug: listImages called for directory: {root} (recursive: false)\n" in out


def test_card_markup_from_the_configuration(make_server, library):
    actions = [{"name": "A", "icon": "🅰", "command": "true", "shortcut": "a"},
               {"name": "B", "icon": "🅱", "command": "true", "color": "#0f0"},
               {"name": "C & D", "icon": "©", "command": "true"}]
    srv = start(make_server, library, actions=actions)
    body = get(srv, "/api/images")
    assert '<img src="/images/default/0/it%27s%20%231.png" alt="it&#39;s #1.png" ' \
           'loading="lazy" draggable="false">' in body
    assert "onclick=\"confirmAndRotateImage(this, 'it\\&#39;s #1.png', 0, " \
           "'it\\&#39;s #1.png'); event.stopPropagation();\"" in body
    assert '<span class="action-key-badge">a</span> 🅰 A</button>' in body
    assert 'style="background-color: #0f0;"' in body
    assert '<span class="action-key-badge">3</span> © C &amp; D</button>' in body
    # Built-in presets: every button, the plain download link, the trash title.
    for cls in ("btn-meta-image", "btn-rotate-image", "btn-pad-image", "btn-webp-image",
                "btn-whiten-image", "btn-delete-image"):
        assert body.count(f'class="btn-action {cls}"') == 4, cls
    assert 'class="btn-action" style="text-decoration: none;"' in body
    assert "copyImageToClipboard(this, '/images/default/0/a.jpg'); event.stopPropagation();" in body
    assert 'title="画像をゴミ箱へ移動 [Del]"' in body

    sparse = start(make_server, library,
                   preset_actions={"delete": {"enabled": True, "confirm": True, "mode": "permanent"},
                                   "download": {"enabled": True, "confirm": True},
                                   "clipboard": {"enabled": False, "confirm": False}},
                   delete_mode="trash")
    body = get(sparse, "/api/images")
    assert 'title="画像を完全に削除 [Del]"' in body and "ゴミ箱" not in body
    assert "btn-pad-image" not in body  # a missing pad stays missing
    assert "btn-whiten-image" in body and "btn-rotate-image" in body and "btn-webp-image" in body
    assert "confirmAndDownloadImage('/images/default/0/a.jpg', 'a.jpg'); " \
           "event.stopPropagation();" in body
    assert "btn-action\" title=\"画像をクリップボードにコピー" not in body


def test_rejected_missing_and_empty_folders(make_server, library):
    srv = start(make_server, library)
    for folder in ("../..", "../lib1", "a..b", "empty", "nope", "sub/../../lib1", "x\x00y"):
        assert get(srv, "/api/images", folder=folder) == NO_IMAGES, folder
        assert get(srv, "/api/files", folder=folder) == NO_FILES, folder
    get(srv, "/api/images", folder="nope", recursive="true")
    assert re.search(TS + re.escape(f"Error walking directory {library[0]}/nope: open "
                                    f"{library[0]}/nope: no such file or directory"), srv.stderr())
    assert re.search(TS + re.escape(f"Error reading directory {library[0]}/nope: "), srv.stderr())
    assert cards(get(srv, "/api/images", folder="/sub")) == ["sub/deep.gif"]


def test_file_table(make_server, library):
    srv = start(make_server, library)
    body = get(srv, "/api/files")
    assert cards(body) == ["a.jpg", "b.PNG", "c.txt", "it&#39;s #1.png"]  # dot-file skipped
    assert "<div>全 4 件のファイルを表示中（名前の昇順）</div>" in body
    assert '<td class="file-td-icon" title="image (.png)">' in body
    assert '<td class="file-td-icon" title="document (.txt)">' in body
    assert '<td class="file-td-date">2024-03-05 09:09</td>' in body  # a.jpg
    assert "onclick=\"deleteFileItem('it\\&#39;s #1.png', 'it\\&#39;s #1.png')\"" in body

    cases = [({"sort": "size_desc"}, ["b.PNG", "c.txt", "a.jpg", "it&#39;s #1.png"], "サイズが大きい順"),
             ({"sort": "size_asc"}, ["it&#39;s #1.png", "a.jpg", "c.txt", "b.PNG"], "サイズが小さい順"),
             ({"sort": "whatever"}, ["a.jpg", "b.PNG", "c.txt", "it&#39;s #1.png"], "名前の昇順")]
    for params, want, label in cases:
        body = get(srv, "/api/files", **params)
        assert cards(body) == want, params
        assert f"（{label}）" in body

    # Recursive: files inside hidden folders are listed, sorted by their own names.
    assert cards(get(srv, "/api/files", recursive="true")) == [
        "a.jpg", "b.PNG", "c.txt", "sub/deep.gif", ".cache/hidden.webp", "it&#39;s #1.png"]


def test_listing_caps_at_a_thousand(make_server, tmp_path):
    root = tmp_path / "many"
    for i in range(1001):
        make(root / f"img{i:04d}.png", b"x", T0 + i)
    srv = start(make_server, [root])
    # A listing of megabytes is declared whole rather than sent in chunks, in the plain and in the
    # compressed form.
    for coding in ("identity", "gzip"):
        r = requests.get(srv.url("/api/images"), params={"sort": "date_desc"},
                         headers={"Accept-Encoding": coding}, stream=True)
        wire = r.raw.read(decode_content=False)
        assert r.headers.get("Content-Encoding", "identity") == coding
        assert r.headers["Content-Length"] == str(len(wire))
        assert "Transfer-Encoding" not in r.headers
    body = get(srv, "/api/images", sort="date_desc")
    assert body.count('class="image-item"') == 1000
    assert "<div>1000 枚を表示中（全体では1000枚以上、更新が新しい順）</div>" in body
    assert cards(body)[0] == "img1000.png" and "img0000.png" not in body
    assert "Debug: Total images found: 1001\nDebug: Limited to 1000 images\n" in srv.stdout()
    body = get(srv, "/api/files", sort="size_asc")
    assert "<div>1000 件のファイルを表示中（全体では1000件以上、サイズが小さい順）</div>" in body


def test_more_reaches_the_images_past_the_first_thousand(make_server, tmp_path):
    root = tmp_path / "many"
    for i in range(2345):
        make(root / f"img{i:04d}.png", b"x", T0 + i % 40)
    srv = start(make_server, [root])

    def grid(**params):
        r = requests.get(srv.url("/api/images"), params=params)
        assert r.status_code == 200 and r.headers["Content-Type"] == HTML
        return r

    first = grid(sort="date_desc")
    assert first.headers["X-Vuzel-Image-Total"] == "2345"
    # The added key changes nothing for the specified ones; what it is not a number of is ignored.
    for ignored in ("", "abc", "-5", "1e3"):
        assert grid(sort="date_desc", more=ignored).text == first.text, ignored
    assert grid(sort="date_desc", more="0").text == first.text
    seen = cards(first.text)
    for skip in (1000, 2000):
        page = grid(sort="date_desc", more=str(skip))
        assert page.headers["X-Vuzel-Image-Total"] == "2345"
        assert page.text.startswith("<div class=\"image-stats\">")
        seen += cards(page.text)
    assert len(seen) == len(set(seen)) == 2345
    # "limit" cuts the cards of the same answer; the statistics line still counts the whole of it.
    head = grid(sort="date_desc", limit="60")
    assert head.headers["X-Vuzel-Image-Total"] == "2345"
    card61 = [m.start() for m in re.finditer(r'\t<div class="image-item"', first.text)][60]
    assert head.text == first.text[:card61] + "</div>\n"
    rest = grid(sort="date_desc", more="60", limit="940")
    assert cards(head.text) + cards(rest.text) == cards(first.text)
    for ignored in ("", "0", "x", "-1"):
        assert grid(sort="date_desc", limit=ignored).text == first.text, ignored
    assert grid(sort="date_desc", limit="5000").text == first.text
    past = grid(sort="date_desc", more="9999")
    assert past.text == NO_IMAGES
    assert past.headers["X-Vuzel-Image-Total"] == "2345"
    # The same steps on a folder that fits in one answer.
    assert grid(folder="nothing-here").headers["X-Vuzel-Image-Total"] == "0"


def test_more_reaches_the_files_past_the_first_thousand(make_server, tmp_path):
    root = tmp_path / "many"
    for i in range(1500):
        make(root / f"f{i:04d}.{('png', 'txt', 'mp4')[i % 3]}", b"x" * (i % 7), T0 + i % 40)
    make(root / ".hidden", b"x")
    srv = start(make_server, [root])

    def table(**params):
        r = requests.get(srv.url("/api/files"), params=params)
        assert r.status_code == 200 and r.headers["Content-Type"] == HTML
        return r

    for sort in ("ascending", "size_desc"):
        first = table(sort=sort)
        assert first.headers["X-Vuzel-File-Total"] == "1500"
        for ignored in ("", "0", "abc", "-5"):
            assert table(sort=sort, more=ignored).text == first.text, ignored
        rest = table(sort=sort, more="1000")
        assert rest.headers["X-Vuzel-File-Total"] == "1500"
        assert rest.text.startswith('<div class="file-stats">')
        seen = cards(first.text) + cards(rest.text)
        assert len(seen) == len(set(seen)) == 1500, sort
        past = table(sort=sort, more="1500")
        assert past.text == NO_FILES and past.headers["X-Vuzel-File-Total"] == "1500"
    assert table(folder="nothing-here").headers["X-Vuzel-File-Total"] == "0"


def make_chain(root, depth, every):
    """Folders d/d/d/... `depth` levels deep below `root`, an image in every `every`-th level.
    Made through descriptors so that no path has to be resolved from the top each time."""
    root.mkdir(parents=True)
    fd = os.open(root, os.O_RDONLY)
    rels, rel = [], ""
    for level in range(depth):
        if level % every == 0:
            img = os.open("a.png", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(img, b"\x89PNG\r\n\x1a\n")
            os.close(img)
            os.utime("a.png", (T0 + level, T0 + level), dir_fd=fd)
            rels.append(rel + "a.png")
        os.mkdir("d", dir_fd=fd)
        child = os.open("d", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = child
        rel += "d/"
    os.close(fd)
    return rels


def remove_chain(root):
    """Removes a chain from the bottom up, two descriptors at a time (rmtree would recurse)."""
    fd, depth = os.open(root, os.O_RDONLY), 0
    while "d" in os.listdir(fd):
        child = os.open("d", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd, depth = child, depth + 1
    for _ in range(depth):
        for name in os.listdir(fd):
            os.unlink(name, dir_fd=fd)
        parent = os.open("..", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        os.rmdir("d", dir_fd=parent)
        fd = parent
    os.close(fd)


def test_deep_tree_under_a_descriptor_limit(make_server, tmp_path):
    """Eight recursive listings of a tree 1,500 levels deep at once, under a limit of 256 open
    descriptors: every one answers in full, and the server serves other requests during and
    after them."""
    root = tmp_path / "deep"
    rels = make_chain(root, 1500, 100)
    try:
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

        srv = make_server(config={"root_dirs": [str(root)]}, env={"TZ": "UTC"},
                          preexec_fn=limit).start()
        answers, errors = [], []

        def listing(route):
            try:
                r = requests.get(srv.url(route), params={"recursive": "true", "sort": "date_asc"},
                                 timeout=120)
                answers.append((route, r.status_code, r.text))
            except requests.RequestException as e:
                errors.append(e)

        threads = [threading.Thread(target=listing, args=(route,))
                   for route in ["/api/images", "/api/files"] * 4]
        for t in threads:
            t.start()
        pings = 0
        while any(t.is_alive() for t in threads):
            assert requests.get(srv.url("/api/ping"), timeout=30).status_code == 200
            pings += 1
            time.sleep(0.02)
        for t in threads:
            t.join()
        assert not errors and pings > 0
        assert len(answers) == 8
        stats = {"/api/images": f"<div>全 {len(rels)} 枚の画像を表示中（更新が古い順）</div>",
                 "/api/files": f"<div>全 {len(rels)} 件のファイルを表示中（更新が古い順）</div>"}
        for route, status, body in answers:
            assert status == 200, route
            assert cards(body) == rels, route
            assert stats[route] in body

        # And afterwards: nothing was left open.
        assert requests.get(srv.url("/api/ping")).status_code == 200
        assert cards(get(srv, "/api/images", recursive="true", sort="date_asc")) == rels
        assert len(os.listdir(f"/proc/{srv.proc.pid}/fd")) < 64
    finally:
        remove_chain(root)
