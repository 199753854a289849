#!/bin/sh
# Builds the parsing fuzz harnesses (the fuzz preset: clang, libFuzzer, AddressSanitizer and UBSan),
# then runs each for a bounded time on a copy of the seed corpus (the seeds in the repository stay
# as they are).
#   fuzz/parse/run.sh [seconds per harness, default 120; 0 replays the seed corpus only]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-120}}
build="$root/build-fuzz"
out=${FUZZ_OUT:-$build/fuzz/parse}
mkdir -p "$out"

# Configured once; ninja configures again when a CMake file changed.
cd "$root"
[ -f "$build/build.ninja" ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_message fuzz_sanitize

status=0
for harness in message sanitize; do
  work="$out/corpus-$harness"
  mkdir -p "$work"
  echo "== fuzz_$harness for ${seconds}s"
  # GMime and GLib keep process-wide caches (charset converters, type registry) that the leak
  # checker would report on every run; leaks are not what this looks for.
  if [ "$seconds" = 0 ]; then limit="-runs=0"; else limit="-max_total_time=$seconds"; fi
  if ! ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/fuzz_$harness" "$work" "$here/corpus/$harness" \
      $limit -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$out/crash-$harness-" -print_final_stats=1; then
    status=1
  fi
done
exit $status
