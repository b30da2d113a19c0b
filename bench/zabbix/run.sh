#!/usr/bin/env bash
# Measures how many targets one Zabbix agent holds at a 1-minute interval
# with the templates before and after the active twin and the one-check
# probe, and writes docs/zabbix-capacity.md. Needs root (namespaces) and the
# Zabbix stack that zabbix.end_to_end runs (scripts/packages-zabbix.txt and
# the unpacked proxy); takes about 8 minutes, the stacks side by side.
# Usage: bench/zabbix/run.sh [WARM_S MEASURE_S]
set -euo pipefail
cd "$(dirname "$0")/../.."
warm=${1:-150}
measure=${2:-180}
# The template as it was before: quelvix's time beside net.tcp.port.
before_commit=1108635

[ "$(id -u)" -eq 0 ] || { echo "bench/zabbix/run.sh: needs root (network namespaces)" >&2; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git show "$before_commit:docs/examples/quelvix_template.yaml" >"$work/before.yaml"

started=$(date +%s)
# The Zabbix stack's pieces, shared with zabbix.end_to_end.
export PYTHONPATH=$PWD/tests/zabbix
bench/zabbix/capacity.py --binary "$bin/src/quelvix" --snippet "$bin/examples/quelvix.conf" \
    --installed /usr/local/bin/quelvix --template docs/examples/quelvix_template.yaml \
    --active-template "$bin/examples/quelvix_template_active.yaml" --before "$work/before.yaml" \
    --warm "$warm" --measure "$measure" --out "$work/results.json"
bench/zabbix/table.py "$work/results.json" "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(nproc)" \
    "$(cut -d' ' -f1 /proc/loadavg)" "$warm" "$measure" >docs/zabbix-capacity.md
cp "$work/results.json" build/zabbix-capacity.json
echo "wrote docs/zabbix-capacity.md in $(( $(date +%s) - started )) s (results: build/zabbix-capacity.json)"
