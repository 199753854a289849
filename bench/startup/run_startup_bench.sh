#!/bin/sh
# Start-up figures under Xvfb: the median "larkpost-ready-ms" of several cold starts of the program
# (each with an empty home, so the database is created every time) beside the median of a bare
# WebKitGTK window loading a one-line page.
#   run_startup_bench.sh <larkpost> <bare_webview> [runs]
set -eu
if [ "${1:-}" != "--inside" ]; then
  work=$(mktemp -d)
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$work/home" NO_AT_BRIDGE=1 BENCH_WORK="$work" \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" --inside "$@"
  exit $?
fi
shift
larkpost=$1 bare=$2 runs=${3:-7}
echo -n larkpost-bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

i=0
: >"$BENCH_WORK/larkpost.ms"
: >"$BENCH_WORK/bare.ms"
while [ $i -lt "$runs" ]; do
  home="$BENCH_WORK/run-$i"
  mkdir -p "$home"
  HOME="$home" LARKPOST_TIMING=exit "$larkpost" 2>&1 >/dev/null | sed -n 's/^larkpost-ready-ms //p' >>"$BENCH_WORK/larkpost.ms"
  "$bare" 2>&1 >/dev/null | sed -n 's/^bare-webview-ready-ms //p' >>"$BENCH_WORK/bare.ms"
  i=$((i + 1))
done
echo "larkpost-ready-ms median of $(wc -l <"$BENCH_WORK/larkpost.ms") cold starts: $(median <"$BENCH_WORK/larkpost.ms")"
echo "bare-webview-ready-ms median of $(wc -l <"$BENCH_WORK/bare.ms") starts: $(median <"$BENCH_WORK/bare.ms")"
