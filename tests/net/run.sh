#!/usr/bin/env bash
# The probe on a real, delayed link between test hosts (testbed/netns.sh
# builds them). Each call builds its own hosts, runs one case and tears
# everything down again.
#
# Usage: run.sh CASE HELPER_DIR [--launcher WORD]... --binary PROGRAM
#   CASE: a case function below, case_NAME, as NAME or NAME:ARG (accuracy:18,
#         the delay).
#   HELPER_DIR holds net_sink and slow_dns (testbed/) and libslow_calls.so
#   (slow_calls.cpp, which net/CMakeLists.txt puts beside them); PROGRAM is quelvix or quelvix.exe,
#   started through the launcher's words (e.g. wine) when given.
#
# Each "# ctest:" line above a case function registers a test of it
# (net/CMakeLists.txt): "# ctest: NAME [CASE]" makes net.NAME, which runs
# CASE (NAME when left out). A new case is that function and that line.
# "# ctest-probe:" does the same against quelvix-probe, for its list mode.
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
. "$(dirname "$0")/../../testbed/netns.sh"

case_name=$1
shift
netns_begin "$@"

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
    local limit_ms=$((${QUELVIX_WAIT_SECONDS:?ctest sets it} * 1000))
    [ "$took" -ge $((limit_ms - 50)) ] || fail "answered after $took ms, before the ${QUELVIX_WAIT_SECONDS} s limit"
    # From the SYN the run adds only its own end to the limit; a 6 s limit
    # cannot answer within this.
    [ "$waited" -le $((limit_ms + 500)) ] || fail "answered $waited ms after its first SYN, long past the ${QUELVIX_WAIT_SECONDS} s limit"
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
    listening() {
        dir=$(compgen -G "/tmp/quelvix-net.$child.*" | head -n 1) || true
        [ -n "$dir" ] && grep -q ready "$dir/sink.out" 2>/dev/null
    }
    await "$start_limit" listening || fail "the runner did not start: $(cat "$work/killed.log")"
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

# quelvix-probe --list behind a resolver that answers each query 1 s after
# it arrived: 50 names looked up side by side take about one answer's time;
# looked up one after another they would take 50 s.
# ctest-probe: list_lookups_side_by_side
case_list_lookups_side_by_side() {
    hosts_up 1
    sink_up
    wine_up
    resolver_up 1000 "$server"
    use_resolver
    local list="" i connected
    for i in $(seq 50); do list+="n$i.quelvix.test:$port "; done
    probe --list 5 "$list"
    connected=$(grep -o '"outcome":"connected"' <<<"$out" | wc -l)
    echo "50 names, each answered after 1 s: $connected connected, status $status, after $took ms"
    [ "$status" -eq 0 ] || fail "status $status"
    [ "$connected" -eq 50 ] || fail "$connected of 50 connected: $out"
    [ "$took" -ge 1000 ] || fail "the run took $took ms, so the slow resolver was not used"
    [ "$took" -le 5000 ] || fail "the run took $took ms: the lookups did not run side by side"
    sink_saw 50 || fail "expected 50 connections at the listener"
}

# A lookup still running at its bound (the 1 s wait) is given up on and
# reported as such; a target by address beside it is probed as usual, and
# the run ends by the lookup bound plus one wait, not when the resolver
# answers after 2.9 s.
# ctest-probe: list_lookup_bound
case_list_lookup_bound() {
    hosts_up 1
    sink_up
    wine_up
    resolver_up 2900 "$server"
    use_resolver
    probe --list 1 "slow.quelvix.test:$port $server:$port"
    echo "printed $out with status $status after $took ms"
    [ "$status" -eq 0 ] || fail "status $status"
    grep -q '"slow.quelvix.test:'"$port"'":{[^}]*"outcome":"not_resolved","code":4,"reason":"lookup_timed_out"' <<<"$out" ||
        fail "the slow name was not reported as a lookup past its bound"
    grep -q '"'"$server:$port"'":{[^}]*"outcome":"connected"' <<<"$out" ||
        fail "the target by address was not probed as usual"
    [ "$took" -ge 1000 ] || fail "the run took $took ms, ending before the lookup's bound"
    [ "$took" -le 2000 ] || fail "the run took $took ms, past the lookup bound plus one wait"
    sink_saw 1 || fail "the listener saw no connection"
}

# Each running lookup is left two descriptors for the resolver's own
# sockets. 60 targets by address whose SYNs the server drops hold their
# sockets for the whole wait, opened first, on the main thread, before any
# lookup starts; beside them, under a limit of 100 descriptors, the ~37 left
# cannot hold a resolver socket for each of 50 names behind the 1 s
# resolver at once. Kept free two at a time, they let ~18 lookups run at
# once, and the rest start as those end: three rounds of 1 s, all within the
# 8 s bound. Without that, every lookup starts at once, and the resolver of
# each one past the limit cannot open its socket: that name is reported
# not_resolved with no reason.
# ctest-probe: list_lookups_keep_descriptors
case_list_lookups_keep_descriptors() {
    hosts_up 1
    sink_up
    wine_up
    ip netns exec "$S" nft -f - <<NFT
table inet quelvix_test {
    chain input {
        type filter hook input priority 0;
        ip daddr $spare tcp dport 7001-7060 drop
    }
}
NFT
    resolver_up 1000 "$server"
    use_resolver
    wrap+=(prlimit --nofile=100:100)
    local list="" i connected dropped
    for i in $(seq 7001 7060); do list+="$spare:$i "; done
    for i in $(seq 50); do list+="n$i.quelvix.test:$port "; done
    probe --list 8 "$list"
    connected=$(grep -o '"n[0-9]*.quelvix.test:'"$port"'":{[^}]*"outcome":"connected"' <<<"$out" | wc -l)
    dropped=$(grep -o '"'"$spare"':70[0-9]*":{[^}]*"outcome":"timed_out"' <<<"$out" | wc -l)
    echo "50 names beside 60 dropped targets under 100 descriptors: $connected names connected," \
        "$dropped dropped targets timed out, status $status, after $took ms"
    [ "$status" -eq 0 ] || fail "status $status"
    [ "$dropped" -eq 60 ] || fail "$dropped of the 60 dropped targets held their sockets to the end: $out"
    [ "$connected" -eq 50 ] || fail "$connected of 50 names connected: $out"
    sink_saw 50 || fail "expected 50 connections at the listener"
}

name=${case_name%%:*}
arg=
[ "$name" = "$case_name" ] || arg=${case_name#*:}
declare -F "case_$name" >/dev/null || fail "unknown case $case_name"
"case_$name" ${arg:+"$arg"}
echo "passed: $case_name"
