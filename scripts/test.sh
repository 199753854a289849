#!/usr/bin/env bash
# Sets up, builds and runs every test: the page's tests, then the back end's through CTest.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
build_dir=${LARKPOST_BUILD_DIR:-build}
status=0

if [ -f ui/package.json ]; then
  (cd ui && npm test) || status=1
  (cd ui && npm run test:e2e) || status=1
fi
for fuzz in fuzz/*/run.sh; do
  [ -f "$fuzz" ] || continue
  FUZZ_SECONDS=${FUZZ_SECONDS:-30} bash "$fuzz" || status=1
done

# CTest last, so its summary closes the output.
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600 || status=1
exit $status
