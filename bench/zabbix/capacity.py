#!/usr/bin/python3
"""How many targets one Zabbix agent holds at a 1-minute interval.

Each case is one agent with N targets on loopback, all due once a minute,
a quarter of them dropping every SYN, run with the previous release's
templates and snippet ("before": one agent check a target,
quelvix.probe[HOST,PORT,WAIT], one run of quelvix-probe each) and with the
shipped ones ("after": one list check a macro,
quelvix.probe.list[WAIT,"LIST"], one run of quelvix-probe --list for all of
the macro's targets, each target's items dependent on it), each a passive
and an active twin. Every stack is Debian's Zabbix 6.0 as in
tests/zabbix/end_to_end.py, whose pieces this reuses, each in network,
mount and PID namespaces of its own; the stacks run side by side, one for
each size and templates, so that no two passive cases share pollers. Each
stack has one agent of each kind: passive zabbix_agentd, active
zabbix_agentd (StartAgents=0) and active zabbix_agent2, all at their
defaults but Timeout.

For each case it lets the agent settle for WARM s, then counts the values
of the targets' run-time items (one a probe of a target) in the next
MEASURE s: the targets held is that, per minute, at most N. A case holds its
N when every target got a value in each minute. Each stack also reads the
server's own internal items about its preprocessing and history cache for
the same window (the "server" results).

Usage: capacity.py --bindir DIR --installed DIR --snippet FILE
                   --template FILE --active-template FILE --before-snippet FILE
                   --before FILE --before-active FILE
                   [--warm S] [--measure S] --out RESULTS.json
       capacity.py --full   (the size of the full list, on stdout)
--installed is where the snippets name the programs, --bindir where they are.
Needs root and what zabbix.end_to_end needs.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True
import zabbix_stack as e2e  # noqa: E402

# The server's pollers and the passive agent's StartAgents: Zabbix's defaults.
POLLERS = 5
START_AGENTS = 3
AGENT_TIMEOUT_S = 10
# What one of the templates' target macros holds, and how many there are.
MACRO_MAX = 2048
MACROS = ("", ".2", ".3", ".4")


def target(i, live_port, dead_port):
    """Returns the i-th target: an address of its own on loopback (the
    addresses as an admin's would be, 10 to 16 characters), every fourth at
    the port whose SYNs are dropped."""
    return "127.1.%d.%d:%d" % (i // 250, i % 250 + 1, dead_port if i % 4 == 3 else live_port)


def macros(targets):
    """Returns the targets packed into the templates' macros in order, each
    list as long as a macro holds, or None when they do not fit."""
    lists = [[]]
    for t in targets:
        if lists[-1] and len(" ".join(lists[-1] + [t])) > MACRO_MAX:
            lists.append([])
        lists[-1].append(t)
    return [" ".join(l) for l in lists] if len(lists) <= len(MACROS) else None


def full_list():
    """Returns how many of these targets the four macros hold, with ports of
    four digits (each case's are)."""
    n = 1
    while macros([target(i, 1000, 1001) for i in range(n + 1)]):
        n += 1
    return n


FULL = full_list()
# Each stack: the templates and its targets (all three agents get as many).
STACKS = {"%s-%d" % (template, count): (template, count)
          for template in ("before", "after") for count in (64, 192, FULL)}
AGENTS = [("passive", "agentd"), ("active", "agentd"), ("active", "agent2")]
# The dependent item that gets one value for each probe of a target, in
# both templates.
RUN_TIME_KEY = "quelvix.probe.run["
# The server's own items read in each stack's window: (key, value type).
SERVER_ITEMS = [
    ("zabbix[process,preprocessing worker,avg,busy]", 0),
    ("zabbix[process,preprocessing manager,avg,busy]", 0),
    ("zabbix[preprocessing_queue]", 3),
    ("zabbix[wcache,values]", 0),
    ("zabbix[process,history syncer,avg,busy]", 0),
    ("zabbix[process,poller,avg,busy]", 0),
    ("zabbix[process,trapper,avg,busy]", 0),
]


def four_digit_port(taken):
    """Returns a free port of four digits, so that the targets are as long
    as full_list() counted them."""
    port = e2e.free_port(taken)
    while port >= 10000:
        port = e2e.free_port(taken)
    return port


def stack(args, name, work):
    template, count = STACKS[name]
    dead = count // 4
    taken = set()
    ports = {p: e2e.free_port(taken) for p in ("postgres", "server", "web")}
    daemons = e2e.Daemons(work)
    results = []
    try:
        e2e.sh("ip", "link", "set", "lo", "up")
        # Every target has an address of its own in 127.1.0.0/16; the live
        # ones are at one port, which one listener takes, and the dead ones
        # at another, whose SYNs one rule drops.
        live_port, dead_port = four_digit_port(taken), four_digit_port(taken)
        e2e.Listener(live_port, "0.0.0.0")
        e2e.sh("nft", "-f", "-", input=(
            "add table inet quelvix\n"
            "add chain inet quelvix input { type filter hook input priority 0; policy accept; }\n"
            "add rule inet quelvix input tcp dport %d drop\n" % dead_port))
        api = e2e.start_stack(work, ports, daemons, POLLERS)
        if template == "before":
            files = {"passive": args.before, "active": args.before_active}
            snippet = args.before_snippet
        else:
            files = {"passive": args.template, "active": args.active_template}
            snippet = args.snippet
        templateids = {}
        for kind, path in files.items():
            e2e.import_template(api, path)
            host = re.search(r"^      template: '(.*)'$", open(path).read(), re.M).group(1)
            templateids[kind] = api("template.get", {"output": ["templateid"],
                                                     "filter": {"host": host}})[0]["templateid"]
        groupid = api("hostgroup.get", {"output": ["groupid"], "filter": {"name": "Linux servers"}})[0]["groupid"]
        # The server's own items, on a host of their own with no interface.
        server_host = api("host.create", {"host": "bench-server", "groups": [{"groupid": groupid}]})["hostids"][0]
        for key, value_type in SERVER_ITEMS:
            api("item.create", {"hostid": server_host, "name": key, "key_": key, "type": 5,
                                "value_type": value_type, "delay": "10s", "history": "1d", "trends": "0"})

        with open(snippet) as f:
            e2e.write(work + "/quelvix.conf", f.read().replace(args.installed + "/", args.bindir + "/"))
        common = "LogType=console\nTimeout=%d\nInclude=%s/quelvix.conf\n" % (AGENT_TIMEOUT_S, work)
        lists = macros([target(i, live_port, dead_port) for i in range(count)])
        agents = []
        for n, (kind, agent) in enumerate(AGENTS):
            host = "%s-%s-%d" % (kind, agent, n)
            params = {"host": host, "groups": [{"groupid": groupid}],
                      "templates": [{"templateid": templateids[kind]}],
                      "macros": [{"macro": "{$QUELVIX.TARGETS%s}" % suffix, "value": value}
                                 for suffix, value in zip(MACROS, lists)] + [
                                 {"macro": "{$QUELVIX.INTERVAL}", "value": "1m"},
                                 {"macro": "{$QUELVIX.DISCOVERY.INTERVAL}", "value": "10s"}]}
            conf = common + "AllowRoot=1\n" if agent == "agentd" else common
            if kind == "passive":
                agent_port = e2e.free_port(taken)
                params["interfaces"] = [{"type": 1, "main": 1, "useip": 1, "ip": "127.0.0.1", "dns": "",
                                         "port": str(agent_port)}]
                conf += ("Server=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\nStartAgents=%d\n"
                         "Hostname=%s\nPidFile=%s/%s.pid\n" % (agent_port, START_AGENTS, host, work, host))
                ready = (lambda p: lambda: e2e.listening(p))(agent_port)
            else:
                conf += "ServerActive=127.0.0.1:%d\nRefreshActiveChecks=60\nHostname=%s\n" % (ports["server"], host)
                if agent == "agentd":
                    conf += "StartAgents=0\nPidFile=%s/%s.pid\n" % (work, host)
                else:
                    conf += "Server=\nPidFile=%s/%s.pid\nControlSocket=%s/%s.sock\nPluginSocket=%s/%s-plugin.sock\n" % (
                        work, host, work, host, work, host)
                ready = lambda: True
            e2e.write("%s/%s.conf" % (work, host), conf)
            hostid = api("host.create", params)["hostids"][0]
            agents.append((host, hostid, kind, agent, ready))
        # Every agent starts once its host's targets are discovered.
        for host, hostid, kind, agent, ready in agents:
            deadline = time.monotonic() + 420
            while len(checks(api, hostid)) < count:
                if time.monotonic() > deadline:
                    raise e2e.Failure("%s: its targets were not discovered" % host)
                time.sleep(2)
            program = "/usr/sbin/zabbix_agentd" if agent == "agentd" else "/usr/sbin/zabbix_agent2"
            daemons.start(host, [program, "-f", "-c", "%s/%s.conf" % (work, host)], ready)
        e2e.log("%s: all agents started; settling for %d s" % (name, args.warm))
        time.sleep(args.warm)
        began = int(time.time())
        time.sleep(args.measure)
        ended = int(time.time())
        # What the agents collected by then reaches the database a little
        # later (agent2 buffers its results for up to 5 s).
        time.sleep(20)
        daemons.check_running()
        for host, hostid, kind, agent, ready in agents:
            items = counted(api, hostid, RUN_TIME_KEY)
            rows = history(api, items, began, ended)
            minutes = (ended - began) / 60
            # Each minute of the window: how many of the targets had a value in it.
            fresh = []
            for m in range(int(minutes)):
                start = began + 60 * m
                fresh.append(len({r["itemid"] for r in rows if start <= int(r["clock"]) < start + 60}))
            results.append({
                "stack": name, "template": template, "kind": kind, "agent": agent, "targets": count,
                "dead": dead, "macros": len(lists), "pollers": POLLERS,
                "start_agents": START_AGENTS if kind == "passive" else None,
                "checks_per_minute": round(len(rows) / minutes, 1), "held": round(min(count, len(rows) / minutes)),
                "fresh_per_minute": fresh, "checks": len(items),
                "holds_all": len(items) == count and all(f == count for f in fresh)})
            e2e.log("%s: %s" % (name, json.dumps(results[-1])))
        server = server_figures(api, server_host, began, ended)
        e2e.log("%s: server %s" % (name, json.dumps(server)))
        busy = poller_busy(work, began, ended)
        for r in results:
            r["server"] = server
            if r["kind"] == "passive":
                r["poller_log"] = busy
    finally:
        daemons.stop_all()
    return results


def history(api, items, began, ended):
    """Returns the history rows ({itemid, clock, value}) of `items` ({itemid:
    value type}) from `began` to before `ended`."""
    rows = []
    for value_type in set(items.values()):
        rows += api("history.get", {"itemids": [i for i, t in items.items() if t == value_type],
                                    "history": int(value_type), "output": ["itemid", "clock", "value"],
                                    "time_from": began, "time_till": ended - 1})
    return rows


def server_figures(api, hostid, began, ended):
    """Returns {key: {"mean", "max"}} of the server's own items over the
    window; for zabbix[wcache,values], the count since the server started,
    "per_s" is the values it took a second."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_", "value_type"]})
    keys = {i["itemid"]: i["key_"] for i in items}
    rows = history(api, {i["itemid"]: i["value_type"] for i in items}, began, ended)
    figures = {}
    for itemid, key in keys.items():
        values = sorted((int(r["clock"]), float(r["value"])) for r in rows if r["itemid"] == itemid)
        if not values:
            figures[key] = None
        elif key == "zabbix[wcache,values]":
            span = values[-1][0] - values[0][0]
            figures[key] = {"per_s": round((values[-1][1] - values[0][1]) / span, 1) if span else None}
        else:
            figures[key] = {"mean": round(sum(v for _, v in values) / len(values), 2),
                            "max": round(max(v for _, v in values), 2)}
    return figures


def counted(api, hostid, key):
    """Returns {itemid: value type} for the host's items that get one value
    for each probe: the probe's run time, a dependent item of the probe,
    which itself keeps no history."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_", "value_type"]})
    return {i["itemid"]: i["value_type"] for i in items if i["key_"].startswith(key)}


