#!/bin/sh
# Runs the desktop tests in a session of their own: a virtual X server, a private session bus and
# an unlocked gnome-keyring, with HOME in a temporary folder.
#   run_desktop_tests.sh <larkpost> <x11_probe> <shell_desktop_test> <artifact folder>
set -eu
if [ "${1:-}" != "--inside" ]; then
  work=$(mktemp -d)
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$4"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$work/home" NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" --inside "$@"
  exit $?
fi
shift
echo -n larkpost-tests | gnome-keyring-daemon --unlock --components=secrets >/dev/null
export LARKPOST_BIN="$1" LARKPOST_X11_PROBE="$2" LARKPOST_TEST_ARTIFACTS="$4"
status=0
"$3" || status=1
/usr/bin/python3 "$(dirname "$0")/desktop_e2e.py" || status=1
exit $status
