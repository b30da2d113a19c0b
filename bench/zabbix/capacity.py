#!/usr/bin/python3
"""How many targets one Zabbix agent holds at a 1-minute interval.

Each case is one agent with N targets on loopback, all due once a minute,
either all listening ("none dead") or a quarter of them dropping every SYN
("a quarter dead"), run with the template before this change (quelvix's
tcp.connect.ms beside the agent's net.tcp.port, made active by hand for the
active agents) and with the shipped ones. Every stack is Debian's Zabbix 6.0
as in tests/zabbix/end_to_end.py, whose pieces this reuses, each in network,
mount and PID namespaces of its own; the stacks run side by side, one for
each configuration of the server's pollers, so that no two passive cases
share pollers. An active agent's checks go to the server's trappers, so
the active cases share the stacks of the default configuration.

For each case it lets the agent settle for WARM s, then counts the agent
checks that delivered a value in the next MEASURE s: the targets held is
that, per minute, divided by the checks one target needs (two before, one
after), and at most N. A case holds its N when every target got a value in
each minute.

Usage: capacity.py --binary QUELVIX --snippet FILE --installed PATH
                   --template FILE --active-template FILE --before FILE
                   [--warm S] [--measure S] --out RESULTS.json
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "zabbix"))
import end_to_end as e2e  # noqa: E402

# The configurations: (server pollers, passive agent's StartAgents). The
# defaults are Zabbix's; the advised ones are what docs/zabbix.md gives for
# passive checks.
DEFAULT = (5, 3)
ADVISED = (16, 16)
AGENT_TIMEOUT_S = 10
# Each stack: which cases it runs, as (name, template, agent, N, dead).
STACKS = {
    "before-default": (DEFAULT, "before", [
        ("passive", "agentd", 64, 16), ("active", "agentd", 32, 8), ("active", "agent2", 120, 30)]),
    "after-default": (DEFAULT, "after", [
        ("passive", "agentd", 192, 48), ("active", "agentd", 64, 16), ("active", "agent2", 240, 60)]),
    # Before, one host's list holds at most about 120 targets (one macro).
    "before-advised": (ADVISED, "before", [("passive", "agentd", 120, 30)]),
    "after-advised": (ADVISED, "after", [("passive", "agentd", 480, 120)]),
    "before-live": (DEFAULT, "before", [
        ("passive", "agentd", 120, 0), ("active", "agentd", 120, 0), ("active", "agent2", 120, 0)]),
    "after-live": (DEFAULT, "after", [
        ("passive", "agentd", 300, 0), ("active", "agentd", 300, 0), ("active", "agent2", 300, 0)]),
}


def active_copy(text, name):
    """Returns the template `text` with its agent items made active, under
    the technical name `name` and with other UUIDs: what an admin would make
    by hand of a template that has no active twin."""
    old = re.search(r"^      template: '(.*)'$", text, re.M).group(1)
    text = text.replace("template: '%s'" % old, "template: '%s'" % name)
    text = text.replace("/%s/" % old, "/%s/" % name).replace("host: '%s'" % old, "host: '%s'" % name)
    text = re.sub(r"^(      name: '.*)'$", r"\1 active'", text, count=1, flags=re.M)
    text = re.sub(r"^( +)(key: '(tcp\.connect\.ms|net\.tcp\.port)\[.*)$", r"\1\2\n\1type: ZABBIX_ACTIVE", text,
                  flags=re.M)
    # A UUID of the copy's own, still version 4: its last digits turned over
    # (the host groups', which are Zabbix's own, stay).
    at = text.index("\n  templates:\n")
    return text[:at] + re.sub(r"uuid: ([0-9a-f]{24})([0-9a-f]{8})\n", lambda m: "uuid: %s%08x\n" % (
        m.group(1), int(m.group(2), 16) ^ 0x5a5a5a5a), text[at:])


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
            # Four digits, so that 120 targets fit the template's one macro
            # of 2048 characters before; after, the list is split.
            port = e2e.free_port(taken)
        e2e.Listener(port, "0.0.0.0")
        e2e.sh("nft", "-f", "-", input=(
            "add table inet quelvix\n"
            "add chain inet quelvix input { type filter hook input priority 0; policy accept; }\n"
            "add rule inet quelvix input ip daddr 127.2.0.0/16 tcp dport %d drop\n" % port))
        api = e2e.start_stack(work, ports, daemons, pollers)
        if template == "before":
            with open(args.before) as f:
                text = f.read()
            files = {"passive": args.before, "active": work + "/before-active.yaml"}
            e2e.write(files["active"], active_copy(text, "Quelvix TCP handshake before active"))
        else:
            files = {"passive": args.template, "active": args.active_template}
        templateids = {}
        for kind, path in files.items():
            e2e.import_template(api, path)
            host = re.search(r"^      template: '(.*)'$", open(path).read(), re.M).group(1)
            templateids[kind] = api("template.get", {"output": ["templateid"],
                                                     "filter": {"host": host}})[0]["templateid"]
        groupid = api("hostgroup.get", {"output": ["groupid"], "filter": {"name": "Linux servers"}})[0]["groupid"]

        with open(args.snippet) as f:
            e2e.write(work + "/quelvix.conf", f.read().replace(args.installed, args.binary))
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
            while len(checks(api, hostid)) < count * (2 if template == "before" else 1):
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
            items = counted(api, hostid)
            rows = api("history.get", {"itemids": list(items), "history": 3, "output": ["itemid", "clock"],
                                       "time_from": began, "time_till": ended - 1})
            per_target = 2 if template == "before" else 1
            minutes = (ended - began) / 60
            # Each minute of the window: how many of the checks had a value in it.
            fresh = []
            for m in range(int(minutes)):
                start = began + 60 * m
                fresh.append(len({r["itemid"] for r in rows if start <= int(r["clock"]) < start + 60}))
            held = min(count, len(rows) / per_target / minutes)
            results.append({
                "stack": name, "template": template, "kind": kind, "agent": agent, "targets": count,
                "dead": dead, "pollers": pollers, "start_agents": start_agents if kind == "passive" else None,
                "checks_per_minute": round(len(rows) / minutes, 1), "held": round(held),
                "fresh_per_minute": fresh, "checks": len(items),
                "holds_all": all(f == len(items) for f in fresh)})
            e2e.log("%s: %s" % (name, json.dumps(results[-1])))
        busy = poller_busy(work)
        for r in results:
            if r["kind"] == "passive":
                r["poller_log"] = busy
    finally:
        daemons.stop_all()
    return results


def counted(api, hostid):
    """Returns the host's items that get one value for each agent check:
    the checks themselves before, the probe's run time after (the probe
    itself keeps no history)."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_", "type"]})
    return {i["itemid"]: i["key_"] for i in items
            if i["type"] in ("0", "7") and not i["key_"].startswith("quelvix.probe[")
            or i["key_"].startswith("quelvix.probe.run[")}


