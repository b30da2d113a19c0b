#!/usr/bin/env bash
# Measures what one Zabbix agent check of a target costs (per_check.py) and
# how many targets one agent holds at a 1-minute interval (capacity.py),
# each with the templates and snippet before and after quelvix-probe, and
# writes docs/zabbix-capacity.md. Needs root (namespaces) and the Zabbix
# stack that zabbix.end_to_end runs (scripts/packages-zabbix.txt and the
# unpacked proxy), and strace; takes about 11 minutes, the capacity's stacks
# side by side. With "per-check" it measures only the cost of a check and
# keeps the capacity of the last full run (build/zabbix-capacity.json).
# Usage: bench/zabbix/run.sh [WARM_S MEASURE_S] | bench/zabbix/run.sh per-check
set -euo pipefail
cd "$(dirname "$0")/../.."
only_per_check=
[ "${1:-}" = per-check ] && { only_per_check=1; shift; }
warm=${1:-150}
measure=${2:-180}
# The templates and snippet before: quelvix.probe a shell line around quelvix.
before_commit=26d50c8

[ "$(id -u)" -eq 0 ] || { echo "bench/zabbix/run.sh: needs root (network namespaces)" >&2; exit 1; }
[ -z "$only_per_check" ] || [ -f build/zabbix-capacity.json ] ||
    { echo "bench/zabbix/run.sh: no build/zabbix-capacity.json; run it once without per-check" >&2; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$PWD/build/release
# Where the snippets name the programs: the build's default install prefix.
installed=/usr/local/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git show "$before_commit:docs/examples/quelvix_template.yaml" >"$work/before.yaml"
git show "$before_commit:cmake/steps/zabbix-active.cmake" >"$work/zabbix-active.cmake"
cmake -DIN="$work/before.yaml" -DOUT="$work/before-active.yaml" -P "$work/zabbix-active.cmake"
git show "$before_commit:docs/examples/linux/quelvix.conf.in" |
    sed "s|@QUELVIX_PROGRAM@|$installed/quelvix|g" >"$work/before.conf"
# per_check.py runs the snippets' lines as they are: with the built programs.
sed "s|$installed/|$bin/src/|g" "$work/before.conf" >"$work/per-check-before.conf"
sed "s|$installed/|$bin/src/|g" "$bin/examples/quelvix.conf" >"$work/per-check-after.conf"

started=$(date +%s)
# The Zabbix stack's pieces, shared with zabbix.end_to_end.
export PYTHONPATH=$PWD/testbed
per_check_date=$(date -u '+%Y-%m-%d %H:%M UTC')
per_check_load=$(cut -d' ' -f1 /proc/loadavg)
bench/zabbix/per_check.py --probe-snippet "$work/per-check-after.conf" \
    --shell-snippet "$work/per-check-before.conf" --out "$work/per-check.json"
if [ -z "$only_per_check" ]; then
    date=$(date -u '+%Y-%m-%d %H:%M UTC')
    load=$(cut -d' ' -f1 /proc/loadavg)
    bench/zabbix/capacity.py --bindir "$bin/src" --installed "$installed" \
        --snippet "$bin/examples/quelvix.conf" --template docs/examples/quelvix_template.yaml \
        --active-template "$bin/examples/quelvix_template_active.yaml" --before-snippet "$work/before.conf" \
        --before "$work/before.yaml" --before-active "$work/before-active.yaml" \
        --warm "$warm" --measure "$measure" --out "$work/results.json"
    printf '%s\n' "$date" "$(nproc)" "$load" "$warm" "$measure" >"$work/results.run"
    cp "$work/results.json" build/zabbix-capacity.json
    cp "$work/results.run" build/zabbix-capacity.run
fi
cp "$work/per-check.json" build/zabbix-per-check.json
{
    mapfile -t run <build/zabbix-capacity.run
    bench/zabbix/table.py build/zabbix-capacity.json "${run[@]}"
    bench/zabbix/per_check.py --table build/zabbix-per-check.json --date "$per_check_date" --load "$per_check_load"
} >docs/zabbix-capacity.md
echo "wrote docs/zabbix-capacity.md in $(( $(date +%s) - started )) s" \
    "(results: build/zabbix-capacity.json, build/zabbix-per-check.json)"
