#!/bin/sh
# Runs a shipped quelvix.exe under Wine for the loopback cases that tell a
# working program from a broken or missing one, in the prefix that WINEPREFIX
# names. EXE is the path Wine runs, a Windows path or an absolute Linux one.
# Usage: check-wine-program.sh WINE EXE WORK_DIR
set -eu
wine=$1
exe=$2
work=$3
mkdir -p "$work"

# A loopback listener that records each connection it accepts, for as long
# as the cases need it; stopped below by the PID it was started with.
started=$(python3 "$(dirname "$0")/../../testbed/listener.py" "$work/accepted")
listening=${started% *}
listener=${started#* }
trap 'kill "$listener" 2>/dev/null || true' EXIT

# A port that refuses: one the system just handed out and nobody holds.
refusing=$(python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')

accepted() { [ -f "$work/accepted" ] && wc -l <"$work/accepted" || echo 0; }

status=0
# name | port | the line expected (a pattern, before CR LF) | exit status | connections the listener sees
while IFS='|' read -r name port line want_status want_seen; do
    before=$(accepted)
    set +e
    out=$("$wine" "$exe" 127.0.0.1 "$port" </dev/null 2>"$work/stderr")
    got_status=$?
    set -e
    # The listener may record a connection a moment after the program ends.
    i=0
    while [ $(($(accepted) - before)) -lt "$want_seen" ] && [ "$i" -lt 600 ]; do
        i=$((i + 1))
        sleep 0.05
    done
    seen=$(($(accepted) - before))
    cr=$(printf '\r')
    case $out in
        *"$cr") body=${out%"$cr"} ;;
        *) body="(no CR LF) $out" ;;
    esac
    if ! expr "x$body" : "x$line\$" >/dev/null || [ "$got_status" -ne "$want_status" ] ||
        [ "$seen" -ne "$want_seen" ] || [ -s "$work/stderr" ]; then
        echo "FAIL: $name: printed '$body', status $got_status, listener saw $seen" \
             "(want '$line' CR LF, status $want_status, $want_seen seen, nothing on stderr)"
        status=1
    else
        echo "ok: $name: '$body' CR LF, status $got_status, listener saw $seen"
    fi
done <<EOF
bad port|0|0|1|0
listening port|$listening|[0-9][0-9]*|0|1
refused port|$refusing|0|0|0
EOF
exit "$status"
