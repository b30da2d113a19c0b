#!/usr/bin/python3
"""What a host's whole list of targets costs one Zabbix agent, three ways
side by side.

One passive zabbix_agentd, in network, mount and PID namespaces of this
script's own, is asked over loopback as a server's poller asks (one
connection a check, the key in a ZBXD header), for a list of N
targets (10, 100, and the full list that the templates' four macros hold,
the addresses of capacity.py), for:

- list: quelvix.probe.list[5,"LIST"], the shipped snippet's line, once for
  each macro's worth of the list (one check up to about 120 targets, as the
  templates ask);
- single: quelvix.probe[HOST,PORT,5] for each target, the previous
  release's snippet's line (one check a target, as its templates asked);
- perf: net.tcp.service.perf[tcp,HOST,PORT] for each target, the agent's own
  check, in its process;
- ping: agent.ping as many times as the check a target runs, no probe at
  all: the round trips alone, which the agent's time below is net of.

Each at "live" targets, whose listener accepts and closes (a handshake well
under a millisecond), and at "dead" ones, whose SYNs an nftables rule
drops; each of those waits out its check's limit, so at dead targets the one
check a target and net.tcp.service.perf run for the smallest list only
(DEAD_SIZES). For each it counts, over the whole list:

- the connections the listener accepted, and the SYNs an nftables counter
  saw;
- the processes the checks started: PIDs handed out in this PID namespace
  while they ran (the last PID in /proc/loadavg, which is of the reader's
  namespace);
- the CPU time of the agent's processes and of the children they waited
  for (utime, stime, cutime and cstime of /proc/PID/stat);
- the wall time of the round trips, one after another, as an
  active zabbix_agentd runs its checks; less one agent.ping round trip a
  check (the median of the ping rows' at that N), what the agent itself
  spent.

ROUNDS rounds at the live targets, DEAD_ROUNDS at the dead ones, the checks
interleaved, each round in a turned order.

Usage: per_check.py --snippet FILE --before-snippet FILE [--rounds N]
                    [--dead-rounds N] [--timeout S] --out RESULTS.json
       per_check.py --table RESULTS.json --date DATE --load LOAD
                    (the section for docs/, on stdout)
Needs root, zabbix_agentd and nft, and testbed/ on PYTHONPATH
(run.sh sets it) for the Zabbix stack's pieces.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
import zabbix_stack  # noqa: E402
from zabbix_stack import sh  # noqa: E402
from capacity import FULL, four_digit_port, macros, target  # noqa: E402

SIZES = (10, 100, FULL)
# The sizes at which the checks a target run at dead targets: each waits
# 5 s (quelvix-probe) or the agent's Timeout (net.tcp.service.perf).
DEAD_SIZES = (10,)
# The templates' default {$QUELVIX.WAIT}.
WAIT = 5
CHECKS = [
    ("list", "one list check a macro, `quelvix.probe.list` (today's templates)"),
    ("single", "one `quelvix.probe` check a target (the previous release's)"),
    ("perf", "one `net.tcp.service.perf` item a target, the agent's own"),
    ("ping", "`agent.ping` a target (no probe: the round trips alone)"),
]
HOST = "127.0.0.1"
TICK_S = 1 / os.sysconf("SC_CLK_TCK")


def keys(check, targets):
    """Returns the agent keys that `check` asks for `targets`."""
    if check == "list":
        return ['quelvix.probe.list[%d,"%s"]' % (WAIT, l) for l in macros(targets)]
    if check == "ping":
        return ["agent.ping"] * len(targets)
    pairs = [t.rsplit(":", 1) for t in targets]
    if check == "single":
        return ["quelvix.probe[%s,%s,%d]" % (h, p, WAIT) for h, p in pairs]
    return ["net.tcp.service.perf[tcp,%s,%s]" % (h, p) for h, p in pairs]


def syn_counts():
    """Returns {port: SYNs counted} from this namespace's rules."""
    counts = {}
    for line in sh("nft", "list chain inet bench input").splitlines():
        m = re.search(r"dport (\d+) .*counter packets (\d+)", line)
        if m:
            counts[int(m.group(1))] = int(m.group(2))
    return counts


def last_pid():
    """Returns the PID this PID namespace handed out last."""
    with open("/proc/loadavg") as f:
        return int(f.read().split()[-1])


def agent_line(path, key):
    """Returns the snippet's UserParameter line for `key`."""
    with open(path) as f:
        for line in f:
            if line.startswith("UserParameter=%s[*]," % key):
                return line.rstrip("\n")
    raise SystemExit("%s: no %s line" % (path, key))


