#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over our own sources as a configured build compiles
# them; any finding fails the run.
#   scripts/tidy.sh [build folder, default build] [regex of files, default all of ours]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
files=${2:-"$(pwd)/(src|tests|bench|config)/.*\.cpp$"}
[ -f "$build_dir/compile_commands.json" ] || { echo "$build_dir has no compile_commands.json: build it first" >&2; exit 1; }
run-clang-tidy -p "$build_dir" -quiet -j "${TIDY_JOBS:-$(nproc)}" "$files"
