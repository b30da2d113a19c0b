#!/usr/bin/env bash
# quelvix and curl's time_connect against the wire, alternately, over a link
# delayed MS each way (testbed/netns.sh builds it). Prints one line a
# connection for bench/run.sh: the tool, the delay, what the tool reported
# and the wire's SYN to SYN-ACK and SYN to client FIN (or RST) times, in ms.
# Usage: compare.sh MS HELPER_DIR --binary PROGRAM   (root; RUNS=20 rounds)
set -euo pipefail
. "$(dirname "$0")/../testbed/netns.sh"

delay=$1
shift
netns_begin "$@"
runs=${RUNS:-20}
command -v curl >/dev/null || fail "curl is not installed (Debian: curl)"
hosts_up "$delay"
sink_up
capture_start
reported=()
for i in $(seq "$runs"); do
    probe "$server" "$port"
    reported+=("quelvix $out")
    out=$(ip netns exec "$C" curl -s -o /dev/null -w '%{time_connect}' "telnet://$server:$port" </dev/null || true)
    reported+=("curl $(awk -v s="$out" 'BEGIN { printf "%.3f", s * 1000 }')")
    sleep 0.05
done
capture_stop
mapfile -t wire <"$work/wire.txt"
[ ${#wire[@]} -eq $((2 * runs)) ] || fail "captured ${#wire[@]} handshakes for $((2 * runs)) connections"
for i in $(seq 0 $((2 * runs - 1))); do
    echo "${reported[$i]%% *} $delay ${reported[$i]#* } ${wire[$i]}"
done