class Agent:
    """A passive zabbix_agentd on HOST with the list line of today's snippet
    and the quelvix.probe line of the previous one, stopped by its PID."""

    def __init__(self, work, args):
        self.port = zabbix_stack.free_port(set())
        with open(work + "/quelvix.conf", "w") as f:
            f.write(agent_line(args.snippet, "quelvix.probe.list") + "\n")
            f.write(agent_line(args.before_snippet, "quelvix.probe") + "\n")
        conf = work + "/agentd.conf"
        with open(conf, "w") as f:
            f.write("LogType=console\nAllowRoot=1\nServer=%s\nListenIP=%s\nListenPort=%d\n"
                    "StartAgents=1\nTimeout=%d\nPidFile=%s/agentd.pid\nInclude=%s/quelvix.conf\n"
                    % (HOST, HOST, self.port, args.timeout, work, work))
        self.log = open(work + "/agentd.log", "w")
        self.child = subprocess.Popen(["zabbix_agentd", "-f", "-c", conf],
                                      stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while not self.ready():
            if self.child.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("zabbix_agentd did not start: see %s/agentd.log" % work)
            time.sleep(0.2)
        # Every process the agent forks at its start is there by now.
        time.sleep(1)

    def ready(self):
        """Returns whether the agent answers agent.ping."""
        try:
            return self.get("agent.ping")[0] == "1"
        except OSError:
            return False

    def get(self, key):
        """Returns (the agent's answer to key, the seconds its round trip
        took), asked as a server's poller asks: one connection, the key in
        a ZBXD header, the answer read to its end. Here, not by zabbix_get,
        so that no process of the asker's counts and its start costs nothing."""
        data = key.encode()
        began = time.monotonic()
        with socket.create_connection((HOST, self.port), timeout=30) as s:
            s.sendall(b"ZBXD\x01" + struct.pack("<II", len(data), 0) + data)
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        took = time.monotonic() - began
        return reply[13:].decode(errors="replace").strip(), took

    def cpu_s(self):
        """Returns the CPU seconds of the agent's processes so far, with
        those of the children they waited for."""
        total = 0
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    stat = f.read()
            except (OSError, ValueError):
                continue
            name, fields = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
            if name == "zabbix_agentd":
                # utime, stime, cutime, cstime: fields 14 to 17 of stat(5).
                total += sum(int(x) for x in fields[11:15])
        return total * TICK_S

    def stop(self):
        self.child.send_signal(signal.SIGTERM)
        try:
            self.child.wait(15)
        except subprocess.TimeoutExpired:
            self.child.kill()
            self.child.wait()
        self.log.close()


def answered(check, value, count):
    """Returns how many targets `value` gave a result for: the list line's
    entries, or 1 for a check a target that gave a value."""
    if check == "list":
        try:
            return len(json.loads(value)["targets"])
        except (ValueError, KeyError):
            return 0
    if check == "single":
        return 1 if value.startswith("{") else 0
    if check == "ping":
        return 1 if value == "1" else 0
    return 0 if value.startswith("ZBX_NOTSUPPORTED") else 1


def measure(args, work):
    sh("ip", "link", "set", "lo", "up")
    taken = set()
    ports = {"live": four_digit_port(taken), "dead": four_digit_port(taken)}
    listener = zabbix_stack.Listener(ports["live"], "0.0.0.0")
    syn = "add rule inet bench input tcp dport %d tcp flags & (syn|ack) == syn counter"
    sh("nft", "-f", "-", input=(
        "add table inet bench\n"
        "add chain inet bench input { type filter hook input priority 0; policy accept; }\n"
        + syn % ports["live"] + "\n" + syn % ports["dead"] + " drop\n"))
    results = {"timeout": args.timeout, "wait": WAIT, "full": FULL,
               "rounds": {"live": args.rounds, "dead": args.dead_rounds}, "rows": []}
    agent = Agent(work, args)
    try:
        for state, rounds in (("live", args.rounds), ("dead", args.dead_rounds)):
            port = ports[state]
            # The round trips alone are measured at live targets, for both.
            runs = [(check, n) for n in SIZES for check, _ in CHECKS
                    if state == "live" or check == "list" or (n in DEAD_SIZES and check != "ping")]
            samples = {run: [] for run in runs}
            for r in range(rounds):
                for check, n in runs[r % len(runs):] + runs[:r % len(runs)]:
                    asked = keys(check, [target(i, port, port) for i in range(n)])
                    accepted, syns = listener.count, syn_counts()[port]
                    cpu, pid = agent.cpu_s(), last_pid()
                    took, got = 0, 0
                    for key in asked:
                        value, s = agent.get(key)
                        took += s
                        got += answered(check, value, n)
                    started = last_pid() - pid
                    cpu = agent.cpu_s() - cpu
                    # A connection is accepted a moment after the agent answers.
                    time.sleep(0.05)
                    samples[(check, n)].append({
                        "s": took, "checks": len(asked), "processes": started, "cpu_s": cpu, "answered": got,
                        "accepted": listener.count - accepted, "syns": syn_counts()[port] - syns})
                print("%s: round %d of %d done" % (state, r + 1, rounds), file=sys.stderr, flush=True)
            for check, n in runs:
                results["rows"].append({"target": state, "check": check, "size": n,
                                        "samples": samples[(check, n)]})
    finally:
        agent.stop()
    return results


def table(results, date, load):
    """Prints the docs/ section for `results`, measured on `date` at `load`."""
    labels = dict(CHECKS)
    # One round trip alone, by N: the median over the rounds of the ping rows'.
    ping_ms = {row["size"]: statistics.median(x["s"] * 1000 / x["checks"] for x in row["samples"])
               for row in results["rows"] if row["check"] == "ping"}
    print("## What a host's list costs the agent")
    print()
    print("Measured on %s (load %s) by `bench/zabbix/per_check.py`." % (date, load))
    print()
    print("One passive zabbix_agentd (`Timeout=%d`, one listener) in namespaces of its" % results["timeout"])
    print("own, asked on loopback as a server's poller asks (one connection a check)")
    print("for a host's whole list of N targets,")
    print("each at an address of its own: by one list check a macro (up to about 120")
    print("targets a check, as the templates ask), by one `quelvix.probe` check a")
    print("target (the previous release's snippet), or by one `net.tcp.service.perf`")
    print("item a target; the checks one after another, as an active zabbix_agentd")
    print("runs them. *Live* targets accept at once (a handshake well under a")
    print("millisecond), *dead* ones drop every SYN; the wait is %d s (the templates'" % results["wait"])
    print("default `{$QUELVIX.WAIT}`), `net.tcp.service.perf`'s the agent's `Timeout`.")
    print("Over the whole list: *connections* the listener accepted, *SYNs* an")
    print("nftables counter saw, *processes* the checks started (PIDs handed out),")
    print("*agent CPU* the agent's processes' and their children's (in ticks of")
    print("%d ms), *round trips* the checks' wall time summed, and" % round(TICK_S * 1000))
    print("*agent's time* that less one `agent.ping` round trip a check (the")
    print("median of the `agent.ping` rows' at that N, %s ms): what the agent" % ", ".join(
        "%.2f" % ms for _, ms in sorted(ping_ms.items())))
    print("spent on the list. Medians of %d rounds at live" % results["rounds"]["live"])
    print("targets and %d at dead ones; the checks a target ran at dead targets for" % results["rounds"]["dead"])
    print("the smallest list only, as each waits out its limit.")
    print()
    print("| target | N | how | checks | results | connections | SYNs | processes | round trips ms | "
          "agent's time ms | agent CPU ms | a target: agent's time ms | CPU ms | processes |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for row in results["rows"]:
        s, n = row["samples"], row["size"]
        med = lambda key: statistics.median(x[key] for x in s)
        wall, cpu = med("s") * 1000, med("cpu_s") * 1000
        head = "| %s | %d | %s | %d | %s | " % (row["target"], n, labels[row["check"]], s[0]["checks"],
                                               spread([x["answered"] for x in s]))
        if row["check"] == "ping":
            print(head + "– | – | %s | %.1f | – | %.0f | – | %.2f | – |" % (
                spread([x["processes"] for x in s]), wall, cpu, cpu / n))
            continue
        agent = statistics.median(x["s"] * 1000 - x["checks"] * ping_ms[n] for x in s)
        print(head + "%s | %s | %s | %.1f | %.1f | %.0f | %.2f | %.2f | %.2f |" % (
            spread([x["accepted"] for x in s]), spread([x["syns"] for x in s]),
            spread([x["processes"] for x in s]), wall, agent, cpu, agent / n, cpu / n, med("processes") / n))
    print()


def spread(numbers):
    """Returns "N" when all are N, else "median N (A–B)"."""
    if not numbers:
        return "–"
    if min(numbers) == max(numbers):
        return "%g" % numbers[0]
    return "%g (%g–%g)" % (statistics.median(numbers), min(numbers), max(numbers))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--snippet")
    parser.add_argument("--before-snippet")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--dead-rounds", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=10, help="the agent's Timeout")
    parser.add_argument("--out")
    parser.add_argument("--table")
    parser.add_argument("--date", help="when the results were measured, for --table")
    parser.add_argument("--load", help="the load average as they began, for --table")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.table:
        with open(args.table) as f:
            table(json.load(f), args.date, args.load)
        return 0
    if not (args.snippet and args.before_snippet and args.out):
        parser.error("--snippet, --before-snippet and --out are needed")
    if not args.inside:
        if os.geteuid() != 0:
            raise SystemExit("per_check.py: needs root (namespaces)")
        for tool in ("zabbix_agentd", "nft", "unshare"):
            if not shutil.which(tool):
                raise SystemExit("per_check.py: %s is not installed" % tool)
        argv = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                sys.executable, os.path.abspath(__file__), "--inside",
                "--snippet", os.path.abspath(args.snippet),
                "--before-snippet", os.path.abspath(args.before_snippet),
                "--rounds", str(args.rounds), "--dead-rounds", str(args.dead_rounds),
                "--timeout", str(args.timeout), "--out", os.path.abspath(args.out)]
        os.execvp(argv[0], argv)
    work = tempfile.mkdtemp(prefix="quelvix-per-check.")
    try:
        results = measure(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1)
    print("wrote %s" % args.out, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
