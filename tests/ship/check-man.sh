#!/bin/sh
# Fails when the manual page draws any warning from mandoc or groff, or lacks
# one of the sections named, SECTIONS being their names with a ":" between;
# and unless each path the page quotes is marked to show whole ("\%", then
# "\ " for a space, as the build writes the paths it puts in), and shows
# whole, on one line, as often as the page names it, at the widths of 50, 60
# and 80 columns.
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
unset IFS

# A quoted path is one the build put in; a bare one (/etc/hosts) is not.
if grep -n '"/' "$page"; then
    echo "the page quotes the paths above without \\% before them, so groff may break or hyphenate them"
    exit 1
fi
paths=$(grep -o '\\%/\([^" \\]\|\\ \)*' "$page" | sed -e 's/^\\%//' -e 's/\\ / /g' | sort | uniq -c)
[ -n "$paths" ] || { echo "the page names no path marked with \\%"; exit 1; }
for width in 50 60 80; do
    shown=$(groff -man -Tutf8 -P-cbou -rLL=${width}n "$page" 2>/dev/null)
    printf '%s\n' "$paths" | while read -r want path; do
        got=$(printf '%s\n' "$shown" | grep -oF -- "$path" | wc -l)
        [ "$got" -eq "$want" ] || {
            printf '%s\n' "$shown" | grep -nF -- "${path%%/*}/${path#/*/}" || printf '%s\n' "$shown"
            echo "at $width columns, $path shows whole $got times, not $want"
            exit 1
        }
    done || exit 1
done
echo "$page renders without warnings; at 50, 60 and 80 columns it shows each of its paths whole:" \
    $(printf '%s\n' "$paths" | awk '{ print $2 }')
