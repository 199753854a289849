#!/usr/bin/env bash
# The version and help switches answer anywhere in the arguments and touch no data folder,
# keyring or start-at-login entry: nothing is written into HOME.
set -u
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail=0
for args in "--version" "-V" "--hidden -V" "a b --version"; do
  # shellcheck disable=SC2086
  out=$(env -i HOME="$home" PATH=/usr/bin:/bin "$program" $args 2>&1)
  status=$?
  if [ "$status" != 0 ] || [ "$out" != "larkpost 0.1.12" ]; then
    echo "FAIL: '$args' gave status $status and '$out'"; fail=1
  fi
done
for args in "--help" "-h" "--hidden --help"; do
  # shellcheck disable=SC2086
  out=$(env -i HOME="$home" PATH=/usr/bin:/bin "$program" $args 2>&1)
  status=$?
  case "$out" in
    "Usage: larkpost [--hidden]"*"--version"*) [ "$status" = 0 ] || { echo "FAIL: '$args' gave status $status"; fail=1; } ;;
    *) echo "FAIL: '$args' gave status $status and '$out'"; fail=1 ;;
  esac
done
if [ -n "$(ls -A "$home")" ]; then echo "FAIL: a switch wrote into HOME: $(find "$home")"; fail=1; fi
exit $fail