def checks(api, hostid):
    """Returns {itemid: key} for the host's discovered probes of its targets:
    agent checks in the templates before, dependent items of a list check
    after."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_"], "filter": {"flags": 4}})
    return {i["itemid"]: i["key_"] for i in items if i["key_"].startswith("quelvix.probe[")}


def poller_busy(work, began, ended):
    """Returns the server log's last lines about busy pollers from `began`
    to `ended` (epoch seconds), if any. Before the agents start, the
    server's first polls of their hosts fail too, which says nothing of
    the load."""
    window = (time.strftime("%Y%m%d:%H%M%S", time.localtime(began)),
              time.strftime("%Y%m%d:%H%M%S", time.localtime(ended)))
    try:
        with open(work + "/server.log", errors="replace") as f:
            lines = [line.strip() for line in f if "first network error" in line and '"Zabbix server"' not in line]
    except OSError:
        return []
    # Each line begins PID:YYYYMMDD:HHMMSS.mmm, in local time.
    return [line for line in lines
            if window[0] <= re.sub(r"^\d+:(\d{8}:\d{6}).*", r"\1", line) <= window[1]][-3:]


def main():
    if sys.argv[1:] == ["--full"]:
        print(FULL)
        return 0
    parser = argparse.ArgumentParser()
    for option in ("--bindir", "--installed", "--snippet", "--template", "--active-template",
                   "--before-snippet", "--before", "--before-active"):
        parser.add_argument(option, required=True)
    parser.add_argument("--warm", type=int, default=150)
    parser.add_argument("--measure", type=int, default=180)
    parser.add_argument("--out")
    parser.add_argument("--stack", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    for option in ("bindir", "snippet", "template", "active_template", "before_snippet", "before", "before_active"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    if args.stack:
        # Inside the namespaces of one stack: its results on stdout's last line.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "quelvix-bench", args.work], check=True)
        try:
            os.makedirs(args.work + "/e2e")
            results = stack(args, args.stack, args.work + "/e2e")
        finally:
            subprocess.run(["umount", "--lazy", args.work])
        print("RESULTS " + json.dumps(results), flush=True)
        return 0
    children = []
    for name in STACKS:
        work = "/tmp/quelvix-bench.%d.%s" % (os.getpid(), name)
        os.mkdir(work, 0o755)
        argv = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                sys.executable, os.path.abspath(__file__), "--stack", name, "--work", work]
        for option in ("bindir", "installed", "snippet", "template", "active_template", "before_snippet", "before",
                       "before_active"):
            argv += ["--" + option.replace("_", "-"), getattr(args, option)]
        argv += ["--warm", str(args.warm), "--measure", str(args.measure)]
        log = open(work + ".log", "w")
        children.append((name, work, subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)))
        log.close()
    results = []
    for name, work, child in children:
        child.wait()
        with open(work + ".log", errors="replace") as f:
            lines = [line for line in f if line.startswith("RESULTS ")]
        if child.returncode != 0 or not lines:
            print("stack %s failed (status %d); its log: %s.log" % (name, child.returncode, work))
            continue
        results += json.loads(lines[-1][len("RESULTS "):])
        # A stack that gave its results leaves nothing behind; a failed
        # one keeps its log.
        os.rmdir(work)
        os.unlink(work + ".log")
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1)
    print("wrote %s: %d cases" % (args.out, len(results)))
    return 0 if len(results) == len(STACKS) * len(AGENTS) else 1


if __name__ == "__main__":
    sys.exit(main())
