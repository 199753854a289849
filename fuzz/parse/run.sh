#!/bin/sh
# Builds the parsing fuzz harnesses with libFuzzer, AddressSanitizer and UBSan, then runs each for
# a bounded time on a copy of the seed corpus (the seeds in the repository stay as they are).
#   fuzz/parse/run.sh [seconds per harness, default 120; 0 replays the seed corpus only]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-120}}
out=${FUZZ_OUT:-$root/build/fuzz-parse}
mkdir -p "$out"

flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
libs="$(pkg-config --cflags --libs gmime-3.0 gumbo)"
sources="mime text html sanitize safety_headers headers message"
objects=""
for s in $sources; do
  clang++ $flags -fsanitize=fuzzer-no-link -c "$root/src/parse/$s.cpp" -I"$root/src" $(pkg-config --cflags gmime-3.0 gumbo) \
    -o "$out/$s.o"
  objects="$objects $out/$s.o"
done
clang++ $flags -fsanitize=fuzzer-no-link -c "$root/src/core/utf8.cpp" -I"$root/src" -o "$out/utf8.o"
objects="$objects $out/utf8.o"
# The unsubscribe record and its JSON form are shared with the page's records.
for s in records json_value json_write read; do
  clang++ $flags -fsanitize=fuzzer-no-link -c "$root/src/ipc/$s.cpp" -I"$root/src" -o "$out/ipc_$s.o"
  objects="$objects $out/ipc_$s.o"
done

status=0
for harness in message sanitize; do
  clang++ $flags "$here/fuzz_$harness.cpp" $objects -I"$root/src" $libs -o "$out/fuzz_$harness"
  work="$out/corpus-$harness"
  mkdir -p "$work"
  echo "== fuzz_$harness for ${seconds}s"
  # GMime and GLib keep process-wide caches (charset converters, type registry) that the leak
  # checker would report on every run; leaks are not what this looks for.
  if [ "$seconds" = 0 ]; then limit="-runs=0"; else limit="-max_total_time=$seconds"; fi
  if ! ASAN_OPTIONS=detect_leaks=0 "$out/fuzz_$harness" "$work" "$here/corpus/$harness" \
      $limit -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$out/crash-$harness-" -print_final_stats=1; then
    status=1
  fi
done
exit $status
