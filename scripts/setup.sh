#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on a Debian 12 machine, then builds.
# Safe to run again: it only installs what is missing and only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mapfile -t packages < <(grep -v '^\s*#' scripts/packages.txt | sed '/^\s*$/d')
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci only when the lock file changed since the last install.
npm_install() {
  local dir=$1; shift
  local stamp="$dir/node_modules/.larkpost-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund "$@")
    cp "$dir/package-lock.json" "$stamp"
  fi
}
npm_install deps --ignore-scripts
if [ -f ui/package.json ]; then
  npm_install ui
  (cd ui && npm run build)
fi

build_dir=${LARKPOST_BUILD_DIR:-$root/build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${LARKPOST_BUILD_TYPE:-RelWithDebInfo} >/dev/null
ninja -C "$build_dir"