def checks(api, hostid):
    """Returns {itemid: key} for the host's agent checks (the items the agent runs)."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_", "type"]})
    return {i["itemid"]: i["key_"] for i in items if i["type"] in ("0", "7")}


def poller_busy(work):
    """Returns the server log's last line about busy pollers, if any."""
    try:
        with open(work + "/server.log", errors="replace") as f:
            lines = [line.strip() for line in f if "first network error" in line and '"Zabbix server"' not in line]
        return lines[-3:]
    except OSError:
        return []


def main():
    parser = argparse.ArgumentParser()
    for option in ("--binary", "--snippet", "--installed", "--template", "--active-template", "--before"):
        parser.add_argument(option, required=True)
    parser.add_argument("--warm", type=int, default=150)
    parser.add_argument("--measure", type=int, default=180)
    parser.add_argument("--out")
    parser.add_argument("--stack", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    for option in ("binary", "snippet", "template", "active_template", "before"):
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
    e2e.preflight()
    children = []
    for name in STACKS:
        work = "/tmp/quelvix-bench.%d.%s" % (os.getpid(), name)
        os.mkdir(work, 0o755)
        argv = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                sys.executable, os.path.abspath(__file__), "--stack", name, "--work", work]
        for option in ("binary", "snippet", "installed", "template", "active_template", "before"):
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
        os.rmdir(work)
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1)
    print("wrote %s: %d cases" % (args.out, len(results)))
    return 0 if len(results) == sum(len(s[2]) for s in STACKS.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
