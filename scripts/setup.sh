#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on a Debian 12 machine, then builds
# the ninja targets given as arguments (everything without one).
# Safe to run again: it only installs what is missing and only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mapfile -t packages < <(grep -v '^\s*#' scripts/packages.txt | sed '/^\s*$/d')
# notmuch and mbsync (isync) are only yardsticks of the store and sync benchmarks, Thunderbird of the
# sync benchmark's data folder, and Geary of the start-up benchmark: installed when that benchmark
# is asked for.
for target in "$@"; do
  if [ "$target" = bench_store_notmuch ]; then packages+=(notmuch python3-notmuch2); fi
  if [ "$target" = sync_bench ]; then packages+=(isync notmuch thunderbird); fi
  if [ "$target" = bench_startup ]; then packages+=(geary); fi
done
# One query for all of them: asking package by package costs a second on every start.
mapfile -t missing < <(comm -23 <(printf '%s\n' "${packages[@]}" | sort -u) \
  <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}' | sort -u))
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

# Everything the page's build reads: its sources, public files, configuration and lock file (not
# its tests' own folders, nor what it installs or writes).
page_sources_hash() {
  (cd ui && find . \( -path ./node_modules -o -path ./dist -o -path ./e2e -o -path ./test-results \) -prune \
      -o -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}

# The page is built only when its sources changed since the last build. The build rewrites every
# file of dist/; a file that comes out the same gets its old time back, so that the build system
# embeds the page (and relinks everything using it) only when a file really changed.
build_page() {
  local stamp=ui/node_modules/.larkpost-page-sources hash
  hash=$(page_sources_hash)
  if [ -f ui/dist/index.html ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$hash" ]; then
    return
  fi
  local before
  before=$(mktemp -d)
  [ -d ui/dist ] && cp -a ui/dist/. "$before/"
  (cd ui && npm run build)
  (cd ui/dist && find . -type f -print0) | while IFS= read -r -d '' f; do
    if [ -f "$before/$f" ] && cmp -s "$before/$f" "ui/dist/$f"; then touch -r "$before/$f" "ui/dist/$f"; fi
  done
  rm -rf "$before"
  echo "$hash" > "$stamp"
}

npm_install deps --ignore-scripts
if [ -f ui/package.json ]; then
  npm_install ui
  build_page
fi

# Configure once; later runs leave it to ninja, which configures again when a CMake file changed.
build_dir=${LARKPOST_BUILD_DIR:-$root/build}
build_type=${LARKPOST_BUILD_TYPE:-RelWithDebInfo}
if [ ! -f "$build_dir/build.ninja" ] || ! grep -qx "CMAKE_BUILD_TYPE:STRING=$build_type" "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi
# The targets named on the command line, or everything.
ninja -C "$build_dir" "$@"
