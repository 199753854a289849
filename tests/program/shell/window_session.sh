#!/bin/sh
# Runs one command in a desktop session of its own, as the window tests and the window benchmark
# need it: a virtual X server, a private session bus and an unlocked gnome-keyring, with HOME in a
# temporary folder that the command fills and the session removes.
#   window_session.sh <command> [<argument>...]
set -eu
if [ "${1:-}" != "--inside" ]; then
  work=$(mktemp -d)
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$work/home" NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" --inside "$@"
  exit $?
fi
shift
echo -n larkpost-tests | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
