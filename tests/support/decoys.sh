#!/bin/sh
# Stand-ins for a production Zabbix agent on the build host: processes named
# zabbix_agentd and zabbix_agent2 (copies of sleep, not agents), started
# before the agent tests and checked after them. Anything in the run that
# stops agents by name stops these too, and the check fails.
# Usage: decoys.sh start DIR | decoys.sh check DIR
set -eu
action=$1
dir=$2
names="zabbix_agentd zabbix_agent2"

# Whether the decoy NAME that we started still runs: its PID file names a
# process that runs our copy (a PID alone can be reused).
ours() {
    [ -f "$dir/$1.pid" ] && [ "$(readlink "/proc/$(cat "$dir/$1.pid")/exe" 2>/dev/null)" = "$dir/$1" ]
}

case $action in
start)
    # A repeated start (ctest --repeat) keeps the decoys already running.
    mkdir -p "$dir"
    for name in $names; do
        if ours "$name"; then
            echo "the decoy $name (pid $(cat "$dir/$name.pid")) is already running"
            continue
        fi
        rm -f "$dir/$name.checked"
        cp "$(command -v sleep)" "$dir/$name"
        "$dir/$name" 3600 </dev/null >/dev/null 2>&1 &
        echo $! >"$dir/$name.pid"
        echo "started a decoy $name, pid $!"
    done
    ;;
check)
    status=0
    for name in $names; do
        if ours "$name"; then
            pid=$(cat "$dir/$name.pid")
            echo "the decoy $name (pid $pid) is still running"
            kill "$pid"
            mv "$dir/$name.pid" "$dir/$name.checked"
        elif [ -f "$dir/$name.pid" ]; then
            echo "FAIL: the decoy $name (pid $(cat "$dir/$name.pid")) was stopped during the" \
                "tests: something stopped a process by its name"
            rm -f "$dir/$name.pid"
            status=1
        elif [ -f "$dir/$name.checked" ]; then
            # A repeated check (ctest --repeat) after the decoy was stopped.
            echo "the decoy $name was checked and stopped already"
        else
            echo "FAIL: no decoy $name was started"
            status=1
        fi
    done
    exit "$status"
    ;;
*)
    echo "usage: decoys.sh start|check DIR" >&2
    exit 2
    ;;
esac
