#!/bin/sh
# The program exports no SQLite function: WebKitGTK links the system's SQLite into the same
# process, and a sqlite3_* symbol exported from the program would take that library's place.
set -u
program=$1
count=$(nm -D --defined-only "$program" | grep -c ' sqlite3_')
if [ "$count" != 0 ]; then
  echo "FAIL: $program exports $count sqlite3_ symbols, for example:"
  nm -D --defined-only "$program" | grep ' sqlite3_' | head -5
  exit 1
fi
# The check would pass on a program that was built without SQLCipher at all: make sure it is in.
nm "$program" | grep -q ' sqlite3_open_v2$' || { echo "FAIL: no SQLCipher in $program"; exit 1; }
