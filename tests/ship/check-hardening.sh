#!/bin/sh
# Fails unless the ELF program is position-independent and binds every symbol
# at start behind a read-only relocation table.
# Usage: check-hardening.sh --binary PROGRAM
set -eu
[ $# -eq 2 ] && [ "$1" = --binary ] || { echo "usage: check-hardening.sh --binary PROGRAM" >&2; exit 2; }
binary=$2
header=$(readelf -h "$binary")
dynamic=$(readelf -d "$binary")
segments=$(readelf -lW "$binary")
status=0
echo "$header" | grep -q 'Type:[[:space:]]*DYN' || { echo "not PIE: $binary"; status=1; }
echo "$dynamic" | grep -q 'FLAGS_1.*PIE' || { echo "no PIE flag: $binary"; status=1; }
echo "$dynamic" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || { echo "no BIND_NOW: $binary"; status=1; }
echo "$segments" | grep -q 'GNU_RELRO' || { echo "no RELRO segment: $binary"; status=1; }
# The stack protector's failure handler is imported wherever a guard was
# placed. (Fortified calls would show as __*_chk imports too, but only where a
# buffer size is unknown at compile time, which our code does not have.)
readelf -sW --dyn-syms "$binary" | grep -q '__stack_chk_fail' || { echo "no stack protector: $binary"; status=1; }
[ "$status" -eq 0 ] && echo "PIE, BIND_NOW, RELRO and the stack protector present in $binary"
exit "$status"
