#!/usr/bin/env bash
# Measures what a host's list of targets costs one Zabbix agent
# (per_check.py: one list check against one check a target and against the
# agent's own net.tcp.service.perf) and how many targets one agent of each
# kind holds at a 1-minute interval with a quarter of them dead, and what
# that costs the server's preprocessing (capacity.py), with the previous
# release's templates and snippet (one check a target) and with the shipped
# ones (one list check a macro), and writes docs/zabbix-capacity.md. Needs
# root (namespaces) and the Zabbix stack that zabbix.end_to_end runs
# (scripts/packages-zabbix.txt); takes about 12 minutes, the capacity's six
# stacks side by side. "per-check" measures only the cost of a check and
# keeps the capacity of the last run (build/zabbix-capacity.json),
# "capacity" only the capacity, keeping the last cost
# (build/zabbix-per-check.json).
#
# Usage: bench/zabbix/run.sh [BEFORE_TEMPLATE BEFORE_ACTIVE BEFORE_SNIPPET [WARM_S MEASURE_S]]
#        bench/zabbix/run.sh capacity [BEFORE_TEMPLATE BEFORE_ACTIVE BEFORE_SNIPPET [WARM_S MEASURE_S]]
#        bench/zabbix/run.sh per-check [BEFORE_SNIPPET]
# The "before" files are the previous release's passive template, its active
# twin and its Linux snippet's source (@QUELVIX_PROGRAM@ and
# @QUELVIX_PROBE_PROGRAM@ in it); by default those kept, byte for byte, in
# tests/zabbix/previous/ (its README says which is which), which a source
# release has too.
set -euo pipefail
usage() {
    echo "usage: bench/zabbix/run.sh [capacity] [BEFORE_TEMPLATE BEFORE_ACTIVE BEFORE_SNIPPET [WARM_S MEASURE_S]]" >&2
    echo "       bench/zabbix/run.sh per-check [BEFORE_SNIPPET]" >&2
    exit 2
}
top=$(cd "$(dirname "$0")/../.." && pwd)
previous=$top/tests/zabbix/previous
measure_cost=1 measure_capacity=1
before_template=$previous/quelvix_template.yaml
before_active=$previous/quelvix_template_active.yaml
before_snippet=$previous/quelvix.conf.in
case "${1:-}" in
per-check)
    shift
    [ $# -le 1 ] || usage
    measure_capacity= before_snippet=${1:-$before_snippet}
    set --
    ;;
capacity)
    shift
    measure_cost=
    ;;
esac
if [ -n "$measure_capacity" ]; then
    [ $# -eq 0 ] || [ $# -eq 3 ] || [ $# -eq 5 ] || usage
    if [ $# -ge 3 ]; then
        before_template=$1 before_active=$2 before_snippet=$3
        shift 3
    fi
fi
for f in ${measure_capacity:+"$before_template" "$before_active"} "$before_snippet"; do
    [ -f "$f" ] || { echo "bench/zabbix/run.sh: no file $f" >&2; exit 2; }
done
before_snippet=$(realpath "$before_snippet")
before_template=$(realpath "$before_template")
before_active=$(realpath "$before_active")
cd "$top"
warm=${1:-150}
measure=${2:-180}

[ "$(id -u)" -eq 0 ] || { echo "bench/zabbix/run.sh: needs root (network namespaces)" >&2; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$PWD/build/release
# Where the snippets name the programs: the build's default install prefix.
installed=/usr/local/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e "s|@QUELVIX_PROGRAM@|$installed/quelvix|g" -e "s|@QUELVIX_PROBE_PROGRAM@|$installed/quelvix-probe|g" \
    "$before_snippet" >"$work/before.conf"
# per_check.py runs the snippets' lines as they are: with the built programs.
sed "s|$installed/|$bin/src/|g" "$work/before.conf" >"$work/per-check-before.conf"
sed "s|$installed/|$bin/src/|g" "$bin/examples/quelvix.conf" >"$work/per-check-after.conf"

started=$(date +%s)
# The Zabbix stack's pieces, shared with zabbix.end_to_end.
export PYTHONPATH=$PWD/testbed
if [ -n "$measure_cost" ]; then
    printf '%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(cut -d' ' -f1 /proc/loadavg)" >"$work/per-check.run"
    bench/zabbix/per_check.py --snippet "$work/per-check-after.conf" \
        --before-snippet "$work/per-check-before.conf" --out "$work/per-check.json"
    cp "$work/per-check.json" build/zabbix-per-check.json
    cp "$work/per-check.run" build/zabbix-per-check.run
fi
if [ -n "$measure_capacity" ]; then
    date=$(date -u '+%Y-%m-%d %H:%M UTC')
    load=$(cut -d' ' -f1 /proc/loadavg)
    bench/zabbix/capacity.py --bindir "$bin/src" --installed "$installed" \
        --snippet "$bin/examples/quelvix.conf" --template docs/examples/quelvix_template.yaml \
        --active-template "$bin/examples/quelvix_template_active.yaml" --before-snippet "$work/before.conf" \
        --before "$before_template" --before-active "$before_active" \
        --warm "$warm" --measure "$measure" --out "$work/results.json"
    # The load as the stacks ran, not only as they started.
    printf '%s\n' "$date" "$(nproc)" "$load, $(cut -d' ' -f1 /proc/loadavg) at the end" "$warm" "$measure" \
        >"$work/results.run"
    cp "$work/results.json" build/zabbix-capacity.json
    cp "$work/results.run" build/zabbix-capacity.run
fi
for half in capacity per-check; do
    [ -f build/zabbix-$half.json ] || {
        echo "bench/zabbix/run.sh: no build/zabbix-$half.json yet, so no docs/zabbix-capacity.md;" \
            "run.sh $half writes it" >&2
        exit 1
    }
done
{
    mapfile -t run <build/zabbix-capacity.run
    bench/zabbix/table.py build/zabbix-capacity.json "${run[@]}"
    mapfile -t run <build/zabbix-per-check.run
    bench/zabbix/per_check.py --table build/zabbix-per-check.json --date "${run[0]}" --load "${run[1]}"
} >docs/zabbix-capacity.md
echo "wrote docs/zabbix-capacity.md in $(( $(date +%s) - started )) s" \
    "(results: build/zabbix-capacity.json, build/zabbix-per-check.json)"
