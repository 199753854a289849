#!/usr/bin/env bash
# Sets up, builds and runs every test: the page's tests, then the back end's through CTest.
set -uo pipefail
cd "$(dirname "$0")/.."
# Set-up also builds the back end, which writes the command table the page's tests compare with.
bash scripts/setup.sh || exit 1
build_dir=$(realpath "${LARKPOST_BUILD_DIR:-build}")
status=0

python3 scripts/check_includes.py || status=1

if [ -f ui/package.json ]; then
  (cd ui && LARKPOST_COMMAND_TABLE="$build_dir/command-table.json" npm test) || status=1
  (cd ui && npm run test:e2e) || status=1
fi
# The fuzz harnesses replay their committed corpus (every past finding included), so this run is
# repeatable; longer exploration is `fuzz/<name>/run.sh SECONDS`.
for fuzz in fuzz/*/run.sh; do
  [ -f "$fuzz" ] || continue
  bash "$fuzz" "${FUZZ_SECONDS:-0}" || status=1
done

# CTest last, so its summary closes the output.
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600 || status=1
exit $status
