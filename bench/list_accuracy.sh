#!/usr/bin/env bash
# The list mode's handshake times against the wire, over a link delayed MS
# each way (testbed/netns.sh builds it): four targets behind the link,
# 10.77.0.2 to 10.77.0.5 port 7000, in one list with 100 accepting and 25
# SYN-dropping targets on the client's own loopback, beside one single
# probe of 10.77.0.2 a round. Prints one line a delayed connection for
# bench/list.sh: how it was probed (single, list), the delay, the reported
# handshake and the wire's SYN to SYN-ACK and SYN to client FIN (or RST)
# times, in ms.
# Usage: list_accuracy.sh MS HELPER_DIR LIST_TARGETS --binary QUELVIX_PROBE
#   (root; RUNS=20 rounds, LIVE=100 accepting and DEAD=25 dropping
#   loopback targets; HELPER_DIR holds net_sink, LIST_TARGETS is
#   bench/list_targets built)
set -euo pipefail
. "$(dirname "$0")/../testbed/netns.sh"

delay=$1
list_targets=$3
netns_begin "$2" "${@:4}"
runs=${RUNS:-20}
live_count=${LIVE:-100}
dead_count=${DEAD:-25}
hosts_up "$delay"
# Two more addresses on the server, beside the two hosts_up gives it.
servers=("$server" "$spare" 10.77.0.4 10.77.0.5)
smac=$(ip netns exec "$S" cat /sys/class/net/s0/address)
for a in "${servers[@]:2}"; do
    ip -n "$S" addr add "$a/24" dev s0
    ip -n "$C" neigh replace "$a" lladdr "$smac" dev c0 nud permanent
done
delayed=
for i in "${!servers[@]}"; do
    start_in "$S" ready "$work/sink$i.out" "$helpers/net_sink" "${servers[$i]}" "$port" "$work/sink$i.log"
    delayed+="${delayed:+,}${servers[$i]}:$port"
done
# The loopback targets live on the client's own lo, inside its namespace.
loopback=
if [ "$live_count" -gt 0 ]; then
    start_in "$C" ready "$work/live.out" "$list_targets" accepting "$live_count"
    loopback+=",$(head -n 1 "$work/live.out")"
fi
if [ "$dead_count" -gt 0 ]; then
    start_in "$C" ready "$work/dead.out" "$list_targets" dropping "$dead_count"
    loopback+=",$(head -n 1 "$work/dead.out")"
fi
capture_start

# Returns the field NAME of the target KEY in a list line, or "none".
field() {
    local key=$1 name=$2 entry
    entry=$(grep -o "\"$key\":{[^}]*}" <<<"$out") || { echo none; return; }
    sed -n "s/.*\"$name\":\"\{0,1\}\([^,\"}]*\).*/\1/p" <<<"$entry" | grep . || echo none
}
ms() { awk -v s="$1" 'BEGIN { if (s == "none") print "none"; else printf "%.6f", s * 1000 }'; }

single=() listed=()
for _ in $(seq "$runs"); do
    probe "$server" "$port" 1
    single+=("$(ms "$(sed -n 's/.*"handshake_s":\([0-9.e+-]*\).*/\1/p' <<<"$out" | grep . || echo none)")")
    probe --list 1 "$delayed$loopback"
    connected=$(awk -F'"outcome":"connected"' '{ print NF - 1 }' <<<"$out")
    timed_out=$(awk -F'"outcome":"timed_out"' '{ print NF - 1 }' <<<"$out")
    if [ "$connected" -ne $((4 + live_count)) ] || [ "$timed_out" -ne "$dead_count" ]; then
        fail "a list run ended with $connected connected and $timed_out timed out, not $((4 + live_count)) and $dead_count: $out"
    fi
    for a in "${servers[@]}"; do listed+=("$a $(ms "$(field "$a:$port" handshake_s)")"); done
    sleep 0.05
done

# One line a handshake on the link, in the order of the SYNs: the server's
# address, then the SYN to SYN-ACK and SYN to client FIN (or RST) times.
sleep 0.5
kill -INT "$tshark_pid"
wait "$tshark_pid" 2>/dev/null || true
tshark -n -r "$work/wire.pcap" -Y 'tcp.flags.syn == 1 || tcp.flags.fin == 1 || tcp.flags.reset == 1' \
    -T fields -E separator=' ' -e frame.time_epoch -e ip.src -e ip.dst -e tcp.srcport \
    -e tcp.dstport -e tcp.flags.syn -e tcp.flags.ack -e tcp.flags.fin -e tcp.flags.reset 2>/dev/null |
    awk -v port="$port" '
        function set(f) { return f == 1 || f == "True" }
        function ms(a, b) { return sprintf("%.3f", (b - a) * 1000) }
        $5 == port && set($6) && !set($7) { k = $3 " " $4; if (!(k in syn)) { syn[k] = $1; order[n++] = k } }
        $4 == port && set($6) && set($7) { k = $2 " " $5; if (!(k in synack)) synack[k] = $1 }
        $5 == port && (set($8) || set($9)) { k = $3 " " $4; if (!(k in end)) end[k] = $1 }
        END { for (i = 0; i < n; i++) { k = order[i]; split(k, part, " ")
              print part[1], (k in synack) ? ms(syn[k], synack[k]) : "none",
                    (k in end) ? ms(syn[k], end[k]) : "none" } }' >"$work/wire.txt"

# Each server's handshakes in order: on 10.77.0.2 a single probe's, then a
# list's, round by round; on the others a list's alone.
mapfile -t wire <"$work/wire.txt"
[ ${#wire[@]} -eq $((5 * runs)) ] || fail "captured ${#wire[@]} handshakes for $((5 * runs)) connections"
declare -A seen
for line in "${wire[@]}"; do
    read -r a synack fin <<<"$line"
    seen[$a]+="$synack $fin;"
done
for r in $(seq 0 $((runs - 1))); do
    IFS=';' read -r -a on_server <<<"${seen[$server]}"
    echo "single $delay ${single[$r]} ${on_server[$((2 * r))]}"
    echo "list $delay ${listed[$((4 * r))]#* } ${on_server[$((2 * r + 1))]}"
    for i in 1 2 3; do
        a=${servers[$i]}
        IFS=';' read -r -a on_server <<<"${seen[$a]}"
        echo "list $delay ${listed[$((4 * r + i))]#* } ${on_server[$r]}"
    done
done
