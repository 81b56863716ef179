#!/usr/bin/env python3
"""Image edits: rotate, pad to 16:9, whiten and WebP conversion through the routes, beside the same
work done by `vips` (libvips-tools) and, for WebP, by `cwebp -q 85 -m 4`.

The inputs, made at bench time with ImageMagick: a 24-megapixel JPEG photo-like picture (6000 x
4000, smooth gradients with grain) and a 4-megapixel 8-bit RGB PNG (2448 x 1632, the same kind of
picture).

Each operation is timed (best of several rounds, taken in turns with the tool's, since the
machine is shared) as one whole request (the answer includes decoding, the edit, encoding and
the rename into place), against one whole `vips` or `cwebp` process doing the same with the same
codec settings: JPEG quality 95 with 4:2:0 chroma, PNG zlib level 6 with adaptive row filters,
lossy WebP quality 85 method 4, no metadata. Goal: at most 1.0 x vips.

Peak memory per edit is the peak resident size of a freshly started server during one request
above its resident size just before, divided by the size of the decoded image (width x height x
4); a fresh process, so that memory the allocator kept from earlier requests does not hide the
edit's own. Goal: at most 2.5. The same figure is shown for one vips process (its whole peak).
"""

import argparse
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from static_files import free_port, start_vuzel, stop  # noqa: E402

WHITE_POINT = 230  # the built-in whitening default: levels 0..230 onto 0..255


def make_inputs(lib: Path):
    lib.mkdir(parents=True)
    inputs = {}
    for name, (w, h), fmt in (("photo24.jpg", (6000, 4000), "jpg"),
                              ("shot4.png", (2448, 1632), "png")):
        path = lib / name
        args = ["convert", "-size", f"{w}x{h}", "gradient:#2a4a7a-#e8c890",
                "(", "-size", f"{w}x{h}", "radial-gradient:#ffffff80-#00000000", ")",
                "-compose", "overlay", "-composite", "-attenuate", "0.25", "+noise", "Gaussian",
                "-strip"]
        args += (["-quality", "90"] if fmt == "jpg"
                 else ["-depth", "8", "-define", "png:compression-level=6"])
        subprocess.run(args + [str(path)], check=True)
        inputs[name] = (path, w, h)
    return inputs


