#!/bin/sh
# Fails when the manual page draws any warning from mandoc or groff, or lacks
# one of the sections named, SECTIONS being their names with a ":" between.
# Usage: check-man.sh PAGE SECTIONS
set -eu
page=$1
sections=$2
out=$(mandoc -Tlint -Wwarning "$page" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
out=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
IFS=:
for section in $sections; do
    grep -q "^\.SH \"*$section\"*\$" "$page" || { echo "no $section section"; exit 1; }
done
echo "$page renders without warnings"
