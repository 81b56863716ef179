#!/usr/bin/env bash
# Installs Vuzel into a folder of its own (default /opt/vuzel): the executable and static/, which
# the program finds beside itself. The folder belongs to the installing user, so that the
# program can update itself there. A systemd user service starts it with the user's session.
#
#   scripts/install.sh --bin build/release/vuzel [--prefix /opt/vuzel] [--no-service]
#   scripts/install.sh --remove [--prefix /opt/vuzel]
#
# Run it as the user who will run Vuzel (not with sudo); it asks for sudo only to create the
# folder when its parent is not writable. --unit-dir replaces the user unit folder
# (${XDG_CONFIG_HOME:-~/.config}/systemd/user), $SYSTEMCTL the systemctl command. The settings
# (config.json) are never touched.
set -euo pipefail

bin="" prefix="/opt/vuzel" remove=0 service=1
unit_dir="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user"
systemctl=${SYSTEMCTL:-systemctl}
while (($#)); do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --unit-dir) unit_dir=$2; shift 2 ;;
    --no-service) service=0; shift ;;
    --remove) remove=1; shift ;;
    *) echo "install: 不明な引数です: $1" >&2; exit 2 ;;
  esac
done
repo=$(cd "$(dirname "$0")/.." && pwd)
unit="$unit_dir/vuzel.service"

if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} ]]; then
  echo "install: sudo を付けずに、Vuzel を使うユーザーで実行してください" >&2
  exit 1
fi
case $prefix in
  /* ) ;;
  *) echo "install: --prefix は絶対パスで指定してください: $prefix" >&2; exit 1 ;;
esac
prefix=${prefix%/}
[[ -n $prefix && $prefix != / ]] || { echo "install: --prefix が不正です" >&2; exit 1; }

# systemctl --user, when this session has a user manager.
user_systemd() {
  ((service)) && command -v "$systemctl" >/dev/null &&
    "$systemctl" --user show-environment >/dev/null 2>&1
}

# Runs a command with sudo when the folder (or, when missing, its nearest existing parent) is not
# writable.
as_owner_of() {
  local probe=$1
  shift
  while [[ ! -e $probe ]]; do probe=$(dirname "$probe"); done
  if [[ -w $probe ]]; then "$@"; else sudo "$@"; fi
}

if ((remove)); then
  if user_systemd; then "$systemctl" --user disable --now vuzel.service 2>/dev/null || true; fi
  if ((service)); then rm -f "$unit"; fi
  if user_systemd; then "$systemctl" --user daemon-reload; fi
  if [[ -d $prefix ]]; then
    # Only what an installation or an update puts there; anything else stays, and so does the folder.
    as_owner_of "$prefix" rm -rf "$prefix/vuzel" "$prefix/static" "$prefix"/{vuzel,static}.{old,new} \
      "$prefix/.vuzel-update.json"
    as_owner_of "$prefix" rmdir "$prefix" 2>/dev/null || echo "install: $prefix には他のファイルがあるため残しました"
  fi
  echo "install: Vuzel を削除しました (設定ファイルは残っています)"
  exit 0
fi

[[ -f $bin && -x $bin ]] || { echo "install: 実行ファイルがありません: $bin" >&2; exit 1; }
[[ -f $repo/static/index.html ]] || { echo "install: フロントエンドがありません: $repo/static" >&2; exit 1; }

if [[ ! -d $prefix ]]; then
  as_owner_of "$prefix" mkdir -p "$prefix"
  as_owner_of "$prefix" chown "$(id -u):$(id -g)" "$prefix"
fi
[[ -w $prefix ]] || { echo "install: $prefix に書き込めません (所有者を $(id -un) にしてください)" >&2; exit 1; }

# Like an update: each part is copied beside its place and swapped in, so a running instance
# keeps working until it restarts.
rm -rf "$prefix/vuzel.new" "$prefix/static.new" "$prefix/static.old"
install -m 0755 "$bin" "$prefix/vuzel.new"
cp -R "$repo/static" "$prefix/static.new"
mv -f "$prefix/vuzel.new" "$prefix/vuzel"
if [[ -e $prefix/static ]]; then mv "$prefix/static" "$prefix/static.old"; fi
mv "$prefix/static.new" "$prefix/static"
rm -rf "$prefix/static.old"
echo "install: $prefix/vuzel"

if ((service)); then
  mkdir -p "$unit_dir"
  sed "s|@PREFIX@|$prefix|g" "$repo/scripts/vuzel.service.in" >"$unit.tmp"
  mv "$unit.tmp" "$unit"
  echo "install: $unit"
  if user_systemd; then
    "$systemctl" --user daemon-reload
    "$systemctl" --user enable vuzel.service >/dev/null
    "$systemctl" --user restart vuzel.service
    echo "install: vuzel.service を起動しました (ログ: journalctl --user -u vuzel)"
  else
    echo "install: 自動起動を有効にするには: systemctl --user daemon-reload && systemctl --user enable --now vuzel.service"
  fi
  # Without this the user service stops when the user logs out.
  echo "install: ログアウト中も動かすには: loginctl enable-linger $(id -un)"
fi
