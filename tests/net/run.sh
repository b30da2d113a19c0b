#!/usr/bin/env bash
# The probe on a real, delayed link between test hosts. Each call builds its
# own hosts, runs one case and tears everything down again:
#
#   client netns --veth-- delay netns --veth-- server netns
#                         bridge A - tapA = vde_switch (hub)
#                                          = wirefilter -d MS =
#                         bridge B - tapB
#
# Every packet is delayed MS each way, so a handshake takes about 2 x MS.
# Addresses are 10.77.0.x inside these namespaces only.
#
# Usage: run.sh CASE HELPER_DIR [--launcher WORD]... --binary PROGRAM
#   CASE: a case function below, case_NAME, as NAME or NAME:ARG (accuracy:18,
#         the delay); compare:MS is a benchmark (bench/run.sh), demo:MS for a
#         person to watch (scripts/demo).
#   HELPER_DIR holds net_sink and slow_dns; PROGRAM is quelvix or quelvix.exe,
#   started through the launcher's words (e.g. wine) when given.
#
# Each "# ctest:" line above a case function registers a test of it
# (net/CMakeLists.txt): "# ctest: NAME [CASE]" makes net.NAME, which runs
# CASE (NAME when left out). A new case is that function and that line.
# What the cases need of the machine, one need a line; the tests are skipped,
# with the reason, where one is not met:
# needs: root=building network namespaces
# needs: program=ip@iproute2
# needs: program=vde_switch@vde2
# needs: program=wirefilter@vde2
# needs: program=nft@nftables
# needs: program=tshark@tshark
# needs: program=unshare@util-linux
# needs: path=/dev/net/tun@a kernel with tun
set -euo pipefail

case_name=$1
helpers=$2
shift 2
program=()
while [ $# -gt 0 ]; do
    case $1 in
        --launcher) program+=("$2"); shift 2 ;;
        --binary) program+=("$2"); shift 2 ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
# The same program, as arguments for another run of this script.
program_args=()
for word in "${program[@]:0:${#program[@]}-1}"; do program_args+=(--launcher "$word"); done
program_args+=(--binary "${program[-1]}")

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
sweep_stale

id=$$
C=qvc$id S=qvs$id M=qvm$id
work=$(mktemp -d "/tmp/quelvix-net.$id.XXXXXX")
client=10.77.0.1 server=10.77.0.2 spare=10.77.0.3
port=7000
pids=()

