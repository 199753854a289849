#!/usr/bin/env bash
# Builds every fuzz harness (the fuzz preset: clang, libFuzzer, AddressSanitizer and UBSan) and runs
# each on a scratch copy of its seed corpus with its dictionary, the seeds in the repository staying
# as committed. Inputs may grow to the limit the code under test enforces (the reply, line, page
# or body cap), a little past it, so that the limit itself is reached.
#   fuzz/run.sh [SECONDS per harness, default 60; 0 replays the seed corpora only] [HARNESS...]
# FUZZ_PARALLEL=1 runs the harnesses at the same time (each writes its log to the output folder);
# each ends with one line "fuzz_<name>: executions N largest_input BYTES".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
[ $# -gt 0 ] && shift
build="$root/build-fuzz"
out=${FUZZ_OUT:-$build/fuzz/runs}

# name, seed corpus and dictionary (under fuzz/), largest input, libFuzzer's length control (how
# slowly inputs may grow: 0 lets them take any length at once, where the limit is small), and
# whether leaks are looked for. GMime and GLib keep process-wide caches (charset converters, type
# registry) that the leak checker would report on every run of the parsing harnesses.
harnesses="
imap_response     imap/corpus             imap/imap.dict          67109888  100  1
message           parse/corpus/message    parse/message.dict      2098176   100  0
sanitize          parse/corpus/sanitize   parse/sanitize.dict     2098176   100  0
command_args      ipc/corpus              ipc/args.dict           11534336  100  1
search_query      store/corpus            store/search.dict       1048576   100  1
smtp_reply        smtp/corpus             smtp/smtp.dict          132096    0    1
redirect_request  oauth/corpus            oauth/redirect.dict     8192      0    0
token_response    oauth/corpus_tokens     oauth/tokens.dict       524288    100  0
stored_json       ipc/corpus_stored       ipc/stored.dict         524288    100  1
manifest          updates/corpus/manifest updates/manifest.dict   66560     0    0
minisign          updates/corpus/minisign updates/minisign.dict   65536     100  1
data_url          smtp/corpus_data_url    smtp/data_url.dict      1048576   100  0
sender_checks     parse/corpus/sender_checks parse/sender_checks.dict 262144 100 0
domain_names      parse/corpus/domain_names  parse/domain_names.dict  262144 100 0
fetch_assembly    imap/corpus_fetch       imap/imap.dict          1048576   100  1
"
wanted=" $* "

run_one() {
  local name=$1 corpus=$2 dict=$3 max_len=$4 len_control=$5 leaks=$6
  local work="$out/corpus-$name" limit
  mkdir -p "$work"
  if [ "$seconds" = 0 ]; then limit="-runs=0"; else limit="-max_total_time=$seconds"; fi
  echo "== fuzz_$name for ${seconds}s"
  ASAN_OPTIONS="detect_leaks=$leaks" "$build/fuzz/fuzz_$name" "$work" "$here/$corpus" $limit \
    -dict="$here/$dict" -max_len="$max_len" -len_control="$len_control" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$out/crash-$name-" -print_final_stats=1 >"$out/$name.log" 2>&1
  local status=$?
  # libFuzzer's progress lines start with "#"; the rest (findings, final figures) is shown.
  grep -v '^#' "$out/$name.log" | tail -n 60
  local executions largest
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log")
  largest=$(find "$work" "$here/$corpus" -type f -printf '%s\n' | sort -n | tail -1)
  echo "fuzz_$name: executions ${executions:-0} largest_input ${largest:-0}"
  return "$status"
}

mkdir -p "$out"
cd "$root"
# Configured once; ninja configures again when a CMake file changed.
[ -f "$build/build.ninja" ] || cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz || exit 1

status=0
pids=()
while read -r name corpus dict max_len len_control leaks; do
  [ -n "$name" ] || continue
  [ "$wanted" = "  " ] || [[ "$wanted" == *" $name "* ]] || continue
  if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
    run_one "$name" "$corpus" "$dict" "$max_len" "$len_control" "$leaks" >"$out/$name.summary" 2>&1 &
    pids+=($!)
  else
    run_one "$name" "$corpus" "$dict" "$max_len" "$len_control" "$leaks" || status=1
  fi
done <<<"$harnesses"
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "${FUZZ_PARALLEL:-0}" = 1 ] && tail -q -n 1 "$out"/*.summary
exit $status
