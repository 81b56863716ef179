#!/usr/bin/env python3
"""A folder of real-sized photos for the thumbnail and grid benchmarks: 12 to 24 megapixel JPEGs of
1 to 4 MB, some of them portrait shots stored sideways with an EXIF orientation, as phones write
them.

A dozen distinct pictures are drawn with ImageMagick's plasma fractal (fine, noisy detail that
compresses like a photograph); the folder's files are copies of them, each made distinct by a
comment segment, so that every file is a separate cache entry and a separate read. The folder is
kept between runs (build/bench-photos by default).

Usage: bench/photos.py [--count 1000] [--dir build/bench-photos]
"""

import argparse
import struct
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
DEFAULT_DIR = REPO / "build" / "bench-photos"

# width, height, JPEG quality, EXIF orientation (6: a portrait photo stored sideways)
BASES = [
    (4000, 3000, 88, 1), (4032, 3024, 90, 6), (4608, 3456, 86, 1), (4896, 3264, 85, 1),
    (5184, 3456, 84, 6), (5472, 3648, 82, 1), (6000, 4000, 80, 1), (3000, 4000, 88, 1),
    (4240, 2832, 89, 1), (5616, 3744, 82, 6), (4256, 2832, 90, 1), (4896, 3672, 85, 1),
]


def exif_orientation(orientation: int) -> bytes:
    tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 1)
    tiff += struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack("<I", 0)
    body = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def comment(text: str) -> bytes:
    data = text.encode()
    return b"\xff\xfe" + struct.pack(">H", len(data) + 2) + data


def make_bases(work: Path):
    bases = []
    for i, (w, h, q, orientation) in enumerate(BASES):
        out = work / f"base_{i:02d}.jpg"
        if not out.exists():
            tmp = out.with_suffix(".tmp.jpg")
            subprocess.run(["convert", "-seed", str(1000 + i), "-size", f"{w}x{h}", "plasma:fractal",
                            "-quality", str(q), str(tmp)], check=True)
            data = tmp.read_bytes()
            if orientation != 1:
                data = data[:2] + exif_orientation(orientation) + data[2:]
            out.write_bytes(data)
            tmp.unlink()
        bases.append(out.read_bytes())
    return bases


def make_photos(folder: Path, count: int) -> list[Path]:
    folder.mkdir(parents=True, exist_ok=True)
    work = folder.parent / (folder.name + "-bases")
    work.mkdir(parents=True, exist_ok=True)
    bases = make_bases(work)
    paths = []
    for i in range(count):
        p = folder / f"IMG_{i:04d}.jpg"
        if not p.exists():
            base = bases[i % len(bases)]
            p.write_bytes(base[:2] + comment(f"bench photo {i}") + base[2:])
        paths.append(p)
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--dir", type=Path, default=DEFAULT_DIR)
    args = ap.parse_args()
    paths = make_photos(args.dir, args.count)
    sizes = [p.stat().st_size for p in paths]
    print(f"{len(paths)} photos in {args.dir}: {sum(sizes) / 1e9:.2f} GB, "
          f"{min(sizes) / 1e6:.1f} to {max(sizes) / 1e6:.1f} MB each")


if __name__ == "__main__":
    main()
