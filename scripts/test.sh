#!/usr/bin/env bash
# Sets up, builds and runs every test: the include order, the page's tests, the fuzz corpora, then
# the back end's tests through CTest (clang-tidy and an ASan/UBSan run on request, see below).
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

# The fuzz harnesses replay their committed corpora (every past finding included), so this run is
# repeatable; longer exploration is `fuzz/run.sh SECONDS`.
bash fuzz/run.sh "${FUZZ_SECONDS:-0}" || status=1

# clang-tidy over our code and the back-end tests under AddressSanitizer and UBSan (the dev preset)
# double the build time, so they run on request: LARKPOST_TEST_TIDY=1, LARKPOST_TEST_SANITIZE=1.
if [ "${LARKPOST_TEST_TIDY:-0}" = 1 ]; then
  bash scripts/tidy.sh "$build_dir" || status=1
fi
# The desktop tests are left out of the sanitizer run: they drive the WebKitGTK shell in Xvfb, and
# its libraries (fontconfig, JavaScriptCore) leave allocations at exit that the leak checker
# reports as ours.
if [ "${LARKPOST_TEST_SANITIZE:-0}" = 1 ]; then
  { [ -f build-dev/build.ninja ] || cmake --preset dev >/dev/null; } && cmake --build --preset dev &&
    ctest --preset dev -j"$(nproc)" || status=1
fi

# CTest last, so its summary closes the output.
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600 || status=1
exit $status
