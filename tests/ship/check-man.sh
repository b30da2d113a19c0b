#!/bin/sh
# Fails when the manual page draws any warning from mandoc or groff.
# Usage: check-man.sh PAGE
set -eu
page=$1
out=$(mandoc -Tlint -Wwarning "$page" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
out=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
for section in NAME SYNOPSIS DESCRIPTION OUTPUT 'EXIT STATUS' EXAMPLES NOTES; do
    grep -q "^\.SH \"*$section\"*\$" "$page" || { echo "no $section section"; exit 1; }
done
echo "$page renders without warnings"
