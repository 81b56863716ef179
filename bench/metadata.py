#!/usr/bin/env python3
"""Image metadata: /api/images/metadata over a set of real-sized images beside `exiftool -j`.

The set (made at bench time): PNGs of 1-4 MB with generation text chunks (a web front-end
"parameters" entry, a compressed ComfyUI workflow, a text entry after the pixel data, image data
in 8 KiB IDAT chunks as libpng writes it), and JPEGs and WebPs of 1-4 MB with an EXIF block
(camera, GPS, a UTF-16 user comment). Reports the whole-process time of one curl process asking
the route for every file, beside one `exiftool -j` process on the same files (goal: at least 20x
faster), and the bytes the server reads per file (/proc/PID/io), which must stay far below the
file sizes: the pixel data is never read.
"""

import argparse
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

WORKFLOW = json.dumps({"nodes": [{"id": i, "type": "KSampler", "widgets_values": [i, "euler"] * 20}
                                 for i in range(300)]})


def png_with_text(path: Path, side: int, seed: int):
    pixels = os.urandom(side * side * 3)
    raw = b"".join(b"\0" + pixels[y * side * 3:(y + 1) * side * 3] for y in range(side))
    data = zlib.compress(raw, 1)
    idat = b"".join(fx.png_chunk(b"IDAT", data[i:i + 8192]) for i in range(0, len(data), 8192))
    ihdr = fx.png_chunk(b"IHDR", side.to_bytes(4, "big") * 2 + bytes([8, 2, 0, 0, 0]))
    text = fx.A1111_TEXT.replace("1234567890", str(seed))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + ihdr + fx.text_chunk("parameters", text)
                     + fx.itxt_chunk("workflow", WORKFLOW, True) + idat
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
    subprocess.run(["convert", "-size", f"{side}x{side}", "xc:gray", "+noise", "Random",
                    "-quality", str(quality), str(path)], check=True)


def make_set(lib: Path, per_kind: int):
    lib.mkdir(parents=True)
    sides = [600 + (550 * i) // max(per_kind - 1, 1) for i in range(per_kind)]  # about 1-4 MB
    for i, side in enumerate(sides):
        png_with_text(lib / f"gen_{i:02d}.png", side, i)
        tmp = lib / "tmp.jpg"
        noise_image(tmp, int(side * 0.8), 85)
        (lib / f"photo_{i:02d}.jpg").write_bytes(fx.jpeg_with_app1(tmp.read_bytes(),
                                                                   camera_exif(i % 2 == 0)))
        tmp.unlink()
        tmp = lib / "tmp.webp"
        noise_image(tmp, int(side * 1.3), 90)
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
            theirs = [timed(["exiftool", "-j", "-q"] + [str(f) for f in files])
                      for _ in range(max(args.rounds // 2, 2))]
        finally:
            stop(vuzel)

        n = len(files) * args.rounds
        o, t = statistics.median(ours), statistics.median(theirs)
        print(f"metadata of {len(files)} files ({min(sizes) / 2**20:.1f}-{max(sizes) / 2**20:.1f} "
              f"MB, {sum(sizes) / 2**20:.0f} MB in all)")
        print(f"  one curl process through /api/images/metadata: {o * 1000:.1f} ms; "
              f"exiftool -j: {t * 1000:.0f} ms; {t / o:.0f}x faster (goal >= 20x)")
        print(f"  server CPU {(cpu1 - cpu0) / n * 1e6:.0f} us per file; bytes read per file: "
              f"rchar {(io1['rchar'] - io0['rchar']) / n:.0f} (requests included), "
              f"storage {(io1['read_bytes'] - io0['read_bytes']) / n:.0f}, "
              f"read calls {(io1['syscr'] - io0['syscr']) / n:.0f}; "
              f"mean file size {sum(sizes) / len(sizes):.0f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
