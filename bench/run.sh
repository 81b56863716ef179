#!/usr/bin/env bash
# Runs every benchmark against the release binary. Usage: bench/run.sh [path/to/vuzel]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build/release/vuzel}
/usr/bin/python3 bench/static_files.py --bin "$BIN"
/usr/bin/python3 bench/listing.py --bin "$BIN"
/usr/bin/python3 bench/login_limit.py --bin "$BIN"
/usr/bin/python3 bench/metadata.py --bin "$BIN"
/usr/bin/python3 bench/actions.py --bin "$BIN"
/usr/bin/python3 bench/image_edits.py --bin "$BIN"
/usr/bin/python3 bench/fileops.py --bin "$BIN"
/usr/bin/python3 bench/compression.py --bin "$BIN"
/usr/bin/python3 bench/thumbnails.py --bin "$BIN"
node bench/grid_first_screen.mjs --bin "$BIN"
