#!/usr/bin/env bash
# Runs the benchmarks and writes docs/benchmarks.md: the process cost of one
# loopback probe against a no-op process and other tools, and, as root, what
# quelvix and curl report over a delayed link against the wire.
# Usage: bench/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-100}

scripts/install-missing scripts/packages.txt bench/packages.txt
cmake --preset release -DQUELVIX_BENCH=ON >/dev/null
cmake --build --preset release >/dev/null
bin=build/release

out=docs/benchmarks.md
{
    echo "# Benchmarks"
    echo
    echo "Run with \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
    echo "Machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')),"
    echo "$(free -g | awk '/Mem:/ { print $2 }') GiB of memory, Linux $(uname -r),"
    echo "$(. /etc/os-release && echo "$PRETTY_NAME"); quelvix built by the \`release\` preset."
    echo
    echo "## Process cost"
    echo
    echo "Wall time of one whole process, from spawn to exit, each tool making one"
    echo "TCP connection to a loopback listener that accepts and closes at once."
    echo "The tools are interleaved round by round, $rounds rounds."
    echo
    "$bin/bench/process_cost" "$bin/src/quelvix" "$rounds" \
        "C, the same calls (\`bench/same_calls.c\`)=$bin/bench/same_calls"
    echo
    echo "## Accuracy over a delayed link"
    echo
    echo "Client and server in network namespaces joined by a link that delays each"
    echo "packet by the given time each way (vde_switch and wirefilter); tshark on"
    echo "the client's interface gives the wire's SYN to SYN-ACK time. Each row is"
    echo "what the tool reported minus the wire, in ms. quelvix prints whole"
    echo "milliseconds, truncated, so a perfect measurement lies between -1 and 0;"
    echo "curl's \`time_connect\` is in microseconds and starts before its own setup."
    echo "Dedicated connect-timing tools such as nping are deliberately not run here."
    echo
    if [ "$(id -u)" -eq 0 ]; then
        echo "| tool | delay each way, ms | runs | mean | min | max |"
        echo "|---|---|---|---|---|---|"
        for ms in 3 18 60; do
            tests/net/run.sh "compare:$ms" "$bin/bench" "$bin/src/quelvix"
        done
    else
        echo "Not measured: building the network namespaces needs root."
    fi
} >"$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
