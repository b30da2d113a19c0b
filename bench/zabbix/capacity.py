#!/usr/bin/python3
"""How many targets one Zabbix agent holds at a 1-minute interval.

Each case is one agent with N targets on loopback, all due once a minute,
either all listening ("none dead") or a quarter of them dropping every SYN
("a quarter dead"), run with the templates and snippet shipped before quelvix-probe
("before": quelvix.probe a shell line around quelvix) and with the shipped
ones ("after": quelvix.probe the program quelvix-probe), each a passive and
an active twin. Every stack is Debian's Zabbix 6.0 as in
tests/zabbix/end_to_end.py, whose pieces this reuses, each in network,
mount and PID namespaces of its own; the stacks run side by side, one for
each configuration of the server's pollers, so that no two passive cases
share pollers. An active agent's checks go to the server's trappers, so
the active cases share the stacks of the default configuration.

For each case it lets the agent settle for WARM s, then counts the agent
checks that delivered a value in the next MEASURE s: the targets held is
that, per minute (one check a target), at most N. A case holds its N when
every target got a value in each minute.

Usage: capacity.py --bindir DIR --installed DIR --snippet FILE
                   --template FILE --active-template FILE --before-snippet FILE
                   --before FILE --before-active FILE
                   [--warm S] [--measure S] --out RESULTS.json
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

# The configurations: (server pollers, passive agent's StartAgents). The
# defaults are Zabbix's; the advised ones are what docs/zabbix.md gives for
# passive checks.
DEFAULT = (5, 3)
ADVISED = (16, 16)
AGENT_TIMEOUT_S = 10
# The cases of each configuration, as (checks, agent, N, dead); each runs
# with the templates before and after, on a stack of its own.
CASES = {
    "default": (DEFAULT, [("passive", "agentd", 192, 48), ("active", "agentd", 64, 16),
                          ("active", "agent2", 240, 60)]),
    "advised": (ADVISED, [("passive", "agentd", 480, 120)]),
    "live": (DEFAULT, [("passive", "agentd", 300, 0), ("active", "agentd", 300, 0), ("active", "agent2", 300, 0)]),
}
# Each stack: its configuration, the templates, and its cases.
STACKS = {"%s-%s" % (template, name): (config, template, cases)
          for template in ("before", "after") for name, (config, cases) in CASES.items()}
# The dependent item that gets one value for each probe, by template.
RUN_TIME_KEY = {"before": "quelvix.probe.run[", "after": "quelvix.probe.run["}


def stack(args, name, work):
    (pollers, start_agents), template, cases = STACKS[name]
    taken = set()
    ports = {p: e2e.free_port(taken) for p in ("postgres", "server", "web", "agent")}
    daemons = e2e.Daemons(work)
    results = []
    try:
        e2e.sh("ip", "link", "set", "lo", "up")
        # Live targets are 127.1.x.y and dead ones 127.2.x.y, on one port:
        # one listener takes them all, and one rule drops the dead ones.
        port = e2e.free_port(taken)
        while port >= 10000:
            # Four digits, so that 120 targets fit one macro of 2048 characters.
            port = e2e.free_port(taken)
        e2e.Listener(port, "0.0.0.0")
        e2e.sh("nft", "-f", "-", input=(
            "add table inet quelvix\n"
            "add chain inet quelvix input { type filter hook input priority 0; policy accept; }\n"
            "add rule inet quelvix input ip daddr 127.2.0.0/16 tcp dport %d drop\n" % port))
        api = e2e.start_stack(work, ports, daemons, pollers)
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

        with open(snippet) as f:
            e2e.write(work + "/quelvix.conf", f.read().replace(args.installed + "/", args.bindir + "/"))
        common = "LogType=console\nTimeout=%d\nInclude=%s/quelvix.conf\n" % (AGENT_TIMEOUT_S, work)
        agents = []
        for n, (kind, agent, count, dead) in enumerate(cases):
            host = "%s-%s-%d" % (kind, agent, n)
            targets = ["127.%d.%d.%d:%d" % (2 if i < dead else 1, i // 250, i % 250 + 1, port)
                       for i in range(count)]
            params = {"host": host, "groups": [{"groupid": groupid}],
                      "templates": [{"templateid": templateids[kind]}],
                      "macros": [{"macro": "{$QUELVIX.TARGETS%s}" % suffix, "value": " ".join(targets[at:at + 120])}
                                 for at, suffix in zip(range(0, count, 120), ("", ".2", ".3", ".4"))] + [
                                 {"macro": "{$QUELVIX.INTERVAL}", "value": "1m"},
                                 {"macro": "{$QUELVIX.DISCOVERY.INTERVAL}", "value": "10s"}]}
            conf = common + "AllowRoot=1\n" if agent == "agentd" else common
            if kind == "passive":
                agent_port = e2e.free_port(taken)
                params["interfaces"] = [{"type": 1, "main": 1, "useip": 1, "ip": "127.0.0.1", "dns": "",
                                         "port": str(agent_port)}]
                conf += ("Server=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\nStartAgents=%d\n"
                         "Hostname=%s\nPidFile=%s/%s.pid\n" % (agent_port, start_agents, host, work, host))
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
            agents.append((host, hostid, kind, agent, count, dead, ready))
        # Every agent starts once its host's targets are discovered.
        for host, hostid, kind, agent, count, dead, ready in agents:
            deadline = time.monotonic() + 300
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
        for host, hostid, kind, agent, count, dead, ready in agents:
            items = counted(api, hostid, RUN_TIME_KEY[template])
            rows = []
            for value_type in set(items.values()):
                rows += api("history.get", {"itemids": [i for i, t in items.items() if t == value_type],
                                            "history": int(value_type), "output": ["itemid", "clock"],
                                            "time_from": began, "time_till": ended - 1})
            minutes = (ended - began) / 60
            # Each minute of the window: how many of the checks had a value in it.
            fresh = []
            for m in range(int(minutes)):
                start = began + 60 * m
                fresh.append(len({r["itemid"] for r in rows if start <= int(r["clock"]) < start + 60}))
            held = min(count, len(rows) / minutes)
            results.append({
                "stack": name, "template": template, "kind": kind, "agent": agent, "targets": count,
                "dead": dead, "pollers": pollers, "start_agents": start_agents if kind == "passive" else None,
                "checks_per_minute": round(len(rows) / minutes, 1), "held": round(held),
                "fresh_per_minute": fresh, "checks": len(items),
                "holds_all": all(f == len(items) for f in fresh)})
            e2e.log("%s: %s" % (name, json.dumps(results[-1])))
        busy = poller_busy(work, began, ended)
        for r in results:
            if r["kind"] == "passive":
                r["poller_log"] = busy
    finally:
        daemons.stop_all()
    return results


def counted(api, hostid, key):
    """Returns {itemid: value type} for the host's items that get one value
    for each probe: the probe's run time, a dependent item of the probe,
    which itself keeps no history."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_", "value_type"]})
    return {i["itemid"]: i["value_type"] for i in items if i["key_"].startswith(key)}


def checks(api, hostid):
    """Returns {itemid: key} for the host's probes (the agent checks of its
    targets; a template may have agent checks of the host's own too)."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_", "type"]})
    return {i["itemid"]: i["key_"] for i in items
            if i["type"] in ("0", "7") and i["key_"].startswith("quelvix.probe[")}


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
    return 0 if len(results) == sum(len(s[2]) for s in STACKS.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
