#!/bin/sh
# Prints the file names of the Zabbix templates that ship, one a line: the
# first word of each line of docs/examples/templates.list, the one list that
# the install rules read too. The package checks read the list through this
# alone.
# Usage: templates.sh
set -eu
list=$(dirname "$0")/../../docs/examples/templates.list
sed -n 's/^\([^#[:space:]][^[:space:]]*\).*/\1/p' "$list"
