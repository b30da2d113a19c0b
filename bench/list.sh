#!/usr/bin/env bash
# Runs the list mode's benchmarks and writes the section "The list mode" of
# docs/benchmarks.md to build/bench/list.md (copied into the page by hand),
# and what it was made from to build/bench/list-growth.txt and, as root,
# build/bench/list-accuracy.txt:
# how a list of 1, 10, 100 and 1000 loopback targets costs as one list run
# beside the C program making the same connects (bench/same_calls_list.c)
# and beside as many single probes, and, as root, the list mode's handshake
# times against the wire over a delayed link (bench/list_accuracy.sh).
# Usage: bench/list.sh [ROUNDS [DEAD_ROUNDS]]
#   ROUNDS for accepting and refusing targets (20), DEAD_ROUNDS for targets
#   that drop every SYN, each round a second of waiting (5).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}
dead_rounds=${2:-5}
# Each target a socket in the list mode and in the C program, and two (a
# listener and what fills its queue) in list_targets: 1000 targets need more
# than a default limit of 1024 descriptors.
ulimit -n 4096

scripts/install-missing scripts/packages.txt bench/packages.txt
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench
probe=$bin/src/quelvix-probe
out=$bin/list.md
now=$(date -u '+%Y-%m-%d %H:%M UTC')
load=$(cut -d' ' -f1 /proc/loadavg)
work=$(mktemp -d)
targets_pid=
cleanup() {
    [ -z "$targets_pid" ] || { kill "$targets_pid" 2>/dev/null; wait "$targets_pid" 2>/dev/null; }
    rm -rf "$work"
}
trap cleanup EXIT

# The list mode is measured only where the program has it.
has_list=
"$probe" --list 1 127.0.0.1:1 2>/dev/null | grep -q '^{"targets":' && has_list=1

# Starts COUNT targets of KIND (list_targets) and sets targets to their list.
targets_up() {
    "$bin/bench/list_targets" "$1" "$2" >"$work/targets.out" &
    targets_pid=$!
    for _ in $(seq 600); do
        grep -q '^ready$' "$work/targets.out" && break
        kill -0 "$targets_pid" 2>/dev/null || { echo "list_targets $1 $2 failed" >&2; exit 1; }
        sleep 0.05
    done
    targets=$(head -n 1 "$work/targets.out")
}
targets_down() {
    kill "$targets_pid"
    wait "$targets_pid" 2>/dev/null || true
    targets_pid=
}

# Checks that the targets answer as KIND should, by the floor's count and
# the list mode's outcomes, before they are timed.
check_targets() {
    local kind=$1 n=$2 want outcome got
    case $kind in
        accepting) want=$n outcome=connected ;;
        refusing) want=0 outcome=refused ;;
        dropping) want=0 outcome=timed_out ;;
    esac
    got=$("$bin/bench/same_calls_list" 1 "$targets")
    [ "$got" -eq "$want" ] || { echo "same_calls_list: $got of $n $kind targets connected" >&2; exit 1; }
    [ -n "$has_list" ] || return 0
    got=$("$probe" --list 1 "$targets" | awk -F"\"outcome\":\"$outcome\"" '{ print NF - 1 }')
    [ "$got" -eq "$n" ] || { echo "quelvix-probe --list: $got of $n $kind targets $outcome" >&2; exit 1; }
}

# One line a row and count: KIND N LABEL RUNS MIN MEDIAN MAX PEAK_KIB.
raw=$bin/list-growth.txt
: >"$raw"
for kind in accepting refusing dropping; do
    for n in 1 10 100 1000; do
        targets_up "$kind" "$n"
        check_targets "$kind" "$n"
        r=$rounds
        rows=("floor:floor=$bin/bench/same_calls_list" "parallel:parallel=$probe")
        [ -z "$has_list" ] || rows+=("list:list=$probe")
        if [ "$kind" = dropping ]; then
            r=$dead_rounds
            # One after another, each waits its second.
            [ "$n" -gt 10 ] || rows+=("serial:serial=$probe")
        else
            rows+=("serial:serial=$probe")
        fi
        "$bin/bench/list_cost" "$r" 1 "$targets" "${rows[@]}" | sed "s/^/$kind $n\t/" >>"$raw"
        targets_down
    done
done

