#!/usr/bin/env bash
# A real, delayed link between hosts of its own, for the delayed-link tests
# (tests/net/run.sh), the benchmarks over it (bench/compare.sh,
# bench/list_accuracy.sh) and the demo (scripts/demo), which source this
# file:
#
#   client netns --veth-- delay netns --veth-- server netns
#                         bridge A - tapA = vde_switch (hub)
#                                          = wirefilter -d MS =
#                         bridge B - tapB
#
# Every packet is delayed MS each way, so a handshake takes about 2 x MS.
# Addresses are 10.77.0.x inside these namespaces only.
#
# netns_begin HELPER_DIR [--launcher WORD]... --binary PROGRAM
# sets up what the rest uses: HELPER_DIR holds net_sink and slow_dns (built
# from sink.cpp and slow_dns.cpp beside this, in the build tree's testbed/);
# PROGRAM is quelvix or quelvix.exe, started through the launcher's words
# (e.g. wine) when given. Everything it and the functions below start is gone
# when the sourcing script ends (bash, root).

# How long a tool may take to start before it counts as hung: tshark,
# vde_switch and wirefilter, and the helpers, each ready in under a second on
# an idle machine (tshark the slowest, 0.8 s), and many times that on a
# machine busy with builds and a package install.
start_limit=120

# Returns whether COMMAND... succeeds within LIMIT seconds, trying it every
# 50 ms.
await() {
    local limit=$1 until
    shift
    until=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.05
    done
}

