#!/bin/sh
# Fails unless each shipped program given runs as it must where it was
# installed, unpacked or built: each PROGRAM, started through the LAUNCHER
# words when given (Wine, qemu-user), against loopback cases that tell a
# working program from a broken or missing one, a listener counting where
# the connections went:
#
#   no arguments   its usage line, status 1, no connection
#   bad port       quelvix 0, quelvix-probe a line naming PORT; status 1
#   listening      a handshake (quelvix a number, quelvix-probe "up":1 and
#                  "connected"), status 0, and one connection counted
#   refused        nothing measured (quelvix 0, quelvix-probe "refused"),
#                  status 0, no connection
#
# Each prints exactly one line and nothing on stderr; a Windows program
# (NAME.exe) ends it with CR LF, any other with LF. A PROGRAM is named
# quelvix or quelvix-probe, with .exe for Windows; it may be a Windows path
# (C:\...\quelvix.exe) for Wine. Needs python3, for the listener.
# Usage: check-programs-run.sh WORK_DIR [--launcher WORD]... PROGRAM...
set -eu
work=$1
shift
launcher=
while [ "${1:-}" = --launcher ]; do
    launcher="$launcher \"\$launcher_$#\""
    eval "launcher_$#=\$2"
    shift 2
done
[ $# -gt 0 ] || { echo "usage: check-programs-run.sh WORK_DIR [--launcher WORD]... PROGRAM..." >&2; exit 2; }
mkdir -p "$work"
here=$(cd "$(dirname "$0")" && pwd)

# A loopback listener that records each connection it accepts, for as long
# as the cases need it; stopped below by the PID it was started with.
started=$(python3 "$here/../../testbed/listener.py" "$work/accepted")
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
cr=$(printf '\r')

status=0
# run PROGRAM NAME LINE STATUS SEEN ARGS...: runs PROGRAM with ARGS and
# compares its line with the pattern LINE (before the line end), its status
# and the connections the listener saw with those given.
run() {
    program=$1 name=$2 line=$3 want_status=$4 want_seen=$5
    shift 5
    before=$(accepted)
    set +e
    out=$(eval "$launcher \"\$program\" \"\$@\"" </dev/null 2>"$work/stderr")
    got_status=$?
    set -e
    # The listener may record a connection a moment after the program ends.
    i=0
    while [ $(($(accepted) - before)) -lt "$want_seen" ] && [ "$i" -lt 600 ]; do
        i=$((i + 1))
        sleep 0.05
    done
    seen=$(($(accepted) - before))
    body=$out
    if [ -n "$windows" ]; then
        case $out in
            *"$cr") body=${out%"$cr"} ;;
            *) body="(no CR LF) $out" ;;
        esac
    fi
    ending=LF
    [ -z "$windows" ] || ending="CR LF"
    if ! expr "x$body" : "x$line\$" >/dev/null || [ "$got_status" -ne "$want_status" ] ||
        [ "$seen" -ne "$want_seen" ] || [ -s "$work/stderr" ]; then
        echo "FAIL: $label, $name: printed '$body', status $got_status, listener saw $seen" \
             "(want '$line' $ending, status $want_status, $want_seen seen, nothing on stderr)"
        status=1
    else
        echo "ok: $label, $name: '$body' $ending, status $got_status, listener saw $seen"
    fi
}

for program in "$@"; do
    label=${program##*[\\/]}
    windows=
    case $label in
        *.exe) windows=1 ;;
    esac
    case ${label%.exe} in
        quelvix)
            run "$program" "no arguments" 'Usage: quelvix <host/ip> <port>' 1 0
            run "$program" "bad port" 0 1 0 127.0.0.1 0
            run "$program" "listening port" '[0-9][0-9]*' 0 1 127.0.0.1 "$listening"
            run "$program" "refused port" 0 0 0 127.0.0.1 "$refusing"
            ;;
        quelvix-probe)
            run "$program" "no arguments" 'Usage: quelvix-probe <host/ip> <port> \[seconds\]' 1 0
            run "$program" "bad port" 'quelvix-probe: PORT is not a number from 1 to 65535' 1 0 127.0.0.1 0
            run "$program" "listening port" '{"up":1,"outcome":"connected",.*}' 0 1 127.0.0.1 "$listening"
            run "$program" "refused port" '{"up":0,"outcome":"refused",.*}' 0 0 127.0.0.1 "$refusing"
            ;;
        *)
            echo "FAIL: $program: neither quelvix nor quelvix-probe"
            status=1
            ;;
    esac
done
exit "$status"