def vips_commands(src: Path, out_dir: Path, w: int, h: int):
    """The vips (and cwebp) command for each operation, writing in the source's format."""
    ext = src.suffix
    save = "[Q=95,subsample-mode=on,strip]" if ext == ".jpg" else "[compression=6,filter=all,strip]"
    out = str(out_dir / f"out{ext}") + save
    cw = max(w, round(h * 16 / 9))
    ch = max(h, round(w * 9 / 16))
    return {
        "rotate": ["vips", "rot", str(src), out, "d90"],
        "pad 16:9": ["vips", "embed", str(src), out, str((cw - w) // 2), str((ch - h) // 2),
                     str(cw), str(ch), "--extend", "background", "--background", "255 255 255"],
        "whiten": ["vips", "linear", str(src), out, str(255 / WHITE_POINT), "0", "--uchar"],
        "webp": ["vips", "copy", str(src), str(out_dir / "out.webp") + "[Q=85,effort=4,strip]"],
        "cwebp": ["cwebp", "-quiet", "-q", "85", "-m", "4", "-metadata", "none", str(src),
                  "-o", str(out_dir / "cw.webp")],
    }


def routes(name: str):
    return {
        "rotate": ("/api/image/rotate", {"path": name, "angle": 90}),
        "pad 16:9": ("/api/image/pad", {"path": name, "ratio_w": 16, "ratio_h": 9,
                                        "color": "#ffffff"}),
        "whiten": ("/api/image/whiten", {"path": name, "white_point": WHITE_POINT}),
        "webp": ("/api/image/convert-webp", {"path": name, "quality": 85, "lossless": False}),
    }


def status_kb(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def clean_outputs(lib: Path, keep):
    for p in lib.iterdir():
        if p.name not in keep:
            p.unlink()


def run_route(port, pid, route, body):
    """(seconds, peak kB above the resident size before) of one request."""
    Path(f"/proc/{pid}/clear_refs").write_text("5")  # resets the peak resident size
    base = status_kb(pid, "VmRSS")
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.connect()
    data = json.dumps(body)
    t0 = time.perf_counter()
    conn.request("POST", route, data, {"Content-Type": "application/json"})
    res = conn.getresponse()
    answer = res.read()
    elapsed = time.perf_counter() - t0
    conn.close()
    if res.status != 200:
        raise RuntimeError(f"{route}: {res.status} {answer!r}")
    return elapsed, status_kb(pid, "VmHWM") - base


def run_tool(cmd):
    """(seconds, peak resident kB) of one process."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - t0
    if status != 0:
        raise RuntimeError(f"{' '.join(cmd)}: {proc.stderr.read().decode()}")
    proc.stderr.close()
    return elapsed, usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/release/vuzel")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    binary = str(Path(args.bin).resolve())
    for tool in ("vips", "cwebp", "convert"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/bootstrap.sh")

    work = Path(tempfile.mkdtemp(prefix="vuzel-bench-img-"))
    try:
        lib = work / "lib"
        inputs = make_inputs(lib)
        pristine = work / "pristine"
        pristine.mkdir()
        for path, _, _ in inputs.values():
            shutil.copy(path, pristine / path.name)
        tool_out = work / "tool-out"
        tool_out.mkdir()
        port = free_port()
        (work / "config.json").write_text(json.dumps({"port": port, "root_dirs": [str(lib)]}))
        rows = []
        # Memory first, each edit in a process of its own.
        peaks = {}
        for name, (path, w, h) in inputs.items():
            for op, (route, body) in routes(name).items():
                shutil.copy(pristine / name, path)
                clean_outputs(lib, set(inputs))
                proc, _ = start_vuzel(binary, work, port, write_config=False)
                try:
                    peaks[name, op] = run_route(port, proc.pid, route, body)[1] / (w * h * 4 / 1024)
                finally:
                    stop(proc)
        vuzel, _ = start_vuzel(binary, work, port, write_config=False)
        try:
            for name, (path, w, h) in inputs.items():
                decoded_kb = w * h * 4 / 1024
                tools = vips_commands(pristine / name, tool_out, w, h)
                for op, (route, body) in routes(name).items():
                    ours, theirs, theirs_mem = [], [], []
                    for _ in range(args.rounds):
                        shutil.copy(pristine / name, path)  # rotation changes the file
                        clean_outputs(lib, set(inputs))
                        ours.append(run_route(port, vuzel.pid, route, body)[0])
                        t, kb = run_tool(tools[op])
                        theirs.append(t)
                        theirs_mem.append(kb)
                    row = {"image": name, "op": op, "ours": min(ours),
                           "vips": min(theirs), "mem": peaks[name, op],
                           "vips_mem": max(theirs_mem) / decoded_kb}
                    if op == "webp":
                        cw = [run_tool(tools["cwebp"])[0] for _ in range(args.rounds)]
                        row["cwebp"] = min(cw)
                    rows.append(row)
        finally:
            stop(vuzel)

        print(f"image edits, whole request vs one vips process (best of {args.rounds}: the machine is shared); "
              "peak memory per edit as a multiple of the decoded image")
        print(f"  {'image':<12} {'edit':<9} {'vuzel':>9} {'vips':>9} {'ratio':>6}  "
              f"{'mem':>5} {'vips mem':>8}  cwebp")
        for r in rows:
            extra = ""
            if "cwebp" in r:
                extra = f"  {r['cwebp'] * 1000:.0f} ms (ratio {r['ours'] / r['cwebp']:.2f})"
            print(f"  {r['image']:<12} {r['op']:<9} {r['ours'] * 1000:7.0f}ms {r['vips'] * 1000:7.0f}ms "
                  f"{r['ours'] / r['vips']:6.2f}  {r['mem']:5.2f} {r['vips_mem']:8.2f}{extra}")
        worst = max(r["ours"] / r["vips"] for r in rows)
        worst_mem = max(r["mem"] for r in rows)
        print(f"  worst time ratio {worst:.2f} (goal <= 1.0), worst memory {worst_mem:.2f} x "
              "decoded (goal <= 2.5)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
