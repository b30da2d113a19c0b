#!/usr/bin/env bash
# Measures what one Zabbix agent check of a target costs (per_check.py) and
# how many targets one agent holds at a 1-minute interval (capacity.py),
# each with the templates and snippet before and after quelvix-probe, and
# writes docs/zabbix-capacity.md. Needs root (namespaces) and the Zabbix
# stack that zabbix.end_to_end runs (scripts/packages-zabbix.txt and the
# unpacked proxy), and strace; takes about 11 minutes, the capacity's stacks
# side by side. With "per-check" it measures only the cost of a check and
# keeps the capacity of the last full run (build/zabbix-capacity.json).
#
# Usage: bench/zabbix/run.sh BEFORE_TEMPLATE BEFORE_ACTIVE BEFORE_SNIPPET [WARM_S MEASURE_S]
#        bench/zabbix/run.sh per-check BEFORE_SNIPPET
# The "before" files are those shipped while quelvix.probe was a shell line
# around quelvix: the passive template (docs/examples/quelvix_template.yaml
# then), its active twin (made from it by that tree's
# cmake/steps/zabbix-active.cmake, as a build of it made it), and the Linux
# snippet's source (docs/examples/linux/quelvix.conf.in, @QUELVIX_PROGRAM@
# in it). From a git checkout, git show REV:PATH writes each of that tree.
set -euo pipefail
usage() {
    echo "usage: bench/zabbix/run.sh BEFORE_TEMPLATE BEFORE_ACTIVE BEFORE_SNIPPET [WARM_S MEASURE_S]" >&2
    echo "       bench/zabbix/run.sh per-check BEFORE_SNIPPET" >&2
    exit 2
}
only_per_check= before_template= before_active=
if [ "${1:-}" = per-check ]; then
    [ $# -eq 2 ] || usage
    only_per_check=1 before_snippet=$2
    set --
else
    [ $# -eq 3 ] || [ $# -eq 5 ] || usage
    before_template=$1 before_active=$2 before_snippet=$3
    shift 3
fi
for f in ${before_template:+"$before_template" "$before_active"} "$before_snippet"; do
    [ -f "$f" ] || { echo "bench/zabbix/run.sh: no file $f" >&2; exit 2; }
done
before_snippet=$(realpath "$before_snippet")
[ -z "$before_template" ] || { before_template=$(realpath "$before_template"); before_active=$(realpath "$before_active"); }
cd "$(dirname "$0")/../.."
warm=${1:-150}
measure=${2:-180}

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
sed "s|@QUELVIX_PROGRAM@|$installed/quelvix|g" "$before_snippet" >"$work/before.conf"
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
        --before "$before_template" --before-active "$before_active" \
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
