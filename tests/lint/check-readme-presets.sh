#!/bin/sh
# Fails unless every workflow preset that the README names, in its table of
# presets or in a "cmake --workflow --preset NAME" command, is one that
# "cmake --workflow" knows in SOURCE_DIR's CMakePresets.json.
# Usage: check-readme-presets.sh SOURCE_DIR
set -eu
cd "$1"
known=$(cmake --workflow --list-presets | sed -n 's/^ *"\([^"]*\)".*/\1/p')
# The table: the rows after its "| Preset |" header, whose first cell lists
# `NAME`s; and every workflow command in the text.
named=$({
    awk '/^\| Preset \|/ { table = 1; next }
         table && !/^\|/ { table = 0 }
         table { split($0, cells, "|"); print cells[2] }' README.md | grep -o '`[^`]*`' | tr -d '`'
    grep -o 'cmake --workflow --preset [a-z0-9_-][a-z0-9_-]*' README.md | awk '{ print $4 }'
} | sort -u)
[ -n "$named" ] || { echo "FAIL: found no preset named in README.md"; exit 1; }
status=0
for name in $named; do
    echo "$known" | grep -qx -- "$name" || { echo "FAIL: README.md names the workflow preset $name, which cmake does not know"; status=1; }
done
[ "$status" -ne 0 ] || echo "README.md names $(echo "$named" | wc -l) workflow presets, all known:" $named
exit "$status"
