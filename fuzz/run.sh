#!/bin/sh
# Builds every fuzz harness with libFuzzer, AddressSanitizer and UBSan, and runs each for a
# bounded time over its seed corpus. Usage: fuzz/run.sh [seconds per harness, default 60]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
out=${FUZZ_BUILD_DIR:-$here/build}
mkdir -p "$out"

build_and_run() {
  name=$1
  shift
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" "$@" -o "$out/$name"
  # New inputs go to a scratch folder, so the seed corpus in the repository stays as committed.
  work="$out/$name-corpus"
  mkdir -p "$work"
  "$out/$name" -max_total_time="$seconds" -max_len=65536 -timeout=10 "$work" "$here/${name%%_*}/corpus"
}

build_and_run imap_response "$here/imap/response_fuzz.cpp" "$root/src/imap/response.cpp"
