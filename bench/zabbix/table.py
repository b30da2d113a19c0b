#!/usr/bin/python3
"""Writes docs/zabbix-capacity.md from capacity.py's results.
Usage: table.py RESULTS.json DATE CORES LOAD WARM_S MEASURE_S"""

import json
import sys


def main():
    results = json.load(open(sys.argv[1]))
    date, cores, load, warm, measure = sys.argv[2:7]
    order = {("passive", "agentd"): 0, ("active", "agentd"): 1, ("active", "agent2"): 2}
    results.sort(key=lambda r: (order[(r["kind"], r["agent"])], r["targets"], r["template"] != "before"))
    print("# Zabbix: targets one agent holds")
    print()
    print("Written by `bench/zabbix/run.sh` on %s (%s cores, load %s)." % (date, cores, load))
    print()
    print("Each row is one agent whose N targets are all due once a minute, a")
    print("quarter of them dead (every SYN dropped), on Debian's Zabbix 6.0.14")
    print("(server, PostgreSQL, agents) in namespaces of its own, one stack for each")
    print("size and templates, the stacks side by side. *Before* is the previous")
    print("release's templates and snippet (`tests/zabbix/previous/`): one agent")
    print("check a target, `quelvix.probe[HOST,PORT,WAIT]`, one run of quelvix-probe")
    print("each. *After* is today's: one list check a macro,")
    print("`quelvix.probe.list[{$QUELVIX.WAIT},\"{$QUELVIX.TARGETS}\"]` (and `.2` to")
    print("`.4`), one run of `quelvix-probe --list` for all of the macro's targets,")
    print("each target's items dependent items of it. Each target has an address of")
    print("its own (`127.1.0.1:PORT` on), packed into the four macros of at most")
    print("2,048 characters each in order: the full list of such addresses is %d" % max(r["targets"] for r in results))
    print("targets. The wait is the default `{$QUELVIX.WAIT}` (5 s); agent")
    print("`Timeout=10`, server `Timeout=15` (what [docs/zabbix.md](zabbix.md)")
    print("advises), every other setting at its default: the server's")
    print("`StartPollers=5`, the passive agent's `StartAgents=3`, the active")
    print("zabbix_agentd `StartAgents=0`. After %s s to settle, the values of each" % warm)
    print("target's run-time item (one a probe of it) were counted for %s s: *held* is" % measure)
    print("that per minute, at most N; *every minute* says whether every target had a")
    print("value in each minute of it.")
    print()
    print("| agent | checks | template | targets (dead) | macros | values a minute | held | every minute |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        print("| %s | %s | %s | %d (%d) | %d | %s | %d | %s |" % (
            "zabbix_agentd" if r["agent"] == "agentd" else "zabbix_agent2", r["kind"], r["template"],
            r["targets"], r["dead"], r["macros"], r["checks_per_minute"], r["held"],
            "yes" if r["holds_all"] else "no (%s of %d)" % ("/".join(map(str, r["fresh_per_minute"])),
                                                          r["targets"])))
    print()
    server(results)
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


def server(results):
    """Prints what each stack's server said of itself in the window."""
    stacks, held = {}, {}
    for r in results:
        stacks[(r["targets"], r["template"] != "before")] = r
        held[r["stack"]] = held.get(r["stack"], 0) + r["checks_per_minute"]
    print("## What it costs the server")
    print()
    print("The server's own internal items, every 10 s on a host of their own in")
    print("each stack, over the same window: each stack's server took the three")
    print("agents' values, 3 × N targets; *results a minute* is the targets' values")
    print("it took, the sum of the rows' *values a minute* above. *Values a second* is the rise of")
    print("`zabbix[wcache,values]` (every value the server took, each dependent")
    print("item's too) over the window; the rest are the mean (and the highest) of")
    print("`zabbix[process,<type>,avg,busy]`, the per cent of the time that kind of")
    print("process was busy, and of `zabbix[preprocessing_queue]`, the values")
    print("waiting for preprocessing; *worker % a 1,000* is the preprocessing")
    print("workers' mean busy per 1,000 results a minute. The server runs")
    print("`StartPreprocessors=3` workers, the default.")
    print("Today's templates make one value a macro of about 120 entries, which the")
    print("preprocessing takes apart with a JSONPath a target; the previous ones")
    print("one value a target.")
    print()
    columns = [("preprocessing worker", "zabbix[process,preprocessing worker,avg,busy]"),
               ("preprocessing manager", "zabbix[process,preprocessing manager,avg,busy]"),
               ("preprocessing queue", "zabbix[preprocessing_queue]"),
               ("history syncer", "zabbix[process,history syncer,avg,busy]"),
               ("poller", "zabbix[process,poller,avg,busy]"),
               ("trapper", "zabbix[process,trapper,avg,busy]")]
    print("| targets a host (× 3 hosts) | template | results a minute | values a second | %s | worker %% a 1,000 |"
          % " | ".join("%s%s" % (name, "" if "queue" in name else " busy %") for name, _ in columns))
    print("|---|---|---|---|%s---|" % ("---|" * len(columns)))
    for (targets, after), r in sorted(stacks.items()):
        figures = r.get("server") or {}
        values = figures.get("zabbix[wcache,values]") or {}
        cells = []
        for _, key in columns:
            f = figures.get(key)
            cells.append("%g (%g)" % (f["mean"], f["max"]) if f else "–")
        worker = figures.get("zabbix[process,preprocessing worker,avg,busy]")
        results_a_minute = held[r["stack"]]
        print("| %d | %s | %.0f | %s | %s | %s |" % (
            targets, "after" if after else "before", results_a_minute, values.get("per_s", "–"), " | ".join(cells),
            "%.2f" % (worker["mean"] * 1000 / results_a_minute) if worker and results_a_minute else "–"))
    print()


if __name__ == "__main__":
    main()
