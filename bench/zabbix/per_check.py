#!/usr/bin/python3
"""What one Zabbix agent check of a TCP target costs, three ways side by side.

One passive zabbix_agentd, in network, mount and PID namespaces of this
script's own, is asked over loopback with zabbix_get for:

- quelvix.probe[HOST,PORT,5]: quelvix-probe, through the shipped snippet's
  line, with the templates' default wait;
- quelvix.shell[HOST,PORT]: the shell line that wraps quelvix with date,
  timeout and bash (given under this key, so that both lines fit one agent);
- net.tcp.service.perf[tcp,HOST,PORT]: the agent's own check, in its process;
- agent.ping: no probe at all, the floor of a zabbix_get round trip.

Two targets: "live", a listener on 127.0.0.1 that accepts and closes (a
handshake well under a millisecond), and "dead", a listener whose SYNs an
nftables rule drops. For each check it counts:

- the connections the target's listener accepted, and the SYNs an nftables
  counter saw on the target's port;
- the processes the check started: PIDs handed out in this PID namespace
  while the check ran (the last PID in /proc/loadavg, which is of the reader's
  namespace), less zabbix_get's own one. Which programs those were comes from
  a second agent run under `strace -ff --seccomp-bpf -e trace=execve`, in a
  pass of its own after the timed one, since strace slows every process it
  follows;
- the wall time of zabbix_get's round trip to the running agent.

The checks are interleaved, each round in a turned order: ROUNDS rounds for
the live target, DEAD_ROUNDS for the dead one (each of those waits out its
probe's limit).

Usage: per_check.py --probe-snippet FILE --shell-snippet FILE [--rounds N]
                    [--dead-rounds N] [--timeout S] --out RESULTS.json
       per_check.py --table RESULTS.json --date DATE --load LOAD
                    (the section for docs/, on stdout)
Needs root, zabbix_agentd, zabbix_get, nft and strace, and testbed/ on
PYTHONPATH (run.sh sets it) for the Zabbix stack's pieces.
"""

import argparse
import glob
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
import zabbix_stack  # noqa: E402
from zabbix_stack import sh  # noqa: E402

CHECKS = [
    # SECONDS as the templates give it by default ({$QUELVIX.WAIT}).
    ("probe", "quelvix.probe[{host},{port},5]", "quelvix-probe, the snippet's `quelvix.probe` line"),
    ("shell", "quelvix.shell[{host},{port}]", "the shell line around quelvix, the `quelvix.probe` before quelvix-probe"),
    ("perf", "net.tcp.service.perf[tcp,{host},{port}]", "`net.tcp.service.perf`, the agent's own"),
    ("ping", "agent.ping", "`agent.ping` (no probe: the round trip alone)"),
]
HOST = "127.0.0.1"
# The checks of each kind in the traced pass, at the live and the dead target.
TRACED_CHECKS = (3, 1)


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
    """Returns the snippet's UserParameter line for quelvix.probe, under `key`."""
    with open(path) as f:
        for line in f:
            if line.startswith("UserParameter=quelvix.probe[*],"):
                return "UserParameter=%s[*],%s" % (key, line.split(",", 1)[1].rstrip("\n"))
    raise SystemExit("%s: no quelvix.probe line" % path)


