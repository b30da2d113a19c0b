#!/bin/sh
# Prints the file names of the Zabbix templates that ship, one a line, from
# docs/examples/templates.list, the one list that the install rules read too.
# Usage: templates.sh
set -eu
list=$(dirname "$0")/../../docs/examples/templates.list
sed -n 's/^\([^#[:space:]][^[:space:]]*\).*/\1/p' "$list"
