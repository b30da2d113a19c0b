#!/bin/sh
# Fails on any lintian tag, info included, on the .deb that build-deb.sh
# built into DEB_DIR; a tag that is a false positive is overridden, with its
# reason, in packaging/deb/lintian-overrides.
# Usage: check-lintian.sh DEB_DIR WORK_DIR
set -eu
debs=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
deb=$(ls "$debs"/*.deb)
# As root lintian warns on stderr that it runs as root; the tags are on stdout.
status=0
tags=$(lintian -I --no-tag-display-limit "$deb" 2>"$work/lintian.err") || status=$?
if [ -n "$tags" ] || [ "$status" -ne 0 ]; then
    echo "$tags"
    cat "$work/lintian.err"
    echo "FAIL: lintian tags on $(basename "$deb") (status $status)"
    exit 1
fi
echo "lintian -I: no tags on $(basename "$deb")"
lintian -I --show-overrides "$deb" 2>/dev/null | grep '^O:' || true
