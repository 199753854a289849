#!/usr/bin/env bash
# The version switch answers anywhere in the arguments and touches no data folder or keyring.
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
if [ -n "$(ls -A "$home")" ]; then echo "FAIL: the version switch wrote into HOME"; fail=1; fi
exit $fail
