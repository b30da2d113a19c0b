#!/bin/sh
# The MSI build's last step, packaging/msi/finish.py, run where libmsi's
# Python binding cannot be imported (python3 -S leaves the system's modules
# out, as a machine without gir1.2-libmsi-1.0 and python3-gi has none): it
# must stop with status 1 and one line that names both packages, not a
# traceback.
# Usage: check-msi-binding.sh SOURCE_DIR
set -eu
status=0
out=$(python3 -S "$1/packaging/msi/finish.py" none.msi 0 '{0}' component 2>&1) || status=$?
echo "$out"
[ "$status" -eq 1 ] && [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] &&
    printf '%s\n' "$out" | grep -q 'gir1\.2-libmsi-1\.0' && printf '%s\n' "$out" | grep -q 'python3-gi' ||
    { echo "FAIL: status $status, and not one line naming gir1.2-libmsi-1.0 and python3-gi"; exit 1; }
