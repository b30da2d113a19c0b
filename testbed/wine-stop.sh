#!/bin/sh
# Stops the wineserver of the Wine prefix PREFIX, and with it every Wine
# process of that prefix, waits for it to end, and fails if anything of that
# prefix still runs afterwards. Nothing of another prefix is touched: -k and
# -w reach only the server of the prefix that WINEPREFIX names. A prefix with
# no server running (never made, or stopped already, as when ctest --repeat
# runs the cleanup again) has nothing to stop and passes.
#
# What still runs is read from /proc, for the processes whose program is one
# of Wine's (beside WINESERVER's own, resolved): the prefix's server works in
# its folder, named server-DEV-INODE by the prefix's device and inode (under
# /tmp/.wine-UID, or a folder of Debian's under TMPDIR); its Windows
# processes carry WINEPREFIX=PREFIX in their environment. A zombie holds
# neither, and is gone for this purpose.
#
# Usage: wine-stop.sh PREFIX WINESERVER
set -u
prefix=$1
wineserver=$2
[ -d "$prefix" ] || { echo "no Wine prefix at $prefix: nothing to stop"; exit 0; }

# How long the server may take to end once told to: under a second on an
# idle machine, many times that on a busy one.
limit=120

WINEPREFIX=$prefix "$wineserver" -k </dev/null >/dev/null 2>&1 || true
if ! WINEPREFIX=$prefix timeout "$limit" "$wineserver" -w </dev/null >/dev/null 2>&1; then
    echo "the prefix's wineserver did not end within $limit s of wineserver -k"
fi

wine_dir=$(dirname "$(readlink -f "$(command -v "$wineserver")")")
server_dir=server-$(stat -c '%d %i' "$prefix" | awk '{ printf "%x-%x", $1, $2 }')

# Prints each process of the prefix that runs, with why it counts.
leftovers() {
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null) || continue
        case $exe in "$wine_dir"/*) ;; *) continue ;; esac
        cwd=$(readlink "$p/cwd" 2>/dev/null) || continue
        if [ "${cwd##*/}" = "$server_dir" ]; then
            printf '%s %s: the prefix'"'"'s server (in %s)\n' "${p#/proc/}" "$exe" "$cwd"
        elif tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
            printf '%s %s: a process of the prefix\n' "${p#/proc/}" "$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)"
        fi
    done
}

# Processes that the server killed as it ended may take a moment to be
# reaped; give them a few seconds.
# Returns 0 once nothing of the prefix runs, within 5 s; else 1, with what
# is left in $left.
gone_within_5s() {
    until=$(($(date +%s) + 5))
    while :; do
        left=$(leftovers)
        [ -n "$left" ] || return 0
        [ "$(date +%s)" -lt "$until" ] || return 1
        sleep 0.1
    done
}

gone_within_5s && { echo "nothing of the Wine prefix $prefix runs"; exit 0; }
# A process of the prefix that was starting while its server stopped (a
# service that services.exe was launching, seen for plugplay.exe) starts a
# server of its own and can outlive both: it is this prefix's, found by the
# prefix, so it is stopped by its PID, and then any server it started.
printf '%s\n' "$left"
echo "stopping these by their PIDs"
for pid in $(printf '%s\n' "$left" | cut -d' ' -f1); do
    kill -KILL "$pid" 2>/dev/null || true
done
WINEPREFIX=$prefix "$wineserver" -k </dev/null >/dev/null 2>&1 || true
gone_within_5s && { echo "nothing of the Wine prefix $prefix runs"; exit 0; }
printf '%s\n' "$left"
echo "FAIL: the Wine prefix $prefix still runs the processes above"
exit 1
