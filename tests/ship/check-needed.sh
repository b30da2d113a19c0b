#!/bin/sh
# Fails unless the ELF program PROGRAM has the dynamic loader load no library
# but the C library: its NEEDED entries may name libc.so.6 and the loader
# itself (its program interpreter), nothing else, so that starting it loads
# no C++ runtime (libstdc++, libgcc_s) or any other library. readelf reads
# any target's ELF file, so this serves the arm64 program too.
# Usage: check-needed.sh PROGRAM
set -eu
program=$1
loader=$(readelf -W -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
needed=$(readelf -W -d "$program" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p')
[ -n "$loader" ] || { echo "FAIL: $program names no program interpreter"; exit 1; }
echo "$(basename "$program") NEEDED:" $needed "(loader $loader)"
status=0
for library in $needed; do
    case $library in
        libc.so.6 | "${loader##*/}") ;;
        *) echo "FAIL: $program loads $library"; status=1 ;;
    esac
done
echo "$needed" | grep -qx 'libc\.so\.6' || { echo "FAIL: $program does not load libc.so.6"; status=1; }
exit "$status"