class Agent:
    """A passive zabbix_agentd on HOST with the two quelvix lines, started
    under `wrapper` (a tracer) if given, and stopped by its PID."""

    def __init__(self, work, args, name, wrapper=()):
        self.port = zabbix_stack.free_port(set())
        with open(work + "/quelvix.conf", "w") as f:
            f.write(agent_line(args.probe_snippet, "quelvix.probe") + "\n")
            f.write(agent_line(args.shell_snippet, "quelvix.shell") + "\n")
        # One listener, so that each check is served the same way.
        conf = "%s/%s.conf" % (work, name)
        with open(conf, "w") as f:
            f.write("LogType=console\nAllowRoot=1\nServer=%s\nListenIP=%s\nListenPort=%d\n"
                    "StartAgents=1\nTimeout=%d\nPidFile=%s/%s.pid\nInclude=%s/quelvix.conf\n"
                    % (HOST, HOST, self.port, args.timeout, work, name, work))
        self.log = open("%s/%s.log" % (work, name), "w")
        self.child = subprocess.Popen(list(wrapper) + ["zabbix_agentd", "-f", "-c", conf],
                                      stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while self.get("agent.ping")[0] != "1":
            if self.child.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("zabbix_agentd did not start: see %s/%s.log" % (work, name))
            time.sleep(0.2)
        # Every process the agent forks at its start is there by now.
        time.sleep(1)

    def get(self, key):
        """Returns (the agent's answer to key, the seconds zabbix_get took)."""
        began = time.monotonic()
        done = subprocess.run(["zabbix_get", "-s", HOST, "-p", str(self.port), "-t", "30", "-k", key],
                              capture_output=True, text=True)
        took = time.monotonic() - began
        return (done.stdout.strip() or done.stderr.strip()), took

    def stop(self):
        self.child.send_signal(signal.SIGTERM)
        try:
            self.child.wait(15)
        except subprocess.TimeoutExpired:
            self.child.kill()
            self.child.wait()
        self.log.close()


class TracedAgent(Agent):
    """The same agent under strace, which writes a file for each process
    (-ff) and, through a seccomp filter, stops it only at the calls traced,
    so that a probe's timed span runs untouched."""

    def __init__(self, work, args):
        self.out = work + "/strace"
        super().__init__(work, args, "traced", ["strace", "-ff", "--seccomp-bpf", "-qq",
                                                "-e", "trace=execve", "-o", self.out])

    def programs_run(self, key, times):
        """Returns the processes that `times` checks of key started, per
        check, and the programs they ran, as {name: per check}."""
        before = set(glob.glob(self.out + ".*"))
        for _ in range(times):
            self.get(key)
        time.sleep(0.2)
        new = set(glob.glob(self.out + ".*")) - before
        names = {}
        for path in new:
            with open(path) as f:
                for line in f:
                    m = re.match(r"execve\(\"([^\"]*)\".*\)\s+= 0$", line)
                    if m:
                        name = os.path.basename(m.group(1))
                        names[name] = names.get(name, 0) + 1 / times
        return len(new) / times, names


def measure(args, work):
    sh("ip", "link", "set", "lo", "up")
    taken = set()
    ports = {"live": zabbix_stack.free_port(taken), "dead": zabbix_stack.free_port(taken)}
    listeners = {target: zabbix_stack.Listener(port) for target, port in ports.items()}
    syn = "add rule inet bench input tcp dport %d tcp flags & (syn|ack) == syn counter"
    sh("nft", "-f", "-", input=(
        "add table inet bench\n"
        "add chain inet bench input { type filter hook input priority 0; policy accept; }\n"
        + syn % ports["live"] + "\n" + syn % ports["dead"] + " drop\n"))
    results = {"timeout": args.timeout, "rounds": {"live": args.rounds, "dead": args.dead_rounds}, "rows": []}
    keys = {target: {name: key.format(host=HOST, port=port) for name, key, _ in CHECKS}
            for target, port in ports.items()}
    agent = Agent(work, args, "agentd")
    try:
        for target, rounds in (("live", args.rounds), ("dead", args.dead_rounds)):
            samples = {name: [] for name in keys[target]}
            for r in range(rounds):
                names = list(keys[target])
                names = names[r % len(names):] + names[:r % len(names)]
                for name in names:
                    accepted, syns, pid = listeners[target].count, syn_counts()[ports[target]], last_pid()
                    value, took = agent.get(keys[target][name])
                    # Less zabbix_get's own PID. The probe's connection is
                    # made before the agent answers, its accept a moment later.
                    started = last_pid() - pid - 1
                    time.sleep(0.02)
                    samples[name].append({"value": value, "s": took, "processes": started,
                                          "accepted": listeners[target].count - accepted,
                                          "syns": syn_counts()[ports[target]] - syns})
            print("%s: %d rounds done" % (target, rounds), file=sys.stderr, flush=True)
            for name, key, label in CHECKS:
                results["rows"].append({"target": target, "check": name, "key": key, "label": label,
                                        "samples": samples[name]})
    finally:
        agent.stop()
    agent = TracedAgent(work, args)
    try:
        for row in results["rows"]:
            row["processes_traced"], row["programs"] = agent.programs_run(
                keys[row["target"]][row["check"]], TRACED_CHECKS[row["target"] == "dead"])
    finally:
        agent.stop()
    return results


def table(results, date, load):
    """Prints the docs/ section for `results`, measured on `date` at `load`."""
    rounds = results["rounds"]
    print("## What one check costs")
    print()
    print("Measured on %s (load %s) by `bench/zabbix/per_check.py`." % (date, load))
    print()
    print("One passive zabbix_agentd (`Timeout=%d`, one listener) in namespaces of its" % results["timeout"])
    print("own, asked by `zabbix_get` on loopback, the checks interleaved: %d rounds" % rounds["live"])
    print("at a listener that accepts at once (*live*, a handshake well under a")
    print("millisecond) and %d at one whose SYNs an nftables rule drops (*dead*)." % rounds["dead"])
    print("For each check, *connections* are those the target's listener accepted,")
    print("*SYNs* what an nftables counter saw on its port, *processes* the PIDs the")
    print("check made the bench's PID namespace hand out (less zabbix_get's own)")
    print("and, after the semicolon, the processes that `strace -ff` saw the check")
    print("start in a second agent run under it, whose `execve` calls give")
    print("*programs* (%d checks at the live target, %d at the dead one). *Round" % TRACED_CHECKS)
    print("trip* is zabbix_get's, from its start to its end; for the dead target that")
    print("is the check's wait: quelvix-probe's SECONDS (5, the templates' default")
    print("`{$QUELVIX.WAIT}`), quelvix's fixed 5 s, and the agent's `Timeout` for")
    print("`net.tcp.service.perf`.")
    print()
    print("| target | check | read (median) | connections | SYNs | processes | programs | round trip, median ms | min–max ms |")
    print("|---|---|---|---|---|---|---|---|---|")
    for row in results["rows"]:
        s = row["samples"]
        ms = [x["s"] * 1000 for x in s]
        programs = ", ".join(("%s" % name if n == 1 else "%s ×%g" % (name, round(n, 2)))
                             for name, n in sorted(row["programs"].items(), key=lambda kv: (-kv[1], kv[0])))
        print("| %s | %s | %s | %s | %s | %s | %s | %.1f | %.1f–%.1f |" % (
            row["target"], row["label"], read(row), spread([x["accepted"] for x in s]),
            spread([x["syns"] for x in s]),
            "%s; %g" % (spread([x["processes"] for x in s]), round(row["processes_traced"], 2)), programs or "none",
            statistics.median(ms), min(ms), max(ms)))
    print()


def read(row):
    """Returns what the check read, as its median value or the one answer it gave."""
    values = [x["value"] for x in row["samples"]]
    if row["check"] == "probe":
        decoded = [json.loads(v) for v in values if v.startswith("{")]
        if decoded and all("outcome" in d and d["outcome"] == decoded[0]["outcome"] for d in decoded):
            if "handshake_s" in decoded[0]:
                return "`%s`, handshake %.6f s" % (decoded[0]["outcome"],
                                                   statistics.median(d["handshake_s"] for d in decoded))
            return "`%s`" % decoded[0]["outcome"]
    if row["check"] == "perf":
        try:
            return "`%.6f`" % statistics.median(float(v) for v in values)
        except ValueError:
            pass
    if row["check"] == "shell":
        decoded = [json.loads(v) for v in values if v.startswith("{")]
        if len(decoded) == len(values):
            up = sum(d["up"] for d in decoded)
            return "`up:1` %d, `up:0` %d; `ms` %s" % (up, len(values) - up, spread(
                [d["ms"] for d in decoded if "ms" in d]) if up else "none")
    distinct = sorted(set(values))
    return ", ".join("`%s`" % v for v in distinct[:2]) + (" …" if len(distinct) > 2 else "")


def spread(numbers):
    """Returns "N" when all are N, else "median N (A–B)"."""
    if not numbers:
        return "–"
    if min(numbers) == max(numbers):
        return "%g" % numbers[0]
    return "%g (%g–%g)" % (statistics.median(numbers), min(numbers), max(numbers))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe-snippet")
    parser.add_argument("--shell-snippet")
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--dead-rounds", type=int, default=3)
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
    if not (args.probe_snippet and args.shell_snippet and args.out):
        parser.error("--probe-snippet, --shell-snippet and --out are needed")
    if not args.inside:
        if os.geteuid() != 0:
            raise SystemExit("per_check.py: needs root (namespaces)")
        for tool in ("zabbix_agentd", "zabbix_get", "nft", "strace", "unshare"):
            if not shutil.which(tool):
                raise SystemExit("per_check.py: %s is not installed" % tool)
        argv = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                sys.executable, os.path.abspath(__file__), "--inside",
                "--probe-snippet", os.path.abspath(args.probe_snippet),
                "--shell-snippet", os.path.abspath(args.shell_snippet),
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
