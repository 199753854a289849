#!/bin/sh
# Builds the IMAP response parser's fuzz harness (the fuzz preset: clang, libFuzzer, AddressSanitizer
# and UBSan) and runs it over its seed corpus (real transcripts).
#   fuzz/imap/run.sh [seconds, default 60; 0 replays the seed corpus only]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build="$root/build-fuzz"
out=${FUZZ_OUT:-$build/fuzz/imap}
mkdir -p "$out"

# Configured once; ninja configures again when a CMake file changed.
cd "$root"
[ -f "$build/build.ninja" ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_imap_response
# New inputs go to a scratch folder, so the seed corpus in the repository stays as committed.
work="$out/corpus"
mkdir -p "$work"
if [ "$seconds" = 0 ]; then limit="-runs=0"; else limit="-max_total_time=$seconds"; fi
"$build/fuzz/fuzz_imap_response" $limit -max_len=65536 -timeout=10 -artifact_prefix="$out/crash-" "$work" "$here/corpus"
