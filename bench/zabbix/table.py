#!/usr/bin/python3
"""Writes docs/zabbix-capacity.md from capacity.py's results.
Usage: table.py RESULTS.json DATE CORES LOAD WARM_S MEASURE_S"""

import json
import sys


def main():
    results = json.load(open(sys.argv[1]))
    date, cores, load, warm, measure = sys.argv[2:7]
    order = {("passive", "agentd"): 0, ("active", "agentd"): 1, ("active", "agent2"): 2}
    results.sort(key=lambda r: (r["dead"] == 0, order[(r["kind"], r["agent"])],
                                r["pollers"], r["template"] != "before"))
    print("# Zabbix: targets one agent holds")
    print()
    print("Written by `bench/zabbix/run.sh` on %s (%s cores, load %s)." % (date, cores, load))
    print()
    print("Each row is one agent whose N targets are all due once a minute, on")
    print("Debian's Zabbix 6.0.14 (server, PostgreSQL, agents) in namespaces of its")
    print("own; a dead target drops every SYN. *Before* is the templates and the")
    print("snippet shipped before quelvix-probe, whose `quelvix.probe` is a shell line")
    print("around quelvix (sh, date, quelvix, date, timeout and bash, and a second")
    print("connection after a quick `0`); *after* the shipped ones, whose `quelvix.probe` runs")
    print("`quelvix-probe` alone. Both make one check a target. After %s s to settle," % warm)
    print("the agent checks that delivered a value were counted for %s s: *held* is" % measure)
    print("that per minute, at most N; *every minute* says whether every check had a")
    print("value in each minute of it. Agent `Timeout=10`, server `Timeout=15` (what")
    print("[docs/zabbix.md](zabbix.md) advises).")
    print()
    print("| agent | checks | server pollers, agent StartAgents | template | targets (dead) | checks a minute | held | every minute |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        config = "%d, %d" % (r["pollers"], r["start_agents"]) if r["kind"] == "passive" else "(not used)"
        print("| %s | %s | %s | %s | %d (%d) | %s | %d | %s |" % (
            "zabbix_agentd" if r["agent"] == "agentd" else "zabbix_agent2", r["kind"], config, r["template"],
            r["targets"], r["dead"], r["checks_per_minute"], r["held"],
            "yes" if r["holds_all"] else "no (%s of %d)" % ("/".join(map(str, r["fresh_per_minute"])),
                                                          r["checks"])))
    print()
    # The server's own "Zabbix server" host polls an agent that is not
    # there; only what it said of the measured hosts is of interest here.
    logs = {r["stack"]: [line for line in r.get("poller_log") or [] if '"Zabbix server"' not in line]
            for r in results if r["kind"] == "passive"}
    if any(logs.values()):
        print("What the servers last logged about their agents while the checks were")
        print("counted (\"first network error\" is a check that got no answer in the")
        print("server's Timeout, which then waits 15 s before it polls that agent again):")
        print()
        for stack, lines in sorted(logs.items()):
            for line in lines:
                print("- %s: `%s`" % (stack, line.split(" ", 1)[1] if " " in line else line))
        print()


if __name__ == "__main__":
    main()
