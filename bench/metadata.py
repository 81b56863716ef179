#!/usr/bin/env python3
"""Image metadata: /api/images/metadata over a set of real-sized images beside `exiftool -j`.

The set, made at bench time: PNGs of 1-4 MB with generation text (a web front-end "parameters"
entry, or a ComfyUI prompt graph with a compressed workflow of default or large size; a text entry
after the pixel data; image data in 8 KiB IDAT chunks as libpng writes it), and JPEGs and WebPs of
1-4 MB with an EXIF block (camera, GPS, a UTF-16 user comment).

Reports the time to answer every file through the route on one keep-alive connection and the
whole-process time of one curl process asking for them all, each beside one `exiftool -j` process
on the same files (goal: at least 20x faster); the server's CPU time per file of each kind; and
what the server reads per file (/proc/PID/io), which must stay far below the file sizes: the pixel
data is never read.
"""

import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "fixtures"))
import make_metadata_fixtures as fx  # noqa: E402
from static_files import free_port, start_vuzel, stop  # noqa: E402

def comfy_texts(nodes: int) -> tuple[str, str]:
    """A ComfyUI prompt graph and workflow; 25 nodes is about the default graph's size, 250 a
    large user workflow (about 100 KB)."""
    prompt = {str(i): {"class_type": "CLIPTextEncode" if i < 2 else "KSampler",
                       "inputs": {"text": f"prompt text of node {i}, " * 8, "clip": ["4", 1]}}
              for i in range(max(nodes // 5, 2))}
    workflow = {"nodes": [{"id": i, "type": "KSampler", "pos": [i * 10, i * 5],
                           "widgets_values": [i, "euler", "normal", 20, 7.5] * 4}
                          for i in range(nodes)], "links": [[i, i, 0, i + 1, 0] for i in range(nodes)]}
    return json.dumps(prompt), json.dumps(workflow)


def png_with_text(path: Path, side: int, index: int):
    """Web front-end parameters, or a ComfyUI graph of default or large size, by index."""
    pixels = os.urandom(side * side * 3)
    raw = b"".join(b"\0" + pixels[y * side * 3:(y + 1) * side * 3] for y in range(side))
    data = zlib.compress(raw, 1)
    idat = b"".join(fx.png_chunk(b"IDAT", data[i:i + 8192]) for i in range(0, len(data), 8192))
    ihdr = fx.png_chunk(b"IHDR", side.to_bytes(4, "big") * 2 + bytes([8, 2, 0, 0, 0]))
    if index % 3 == 0:
        texts = fx.text_chunk("parameters", fx.A1111_TEXT.replace("1234567890", str(index)))
    else:
        prompt, workflow = comfy_texts(25 if index % 3 == 1 else 250)
        texts = fx.text_chunk("prompt", prompt) + fx.itxt_chunk("workflow", workflow, True)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + ihdr + texts + idat
                     + fx.text_chunk("Software", "bench") + fx.png_chunk(b"IEND", b""))


def camera_exif(big_endian: bool) -> bytes:
    be = big_endian
    return fx.tiff_block(
        be,
        [fx.ascii_entry(0x010F, "Canon"), fx.ascii_entry(0x0110, "Canon EOS R5"),
         (0x0112, fx.SHORT, 1, (6).to_bytes(2, "big" if be else "little"))],
        [(0x829A, fx.RATIONAL, 1, fx.rationals(be, (1, 250))),
         (0x829D, fx.RATIONAL, 1, fx.rationals(be, (28, 10))),
         fx.ascii_entry(0x9003, "2024:03:05 14:07:09"),
         fx.user_comment_unicode(fx.JA_TEXT, be)],
        [fx.ascii_entry(0x0001, "N"), (0x0002, fx.RATIONAL, 3, fx.rationals(be, (35, 1), (39, 1), (3089, 100))),
         fx.ascii_entry(0x0003, "E"), (0x0004, fx.RATIONAL, 3, fx.rationals(be, (139, 1), (44, 1), (4356, 100)))])


def noise_image(path: Path, side: int, quality: int):
    ppm = path.with_suffix(".ppm")
    ppm.write_bytes(b"P6 %d %d 255\n" % (side, side) + os.urandom(side * side * 3))
    subprocess.run(["convert", str(ppm), "-quality", str(quality), str(path)], check=True)
    ppm.unlink()


def make_set(lib: Path, per_kind: int):
    """PNGs, JPEGs and WebPs of about 1 to 4 MB each."""
    lib.mkdir(parents=True)
    step = 1 / max(per_kind - 1, 1)
    for i in range(per_kind):
        png_with_text(lib / f"gen_{i:02d}.png", int(600 + 550 * i * step), i)
        tmp = lib / "tmp.jpg"
        noise_image(tmp, int(800 + 750 * i * step), 90)
        (lib / f"photo_{i:02d}.jpg").write_bytes(fx.jpeg_with_app1(tmp.read_bytes(),
                                                                   camera_exif(i % 2 == 0)))
        tmp.unlink()
        tmp = lib / "tmp.webp"
        noise_image(tmp, int(1100 + 1050 * i * step), 90)
        exif = fx.riff_chunk(b"EXIF", camera_exif(False))
        (lib / f"web_{i:02d}.webp").write_bytes(fx.webp_with_chunks(tmp.read_bytes(), [exif], 0x08))
        tmp.unlink()
    return sorted(p for p in lib.iterdir())


def proc_io(pid):
    fields = dict(line.split(": ") for line in Path(f"/proc/{pid}/io").read_text().splitlines())
    return {k: int(v) for k, v in fields.items()}


def cpu_seconds(pid):
    parts = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(parts[11]) + int(parts[12])) / os.sysconf("SC_CLK_TCK")


def per_file_cpu(pid, port, names, rounds):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    cpu0 = cpu_seconds(pid)
    for _ in range(rounds):
        for name in names:
            conn.request("GET", "/api/images/metadata?path=" + urllib.parse.quote(name))
            conn.getresponse().read()
    conn.close()
    return (cpu_seconds(pid) - cpu0) / (rounds * len(names))


def route_time(port, names):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.connect()
    t0 = time.perf_counter()
    for name in names:
        conn.request("GET", "/api/images/metadata?path=" + urllib.parse.quote(name))
        conn.getresponse().read()
    elapsed = time.perf_counter() - t0
    conn.close()
    return elapsed


def timed(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/release/vuzel")
    ap.add_argument("--per-kind", type=int, default=10)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    binary = str(Path(args.bin).resolve())
    for tool in ("exiftool", "convert", "curl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/bootstrap.sh")

    work = Path(tempfile.mkdtemp(prefix="vuzel-bench-meta-"))
    try:
        files = make_set(work / "lib", args.per_kind)
        sizes = [f.stat().st_size for f in files]
        port = free_port()
        (work / "config.json").write_text(json.dumps({"port": port,
                                                      "root_dirs": [str(work / "lib")]}))
        vuzel, _ = start_vuzel(binary, work, port, write_config=False)
        try:
            urls = [f"http://127.0.0.1:{port}/api/images/metadata?path="
                    + urllib.parse.quote(f.name) for f in files]
            # Every answer carries what the file holds.
            for f, url in zip(files, urls):
                meta = json.load(urllib.request.urlopen(url))
                ok = meta["ai"]["has_ai_metadata"] and meta["basic"]["width"] > 0
                if f.suffix != ".png":
                    ok = ok and meta["exif"]["has_exif"] and "gps" in meta["exif"]
                if not ok:
                    sys.exit(f"{f.name}: unexpected answer {json.dumps(meta)[:300]}")

            curl = ["curl", "-s", "-o", "/dev/null"]
            for url in urls:
                curl += [url, "-o", "/dev/null"]
            io0, cpu0 = proc_io(vuzel.pid), cpu_seconds(vuzel.pid)
            ours = [timed(curl) for _ in range(args.rounds)]
            io1, cpu1 = proc_io(vuzel.pid), cpu_seconds(vuzel.pid)
            route = [route_time(port, [f.name for f in files]) for _ in range(args.rounds)]
            per_kind = {}
            for suffix in (".png", ".jpg", ".webp"):
                names = [f.name for f in files if f.suffix == suffix]
                per_kind[suffix] = per_file_cpu(vuzel.pid, port, names, args.rounds * 20)
            ping = [timed(["curl", "-s", "-o", "/dev/null", f"http://127.0.0.1:{port}/api/ping"])
                    for _ in range(args.rounds)]
            theirs = [timed(["exiftool", "-j", "-q"] + [str(f) for f in files])
                      for _ in range(max(args.rounds // 2, 2))]
            their_one = [timed(["exiftool", "-j", "-q", str(files[0])]) for _ in range(3)]
        finally:
            stop(vuzel)

        n = len(files) * args.rounds
        o, t, r = statistics.median(ours), statistics.median(theirs), statistics.median(route)
        t_extra = (t - statistics.median(their_one)) / (len(files) - 1)
        print(f"metadata of {len(files)} files ({min(sizes) / 2**20:.1f}-{max(sizes) / 2**20:.1f} "
              f"MB, {sum(sizes) / 2**20:.0f} MB in all); exiftool -j on them: {t * 1000:.0f} ms "
              f"({t_extra * 1000:.1f} ms per file after its start-up)")
        print(f"  all answers through the route on one connection: {r * 1000:.1f} ms, "
              f"{t / r:.0f}x faster than exiftool (goal >= 20x)")
        print(f"  one curl process asking for all (its own start-up included): {o * 1000:.1f} ms, "
              f"{t / o:.0f}x faster; curl asking for one /api/ping alone takes "
              f"{statistics.median(ping) * 1000:.1f} ms")
        print("  server CPU per file: " + ", ".join(
            f"{k} {v * 1e6:.0f} us" for k, v in per_kind.items())
            + f"; mean {(cpu1 - cpu0) / n * 1e6:.0f} us")
        print(f"  read by the server per file: {(io1['rchar'] - io0['rchar']) / n:.0f} bytes "
              f"(rchar, request bytes included) in {(io1['syscr'] - io0['syscr']) / n:.0f} calls, "
              f"{(io1['read_bytes'] - io0['read_bytes']) / n:.0f} from storage; "
              f"mean file size {sum(sizes) / len(sizes):.0f} bytes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
