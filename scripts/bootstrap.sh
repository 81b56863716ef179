#!/usr/bin/env bash
# Installs everything that building, running and testing need on a fresh Debian 12 machine.
# Safe to run again: apt-get runs only when a package is missing, npm only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libctemplate-dev libcurl4-openssl-dev libssl-dev libfmt-dev zlib1g-dev libre2-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libspng-dev libgif-dev libwebp-dev libexiv2-dev libarchive-dev
  # unit tests, sanitizers, fuzzing, micro-benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # API and browser tests (trash-cli reads the recycle bin as the desktop does)
  python3-pytest python3-requests chromium trash-cli
  # download jobs run the real outside tools
  yt-dlp ffmpeg
  # readable Japanese and emoji in the browser tests' screenshots
  fonts-noto-cjk fonts-noto-color-emoji
  # benchmarks
  nginx-light wrk procps curl libimage-exiftool-perl imagemagick libvips-tools webp libarchive-tools
)

# Node.js with npm may come from another packager (it bundles npm); only add Debian's when absent.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm: test tools and the front-end's runtime libraries, exactly as locked.
if [[ -f package-lock.json ]]; then
  stamp=node_modules/.bootstrap-stamp
  if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
    npm ci --no-audit --no-fund --loglevel=error
    touch "$stamp"
  fi
fi
