#!/usr/bin/env bash
# Sets up, builds and starts Larkpost.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec "${LARKPOST_BUILD_DIR:-build}/src/program/larkpost" "$@"
