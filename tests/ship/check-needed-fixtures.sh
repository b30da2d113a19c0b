#!/bin/sh
# Shows that check-needed.sh tells a program that loads the C library alone
# from one that loads more: it must pass on each PROGRAM and fail on each
# FIXTURE, naming LIBRARY, which the fixture loads beyond the C library.
# Usage: check-needed-fixtures.sh PROGRAM... -- FIXTURE@LIBRARY...
set -u
here=$(dirname "$0")
status=0
fixtures=
for arg; do
    if [ "$arg" = -- ]; then
        fixtures=1
        continue
    fi
    program=${arg%@*}
    library=${arg##*@}
    out=$(sh "$here/check-needed.sh" "$program" 2>&1)
    result=$?
    echo "$out"
    if [ -z "$fixtures" ]; then
        [ "$result" -eq 0 ] || { echo "FAIL: the check fails on $program"; status=1; }
    elif [ "$result" -eq 0 ]; then
        echo "FAIL: the check passes $program, which loads $library"
        status=1
    elif ! echo "$out" | grep -qxF "FAIL: $program loads $library"; then
        echo "FAIL: the check fails on $program but lets $library pass"
        status=1
    fi
done
[ -n "$fixtures" ] || { echo "FAIL: no fixtures given"; status=1; }
[ "$status" -ne 0 ] || echo "the check passes the programs and fails each fixture"
exit "$status"
