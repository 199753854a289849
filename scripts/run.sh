#!/usr/bin/env bash
# Sets up, builds and starts Larkpost.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the program: the tests are built by scripts/test.sh.
bash scripts/setup.sh larkpost
exec "${LARKPOST_BUILD_DIR:-build}/src/program/larkpost" "$@"
