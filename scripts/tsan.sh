#!/usr/bin/env bash
# Builds the runtime, IMAP and SMTP client tests with ThreadSanitizer into build-tsan/ and runs
# them: the races of operations against their time limits on several worker threads. Kept out of
# scripts/test.sh because the first build takes several minutes (the SQLCipher amalgamation, which
# the test support library links, is instrumented as well); later runs rebuild only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${LARKPOST_TSAN_BUILD_DIR:-build-tsan}
targets=(runtime_test deadline_test imap_client_tests smtp_tests)

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKPOST_TSAN=ON -DLARKPOST_BENCH=OFF >/dev/null
ninja -C "$build_dir" -j"${JOBS:-4}" "${targets[@]}"

# halt_on_error: the first race report fails the run instead of scrolling by.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
for test in tests/core/runtime_test tests/core/deadline_test tests/imap/imap_client_tests tests/smtp/smtp_tests; do
  "$build_dir/$test" || status=1
done
exit $status