cleanup() {
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    if [ -n "${wine_started:-}" ]; then
        ip netns exec "$C" env WINEPREFIX="$work/wine" wineserver -k 2>/dev/null
    fi
    wait 2>/dev/null
    ip netns del "$C" 2>/dev/null
    ip netns del "$S" 2>/dev/null
    ip netns del "$M" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR

fail() { echo "FAIL: $*"; exit 1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Starts a command in a namespace in the background, remembers its pid, and
# waits for it to print "ready" (or the given word) on stdout or stderr.
start_in() {
    local ns=$1 word=$2 log=$3
    shift 3
    ip netns exec "$ns" "$@" >"$log" 2>&1 </dev/null &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q "$word" "$log" && return 0
        sleep 0.05
    done
    cat "$log"
    fail "$* did not start"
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
        for _ in $(seq 50); do [ -s "$work/$f.pid" ] && break; sleep 0.05; done
        [ -s "$work/$f.pid" ] || fail "$f did not start: $(cat "$work/$f.log")"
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
wrap=()
probe() {
    local started
    started=$(now_ms)
    set +e
    out=$(ip netns exec "$C" "${wrap[@]}" "${program[@]}" "$@" 2>"$work/err")
    status=$?
    set -e
    ended=$(now_ms)
    took=$(( ended - started ))
    out=${out%$'\r'}
    [ ! -s "$work/err" ] || fail "stderr: $(cat "$work/err")"
}

# Captures the client's side of the link with tshark until capture_stop.
capture_start() {
    ip netns exec "$C" tshark -n -i c0 -f "tcp port $port" -w "$work/wire.pcap" \
        >"$work/tshark.log" 2>&1 </dev/null &
    pids+=($!)
    tshark_pid=$!
    for _ in $(seq 200); do grep -q 'Capturing on' "$work/tshark.log" && break; sleep 0.05; done
    grep -q 'Capturing on' "$work/tshark.log" || fail "tshark did not start"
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

# What the wire proves about a correct result, whatever the scheduler does.
# The start reading comes just before the connect call, and the end reading
# after the SYN-ACK has arrived but before the close sends the FIN. The
# preload logs when connect was called, so "lead", the time from that call to
# the SYN, is measured for each probe (under Wine, whose connect runs in
# wineserver, QUELVIX_NET_LEAD_MS stands in for it). Then, in whole ms:
#
# - never below the wire: printed >= floor(SYN..SYN-ACK);
# - truncated, not rounded: printed <= floor(lead + SYN..FIN). A rounded
#   result misses that whenever the span's fraction is .5 or more. An end
#   reading after the close misses it by the whole slow close;
# - woken by the handshake: printed <= floor(lead + SYN..SYN-ACK + wake),
#   where wake allows for the program to be scheduled after the SYN-ACK. A
#   wait for the wrong event (readable, not writable) ends only with the
#   server's FIN, a round trip after the SYN-ACK; the FIN bound cannot see
#   that, since the client's FIN comes later with it;
# - nothing grossly wrong (a second unit, a second attempt): printed <=
#   SYN..FIN + 100.
#
# Every probe must meet the first and last. A correct probe misses the
# truncation bound only when it was preempted between its start reading and
# the connect call, so at least 3 in 4 must meet it; a rounded result misses
# it in about half the probes. A wrong wait misses the wake bound in every
# probe, by a whole round trip, but a correct probe misses it whenever it is
# preempted for longer than wake after the SYN-ACK, which on busy cores is
# often; so it needs only 1 in 4. QUELVIX_NET_WAKE_MS sets wake (5 ms by
# default; "off" for a runner whose wake-up on busy cores can take as long as
# that round trip).
# ctest: accuracy.3ms accuracy:3
# ctest: accuracy.18ms accuracy:18
# ctest: accuracy.60ms accuracy:60
case_accuracy() {
    local delay=$1 runs=${RUNS:-10} calls=""
    local wake=${QUELVIX_NET_WAKE_MS:-5} fixed_lead=${QUELVIX_NET_LEAD_MS:-}
    # A readable-wait ends no earlier than lead + SYN..SYN-ACK + 2 x delay, so
    # the wake bound catches it in every probe only while it stays a whole ms
    # below that.
    [ "$wake" = off ] || [ $(( ${fixed_lead:-0} + wake + 1 )) -le $((2 * delay)) ] ||
        fail "a ${wake} ms wake allowance cannot tell a wait for the server's FIN at ${delay} ms"
    hosts_up "$delay"
    sink_up
    wine_up
    if [ ${#program[@]} -eq 1 ]; then
        # A connect that returns late and a close that takes long change
        # nothing for a correct program, and show a reading in the wrong place.
        local us=$((delay * 1000))
        calls=$work/calls.txt
        # ASan wants to come first among the preloads; it need not.
        wrap=(env "LD_PRELOAD=$helpers/libslow_calls.so" "QUELVIX_CONNECT_LOG=$calls"
              "QUELVIX_LATE_CONNECT_US=$us" "QUELVIX_SLOW_CLOSE_US=$us"
              "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
    fi
    capture_start
    local printed=()
    for _ in $(seq "$runs"); do
        probe "$server" "$port"
        [ "$status" -eq 0 ] || fail "status $status"
        printed+=("$out")
        sleep 0.1
    done
    capture_stop "$calls"
    local lines
    lines=$(wc -l <"$work/wire.txt")
    [ "$lines" -eq "$runs" ] || fail "captured $lines handshakes for $runs probes"

    echo "delay ${delay} ms each way; probe: printed, wire SYN..SYN-ACK, SYN..FIN, lead (ms)"
    printf '%s\n' "${printed[@]}" | paste -d ' ' - "$work/wire.txt" |
        awk -v runs="$runs" -v fixed_lead="$fixed_lead" -v wake="$wake" '
        function floor_ms(x) { return int(x + 0.0005) }   # printed with 3 decimals
        { i = NR; p = $1; w = $2; e = $3; lead = fixed_lead != "" ? fixed_lead : $4
          printf "  %2d: %6s  %9s  %9s  %6s\n", i, p, w, e, lead
          if (w == "none") { bad = bad sprintf("probe %d: no SYN-ACK captured; ", i); next }
          if (e == "none") { bad = bad sprintf("probe %d: the client never closed; ", i); next }
          if (lead == "none") { bad = bad sprintf("probe %d: no connect call logged; ", i); next }
          if (p !~ /^[0-9]+$/) { bad = bad sprintf("probe %d printed \"%s\"; ", i, p); next }
          if (p < floor_ms(w)) bad = bad sprintf("probe %d printed %d, below a %s ms handshake; ", i, p, w)
          if (p > e + 100) bad = bad sprintf("probe %d printed %d, far beyond its %s ms window; ", i, p, e)
          if (p <= floor_ms(lead + e)) truncated++
          if (wake != "off" && p <= floor_ms(lead + w + wake)) woken++
          if (p == floor_ms(w)) exact++ }
        END { printf "exact: %d of %d; within call..FIN: %d; ", exact, runs, truncated
              if (wake == "off") print "no wake bound"
              else printf "within call..SYN-ACK + %s ms: %d\n", wake, woken
              if (4 * truncated < 3 * runs) bad = bad sprintf("only %d of %d probes within call..FIN: not truncated; ", truncated, runs)
              if (wake != "off" && 4 * woken < runs) bad = bad sprintf("only %d of %d probes within call..SYN-ACK + %s ms: woken late; ", woken, runs, wake)
              if (bad != "") { print "FAIL: " bad; exit 1 } }'
}

# Makes the server's firewall answer SYNs to the port with VERDICT.
server_answers_with() {
    ip netns exec "$S" nft -f - <<NFT
table inet quelvix_test {
    chain input {
        type filter hook input priority 0;
        tcp dport $port $1
    }
}
NFT
}

# ctest: syn_dropped
case_syn_dropped() {
    hosts_up 5
    sink_up
    wine_up
    server_answers_with "drop"
    capture_start
    probe "$server" "$port"
    capture_stop
    # The wait is timed from the program's first SYN on the wire, which
    # leaves out what starting it cost: under ASan on a busy machine that
    # alone can take a second.
    local syn waited
    syn=$(tshark -n -r "$work/wire.pcap" -Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' \
        -T fields -e frame.time_epoch 2>/dev/null | head -n 1)
    [ -n "$syn" ] || fail "no SYN was captured"
    waited=$(awk -v syn="$syn" -v ended="$ended" 'BEGIN { printf "%d", ended - syn * 1000 }')
    echo "printed '$out' with status $status after $took ms, $waited ms from its first SYN"
    [ "$out" = 0 ] && [ "$status" -eq 0 ] || fail "expected 0 with status 0"
    [ "$took" -ge 4950 ] || fail "answered after $took ms, before the 5 s limit"
    # From the SYN the run adds only its own end to the limit; a 6 s limit
    # cannot answer within this.
    [ "$waited" -le 5500 ] || fail "answered $waited ms after its first SYN, long past the 5 s limit"
    ! sink_saw 1 || fail "the listener saw a connection"
}

# ctest: reset
case_reset() {
    hosts_up 5
    sink_up
    wine_up
    server_answers_with "reject with tcp reset"
    probe "$server" "$port"
    echo "printed '$out' with status $status after $took ms"
    [ "$out" = 0 ] && [ "$status" -eq 0 ] || fail "expected 0 with status 0"
    local limit=1500
    [ ${#program[@]} -eq 1 ] || limit=9000  # Winsock: a refusal waits out the limit
    [ "$took" -le "$limit" ] || fail "a reset took $took ms to answer"
}

# In a private mount namespace with a resolv.conf of our own, names go to a
# resolver in the client namespace; the system resolver is never asked.
resolver_up() {
    local delay=$1
    shift
    printf 'nameserver 127.0.0.53\noptions attempts:1 timeout:3\n' >"$work/resolv.conf"
    start_in "$C" ready "$work/dns.out" "$helpers/slow_dns" 127.0.0.53 "$delay" "$@"
}
use_resolver() {
    wrap=(unshare --mount sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' "$work/resolv.conf")
}

# ctest: lookup_not_timed
case_lookup_not_timed() {
    hosts_up 18
    sink_up
    wine_up
    resolver_up 300 "$server"
    probe "$server" "$port"
    local direct=$out
    use_resolver
    probe slow.quelvix.test "$port"
    echo "by address: $direct ms; by a name answered after 300 ms: $out ms, in a run of $took ms"
    [ "$status" -eq 0 ] || fail "status $status"
    [ "$took" -ge 300 ] || fail "the run took $took ms, so the slow resolver was not used"
    [ "$out" -gt 0 ] || fail "nothing measured through the name"
    # The two results differ by scheduling alone, a few ms on a busy machine;
    # a timed lookup would add its whole 300 ms.
    [ $((out - direct)) -le 100 ] && [ $((direct - out)) -le 100 ] ||
        fail "the lookup's 300 ms leaked into the result ($out against $direct)"
    sink_saw 2 || fail "expected two connections at the listener"
}

# ctest: first_address_only
case_first_address_only() {
    hosts_up 5
    sink_up
    wine_up
    # The first address answers with a reset (nothing listens there); the
    # second has the listener.
    resolver_up 0 "$spare" "$server"
    use_resolver
    probe two.quelvix.test "$port"
    echo "printed '$out' with status $status after $took ms"
    [ "$out" = 0 ] && [ "$status" -eq 0 ] || fail "expected 0 with status 0"
    ! sink_saw 1 || fail "the second address was tried: $(cat "$work/sink.log")"
}

# A runner killed in mid-case, as ctest's timeout kills one (SIGKILL to its
# process group), leaves its hosts and daemons behind; the next run must
# remove them, and everything of the killed run must be gone after it.
# ctest: killed_runner
case_killed_runner() {
    local child dir="" vde filter
    # setsid makes the runner the leader of a process group of its own, which
    # is what ctest kills.
    setsid "$0" syn_dropped "$helpers" "${program_args[@]}" >"$work/killed.log" 2>&1 </dev/null &
    child=$!
    pids+=("$child")
    # Mid-case: the hosts, daemons and listener are up, the probe waits out
    # its dropped SYNs.
    for _ in $(seq 200); do
        dir=$(compgen -G "/tmp/quelvix-net.$child.*" | head -n 1) || true
        [ -n "$dir" ] && grep -q ready "$dir/sink.out" 2>/dev/null && break
        sleep 0.05
    done
    grep -q ready "$dir/sink.out" 2>/dev/null || fail "the runner did not start: $(cat "$work/killed.log")"
    sleep 0.5
    vde=$(cat "$dir/vde.pid") filter=$(cat "$dir/wirefilter.pid")
    kill -KILL -- "-$child"
    wait "$child" 2>/dev/null || true
    pids=()  # reaped: its PID is free for others now
    leftovers() {
        ip netns list | awk -v id="$child" '$1 ~ "^qv[csm]" id "$" { printf " %s", $1 }'
        ! lives "$vde" || printf ' vde_switch=%s' "$vde"
        ! lives "$filter" || printf ' wirefilter=%s' "$filter"
        [ ! -d "$dir" ] || printf ' %s' "$dir"
    }
    echo "left by the killed runner:$(leftovers)"
    "$0" reset "$helpers" "${program_args[@]}" >"$work/next.log" 2>&1 </dev/null ||
        fail "the next run failed: $(cat "$work/next.log")"
    echo "left after the next run:$(leftovers)"
    [ -z "$(leftovers)" ] || fail "the next run did not remove them"
}

# Not a test: quelvix and curl's time_connect against the wire, alternately.
# Prints one line a connection for bench/run.sh: the tool, the delay, what
# the tool reported and the wire's SYN to SYN-ACK and SYN to client FIN (or
# RST) times, in ms.
case_compare() {
    local delay=$1 runs=${RUNS:-20}
    command -v curl >/dev/null || skip "curl is not installed"
    hosts_up "$delay"
    sink_up
    capture_start
    local reported=() i
    for i in $(seq "$runs"); do
        probe "$server" "$port"
        reported+=("quelvix $out")
        out=$(ip netns exec "$C" curl -s -o /dev/null -w '%{time_connect}' "telnet://$server:$port" </dev/null || true)
        reported+=("curl $(awk -v s="$out" 'BEGIN { printf "%.3f", s * 1000 }')")
        sleep 0.05
    done
    local wire=()
    capture_stop
    mapfile -t wire <"$work/wire.txt"
    [ ${#wire[@]} -eq $((2 * runs)) ] || fail "captured ${#wire[@]} handshakes for $((2 * runs)) connections"
    for i in $(seq 0 $((2 * runs - 1))); do
        echo "${reported[$i]%% *} $delay ${reported[$i]#* } ${wire[$i]}"
    done
}

# Not a test: a few probes over a link delayed MS each way, for a person to
# see quelvix measure something real.
case_demo() {
    local delay=$1 i
    hosts_up "$delay"
    sink_up
    echo "Two network namespaces, joined by a link that delays each packet by"
    echo "$delay ms each way, so that a TCP handshake takes a little over $((2 * delay)) ms."
    echo "A listener waits at $server:$port."
    echo
    for i in 1 2 3 4 5; do
        probe "$server" "$port"
        echo "\$ quelvix $server $port"
        echo "$out"
        sleep 0.2
    done
    probe "$server" $((port + 1))
    echo "\$ quelvix $server $((port + 1))      # nothing listens there: refused, nothing measured"
    echo "$out"
}

name=${case_name%%:*}
arg=
[ "$name" = "$case_name" ] || arg=${case_name#*:}
declare -F "case_$name" >/dev/null || fail "unknown case $case_name"
"case_$name" ${arg:+"$arg"}
case $name in
    demo | compare) ;;
    *) echo "passed: $case_name" ;;
esac
