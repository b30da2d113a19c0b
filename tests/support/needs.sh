#!/bin/sh
# What a test needs of the machine, checked in one place. A test that needs
# something is registered as
#
#   needs.sh NEED... -- COMMAND...
#
# and runs COMMAND when every NEED is met; else it prints "skipped: WHY" for
# the first that is not and exits 77, which ctest counts as skipped.
#
#   needs.sh --explain NEED...
#
# prints the same WHY for each NEED that is not met, one a line, and nothing
# when all are: scripts/test asks this of every test's needs before a suite
# runs, so that what it says it will skip comes from what the tests
# themselves check.
#
# A NEED is one of:
#   root=WHAT             WHAT needs root ("building network namespaces")
#   program=NAME@PACKAGE  NAME on the PATH, from the Debian package PACKAGE
#   path=PATH|PATH@PACKAGE  one of the paths exists, from PACKAGE
#   never=WHY             cannot be met in this build, for the reason WHY
set -eu

# Prints why NEED is not met, or nothing when it is.
why_not() {
    case $1 in
    root=*)
        [ "$(id -u)" -eq 0 ] || echo "${1#root=} needs root" ;;
    program=*)
        spec=${1#program=}
        name=${spec%%@*}
        command -v "$name" >/dev/null 2>&1 || echo "$name is not installed (Debian: ${spec#*@})" ;;
    path=*)
        spec=${1#path=}
        paths=${spec%%@*}
        found=
        old_ifs=$IFS
        IFS='|'
        for p in $paths; do [ -e "$p" ] && found=$p; done
        IFS=$old_ifs
        [ -n "$found" ] || echo "${paths%%|*} is missing (Debian: ${spec#*@})" ;;
    never=*)
        echo "${1#never=}" ;;
    *)
        echo "needs.sh: unknown need: $1" >&2
        exit 2 ;;
    esac
}

if [ "${1:-}" = --explain ]; then
    shift
    for need in "$@"; do why_not "$need"; done
    exit 0
fi

while [ $# -gt 0 ] && [ "$1" != -- ]; do
    why=$(why_not "$1")
    if [ -n "$why" ]; then
        echo "skipped: $why"
        exit 77
    fi
    shift
done
[ "${1:-}" = -- ] || { echo "needs.sh: no -- before the command" >&2; exit 2; }
shift
exec "$@"
