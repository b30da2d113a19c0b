#!/usr/bin/env bash
# Runs the benchmarks and writes their page into the build tree,
# build/bench/benchmarks.md: the process cost of one loopback probe against a
# no-op process and other tools, and, as root, what quelvix and curl report
# over a delayed link against the wire. Each section carries the date it was
# measured. Without root the delayed link cannot be built (network
# namespaces), and the page keeps that section as the last run that could
# measure it wrote it, date and all: from the build tree's page, or else from
# docs/benchmarks.md. A run never rewrites the tracked page; after a review,
# copy the result over it.
# Usage: bench/run.sh [ROUNDS]   (RUNS=N sets the delayed link's rounds, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-100}

scripts/install-missing scripts/packages.txt bench/packages.txt
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench

# The program as the .deb and as the RPM install it: stripped, and for the
# RPM built by rpmbuild with the distribution's flags.
installed=$bin/bench/installed
rm -rf "$installed"
mkdir -p "$installed/deb" "$installed/rpm"
(cd "$bin" && cpack -G DEB -B bench/deb-package >/dev/null)
dpkg -x "$bin"/bench/deb-package/quelvix_*.deb "$installed/deb"
cmake --workflow --preset rpm >/dev/null
rpm2cpio build/dist/rpmbuild/RPMS/*/quelvix-[0-9]*.rpm | (cd "$installed/rpm" && cpio -id --quiet)

out=$bin/benchmarks.md
page=docs/benchmarks.md
now=$(date -u '+%Y-%m-%d %H:%M UTC')
load=$(cut -d' ' -f1 /proc/loadavg)
accuracy_heading='## Accuracy over a delayed link'

list_heading='## The list mode'

# Prints the section of FILE under HEADING, from that line up to the next
# heading of its level.
section() {
    awk -v heading="$1" '$0 == heading { on = 1; print; next }
        on && /^## / { exit } on { print }' "$2"
}

# The section of the last page written, the build tree's or else the
# tracked one, from its heading to the end, with the date it was measured on:
# its own, or the page's for a page that gave only one.
kept_accuracy() {
    local from=$out page_date
    [ -f "$from" ] || from=$page
    [ -f "$from" ] || return 0
    page_date=$(sed -n 's/^\(Run with\|Written by\) `bench\/run.sh` on \(.*\)\.$/\2/p' "$from" | head -n 1)
    section "$accuracy_heading" "$from" | awk -v date="$page_date" '
        { line[n++] = $0 } /^Measured on / { dated = 1 }
        END { for (i = 0; i < n; i++) {
                  print line[i]
                  if (i == 0 && !dated && date != "") { print ""; print "Measured on " date "." } } }'
}

measure_accuracy() {
    local raw
    raw=$(mktemp)
    for ms in 3 18 60; do
        bench/compare.sh "$ms" "$bin/testbed" --binary "$bin/src/quelvix" >>"$raw"
    done
    echo "$accuracy_heading"
    echo
    echo "Measured on $now."
    echo
    echo "Client and server in network namespaces joined by a link that delays each"
    echo "packet by the given time each way (vde_switch and wirefilter); tshark on"
    echo "the client's interface gives the wire's SYN to SYN-ACK time. Each row is"
    echo "what the tool reported minus the wire, in ms. quelvix prints whole"
    echo "milliseconds, truncated, so were its span the wire's time the difference"
    echo "would lie between -1 and 0; below the table is where and why it does not."
    echo "curl's \`time_connect\` is in microseconds and starts before its own setup."
    echo "Dedicated connect-timing tools such as nping are deliberately not run here."
    echo
    awk -f bench/accuracy.awk "$raw"
    rm -f "$raw"
}

if [ "$(id -u)" -eq 0 ]; then
    accuracy=$(measure_accuracy)
    accuracy_note=
elif accuracy=$(kept_accuracy) && [ -n "$accuracy" ]; then
    measured=$(sed -n 's/^Measured on \(.*\)\.$/\1/p' <<<"$accuracy" | head -n 1)
    accuracy_note="The delayed link needs root (network namespaces), so its section is kept from the run that last measured it${measured:+, on $measured}."
else
    accuracy="$accuracy_heading"$'\n\n'"Not measured: building the network namespaces needs root."
    accuracy_note=
fi

# nproc counts the cores this process may use, which taskset narrows.
cores=$(nproc --all)
usable=$(nproc)
{
    echo "# Benchmarks"
    echo
    echo "Written by \`bench/run.sh\` on $now."
    echo "Machine: $cores cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')),"
    echo "$(free -g | awk '/Mem:/ { print $2 }') GiB of memory, Linux $(uname -r),"
    echo "$(. /etc/os-release && echo "$PRETTY_NAME"); quelvix as the \`deb\` and \`rpm\` presets package it."
    [ "$usable" -eq "$cores" ] || echo "The run was held to $usable of the cores (taskset)."
    echo "Load average as the run began: $load (other work on the machine widens the spread)."
    [ -z "$accuracy_note" ] || { echo; echo "$accuracy_note"; }
    echo
    echo "To reproduce it, run \`bench/run.sh 1500\` (1500 rounds; as root, so that"
    echo "the delayed link can be built too). It builds the \`bench\` preset and"
    echo "writes this page into the build tree, \`build/bench/benchmarks.md\`; to"
    echo "update this page, review that one and copy it over \`docs/benchmarks.md\`"
    echo "(it carries the list mode's section over from \`bench/list.sh\`'s last run)."
    echo
    echo "## Process cost"
    echo
    echo "Measured on $now."
    echo
    echo "Wall time of one whole process, from spawn to exit, each tool making one"
    echo "TCP connection to a loopback listener that accepts and closes at once."
    echo "The tools are interleaved round by round, $rounds rounds. quelvix and"
    echo "quelvix-probe are the programs as the .deb installs them and as the RPM"
    echo "installs them (built by rpmbuild with the distribution's flags); the C"
    echo "program makes the same system calls with the C library alone, the floor"
    echo "for what quelvix does."
    echo
    "$bin/bench/process_cost" "$rounds" \
        "C, the same calls (\`bench/same_calls.c\`)=$bin/bench/same_calls" \
        "quelvix, the .deb's=$installed/deb/usr/bin/quelvix" \
        "quelvix, the RPM's=$installed/rpm/usr/bin/quelvix" \
        "quelvix-probe, the .deb's=$installed/deb/usr/bin/quelvix-probe" \
        "quelvix-probe, the RPM's=$installed/rpm/usr/bin/quelvix-probe"
    echo
    echo "$accuracy"
    # bench/list.sh measures the list mode on its own; its last section, the
    # build tree's or else the page's, is kept so that the copy loses nothing.
    if [ -f "$bin/list.md" ]; then
        echo
        cat "$bin/list.md"
    elif [ -f "$page" ] && grep -qx "$list_heading" "$page"; then
        echo
        section "$list_heading" "$page"
    fi
} >"$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
echo "Written to $out; after a review, cp $out $page" >&2