# Returns whether process $1 still runs (a zombie has ended).
lives() {
    local state
    state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# A runner killed outright (ctest's timeout sends SIGKILL) cannot clean up, and
# its namespaces, the daemons inside them and its work folder stay behind.
# They carry the runner's PID in their names, so this removes those whose
# runner has ended, and only those. The daemons are stopped as the processes
# inside those namespaces, which only that runner started; a PID that lives
# again as some other process keeps its leftovers until that one ends too.
# Our own PID cannot belong to a runner that still lives.
sweep_stale() {
    local ns owner pid dir stale=() left=()
    for ns in $(ip netns list | awk '$1 ~ /^qv[csm][0-9]+$/ { print $1 }'); do
        owner=${ns#qv?}
        [ "$owner" = $$ ] || ! lives "$owner" || continue
        stale+=("$ns")
        mapfile -t -O "${#left[@]}" left < <(ip netns pids "$ns")
    done
    [ ${#left[@]} -eq 0 ] || kill -TERM "${left[@]}" 2>/dev/null || true
    for _ in $(seq 20); do
        local alive=0
        for pid in "${left[@]}"; do lives "$pid" && alive=1; done
        [ "$alive" -eq 1 ] || break
        sleep 0.05
    done
    [ ${#left[@]} -eq 0 ] || kill -KILL "${left[@]}" 2>/dev/null || true
    for ns in "${stale[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
    for dir in /tmp/quelvix-net.[0-9]*.*; do
        [ -d "$dir" ] || continue
        owner=${dir#/tmp/quelvix-net.}
        owner=${owner%%.*}
        [ "$owner" = $$ ] || ! lives "$owner" || continue
        rm -rf "$dir"
    done
}

netns_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Stops what this run started, by the PIDs it kept, and removes its hosts and
# its work folder. The Wine prefix's server is stopped by its prefix, and
# waited for: a process of it still running afterwards fails the run.
cleanup() {
    local status=$?
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    if [ -n "${wine_started:-}" ]; then
        ip netns exec "$C" sh "$netns_dir/wine-stop.sh" "$work/wine" wineserver >"$work/wine-stop.log" ||
            { cat "$work/wine-stop.log"; status=1; }
    fi
    wait 2>/dev/null
    ip netns del "$C" 2>/dev/null
    ip netns del "$S" 2>/dev/null
    ip netns del "$M" 2>/dev/null
    rm -rf "$work"
    exit "$status"
}
fail() { echo "FAIL: $*"; exit 1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Starts a command in a namespace in the background, remembers its pid, and
# waits for it to print "ready" (or the given word) on stdout or stderr.
start_in() {
    local ns=$1 word=$2 log=$3
    shift 3
    ip netns exec "$ns" "$@" >"$log" 2>&1 </dev/null &
    pids+=($!)
    await "$start_limit" grep -q "$word" "$log" && return 0
    cat "$log"
    fail "$* did not start within $start_limit s"
}

hosts_up() {
    local delay=$1
    ip netns add "$C"
    ip netns add "$S"
    ip netns add "$M"
    ip link add c0 netns "$C" type veth peer name c1 netns "$M"
    ip link add s0 netns "$S" type veth peer name s1 netns "$M"
    ip -n "$M" link add brA type bridge
    ip -n "$M" link add brB type bridge
    ip -n "$M" tuntap add tapA mode tap
    ip -n "$M" tuntap add tapB mode tap
    ip -n "$M" link set c1 master brA
    ip -n "$M" link set tapA master brA
    ip -n "$M" link set s1 master brB
    ip -n "$M" link set tapB master brB
    for l in lo c1 s1 brA brB tapA tapB; do ip -n "$M" link set "$l" up; done
    for l in lo c0; do ip -n "$C" link set "$l" up; done
    for l in lo s0; do ip -n "$S" link set "$l" up; done
    ip -n "$C" addr add "$client/24" dev c0
    ip -n "$S" addr add "$server/24" dev s0
    ip -n "$S" addr add "$spare/24" dev s0
    # Static neighbours, so that no first packet waits for ARP.
    local cmac smac
    cmac=$(ip netns exec "$C" cat /sys/class/net/c0/address)
    smac=$(ip netns exec "$S" cat /sys/class/net/s0/address)
    ip -n "$C" neigh replace "$server" lladdr "$smac" dev c0 nud permanent
    ip -n "$C" neigh replace "$spare" lladdr "$smac" dev c0 nud permanent
    ip -n "$S" neigh replace "$client" lladdr "$cmac" dev s0 nud permanent
    ip netns exec "$M" vde_switch --daemon --hub --tap tapA --sock "$work/vde" \
        --pidfile "$work/vde.pid" </dev/null >"$work/vde.log" 2>&1
    ip netns exec "$M" wirefilter --daemon --pidfile "$work/wirefilter.pid" \
        -v "$work/vde:tap://tapB" -d "$delay" </dev/null >"$work/wirefilter.log" 2>&1
    for f in vde wirefilter; do
        await "$start_limit" test -s "$work/$f.pid" ||
            fail "$f did not start within $start_limit s: $(cat "$work/$f.log")"
    done
}

sink_up() {
    start_in "$S" ready "$work/sink.out" "$helpers/net_sink" "$server" "$port" "$work/sink.log"
}

# Returns whether the listener has logged at least N connections, giving a
# last ACK a second to cross the link.
sink_saw() {
    local n=$1
    for _ in $(seq 20); do
        [ "$(wc -l <"$work/sink.log" 2>/dev/null || echo 0)" -ge "$n" ] && return 0
        sleep 0.05
    done
    return 1
}

# A Windows program needs its own wineserver inside the client namespace:
# Wine creates sockets in the server process, so that is where they must
# live.
wine_up() {
    [ ${#program[@]} -gt 1 ] || return 0
    export WINEPREFIX="$work/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # wineserver keeps its socket and lock in a folder under TMPDIR and
    # leaves the folder behind; under $work it goes with everything else.
    export TMPDIR="$work/tmp"
    wine_started=1
    mkdir -p "$WINEPREFIX" "$TMPDIR"
    ip netns exec "$C" wineserver -p </dev/null >/dev/null 2>&1
    ip netns exec "$C" "${program[0]}" wineboot --init </dev/null >/dev/null 2>&1
    # wineboot leaves services starting up for a few seconds; let them settle
    # so they do not compete with the probes.
    sleep 5
    ip netns exec "$C" "${program[@]}" >/dev/null 2>&1 || true
}

# Runs the program with "$@" in the client namespace, inside the words of
# wrap (e.g. unshare) when set; sets out (stdout, line end removed), status
# and took (ms).
probe() {
    local started again
    for again in 0 1 2; do
        started=$(now_ms)
        set +e
        out=$(ip netns exec "$C" "${wrap[@]}" "${program[@]}" "$@" 2>"$work/err")
        status=$?
        set -e
        ended=$(now_ms)
        took=$(( ended - started ))
        # Under Wine on a loaded machine about one start in a few thousand
        # ends in under 10 ms with status 1 and nothing on either stream,
        # before the program ran (no SYN leaves); no run of the program is
        # that quick under Wine (47 ms at the least). That is the launcher's
        # ending, and the probe is made again.
        [ ${#program[@]} -gt 1 ] && [ "$status" -eq 1 ] && [ -z "$out" ] && [ ! -s "$work/err" ] &&
            [ "$took" -lt 25 ] && [ "$again" -lt 2 ] || break
        echo "note: the launcher ended with status 1 in $took ms, before the program ran; probing again"
    done
    out=${out%$'\r'}
    [ ! -s "$work/err" ] || fail "stderr: $(cat "$work/err")"
}

# Captures the client's side of the link with tshark until capture_stop.
capture_start() {
    ip netns exec "$C" tshark -n -i c0 -f "tcp port $port" -w "$work/wire.pcap" \
        >"$work/tshark.log" 2>&1 </dev/null &
    pids+=($!)
    tshark_pid=$!
    await "$start_limit" grep -q 'Capturing on' "$work/tshark.log" ||
        fail "tshark did not start within $start_limit s: $(cat "$work/tshark.log")"
    sleep 1  # "Capturing on" comes a moment before packets are really taken
}

# Stops the capture and writes one line a handshake, in the order the SYNs
# were sent, to wire.txt: the SYN to SYN-ACK time, the SYN to client FIN (or
# RST) time and, from the connect calls the preload logged to CALLS (when
# given), the time from the program's connect() call to its SYN, all in ms;
# "none" for what never came. Handshakes are told apart by the client's port.
capture_stop() {
    local calls=${1:-}
    sleep 0.5
    kill -INT "$tshark_pid"
    wait "$tshark_pid" 2>/dev/null || true
    # tshark says "Running as user root..." on stderr; only its fields matter.
    tshark -n -r "$work/wire.pcap" -Y 'tcp.flags.syn == 1 || tcp.flags.fin == 1 || tcp.flags.reset == 1' \
        -T fields -E separator=' ' -e frame.time_epoch -e tcp.srcport -e tcp.dstport \
        -e tcp.flags.syn -e tcp.flags.ack -e tcp.flags.fin -e tcp.flags.reset 2>/dev/null |
        awk -v port="$port" -v calls="$calls" '
            function set(f) { return f == 1 || f == "True" }
            function ms(a, b) { return sprintf("%.3f", (b - a) * 1000) }
            BEGIN { while (calls != "" && (getline line < calls) > 0) { split(line, f, " "); call[f[1]] = f[2] } }
            $2 != port && set($4) && !set($5) { if (!($2 in syn)) { syn[$2] = $1; order[n++] = $2 } }
            $2 == port && set($4) && set($5) { synack[$3] = $1 }
            $2 != port && (set($6) || set($7)) { if (!($2 in end)) end[$2] = $1 }
            END { for (i = 0; i < n; i++) { p = order[i]
                  print (p in synack) ? ms(syn[p], synack[p]) : "none",
                        (p in end) ? ms(syn[p], end[p]) : "none",
                        (p in call) ? ms(call[p], syn[p]) : "none" } }' \
        >"$work/wire.txt"
}

# Reads the program's arguments into program (the words to run it) and
# program_args (the same as arguments for another runner), removes what a
# killed runner left, and names this run's hosts and work folder; cleans up
# when the shell exits.
netns_begin() {
    helpers=$1
    shift
    program=()
    while [ $# -gt 0 ]; do
        case $1 in
            --launcher) program+=("$2"); shift 2 ;;
            --binary) program+=("$2"); shift 2 ;;
            *) echo "${0##*/}: unknown argument $1" >&2; exit 2 ;;
        esac
    done
    program_args=()
    for word in "${program[@]:0:${#program[@]}-1}"; do program_args+=(--launcher "$word"); done
    program_args+=(--binary "${program[-1]}")

    sweep_stale
    id=$$
    C=qvc$id S=qvs$id M=qvm$id
    work=$(mktemp -d "/tmp/quelvix-net.$id.XXXXXX")
    client=10.77.0.1 server=10.77.0.2 spare=10.77.0.3
    port=7000
    pids=()
    wrap=()
    trap cleanup EXIT
    trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
}
