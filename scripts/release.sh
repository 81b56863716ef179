#!/usr/bin/env bash
# Builds the update package of this platform from a built executable and the front-end, and
# writes (or extends) the download server's manifest latest.json beside it.
#
#   scripts/release.sh --bin build/release/vuzel --version v1.30.0 [--out dist]
#                      [--static static] [--released-at 2026-02-01]
#
# The package is vuzel-<version>-<os>_<arch>.tar.gz holding one folder "vuzel" with the
# executable and static/. Upload the whole output folder to the download server's base URL.
# A latest.json of the same version already in the output folder keeps its other platforms.
set -euo pipefail

bin="" version="" out="dist" static_dir="" released_at=""
while (($#)); do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --static) static_dir=$2; shift 2 ;;
    --released-at) released_at=$2; shift 2 ;;
    *) echo "release: 不明な引数です: $1" >&2; exit 2 ;;
  esac
done
repo=$(cd "$(dirname "$0")/.." && pwd)
static_dir=${static_dir:-$repo/static}
released_at=${released_at:-$(date -u +%Y-%m-%d)}

[[ -x $bin && -f $bin ]] || { echo "release: 実行ファイルがありません: $bin" >&2; exit 1; }
[[ -f $static_dir/index.html ]] || { echo "release: フロントエンドがありません: $static_dir" >&2; exit 1; }
# The version goes into file names and the manifest as it is.
[[ $version =~ ^v?[0-9]+(\.[0-9]+)*([-+][0-9A-Za-z.-]+)?$ ]] ||
  { echo "release: バージョンの形式が不正です: '$version'" >&2; exit 1; }

os=$(uname -s | tr '[:upper:]' '[:lower:]')
case $(uname -m) in
  x86_64 | amd64) arch=amd64 ;;
  aarch64 | arm64) arch=arm64 ;;
  i?86) arch=386 ;;
  armv*) arch=arm ;;
  riscv64) arch=riscv64 ;;
  *) arch=$(uname -m) ;;
esac
key="${os}_${arch}"
name="vuzel-${version}-${key}.tar.gz"

mkdir -p "$out"
stage=$(mktemp -d "${TMPDIR:-/tmp}/vuzel-release-XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/vuzel"
install -m 0755 "$bin" "$stage/vuzel/vuzel"
cp -R "$static_dir" "$stage/vuzel/static"
find "$stage/vuzel/static" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +

# The same inputs give the same bytes: sorted names, fixed owner and times, no gzip time stamp.
mtime=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null || echo 0)}
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$mtime" -C "$stage" -cf - vuzel |
  gzip -n >"$stage/$name"
mv "$stage/$name" "$out/$name"
sum=$(sha256sum "$out/$name" | cut -d' ' -f1)

/usr/bin/env python3 - "$out/latest.json" "${version#v}" "$released_at" "$key" "$os" "$name" "$sum" <<'PY'
import json, os, sys
path, version, released_at, key, os_name, name, digest = sys.argv[1:]
manifest = {}
if os.path.exists(path):
    with open(path) as f:
        manifest = json.load(f)
    if manifest.get("version") != version:
        manifest = {}  # another release: start afresh
manifest.update({"version": version, "released_at": released_at})
manifest.setdefault("packages", {})[key] = name
manifest.setdefault("checksums", {})[name] = digest
manifest[os_name] = name
tmp = path + ".tmp"
with open(tmp, "w") as f:
    json.dump(manifest, f, indent=2, sort_keys=True)
    f.write("\n")
os.replace(tmp, path)
PY
echo "release: $out/$name ($sum)"
echo "release: $out/latest.json"
