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

case $action in
start)
    rm -rf "$dir"
    mkdir -p "$dir"
    for name in $names; do
        cp "$(command -v sleep)" "$dir/$name"
        "$dir/$name" 3600 </dev/null >/dev/null 2>&1 &
        echo $! >"$dir/$name.pid"
        echo "started a decoy $name, pid $!"
    done
    ;;
check)
    status=0
    for name in $names; do
        if ! pid=$(cat "$dir/$name.pid" 2>/dev/null); then
            echo "FAIL: no decoy $name was started"
            status=1
        # Still ours only while it runs our copy: a PID can be reused.
        elif [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$dir/$name" ]; then
            echo "the decoy $name (pid $pid) is still running"
            kill "$pid"
        else
            echo "FAIL: the decoy $name (pid $pid) was stopped during the tests:" \
                "something stopped a process by its name"
            status=1
        fi
    done
    rm -rf "$dir"
    exit "$status"
    ;;
*)
    echo "usage: decoys.sh start|check DIR" >&2
    exit 2
    ;;
esac