# The tables: the median wall time of each way of probing the targets, with
# its min and max, for dropping targets beyond the second each waits; and
# the peak memory of one process (where the single probes ran only all at
# once, the mean of theirs).
growth_tables() {
    awk -F'\t' '
        { split($1, k, " "); kind = k[1]; n = k[2]; how = $2
          wait = kind == "dropping" ? (how == "serial" ? n * 1000 : 1000) : 0
          cell[kind, n, how] = sprintf("%.2f (%.2f–%.2f)", $5 - wait, $4 - wait, $6 - wait)
          med[kind, n, how] = $5 - wait; peak[kind, n, how] = $7
          if (!(n in seen)) { seen[n] = 1; counts[nc++] = n } }
        END {
          title["accepting"] = "Accepting targets (listeners that accept), ms"
          title["refusing"] = "Refusing targets (bound ports, no listener: a reset), ms"
          title["dropping"] = "Dropping targets (a full backlog: every SYN dropped; `SECONDS` 1), ms beyond the 1 s wait"
          split("accepting refusing dropping", kinds, " ")
          for (i = 1; i <= 3; i++) {
              kind = kinds[i]
              print "**" title[kind] "**, median (min–max):"
              print ""
              print "| targets | list mode | floor (C) | list ÷ floor | single probes, one after another | single probes, all at once | peak KiB: list, floor, one single probe |"
              print "|---|---|---|---|---|---|---|"
              for (j = 0; j < nc; j++) {
                  n = counts[j]
                  list = (kind, n, "list") in cell ? cell[kind, n, "list"] : "not measured"
                  ratio = (kind, n, "list") in cell && med[kind, n, "floor"] > 0 ? sprintf("%.2f", med[kind, n, "list"] / med[kind, n, "floor"]) : "–"
                  serial = (kind, n, "serial") in cell ? cell[kind, n, "serial"] : "not run (" n " s of waiting)"
                  printf "| %d | %s | %s | %s | %s | %s | %s, %s, %s |\n", n, list, cell[kind, n, "floor"], ratio,
                      serial, cell[kind, n, "parallel"],
                      (kind, n, "list") in peak ? peak[kind, n, "list"] : "–", peak[kind, n, "floor"],
                      (kind, n, "serial") in peak ? peak[kind, n, "serial"] : sprintf("%.0f", peak[kind, n, "parallel"] / n)
              }
              print ""
          }
          for (i = 1; i <= 3; i++) {
              kind = kinds[i]
              if (!((kind, 100, "list") in med)) continue
              r = med[kind, 100, "list"] / med[kind, 100, "floor"]
              printf "At 100 %s targets the list mode takes %.2f × the floor'"'"'s time%s (the goal, within 1.5 ×: %s).\n",
                  kind, r, kind == "dropping" ? " beyond the wait" : "", r <= 1.5 ? "met" : "not met"
          }
        }' "$raw"
}

accuracy_heading='### Handshake times against the wire'
measure_accuracy() {
    local ms raw_accuracy=$bin/list-accuracy.txt
    : >"$raw_accuracy"
    for ms in 3 18 60; do
        bench/list_accuracy.sh "$ms" "$bin/testbed" "$bin/bench/list_targets" --binary "$probe" >>"$raw_accuracy"
    done
    echo "$accuracy_heading"
    echo
    echo "Client and server in network namespaces joined by a link that delays each"
    echo "packet by the given time each way (vde_switch and wirefilter), as in"
    echo "\"Accuracy over a delayed link\" above; tshark on the client's interface"
    echo "gives the wire's SYN to SYN-ACK time. Each round is one single probe of"
    echo "10.77.0.2:7000, then one list run of 129 targets: 10.77.0.2 to 10.77.0.5"
    echo "port 7000 behind the link, 100 accepting and 25 dropping targets on the"
    echo "client namespace's own loopback (\`SECONDS\` 1). Each row is \`handshake_s\`"
    echo "minus the wire, in ms, over every delayed target of every round."
    echo
    awk -f bench/list_accuracy.awk "$raw_accuracy"
}

if [ -z "$has_list" ]; then
    list_note="This build of quelvix-probe has no list mode: only the floor and the single probes were measured."
else
    list_note=
fi
if [ "$(id -u)" -eq 0 ] && [ -n "$has_list" ]; then
    accuracy=$(measure_accuracy)
else
    accuracy="$accuracy_heading"$'\n\n'"Not measured: it needs root (network namespaces) and the list mode."
fi

{
    echo "## The list mode"
    echo
    echo "Measured with \`bench/list.sh\` on $now, on $(nproc) cores"
    echo "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load average $load as the run began;"
    echo "\`ulimit -n 4096\` (soft and hard) for every program."
    [ -z "$list_note" ] || { echo; echo "$list_note"; }
    echo
    echo "### Growth"
    echo
    echo "Wall time of whole processes, from spawn to exit, on 1 to 1000 targets on"
    echo "127.0.0.1, each target its own port, the ways of probing them interleaved"
    echo "round by round ($rounds rounds, $dead_rounds for dropping targets): the list mode"
    echo "(\`quelvix-probe --list 1 LIST\`), the C program making the same connects side"
    echo "by side with the least code (\`bench/same_calls_list.c\`: getaddrinfo, socket,"
    echo "connect, one poll over all, SO_ERROR; the floor), and the targets probed"
    echo "by single probes (\`quelvix-probe HOST PORT 1\`), one after another and all"
    echo "started at once. The peak is the largest resident set of one process"
    echo "(\`ru_maxrss\`); single probes all at once hold that many times one's."
    echo "For dropping targets each time is given beyond the wait, 1 s (N s for N"
    echo "single probes one after another, run only up to 10): the process's start"
    echo "and exit, the work on N targets, and about 1 ms that the kernel lets a"
    echo "poll of 1 s overrun (its slack, 0.1 % of the timeout)."
    echo
    growth_tables
    echo
    echo "$accuracy"
} >"$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
