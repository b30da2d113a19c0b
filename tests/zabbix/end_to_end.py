#!/usr/bin/python3
"""The shipped Zabbix templates end to end, with Debian's own Zabbix 6.0.

Starts PostgreSQL (a cluster of its own), zabbix_server, the frontend's
JSON-RPC API under `php -S`, zabbix_agentd with the shipped agent snippet
pointed at the quelvix under test, an active zabbix_proxy with SQLite, and
two agents that run active checks only (StartAgents=0 and no passive
listener): a second zabbix_agentd and a zabbix_agent2. Through the API it
imports both shipped templates as they are, the passive one and its active
twin, and makes four hosts, all side by side on this one stack:

    direct     passive checks by the server
    proxied    passive checks through the proxy
    agentd     active checks by the active-only zabbix_agentd, a host with
               no interface at all
    agent2     the same under the active-only zabbix_agent2

Each host probes targets of its own on loopback:

    slow     a listener whose first SYN from each client is dropped, so that
             the client's retransmission connects: about 1000 ms
    fast     a plain listener: well under a millisecond, which must still
             read as a time above 0
    refused  a port nothing listens on
    dropped  a listener every SYN to which is dropped

and the direct host also these, with its list written as an admin might:

    late     a listener whose first 6 SYNs from each client are dropped: a
             handshake of about 7 s, beyond the host's {$QUELVIX.WAIT} of 3 s
    dual     a listener on 127.0.0.1 only, named by quelvix-dual, which this
             test's own hosts file lists as ::1 first and 127.0.0.1 second
    dup      a listener named as localhost and LOCALHOST with leading zeros
             on the port, beside the fast one given again with a leading 0,
             these spellings listed before the plain ones
    unreach  a port that an nftables rule answers with ICMP host-unreachable
    nowhere  a name this test's hosts file does not have
    and entries that are not HOST:PORT, 127.0.0.1:http and 127.0.0.1:80x

Phase one checks, for every host, which triggers fire ("No TCP connection"
for refused, dropped, late, unreach and nowhere, each with its reason in the
event's name; "Slow TCP handshake" for slow; nothing for fast, dual and dup),
that the mistyped entries are reported on their own while the rest is
discovered, that the duplicates make one target each and the discovery rule
no error, and that an admin can close a "No TCP connection" problem. Phase
two brings the refused and dropped targets back, takes the late target off
the direct host's list and the refused one off agent2's, corrects the direct
host's mistyped entries, and stops the active zabbix_agentd: the first end
their problems, a removed target's problem ends and no new one comes, the
mistyped entries' problem ends with a name that is still whole, and the
stopped agent raises one "No answer from the agent", within its own window,
and no "No probe results" for its targets. Phase three stops the passive
agent and agent2 too, for longer than that window, and starts all three
again: no reachable target may read "No TCP connection" after the gap. Last,
it checks what the history holds for each target and where the probes'
connections went: exactly one connection a probe. Every check runs against
one deadline and all of them are reported, not only the first that failed.

Beside phases two and three, a fifth host, quelvix-capacity, on an active
zabbix_agentd of its own that no phase stops, lists 200 targets
(127.0.0.2 and on, each on a port of its own) over the four list macros, a
quarter of them dead (every SYN dropped), at a 15 s interval and a 2 s wait:
one check a target would need 100 s an interval. Once they are discovered
its agent starts, and over four intervals every target must have its value
every interval (dead ones no answer, the others connected), each listener
one connection a probe, each dead port SYNs and no connection, and each list
check end at the wait.

Everything runs in new network, mount and PID namespaces: loopback is the
test's own, every port on it is free, the work directory and /etc/zabbix
are private tmpfs mounts (so the frontend reads its configuration from a
private /etc/zabbix/zabbix.conf.php and the real /etc is never touched),
/etc/hosts and /etc/nsswitch.conf are this test's own files (no name is
ever sent to a name server), and when the test ends or is killed the kernel
ends every process it started, the database included, and the mounts go
with them. What a killed run leaves is the empty directory its work
directory was mounted on, /tmp/quelvix-e2e.PID, which the next run removes.

Usage: end_to_end.py --binary QUELVIX --probe-binary QUELVIX_PROBE
                     --snippet FILE --installed PATH --probe-installed PATH
                     --templates LIST --source-dir DIR --made-dir DIR
(PATHs: where the snippet names the programs; LIST: templates.list, whose
templates are in DIR, those made in the build in the made DIR)
Run as root, with the packages that zabbix/CMakeLists.txt lists as its needs.
"""

import argparse
import gzip
import json
import os
import random
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time

from zabbix_stack import (Api, Daemons, Failure, Listener, check, daemon_conf, debian_timeout,
                          enter_namespaces, run_inside,
                          free_port, import_template, listening, log, private_names, proxy_root, sh,
                          start_stack, wait_soft, write)
import templates_list

# The technical names of a passive template and of its active twin, as
# templates.list gives them (main).
PASSIVE = ACTIVE = None

# The items' interval, and the agents' timeout. The agent must outlast a
# probe (a 5 s wait at most; there is no lookup: targets are addresses or
# names in this test's hosts file), and the server and proxy
# (zabbix_stack.DAEMON_TIMEOUT_S) must outlast the agent for passive checks,
# or a dropped target would make them give up on the agent itself.
INTERVAL_S = 5
AGENT_TIMEOUT_S = 10
# The slow target's handshakes take about 1000 ms; the threshold sits below.
SLOW_MS = 500
# The direct host's wait for a handshake, {$QUELVIX.WAIT}; the others keep
# the template's 5 s.
DIRECT_WAIT_S = 3
# How long an agent may answer nothing before "No answer from the agent":
# three intervals, the template's least (it ends on three answers), and
# longer than a round of the active zabbix_agentd's checks, which it runs one
# after another (a dropped target costs it 5 s).
AGENT_WINDOW_S = 3 * INTERVAL_S
# How long a list check may give no result, while the agent answers, before
# "No list check results": the tightest that docs/zabbix.md allows, the
# agent's window and one interval, so that a stopped agent shows it cannot
# come first.
NODATA_WINDOW_S = AGENT_WINDOW_S + INTERVAL_S
# How long phase three keeps the agents stopped: beyond the agent's window
# by more than Zabbix's timer takes to look at nodata() again (30 s) and an
# interval, so that "No answer from the agent" must come. Two windows were
# not enough: the timer's look could fall before the window had passed and
# its next one after the agents came back, and the problem never came.
GAP_S = AGENT_WINDOW_S + 30 + 2 * INTERVAL_S
# SYNs dropped for the late target: the handshake then takes about 7 s.
LATE_DROPS = 6
# How long each phase may take: about 90 s, 50 s and 80 s on an idle machine
# (the active zabbix_agentd, one check after another, is the slowest).
PHASE_S = 180
# A macro's value holds at most this many characters (the schema's
# varchar(2048)); the "full" target's macro is exactly that long.
MACRO_MAX = 2048

class Targets:
    """The targets of one host, by kind, each a port of its own. The slow,
    late and dropped ones are nftables rules in this network namespace,
    which is the test's own. `extra` is what the host's list holds besides
    one HOST:PORT for each kind, listed before those: a port's other
    spelling comes first, so that discovery must fold the plain one into
    it and still give the port as a number, not as the first spelling."""

    # How the list names each kind's host; the others are 127.0.0.1.
    NAMES = {"dual": "quelvix-dual", "dup": "localhost", "nowhere": "quelvix-nowhere"}
    # The kinds nothing listens for.
    UNHEARD = ("refused", "unreach", "nowhere")

    # The macro that lists each kind, {$QUELVIX.TARGETS} (1) unless said:
    # fast2 is in {$QUELVIX.TARGETS.2}; full is alone in .4, which it fills
    # to the macro's limit with spellings that fold into it.
    MACROS = {"fast2": 2, "full": 4}

    def __init__(self, taken, kinds):
        self.kinds = kinds
        self.ports = {kind: free_port(taken) for kind in kinds}
        self.listeners = {kind: Listener(self.ports[kind]) for kind in kinds if kind not in self.UNHEARD}
        self.extra = []
        self.typos = []
        self.typos2 = []
        self.left_out = set()

    def target(self, kind):
        """Returns the kind's target as discovered, HOST:PORT."""
        return "%s:%d" % (self.NAMES.get(kind, "127.0.0.1"), self.ports[kind])

    def macro(self, kind):
        return self.MACROS.get(kind, 1)

    def key(self, item, kind):
        """Returns the key of the kind's item quelvix.probe.ITEM."""
        host, port = self.target(kind).split(":")
        k = self.macro(kind)
        return "quelvix.probe.%s[%s,%s%s]" % (item, host, port, "" if k == 1 else ",%d" % k)

    def listing(self, k=1):
        """Returns the text of the k-th list macro."""
        if k == 4:
            return full_macro(self.ports["full"]) if "full" in self.kinds else ""
        listed = [self.target(kind) for kind in self.kinds if kind not in self.left_out and self.macro(kind) == k]
        if k == 1:
            return ",".join(self.extra + listed + self.typos)
        return " ".join(listed + (self.typos2 if k == 2 else []))

    def rules(self):
        p = self.ports
        syn = "add rule inet quelvix input tcp dport %d tcp flags & (syn|ack) == syn "
        if "slow" not in p:
            return ""
        rules = (
            # The first SYN of each connection is dropped and its source
            # remembered; the retransmission (1 s later) is let through.
            (syn + "ip saddr . tcp sport @retried counter accept\n") % p["slow"] +
            (syn + "add @retried { ip saddr . tcp sport } counter drop\n") % p["slow"] +
            # Counted only, to show that probes reach the refused port.
            (syn + "counter\n") % p["refused"] +
            (syn + "tcp dport @dropped counter drop\n") % p["dropped"] +
            "add element inet quelvix dropped { %d }\n" % p["dropped"]
        )
        if "unreach" in p:
            rules += (syn + "counter reject with icmp type host-unreachable\n") % p["unreach"]
        if "late" in p:
            # The first LATE_DROPS SYNs of each connection are dropped, the
            # next one let through: checked from the last set down, since a
            # connection in late_n is in every set below it too.
            rules += (syn + "ip saddr . tcp sport @late_%d counter accept\n") % (p["late"], LATE_DROPS)
            for n in range(LATE_DROPS - 1, 0, -1):
                rules += (syn + "ip saddr . tcp sport @late_%d add @late_%d { ip saddr . tcp sport } "
                          "counter drop\n") % (p["late"], n, n + 1)
            rules += (syn + "add @late_1 { ip saddr . tcp sport } counter drop\n") % p["late"]
        return rules

    def bring_back(self):
        """The refused port starts listening and the dropped one stops dropping."""
        self.listeners["refused"] = Listener(self.ports["refused"])
        sh("nft", "delete element inet quelvix dropped { %d }" % self.ports["dropped"])


def full_macro(port):
    """Returns a list of exactly MACRO_MAX characters that names one target,
    127.0.0.1:PORT, again and again with more leading zeros on the port."""
    entries = ["127.0.0.1:%d" % port]
    zeros = 1
    while True:
        entry = "127.0.0.1:%s%d" % ("0" * zeros, port)
        if len(" ".join(entries + [entry])) > MACRO_MAX - len(entry) - 1:
            break
        entries.append(entry)
        zeros += 1
    left = MACRO_MAX - len(" ".join(entries)) - 1 - len("127.0.0.1:%d" % port)
    entries.append("127.0.0.1:%s%d" % ("0" * left, port))
    text = " ".join(entries)
    assert len(text) == MACRO_MAX, len(text)
    return text


def timed_connect(port, out):
    """Connects to 127.0.0.1:port once and puts in `out` the seconds it took
    (None if it failed within 20 s)."""
    began = time.monotonic()
    try:
        socket.create_connection(("127.0.0.1", port), timeout=20).close()
        out.append(time.monotonic() - began)
    except OSError:
        out.append(None)


def syn_counts(table="quelvix"):
    """Returns {port: SYNs counted} from the rules of this namespace's TABLE
    (summed per port): the targets' own, or capacity_rules'."""
    counts = {}
    for line in sh("nft", "list chain inet %s input" % table).splitlines():
        m = re.search(r"dport (\d+) .*counter packets (\d+)", line)
        if m:
            port = int(m.group(1))
            counts[port] = counts.get(port, 0) + int(m.group(2))
    return counts


def setup_nft(targets):
    script = (
        "add table inet quelvix\n"
        "add set inet quelvix retried { type ipv4_addr . inet_service; flags dynamic, timeout; timeout 5s; }\n"
        "add set inet quelvix dropped { type inet_service; }\n"
        "add chain inet quelvix input { type filter hook input priority 0; policy accept; }\n"
    ) + "".join(
        # The late targets' sets: a connection's n-th dropped SYN puts it in
        # late_n; one in the last set is let through.
        "add set inet quelvix late_%d { type ipv4_addr . inet_service; flags dynamic, timeout; timeout 60s; }\n"
        % n for n in range(1, LATE_DROPS + 1)) + "".join(t.rules() for t in targets)
    sh("nft", "-f", "-", input=script)


def run(args):
    random.seed()
    work = args.work + "/e2e"
    os.makedirs(work)
    os.chmod(work, 0o755)
    sh("ip", "link", "set", "lo", "up")
    taken = set()
    ports = {name: free_port(taken) for name in ("postgres", "server", "proxy", "agent", "web")}
    daemons = Daemons(work)
    try:
        Scenario(args, work, ports, taken, daemons).run()
    except Failure:
        for name, _ in daemons.children:
            log("the end of %s's log:\n%s" % (name, daemons.tail(name, 15)))
        raise
    finally:
        daemons.stop_all()


class Scenario:
    """The end-to-end run, step by step, on one stack. Each step is a method;
    a check that fails is recorded (want) and the run goes on, so that every
    failure is reported at the end."""

    def __init__(self, args, work, ports, taken, daemons):
        self.args, self.work, self.ports, self.taken, self.daemons = args, work, ports, taken, daemons
        self.problems = []

    def run(self):
        self.check_shipped_timeout()
        self.make_targets()
        self.start_stack()
        self.write_agent_configurations()
        self.make_proxy_database()
        self.import_templates()
        self.make_hosts()
        self.start_proxy_and_active_agents()
        self.phase_one()
        self.capacity = Capacity(self)
        self.close_a_problem_by_hand()
        self.phase_two()
        self.phase_three()
        self.judge_all()
        self.problems += self.capacity.judge()
        check(not self.problems, "%d checks failed:\n%s" % (len(self.problems), "\n".join(self.problems)))

    def want(self, condition, text):
        if not condition:
            log("FAIL: " + text)
            self.problems.append(text)
        return condition

    def check_shipped_timeout(self):
        """What docs/zabbix.md's advice on the server's Timeout rests on."""
        shipped = debian_timeout()
        log("Debian's zabbix_server.conf sets Timeout=%s" % shipped)
        self.want(shipped in (None, 4), "Debian's zabbix_server.conf sets Timeout=%s; docs/zabbix.md says 4" % shipped)
        private_names(self.work)

    def make_targets(self):
        """The targets, one set for each host; the late target's own handshake
        is timed beside the schema load, to show it is beyond quelvix's limit."""
        taken = self.taken
        self.hosts = {
            "direct": Targets(taken, ("slow", "fast", "refused", "dropped", "late", "dual", "dup", "unreach",
                                      "nowhere", "fast2", "full")),
            "proxied": Targets(taken, ("slow", "fast", "refused", "dropped", "full")),
            "agentd": Targets(taken, ("slow", "fast", "refused", "dropped", "full")),
            "agent2": Targets(taken, ("slow", "fast", "refused", "dropped", "full")),
        }
        direct = self.hosts["direct"]
        # The same targets again, the port with leading zeros, and the
        # entries that are not HOST:PORT, which phase two corrects.
        direct.extra = ["LOCALHOST:0%d" % direct.ports["dup"], "localhost:00%d" % direct.ports["dup"],
                        "127.0.0.1:0%d" % direct.ports["fast"]]
        direct.typos = ["127.0.0.1:http", "127.0.0.1:80x"]
        # A character the agent refuses stops the list check of its macro
        # alone: fast2 is not probed until phase two corrects it.
        direct.typos2 = ["db;1:80"]
        setup_nft(self.hosts.values())
        self.late_took = []
        self.late_thread = threading.Thread(target=timed_connect, args=(direct.ports["late"], self.late_took))
        self.late_thread.start()

    def start_stack(self):
        """PostgreSQL, the server and the API; then the passive agent with the
        shipped snippet, the installed path replaced by the program under test."""
        args, work, ports = self.args, self.work, self.ports
        self.api = start_stack(work, ports, self.daemons, pollers=10)
        with open(args.snippet) as f:
            snippet = f.read()
        # The program itself, with the key's three parameters: no shell line.
        line = 'UserParameter=quelvix.probe[*],"%s" "$1" "$2" "$3"\n' % args.probe_installed
        check(line in snippet, "the snippet's quelvix.probe is not %s" % line)
        line = 'UserParameter=quelvix.probe.list[*],"%s" --list "$1" "$2"\n' % args.probe_installed
        check(line in snippet, "the snippet's quelvix.probe.list is not %s" % line)
        snippet = snippet.replace('"%s"' % args.probe_installed, '"%s"' % args.probe_binary)
        write(work + "/quelvix.conf", snippet.replace('"%s"' % args.installed, '"%s"' % args.binary))
        self.agent_common = "LogType=console\nTimeout=%d\nInclude=%s/quelvix.conf\n" % (AGENT_TIMEOUT_S, work)
        write(work + "/agent.conf", self.agent_common + (
            "AllowRoot=1\nServer=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\nPidFile=%s/agent.pid\n"
            "Hostname=quelvix-agent\nStartAgents=16\n"
        ) % (ports["agent"], work))
        self.daemons.start("agent", ["/usr/sbin/zabbix_agentd", "-f", "-c", work + "/agent.conf"],
                           lambda: listening(ports["agent"]))

    def write_agent_configurations(self):
        """Active checks only: no passive listener, the host name as the server
        knows it, and the shortest refresh of the checks that agents allow."""
        work = self.work
        active = "ServerActive=127.0.0.1:%d\nRefreshActiveChecks=60\n" % self.ports["server"]
        write(work + "/agentd-active.conf", self.agent_common + active + (
            "AllowRoot=1\nStartAgents=0\nPidFile=%s/agentd-active.pid\nHostname=quelvix-agentd\n") % work)
        write(work + "/agent2-active.conf", self.agent_common + active + (
            "Server=\nHostname=quelvix-agent2\nPidFile=%s/agent2.pid\nControlSocket=%s/agent2.sock\n"
            "PluginSocket=%s/agent2-plugin.sock\n") % (work, work, work))

    def make_proxy_database(self):
        """The active proxy's configuration, its SQLite database made from its
        package's schema."""
        work = self.work
        self.proxy_root = proxy_root()
        db = sqlite3.connect(work + "/proxy.db")
        with gzip.open(self.proxy_root + "/usr/share/zabbix-proxy-sqlite3/schema.sql.gz", "rt") as f:
            db.executescript(f.read())
        db.close()
        write(work + "/proxy.conf", daemon_conf(10) + (
            "ProxyMode=0\nServer=127.0.0.1:%d\nHostname=quelvix-proxy\nListenPort=%d\nPidFile=%s/proxy.pid\n"
            "SocketDir=%s/proxy.sock.d\nDBName=%s/proxy.db\nConfigFrequency=2\nDataSenderFrequency=1\n"
            "StartDiscoverers=0\nStartHTTPPollers=0\nStartPingers=0\n"
        ) % (self.ports["server"], self.ports["proxy"], work, work, work))
        os.makedirs(work + "/proxy.sock.d")

    def import_templates(self):
        """Every template that templates.list names, imported as it is."""
        api = self.api
        self.templateids = {}
        for path in self.args.template_files:
            import_template(api, path)
            with open(path) as f:
                name = re.search(r"^      template: '(.*)'$", f.read(), re.M).group(1)
            found = api("template.get", {"output": ["templateid"], "filter": {"host": name}})
            check(len(found) == 1, "the imported template %s is not there" % name)
            self.templateids[name] = found[0]["templateid"]
            log("template %s imported from %s" % (name, os.path.basename(path)))
            report_template(api, name, self.templateids[name])
        check(PASSIVE in self.templateids and ACTIVE in self.templateids,
              "templates.list does not give both %s and %s: %s" % (PASSIVE, ACTIVE, sorted(self.templateids)))
        self.groupid = api("hostgroup.get", {"output": ["groupid"], "filter": {"name": "Linux servers"}})[0]["groupid"]
        self.proxyid = api("proxy.create", {"host": "quelvix-proxy", "status": 5})["proxyids"][0]

    def host(self, name, template, targets, extra_macros, interface, proxy=False, lifetime="0"):
        """Makes the host; returns its id, or None (and a problem) if Zabbix refused it."""
        macros = [
            {"macro": "{$QUELVIX.TARGETS}", "value": targets.listing()},
            {"macro": "{$QUELVIX.TARGETS.2}", "value": targets.listing(2)},
            {"macro": "{$QUELVIX.TARGETS.4}", "value": targets.listing(4)},
            {"macro": "{$QUELVIX.INTERVAL}", "value": "%ds" % INTERVAL_S},
            {"macro": "{$QUELVIX.DISCOVERY.INTERVAL}", "value": "%ds" % INTERVAL_S},
            {"macro": "{$QUELVIX.AGENT.WINDOW}", "value": "%ds" % AGENT_WINDOW_S},
            {"macro": "{$QUELVIX.NODATA.WINDOW}", "value": "%ds" % NODATA_WINDOW_S},
            # "0": a target taken off the list goes at the next discovery.
            {"macro": "{$QUELVIX.LIFETIME}", "value": lifetime},
        ] + extra_macros
        params = {"host": name, "groups": [{"groupid": self.groupid}],
                  "templates": [{"templateid": self.templateids[template]}], "macros": macros}
        if interface:
            params["interfaces"] = [{"type": 1, "main": 1, "useip": 1, "ip": "127.0.0.1", "dns": "",
                                     "port": str(self.ports["agent"])}]
        if proxy:
            params["proxy_hostid"] = self.proxyid
        try:
            return self.api("host.create", params)["hostids"][0]
        except Failure as refused:
            self.want(False, "%s: the host was refused: %s" % (name, refused))
            return None

    def make_hosts(self):
        """The direct host sets the threshold for all its targets; the proxied
        one keeps it out of reach and lowers it for its slow target alone, with
        context, as an admin would for one target. The active hosts have no
        interface: an agent behind NAT has none the server could reach."""
        hosts = self.hosts
        slow_ms = [{"macro": "{$QUELVIX.SLOW.MS}", "value": str(SLOW_MS)}]
        self.waits = {"direct": DIRECT_WAIT_S, "proxied": 5, "agentd": 5, "agent2": 5}
        wait = [{"macro": "{$QUELVIX.WAIT}", "value": str(DIRECT_WAIT_S)}]
        self.ids = {
            "direct": self.host("quelvix-direct", PASSIVE, hosts["direct"], slow_ms + wait, True),
            "proxied": self.host("quelvix-proxied", PASSIVE, hosts["proxied"], [
                {"macro": "{$QUELVIX.SLOW.MS}", "value": "60000"},
                {"macro": '{$QUELVIX.SLOW.MS:"%s"}' % hosts["proxied"].target("slow"), "value": str(SLOW_MS)},
            ], True, proxy=True),
            "agentd": self.host("quelvix-agentd", ACTIVE, hosts["agentd"], slow_ms, False),
            # This one keeps a target taken off its list for an hour.
            "agent2": self.host("quelvix-agent2", ACTIVE, hosts["agent2"], slow_ms, False, lifetime="1h"),
        }
        log("hosts made: %s" % json.dumps(self.ids))

    def start_proxy_and_active_agents(self):
        """An active agent asks for its checks when it starts and then once a
        minute: it starts once its host's targets are discovered, so that the
        first list it gets has them."""
        api, ids, hosts = self.api, self.ids, self.hosts
        self.daemons.start("proxy", [self.proxy_root + "/usr/sbin/zabbix_proxy", "-f", "-c", self.work + "/proxy.conf"],
                           lambda: listening(self.ports["proxy"]))
        self.deadline = time.monotonic() + PHASE_S
        for name, program in (("agentd", "/usr/sbin/zabbix_agentd"), ("agent2", "/usr/sbin/zabbix_agent2")):
            if ids[name] is None:
                continue
            kinds = hosts[name].kinds
            met, seen = wait_soft("%s: its targets discovered" % name, lambda: (
                len(probe_items(api, ids[name])) == len(kinds), probe_items(api, ids[name])), self.deadline)
            self.want(met, "%s: the targets were not discovered: %s" % (name, seen))
            conf = self.work + "/%s-active.conf" % name
            self.daemons.start(name, [program, "-f", "-c", conf], lambda: True)

    def phase_one(self):
        """Every target as it was made: the triggers, each Down's reason in its
        event's name, what was discovered (with no error on the rule), the
        mistyped entries reported on their own, and the values so far."""
        api, ids, hosts = self.api, self.ids, self.hosts
        direct = hosts["direct"]
        down, up = (True, False, False), (False, False, False)
        self.first = {"slow": (False, True, False), "fast": up, "refused": down, "dropped": down, "late": down,
                      "dual": up, "dup": up, "unreach": down, "nowhere": down, "fast2": up, "full": up}
        for name, targets in hosts.items():
            if ids[name] is not None:
                met, seen = wait_soft("%s: triggers" % name, lambda: triggers_are(
                    api, self.daemons, ids[name], targets, self.first), self.deadline)
                self.want(met, "%s: the triggers are not as expected: %s" % (name, seen))
        for name, targets in hosts.items():
            if ids[name] is None:
                continue
            reasons = {"refused": "refused", "dropped": "no answer within %d s" % self.waits[name],
                       "late": "no answer within %d s" % self.waits[name], "unreach": "unreachable",
                       "nowhere": "name does not resolve"}
            names = [p["name"] for p in api("problem.get", {"hostids": [ids[name]], "output": ["name"]})]
            for kind, reason in reasons.items():
                if kind in targets.kinds:
                    want = "Quelvix: No TCP connection to %s: %s" % (targets.target(kind), reason)
                    self.want(want in names, "%s: no problem named %r among %s" % (name, want, names))
        hostid = ids["direct"]
        expected = sorted(direct.target(k) for k in direct.kinds)
        log("direct: discovered %s" % probe_items(api, hostid))
        self.want(probe_items(api, hostid) == expected,
                  "direct: the targets discovered are %s, not %s" % (probe_items(api, hostid), expected))
        # A duplicate that discovery did not fold shows only here, as the
        # rule's error: Zabbix keeps the first item of a key and refuses the
        # others.
        rule = api("discoveryrule.get", {"hostids": [hostid], "output": ["key_", "state", "error"]})
        log("direct: discovery rule %s" % json.dumps(rule))
        self.want(rule and rule[0]["state"] == "0" and rule[0]["error"] == "",
                  "direct: the discovery rule is not supported, or has an error: %s" % rule)
        invalid = api("item.get", {"hostids": [hostid], "filter": {"key_": "quelvix.targets.invalid"},
                                   "output": ["lastvalue", "state", "error"]})
        log("direct: entries that are not HOST:PORT: %s" % json.dumps(invalid))
        self.want(invalid and invalid[0]["lastvalue"] == " ".join(direct.typos + direct.typos2),
                  "direct: the mistyped entries are not reported on their own: %s" % invalid)
        self.want(trigger_states(api, hostid).get(("invalid", "")) is True,
                  "direct: no problem for the mistyped entries: %s" % trigger_states(api, hostid))
        self.refused_entry(hostid, direct)
        self.summary(hostid, direct, 5, True)
        # Each host's listeners are counted just before and just after its
        # history is read: the probes go on meanwhile, and reading a host's
        # history takes seconds, so one count taken after every host's
        # history holds probes that no history read saw.
        self.values_first, self.accepted_first = {}, {}
        for name, t in hosts.items():
            if ids[name]:
                before = {k: list(l.times) for k, l in t.listeners.items()}
                self.values_first[name] = history(api, ids[name], t)
                self.accepted_first[name] = (before, {k: l.count for k, l in t.listeners.items()})
        self.counts_first = syn_counts()
        self.aggregate = {name: aggregate(api, ids[name]) for name in hosts if ids[name]}

    def refused_entry(self, hostid, targets):
        """A character the agent refuses in {$QUELVIX.TARGETS.2}: the typo's
        problem names it, one problem says that list check is refused, the
        list check is not supported with the agent's reason, and its target
        reads nothing (neither Up nor Down) while the other lists' targets
        are probed as usual."""
        api = self.api
        met, seen = wait_soft("direct: list check 2 refused", lambda: (
            trigger_states(api, hostid).get(("refused", "2")) is True,
            {"%s %s" % k: v for k, v in trigger_states(api, hostid).items()}), self.deadline)
        self.want(met, "direct: no problem for the refused list check 2: %s" % seen)
        problems = api("problem.get", {"hostids": [hostid], "output": ["name", "opdata"]})
        names = [p["name"] for p in problems]
        refused = last_of(api, hostid, "quelvix.targets.refused[2]")
        check_item = api("item.get", {"hostids": [hostid], "output": ["key_", "state", "error"],
                                      "search": {"key_": "quelvix.probe.list["}, "startSearch": True})
        log("direct: refused entries %s; problems %s; list checks %s" % (refused, names, json.dumps(check_item)))
        self.want(refused[0] == " ".join(targets.typos2), "direct: the refused entries read %s" % (refused,))
        errors = [i["error"] for i in check_item if i["key_"].endswith('"{$QUELVIX.TARGETS.2}"]')]
        self.want(errors and "not allowed" in errors[0], "direct: list check 2's error is %s" % errors)
        others = [i for i in check_item if not i["key_"].endswith('"{$QUELVIX.TARGETS.2}"]')]
        self.want(len(others) == 3 and all(i["state"] == "0" for i in others),
                  "direct: the other list checks are not all supported: %s" % json.dumps(others))
        self.want(not reasons(api, hostid, targets, "fast2"),
                  "direct: the refused list's target has values: %s" % reasons(api, hostid, targets, "fast2"))

    def summary(self, hostid, targets, down, raised):
        """The count of targets down, and whether "More than N of M targets
        down" is raised, with M the targets listed."""
        api = self.api
        listed = len([k for k in targets.kinds if k not in targets.left_out])
        name = "Quelvix: More than 3 of %d targets down" % listed
        met, seen = wait_soft("direct: %d targets down" % down, lambda: (
            last_of(api, hostid, "quelvix.targets.down")[0] == str(down) and
            (open_problem(api, hostid, name) is not None) == raised,
            (last_of(api, hostid, "quelvix.targets.down"), [p["name"] for p in api("problem.get", {
                "hostids": [hostid], "output": ["name"]})])), self.deadline)
        self.want(met, "direct: the count of targets down is not %d, or %r is not %s: %s" % (
            down, name, "raised" if raised else "ended", seen))

    def close_a_problem_by_hand(self):
        """An admin may close a "No TCP connection" problem by hand."""
        if self.ids["agentd"] is not None:
            closed = close_by_hand(self.api, self.ids["agentd"], self.hosts["agentd"].target("refused"))
            self.want(closed is True, "agentd: the refused target's problem could not be closed by hand: %s" % closed)

    def phase_two(self):
        """The refused and dropped targets come back, the late one is taken off
        the direct host's list (which drops it at once) and the refused one off
        agent2's (which keeps it for an hour), the direct host's mistyped
        entries are corrected, and the active zabbix_agentd stops: the first
        end their problems, a target taken off a list ends its problem, the
        mistyped entries' problem ends, and the stopped agent raises "No
        answer from the agent"."""
        api, ids, hosts = self.api, self.ids, self.hosts
        self.removed = {"direct": "late", "agent2": "refused"}
        down_before = {}
        hosts["direct"].typos = []
        for name in ("direct", "agent2"):
            if ids[name] is None:
                continue
            kind = self.removed[name]
            down_before[name] = open_problem(api, ids[name], "Quelvix: No TCP connection to " + hosts[name].target(kind))
            log("%s: the %s target's problem before it is taken off the list: %s" % (name, kind, down_before[name]))
            hosts[name].left_out.add(kind)
            macro = api("usermacro.get", {"hostids": [ids[name]], "filter": {"macro": "{$QUELVIX.TARGETS}"},
                                          "output": ["hostmacroid"]})[0]
            api("usermacro.update", {"hostmacroid": macro["hostmacroid"], "value": hosts[name].listing()})
        if ids["direct"] is not None:
            hosts["direct"].typos2 = []
            macro = api("usermacro.get", {"hostids": [ids["direct"]], "filter": {"macro": "{$QUELVIX.TARGETS.2}"},
                                          "output": ["hostmacroid"]})[0]
            api("usermacro.update", {"hostmacroid": macro["hostmacroid"], "value": hosts["direct"].listing(2)})
        self.removed_at = time.time()
        for name in ("direct", "proxied"):
            hosts[name].bring_back()
        self.back_at = time.time()
        if ids["agentd"] is not None:
            self.daemons.stop("agentd")
        self.agentd_stopped_at = time.time()
        log("refused and dropped targets are back, the late one is off the list, agentd is stopped")
        deadline = time.monotonic() + PHASE_S
        first = self.first
        back = dict(first, refused=(False, False, False), dropped=(False, False, False))
        del back["late"]
        stopped = {k: (None, None, None) for k in first}
        for name, expect, agent in (("direct", back, False), ("proxied", back, False), ("agentd", stopped, True),
                                    ("agent2", first, False)):
            if ids[name] is not None:
                met, seen = wait_soft("%s: triggers" % name, lambda: triggers_are(
                    api, self.daemons, ids[name], hosts[name], expect, agent), deadline)
                self.want(met, "%s: the triggers are not as expected: %s" % (name, seen))
        for name, kind, kept in (("direct", "late", False), ("agent2", "refused", True)):
            if ids[name] is None:
                continue
            target = hosts[name].target(kind)
            met, seen = wait_soft("%s: the %s target's problem ended, its items %s" % (
                name, kind, "kept" if kept else "gone"), lambda: (
                down_before[name] is not None and open_problem(api, ids[name], "Quelvix: No TCP connection to " + target)
                is None and (target in probe_items(api, ids[name])) == kept, probe_items(api, ids[name])), deadline)
            self.want(met, "%s: after the %s target was taken off its list, its problem stayed, or its items %s: %s" % (
                name, kind, "went" if kept else "stayed", seen))
        if ids["direct"] is not None:
            met, seen = wait_soft("direct: the mistyped entries' problem ended", lambda: (
                trigger_states(api, ids["direct"]).get(("invalid", "")) is False,
                trigger_states(api, ids["direct"]).get(("invalid", ""))), deadline)
            self.want(met, "direct: the mistyped entries' problem did not end once they were corrected: %s" % seen)
            # The recovery event is named when it happens, with the entries
            # gone: a name that ends in them would end in ": ".
            names = [e["name"] for e in api("event.get", {
                "hostids": [ids["direct"]], "source": 0, "object": 0, "value": 0, "output": ["name"]})
                if e["name"].startswith("Quelvix: Entries")]
            log("direct: the mistyped entries' recovery events: %s" % names)
            self.want(names == ["Quelvix: Entries in the target list are not HOST:PORT"],
                      "direct: the mistyped entries' recovery event is named %s" % names)
            met, seen = wait_soft("direct: list check 2 no longer refused, its target probed", lambda: (
                trigger_states(api, ids["direct"]).get(("refused", "2")) is False and
                "connected" in [v for c, v in reasons(api, ids["direct"], hosts["direct"], "fast2")],
                reasons(api, ids["direct"], hosts["direct"], "fast2")), deadline)
            self.want(met, "direct: once corrected, list check 2 stayed refused or its target unprobed: %s" % (seen,))
            self.deadline = deadline
            self.summary(ids["direct"], hosts["direct"], 2, False)
        self.values_back = {name: history(api, ids[name], t) for name, t in hosts.items() if ids[name]}

    def phase_three(self):
        """The passive agent and agent2 stop too, for longer than the agent's
        window, and then all three agents start again. Meanwhile the stopped
        zabbix_agentd's targets pass their own window, which must raise
        nothing: the host's one problem covers them. After the gap, every
        host's reachable targets must read as such again, and "No TCP
        connection" must not come for them at any time."""
        api, ids, hosts = self.api, self.ids, self.hosts
        stopped = {"agent": ("direct", "proxied"), "agent2": ("agent2",)}
        for name in stopped:
            self.daemons.stop(name)
        self.gap_began = time.time()
        log("the passive agent and agent2 are stopped for %d s" % GAP_S)
        time.sleep(max(0, self.agentd_stopped_at + NODATA_WINDOW_S + 2 * INTERVAL_S - time.time()))
        time.sleep(max(0, self.gap_began + GAP_S - time.time()))
        self.daemons.start("agent", ["/usr/sbin/zabbix_agentd", "-f", "-c", self.work + "/agent.conf"],
                           lambda: listening(self.ports["agent"]))
        for name, program in (("agentd", "/usr/sbin/zabbix_agentd"), ("agent2", "/usr/sbin/zabbix_agent2")):
            if ids[name] is not None:
                self.daemons.start(name, [program, "-f", "-c", self.work + "/%s-active.conf" % name], lambda: True)
        self.gap_ended = time.time()
        log("all agents run again")
        deadline = time.monotonic() + PHASE_S
        self.reachable = {}
        for name in hosts:
            if ids[name] is None:
                continue
            # Up for two probes after the gap, for each target that listens.
            reachable = [k for k in hosts[name].kinds if k in ("slow", "fast", "dual", "dup", "fast2", "full") or (
                k in ("refused", "dropped") and name in ("direct", "proxied"))]
            met, seen = wait_soft("%s: two probes of each reachable target after the gap" % name, lambda: (
                all(len([c for c, v in reasons(api, ids[name], hosts[name], k) if c > self.gap_ended and v == "connected"]) >= 2
                    for k in reachable if k not in hosts[name].left_out), name), deadline)
            self.want(met, "%s: the reachable targets did not read Up twice after the gap" % name)
            self.reachable[name] = reachable

    def judge_all(self):
        """What the history holds for each target and where the probes'
        connections went; the proxy heard from; the late target beyond the
        wait; the events of the whole run."""
        api, ids, hosts = self.api, self.ids, self.hosts
        proxy = api("proxy.get", {"proxyids": [self.proxyid], "output": ["host", "lastaccess"]})
        log("proxy: %s" % json.dumps(proxy))
        self.want(proxy[0]["lastaccess"] != "0", "the server never heard from the proxy")
        self.late_thread.join()
        log("the late target's handshake from this test took %s s" % self.late_took)
        self.want(self.late_took and self.late_took[0] is not None and self.late_took[0] > 5.5,
                  "the late target's handshake is not beyond 5 s: %s s" % self.late_took)
        for name, targets in hosts.items():
            if ids[name] is not None:
                self.problems += judge(name, targets, self.values_first[name], self.values_back[name],
                                       self.counts_first, self.accepted_first[name], name in ("direct", "proxied"),
                                       self.waits[name])
        self.judge_events()
        for name in hosts:
            if ids[name] is not None:
                log("%s: targets listed at the end of phase one: %s" % (name, self.aggregate[name]))
                for line in sorted(problem_log(api, ids[name])):
                    log("%s event: %s" % (name, line))

    def judge_events(self):
        """The events of the whole run: one "No answer from the agent" for
        each stopped agent's host, within its window; no "No probe results"
        for a stopped agent's targets; no "No TCP connection" for a
        reachable target, nor for one that came back once it read Up; no
        new problem for a target taken off its list."""
        api, ids, hosts = self.api, self.ids, self.hosts
        for name, began in (("agentd", self.agentd_stopped_at), ("direct", self.gap_began),
                            ("proxied", self.gap_began), ("agent2", self.gap_began)):
            if ids[name] is None:
                continue
            seen = events(api, ids[name])
            raised = [int(e["clock"]) for e in seen if e["value"] == "1" and int(e["clock"]) >= began - 1
                      and e["name"].startswith("Quelvix: No answer from the agent")]
            log("%s: \"No answer from the agent\" raised %s s after its agent stopped" % (
                name, [c - began for c in raised]))
            # The last answer came at most an interval (and for agentd a
            # round of its checks) before the stop, and Zabbix's timer
            # looks at nodata() every 30 s.
            self.want(len(raised) == 1 and AGENT_WINDOW_S - 3 * INTERVAL_S <= raised[0] - began <= AGENT_WINDOW_S + 35,
                      "%s: \"No answer from the agent\" was raised %s s after the agent stopped, not once about %d s "
                      "after" % (name, [c - began for c in raised], AGENT_WINDOW_S))
            # Neither while the agent is stopped nor once it runs again: no
            # target's problem, and not the host's own for a silent list
            # check, at the tightest windows docs/zabbix.md allows.
            nodata = [e["name"] for e in seen if e["value"] == "1" and (
                e["name"].startswith("Quelvix: No probe results") or e["name"].startswith("Quelvix: No list check"))]
            self.want(not nodata, "%s: a stopped agent raised %s" % (name, nodata))
        for name in hosts:
            if ids[name] is None:
                continue
            for kind in self.reachable.get(name, ()):
                target = hosts[name].target(kind)
                since = 0
                if kind in ("refused", "dropped"):
                    ups = [c for c, v in outcomes(api, ids[name], hosts[name], kind) if c > self.back_at and v == 0]
                    since = ups[0] if ups else time.time()
                raised = [e for e in events(api, ids[name]) if e["value"] == "1" and int(e["clock"]) > since
                          and e["name"].startswith("Quelvix: No TCP connection to %s:" % target)]
                self.want(not raised, "%s: the reachable target %s raised %s" % (
                    name, target, [(int(e["clock"]) - int(since), e["name"]) for e in raised]))
            kind = self.removed.get(name)
            if kind is not None:
                target = hosts[name].target(kind)
                raised = [e["name"] for e in events(api, ids[name]) if e["value"] == "1"
                          and int(e["clock"]) >= int(self.removed_at)
                          and re.search(r" %s(:| |$)" % re.escape(target), e["name"])]
                # Where the target's items are kept (agent2), it is still
                # probed, and its probes and the list's discovery share a
                # schedule here: a trigger that read the list from an item of
                # its own was raised again by a probe's value evaluated beside
                # the changed list's, in 6 of 7 runs.
                log("%s: problems of the removed target %s after its removal: %s" % (name, target, raised))
                self.want(not raised, "%s: the removed target %s raised %s" % (name, target, raised))
                if raised:
                    # What the trigger's two items held around the change.
                    host, port = target.split(":")
                    near = lambda rows: [(c - int(self.removed_at), v) for c, v in rows
                                         if abs(c - self.removed_at) < 15]
                    log("%s: around the removal, the list read %s" % (name, [
                        (c, target in v.split()) for c, v in near(item_history(api, ids[name],
                                                                               "quelvix.targets.listed"))]))
                    log("%s: and the target's probes %s; its events %s" % (name, near(item_history(
                        api, ids[name], "quelvix.probe.reason[%s,%s]" % (host, port))), [
                        (int(e["clock"]) - int(self.removed_at), e["value"], e["name"])
                        for e in events(api, ids[name]) if re.search(r" %s:" % re.escape(target), e["name"])]))


# --- Capacity: a long list on one active zabbix_agentd -----------------------
#
# One check a target would cost the agent the wait for each dead target, one
# after another: 50 dead targets at a 2 s wait are 100 s of a 15 s interval.
# The list check costs about the wait for its whole list, so one agent holds
# all 200 every interval. The step runs on an agent and a host of its own,
# beside the phases above, which stop the other agents.

CAPACITY_TARGETS = 200
# Every fourth target (the first of each four) has its SYNs dropped: 50.
CAPACITY_DEAD_EVERY = 4
# The targets are spread over the four list macros, 50 in each, so that each
# list check has dead targets and runs for the whole wait.
CAPACITY_LISTS = 4
CAPACITY_INTERVAL_S = 15
CAPACITY_WAIT_S = 2
# How many intervals are watched once the first values are in: each target
# must then have one value an interval, at least this many intervals on end.
CAPACITY_INTERVALS = 4
# The active agent starts a check its interval after the last one ended, so
# a target's values come every interval and a run (17 s here). Up to half an
# interval late is still that interval's value; a missed one leaves a gap of
# two intervals.
CAPACITY_GAP_S = CAPACITY_INTERVAL_S * 3 / 2
# A list check with a dead target ends at the wait; its process's start and
# a busy machine may add to that, a wait of the probe's default 5 s may not.
CAPACITY_RUN_SLACK_S = 1.5


class Capacity:
    """The capacity step: CAPACITY_TARGETS targets, each on an address and a
    port of its own (127.0.0.2 and on, this namespace's loopback), each with
    a listener; the dead ones' SYNs dropped by rules in a table of their own.
    Made once phase one has read its history, it goes on on a thread of its
    own, beside the phases that follow: it makes its host, waits for its
    discovery, starts its agent, reads what came of some intervals and
    disables the host, which is then no more load on the server; judge()
    waits for that and returns what is wrong. Its discovery, and the server
    taking in its thousand items, are the heaviest part of the step, so they
    come after phase one, which counts every probe of the other hosts against
    their history."""

    def __init__(self, scenario):
        self.scenario = scenario
        self.problems = []
        self.figures = {}
        self.targets = []
        for i in range(CAPACITY_TARGETS):
            address, port = "127.0.0.%d" % (2 + i), free_port(scenario.taken)
            self.targets.append({"address": address, "port": port, "dead": i % CAPACITY_DEAD_EVERY == 0,
                                 "list": 1 + i * CAPACITY_LISTS // CAPACITY_TARGETS,
                                 "listener": Listener(port, address)})
        for t in self.targets:
            t["reason_key"] = "quelvix.probe.reason[%s,%d%s]" % (
                t["address"], t["port"], "" if t["list"] == 1 else ",%d" % t["list"])
        sh("nft", "-f", "-", input=capacity_rules([t["port"] for t in self.targets if t["dead"]]))
        self.api = Api(scenario.ports["web"])
        self.api.auth = scenario.api.auth
        self.hostid = None
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def listing(self, k):
        return " ".join("%s:%d" % (t["address"], t["port"]) for t in self.targets if t["list"] == k)

    def make_host(self):
        """Returns the host's id, or None (and a problem) if Zabbix refused it."""
        s = self.scenario
        names = ["{$QUELVIX.TARGETS}"] + ["{$QUELVIX.TARGETS.%d}" % k for k in range(2, CAPACITY_LISTS + 1)]
        macros = [{"macro": name, "value": self.listing(k + 1)} for k, name in enumerate(names)]
        log("capacity: the lists are %s characters long" % [len(m["value"]) for m in macros])
        macros += [{"macro": "{$QUELVIX.INTERVAL}", "value": "%ds" % CAPACITY_INTERVAL_S},
                   {"macro": "{$QUELVIX.DISCOVERY.INTERVAL}", "value": "%ds" % CAPACITY_INTERVAL_S},
                   {"macro": "{$QUELVIX.WAIT}", "value": str(CAPACITY_WAIT_S)}]
        try:
            return self.api("host.create", {"host": "quelvix-capacity", "groups": [{"groupid": s.groupid}],
                                            "templates": [{"templateid": s.templateids[ACTIVE]}],
                                            "macros": macros})["hostids"][0]
        except Failure as refused:
            self.problems.append("capacity: the host was refused: %s" % refused)
            return None

    def watch(self):
        try:
            self.hostid = self.make_host()
            if self.hostid is not None:
                self.watch_or_fail()
                self.api("host.update", {"hostid": self.hostid, "status": 1})
                log("capacity: the host is disabled")
        except Failure as failure:
            self.problems.append("capacity: %s" % failure)
        except Exception as error:  # a fault of this step's own, reported by judge()
            self.problems.append("capacity: %r" % error)

    def watch_or_fail(self):
        """Waits for every target's items, then starts the agent (so that
        every probe it makes has its items), and reads the history once each
        target has a value for each of CAPACITY_INTERVALS intervals after its
        first, or once that is well overdue."""
        api, s = self.api, self.scenario
        keys = {t["reason_key"] for t in self.targets}
        began = time.monotonic()
        met, seen = wait_soft("capacity: every target discovered", lambda: (
            lambda found: (keys <= found, len(keys & found)))(set(self.reason_items())), began + 180)
        check(met, "only %s of the %d targets were discovered" % (seen, len(keys)))
        self.figures["discovery_s"] = time.monotonic() - began
        # Once is enough: the lists stay as they are.
        macro = api("usermacro.get", {"hostids": [self.hostid], "filter": {"macro": "{$QUELVIX.DISCOVERY.INTERVAL}"},
                                      "output": ["hostmacroid"]})[0]
        api("usermacro.update", {"hostmacroid": macro["hostmacroid"], "value": "1h"})
        # The server's configuration cache takes in the new items every
        # CacheUpdateFrequency (2 s): values for items it has not yet are lost.
        time.sleep(5)
        work = s.work
        write(work + "/capacity-active.conf", s.agent_common + (
            "ServerActive=127.0.0.1:%d\nAllowRoot=1\nStartAgents=0\nPidFile=%s/capacity.pid\n"
            "Hostname=quelvix-capacity\n") % (s.ports["server"], work))
        self.started_at = time.time()
        agent = s.daemons.start("capacity", ["/usr/sbin/zabbix_agentd", "-f", "-c", work + "/capacity-active.conf"],
                                lambda: True)
        cpu_began = process_tree_cpu_s(agent.pid)
        items = self.reason_items()
        wanted = CAPACITY_INTERVALS + 1
        # Polled every few seconds: each look reads the whole window's history.
        until = time.monotonic() + (CAPACITY_INTERVALS + 3) * CAPACITY_INTERVAL_S
        while True:
            counts = [len(rows) for rows in self.values(items).values()]
            if min(counts) >= wanted or time.monotonic() > until:
                break
            time.sleep(5)
        log("capacity: %s values of each target %.0f s after the agent started" % (
            sorted(set(counts)), time.time() - self.started_at))
        # Each listener is counted just before and just after the history is
        # read: probes go on meanwhile.
        before = [t["listener"].count for t in self.targets]
        self.reasons = self.values(items)
        self.runs = {k: [float(v) for _, v in item_history(api, self.hostid, "quelvix.probe.list.run[%d]" % k)]
                     for k in range(1, CAPACITY_LISTS + 1)}
        self.read_at = time.time()
        after = [t["listener"].count for t in self.targets]
        self.accepted = list(zip(before, after))
        self.figures["cpu_s"] = process_tree_cpu_s(agent.pid) - cpu_began
        self.syns = syn_counts("quelvix_capacity")

    def reason_items(self):
        """Returns {key: itemid} of the host's reason items."""
        found = self.api("item.get", {"hostids": [self.hostid], "output": ["itemid", "key_"],
                                      "search": {"key_": "quelvix.probe.reason["}, "startSearch": True})
        return {i["key_"]: i["itemid"] for i in found}

    def values(self, items):
        """Returns {key: [(clock, reason)]} of the targets since the agent
        started, oldest first."""
        byid = {items[t["reason_key"]]: t["reason_key"] for t in self.targets}
        rows = self.api("history.get", {"itemids": list(byid), "history": 1, "time_from": int(self.started_at),
                                        "output": ["itemid", "clock", "ns", "value"],
                                        "sortfield": "clock", "sortorder": "ASC"})
        out = {key: [] for key in byid.values()}
        for r in rows:
            out[byid[r["itemid"]]].append((int(r["clock"]) + int(r["ns"]) / 1e9, r["value"]))
        # The API sorts by the second alone.
        for rows in out.values():
            rows.sort()
        return out

    def judge(self):
        """Waits for the watch to end; returns what is wrong, and logs the
        figures."""
        self.thread.join(timeout=PHASE_S + (CAPACITY_INTERVALS + 3) * CAPACITY_INTERVAL_S)
        if self.thread.is_alive():
            return self.problems + ["capacity: the step did not end"]
        if self.problems or self.hostid is None:
            return self.problems
        return self.judge_targets() + self.judge_runs()

    def judge_targets(self):
        """Returns what is wrong with the targets' values and connections."""
        interval, watched = CAPACITY_INTERVAL_S, self.read_at - self.started_at
        dead_reason = "no answer within %d s" % CAPACITY_WAIT_S
        counts, gaps, rates, surplus, syns_a_probe = [], [], [], set(), set()
        unkept, wrong, miscounted = [], [], []
        for t, (before, after) in zip(self.targets, self.accepted):
            name = "%s:%d" % (t["address"], t["port"])
            rows = self.reasons[t["reason_key"]]
            clocks = [c for c, _ in rows]
            spaces = [b - a for a, b in zip(clocks, clocks[1:])]
            probes = len(rows)
            counts.append(probes)
            gaps += spaces
            if probes > 1:
                rates.append((probes - 1) * interval / (clocks[-1] - clocks[0]))
            # A value each interval, on end, up to the reading: none missed,
            # none twice.
            if (probes < CAPACITY_INTERVALS + 1 or max(spaces) > CAPACITY_GAP_S or
                    self.read_at - clocks[-1] > CAPACITY_GAP_S + interval or
                    probes - 1 > (clocks[-1] - clocks[0]) / interval + 1):
                unkept.append("%s: %s" % (name, ["%.1f" % (c - self.started_at) for c in clocks]))
            expected = dead_reason if t["dead"] else "connected"
            if any(v != expected for _, v in rows):
                wrong.append("%s: %s" % (name, sorted(set(v for _, v in rows))))
            syns = self.syns.get(t["port"], 0)
            if t["dead"]:
                # The SYNs came (a probe sends one, and its retransmission
                # within the wait) and nothing got through.
                syns_a_probe.add(syns / max(probes, 1))
                if after != 0 or syns < probes:
                    miscounted.append("%s (dead): %d connections, %d SYNs for %d probes" % (
                        name, after, syns, probes))
                continue
            # One connection a probe; a probe still on its way may be counted
            # here and not yet in the history.
            surplus.update((before - probes, after - probes))
            if not (probes <= after and before <= probes + 2):
                miscounted.append("%s: %d connections before the history was read, %d after, for %d probes" % (
                    name, before, after, probes))
        log("capacity: %d targets (%d dead) in %d lists, every %d s at a %d s wait, discovered in %.0f s: "
            "%d..%d values a target in the %.0f s since the agent started, %.2f..%.2f values an interval, "
            "%.1f..%.1f s apart" % (
                len(self.targets), len([t for t in self.targets if t["dead"]]), CAPACITY_LISTS, interval,
                CAPACITY_WAIT_S, self.figures["discovery_s"], min(counts), max(counts), watched,
                min(rates or [0]), max(rates or [0]), min(gaps or [0]), max(gaps or [0])))
        log("capacity: each live listener counted %s connections more than its target's probes (before and "
            "after the history was read); each dead port %s SYNs a probe, and no connection" % (
                sorted(surplus), "%.1f..%.1f" % (min(syns_a_probe), max(syns_a_probe)) if syns_a_probe else "no"))
        problems = []
        if unkept:
            problems.append("capacity: %d targets lack a value an interval for %d intervals (seconds after the "
                            "agent started, read at %.1f): %s" % (len(unkept), CAPACITY_INTERVALS, watched,
                                                                  unkept[:5]))
        if wrong:
            problems.append("capacity: %d targets read otherwise than %r (dead) or 'connected': %s" % (
                len(wrong), dead_reason, wrong[:5]))
        if miscounted:
            problems.append("capacity: %d targets' connections are not one a probe: %s" % (
                len(miscounted), miscounted[:5]))
        return problems

    def judge_runs(self):
        """Returns what is wrong with the list checks' run times: each has a
        dead target, so each ends at the wait."""
        wait, interval, problems, busy = CAPACITY_WAIT_S, CAPACITY_INTERVAL_S, [], 0.0
        for k, runs in self.runs.items():
            if len(runs) < CAPACITY_INTERVALS + 1 or not all(
                    wait - 0.1 <= v <= wait + CAPACITY_RUN_SLACK_S for v in runs):
                problems.append("capacity: list check %d's runs did not each end at the %d s wait: %s s" % (
                    k, wait, runs))
            if runs:
                busy += sum(runs) / len(runs)
                log("capacity: list check %d (%d targets) ran %d times, %.3f..%.3f s, %.3f s on average" % (
                    k, len([t for t in self.targets if t["list"] == k]), len(runs), min(runs), max(runs),
                    sum(runs) / len(runs)))
        log("capacity: the agent ran its list checks %.1f s of each %d s interval (%.0f%%), and it and its "
            "quelvix-probe runs used %.2f s of CPU an interval" % (
                busy, interval, 100 * busy / interval,
                self.figures["cpu_s"] * interval / (self.read_at - self.started_at)))
        return problems


def capacity_rules(ports):
    """Returns the nftables script that drops and counts every SYN to the
    ports, each in a rule of its own, in a table of their own."""
    return ("add table inet quelvix_capacity\n"
            "add chain inet quelvix_capacity input { type filter hook input priority 0; policy accept; }\n" +
            "".join("add rule inet quelvix_capacity input tcp dport %d tcp flags & (syn|ack) == syn counter drop\n"
                    % port for port in ports))


def process_tree_cpu_s(pid):
    """Returns the CPU seconds that the process and those under it have used,
    with the children each has waited for (0 for a process gone)."""
    total, pids = 0, [pid]
    while pids:
        p = pids.pop()
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                pids += [int(c) for c in f.read().split()]
        except OSError:
            continue
        # utime, stime, cutime and cstime, after the name.
        total += sum(int(x) for x in fields[11:15])
    return total / os.sysconf("SC_CLK_TCK")


def report_template(api, name, templateid):
    """Prints the template's macros, items, triggers, graphs and dashboards as the API lists them."""
    ids = [templateid]
    t = api("template.get", {"output": ["host", "name"], "selectMacros": ["macro", "value"],
                             "templateids": ids})
    log("%s: template: %s" % (name, json.dumps(t)))
    items = api("item.get", {"output": ["key_", "name", "type", "value_type", "delay", "history"],
                             "templateids": ids})
    log("%s: items: %s" % (name, json.dumps(items)))
    triggers = api("trigger.get", {"output": ["description", "event_name", "priority", "manual_close"],
                                   "templateids": ids, "expandExpression": True})
    log("%s: triggers: %s" % (name, json.dumps(triggers)))
    rules = api("discoveryrule.get", {"output": ["key_", "type", "lifetime"], "templateids": ids})
    log("%s: discovery rules: %s" % (name, json.dumps(rules)))
    items = api("itemprototype.get", {"output": ["key_", "name", "type", "value_type", "units", "delay",
                                                 "history", "valuemapid"], "templateids": ids,
                                      "selectPreprocessing": ["type", "params"]})
    log("%s: item prototypes: %s" % (name, json.dumps(items)))
    triggers = api("triggerprototype.get", {"output": ["description", "event_name", "expression", "priority",
                                                       "manual_close"], "templateids": ids,
                                            "expandExpression": True, "selectDependencies": ["description"]})
    log("%s: trigger prototypes: %s" % (name, json.dumps(triggers)))
    graphs = api("graphprototype.get", {"output": ["name"], "templateids": ids,
                                        "selectGraphItems": ["itemid", "color"]})
    log("%s: graph prototypes: %s" % (name, json.dumps(graphs)))
    dashboards = api("templatedashboard.get", {"output": ["name"], "templateids": ids,
                                               "selectPages": "extend"})
    log("%s: dashboards: %s" % (name, json.dumps(dashboards)))
    maps = api("valuemap.get", {"output": ["name"], "hostids": ids, "selectMappings": "extend"})
    log("%s: value maps: %s" % (name, json.dumps(maps)))


def probe_items(api, hostid):
    """Returns the targets the host has probe items for, HOST:PORT, sorted."""
    items = api("item.get", {"hostids": [hostid], "output": ["key_"], "search": {"key_": "quelvix.probe["},
                             "startSearch": True})
    return sorted(re.sub(r"^quelvix\.probe\[([^,]*),([^,]*),([^,]*)(,[234])?\]$", r"\1:\2", i["key_"]) for i in items)


def trigger_states(api, hostid):
    """Returns {(what, HOST:PORT): bool} for a host's triggers (True: in
    problem state), `what` being "down", "slow", "nodata", or for the host's
    own triggers (target "") "invalid" and "agent"."""
    states = {}
    kinds = (("down", r"Quelvix: No TCP connection to (\S+)(?: \(list \d\))?$"),
             ("slow", r"Quelvix: Slow TCP handshake to (\S+)(?: \(list \d\))?$"),
             ("nodata", r"Quelvix: No probe results for (\S+)(?: \(list \d\))?$"), ("invalid", r"Quelvix: Entries in ()"),
             ("agent", r"Quelvix: No answer from the agent()$"), ("silent", r"Quelvix: No list check results()"),
             ("refused", r"Quelvix: The agent refuses list check (\d)$"), ("summary", r"Quelvix: More than ()"))
    for t in api("trigger.get", {"hostids": [hostid], "output": ["description", "value", "state"],
                                 "expandDescription": True}):
        if t["state"] != "0":
            continue  # unknown: not yet evaluated
        for what, pattern in kinds:
            m = re.match(pattern, t["description"])
            if m:
                states[(what, m.group(1))] = t["value"] == "1"
    return states


def triggers_are(api, daemons, hostid, targets, expected, agent=False):
    """Returns whether the host's triggers are as `expected` ({kind: (no
    connection, slow, no data)}, True for a problem, None for either) and
    its "No answer from the agent" is `agent`, and what they are."""
    daemons.check_running()
    states = trigger_states(api, hostid)
    seen = {"agent": states.get(("agent", ""), False), "silent": states.get(("silent", ""), False)}
    met = seen["agent"] == agent and not seen["silent"]
    for kind in targets.kinds:
        if kind in targets.left_out:
            continue
        target = targets.target(kind)
        seen[kind] = tuple(states.get((what, target), False) for what in ("down", "slow", "nodata"))
        met = met and all(e is None or e == s for e, s in zip(expected[kind], seen[kind]))
    if not met:
        seen["items"] = item_states(api, hostid)
    return met, seen


def item_states(api, hostid):
    """Returns each of a host's items and discovery rules with its last value
    or error, for a failure message."""
    items = api("item.get", {"hostids": [hostid], "output": ["key_", "state", "error", "lastvalue"]})
    items += api("discoveryrule.get", {"hostids": [hostid], "output": ["key_", "state", "error"]})
    return ["%s=%s" % (i["key_"], i["error"] if i["state"] == "1" else i.get("lastvalue", "ok")) for i in items]


def open_problem(api, hostid, name):
    """Returns the eventid of the host's open problem named `name` (its
    event's name may go on after a colon or a space), or None."""
    for p in api("problem.get", {"hostids": [hostid], "output": ["eventid", "name", "r_eventid"]}):
        if p["name"] == name or p["name"].startswith(name + " ") or p["name"].startswith(name + ":"):
            return p["eventid"]
    return None


def close_by_hand(api, hostid, target):
    """Closes the target's "No TCP connection" problem as an admin would;
    returns True once it is closed, else what went wrong."""
    eventid = open_problem(api, hostid, "Quelvix: No TCP connection to " + target)
    if eventid is None:
        return "no open problem"
    try:
        api("event.acknowledge", {"eventids": [eventid], "action": 1, "message": "closed by hand"})
    except Failure as refused:
        return str(refused)
    met, seen = wait_soft("the problem %s closed" % eventid, lambda: (
        open_problem(api, hostid, "Quelvix: No TCP connection to " + target) != eventid, eventid),
        time.monotonic() + 30)
    return True if met else "still open"


# Each dependent item of a probe, and its kind of history: float, unsigned
# or character.
HISTORY = {"handshake": 0, "run": 0, "outcome": 3, "reason": 1}


def item_history(api, hostid, key):
    """Returns [(clock, value)] of the host's item `key`, oldest first."""
    items = api("item.get", {"hostids": [hostid], "filter": {"key_": key}, "output": ["itemid", "value_type"]})
    if not items:
        return []
    rows = api("history.get", {"itemids": [items[0]["itemid"]], "history": int(items[0]["value_type"]),
                               "output": ["clock", "value"], "sortfield": "clock", "sortorder": "ASC"})
    return [(int(r["clock"]), r["value"]) for r in rows]


def history(api, hostid, targets):
    """Returns {kind: {"handshake": [...], "run": [...], "outcome": [...],
    "reason": [...], "since": the clock of the first run time, or None}}
    for a host's targets, oldest first."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_"]})
    by_key = {i["key_"]: i["itemid"] for i in items}
    out = {}
    for kind in targets.kinds:
        values = {}
        for label, kind_of in HISTORY.items():
            itemid = by_key.get(targets.key(label, kind))
            rows = [] if itemid is None else api("history.get", {
                "itemids": [itemid], "history": kind_of, "output": ["clock", "value"],
                "sortfield": "clock", "sortorder": "ASC"})
            convert = {0: float, 3: int, 1: str}[kind_of]
            values[label] = [convert(r["value"]) for r in rows]
            if label == "run":
                values["since"] = int(rows[0]["clock"]) if rows else None
        out[kind] = values
    return out


def outcomes(api, hostid, targets, kind):
    """Returns [(clock, outcome code)] of the kind's target, oldest first:
    each change, and an unchanged outcome once an hour."""
    return [(c, int(v)) for c, v in item_history(api, hostid, targets.key("outcome", kind))]


def reasons(api, hostid, targets, kind):
    """Returns [(clock, reason)] of the kind's target, oldest first: one a probe."""
    return item_history(api, hostid, targets.key("reason", kind))


def last_of(api, hostid, key):
    """Returns the host's item `key` as (last value, or None, error)."""
    items = api("item.get", {"hostids": [hostid], "filter": {"key_": key}, "output": ["lastvalue", "lastclock", "state",
                                                                                       "error"]})
    if not items:
        return None, "no item %s" % key
    return (items[0]["lastvalue"] if items[0]["lastclock"] != "0" else None), items[0]["error"]


def aggregate(api, hostid):
    """Returns the host's count of listed targets as the template's item
    last read it."""
    items = api("item.get", {"hostids": [hostid], "output": ["key_", "lastvalue", "state", "error"],
                             "filter": {"key_": ["quelvix.targets.count"]}})
    return {i["key_"]: i["error"] if i["state"] == "1" else i["lastvalue"] for i in items}


def events(api, hostid):
    """Returns the host's trigger events, each with its name, clock and
    value ("1" a problem, "0" its end)."""
    return api("event.get", {"hostids": [hostid], "output": ["clock", "value", "name"], "source": 0, "object": 0})


def problem_log(api, hostid):
    return ["%s %s %s" % (e["clock"], "PROBLEM" if e["value"] == "1" else "OK", e["name"])
            for e in events(api, hostid)]


def judge(name, targets, first, back, syns, accepted, came_back, wait):
    """Returns what is wrong with one host's history; `came_back` says
    whether its refused and dropped targets were brought back, `wait` is
    the host's wait for a handshake."""
    problems = []
    for kind in targets.kinds:
        log("%s %s (%s): first %s, after coming back %s" % (name, kind, targets.target(kind),
                                                            first[kind], back.get(kind)))

    def want(condition, text):
        if not condition:
            problems.append("%s: %s" % (name, text))

    f = first
    # Every probe in the history connected before it was read, and every
    # connection before it was read has its probe there but those still on
    # their way.
    # `before` holds each listener's accept times up to the history's read,
    # `after` its count just after. Probes made before the discovery made a
    # target's items were counted at the listener but have no place in the
    # history (30-40 s of them on a loaded machine): only connections from
    # the first stored probe's second on are held to the history, less a
    # second for the clock's rounding and one for a slow handshake.
    before_times, after = accepted
    before = {k: len([t for t in times if first.get(k, {}).get("since") is not None and
                      t >= first[k]["since"] - 2]) for k, times in before_times.items()}
    # A connection: a time in seconds, the outcome connected, and exactly one
    # connection a probe at the listener (a probe still on its way may be
    # counted there and not yet in the history).
    want(f["slow"]["handshake"] and all(0.9 <= v <= 2.0 for v in f["slow"]["handshake"]),
         "the slow target's handshakes are not all about 1 s: %s" % f["slow"]["handshake"])
    for kind in ("slow", "fast", "dual", "dup", "full"):
        if kind not in f:
            continue
        probes = len(f[kind]["run"])
        want(probes <= after[kind] and before[kind] <= probes + 2,
             "the %s listener accepted %d connections before its history was read, %d after, for %d probes" % (
                 kind, before[kind], after[kind], probes))
        # The outcome item discards a value unchanged since the last (with
        # an hour's heartbeat), so its one value may lie before the window
        # read; the reason item keeps every probe's word.
        want(set(f[kind]["outcome"]) <= {0} and set(f[kind]["reason"]) == {"connected"},
             "the %s target did not always connect: %s %s" % (kind, f[kind]["outcome"], f[kind]["reason"]))
        want(abs(len(f[kind]["handshake"]) - probes) <= 1, "the %s target has %d times for %d probes" % (
            kind, len(f[kind]["handshake"]), probes))
    # Well under a millisecond on loopback, and still a time above 0.
    for kind in ("fast", "dual", "dup"):
        if kind in f:
            want(f[kind]["handshake"] and all(0 < v < 0.1 for v in f[kind]["handshake"]),
                 "the %s target's handshakes are not all above 0 and under 100 ms: %s" % (kind, f[kind]["handshake"]))
    # No connection: no time, the outcome, and the probes went there. A
    # dropped or late target costs the agent the wait and no more; a refusal
    # or an ICMP error comes back at once, and a name that does not resolve
    # makes no connection attempt at all.
    codes = {"refused": (1, "refused"), "dropped": (2, "no answer within %d s" % wait),
             "late": (2, "no answer within %d s" % wait), "unreach": (3, "unreachable"),
             "nowhere": (4, "name does not resolve")}
    for kind, (code, reason) in codes.items():
        if kind not in f:
            continue
        want(f[kind]["run"] and not f[kind]["handshake"], "the %s target has times: %s" % (kind, f[kind]["handshake"]))
        # As for a connection, the outcome's one value can be missing from
        # the history while the reason item holds every probe (seen for a
        # target discovered on a loaded machine), and what is discarded as
        # unchanged stays missing for the heartbeat's hour: the reasons must
        # hold the word of every probe.
        want(set(f[kind]["outcome"]) <= {code} and f[kind]["reason"] and set(f[kind]["reason"]) == {reason},
             "the %s target's outcomes are not all %d, or its reasons all %r: %s %s" % (
                 kind, code, reason, f[kind]["outcome"], f[kind]["reason"]))
        if kind != "nowhere":
            want(syns.get(targets.ports[kind], 0) > 0, "no SYN reached the %s port" % kind)
    for kind in ("refused", "unreach", "nowhere"):
        if kind in f:
            want(f[kind]["run"] and max(f[kind]["run"]) < 1, "a %s probe took %s s" % (kind, f[kind]["run"]))
    for kind in ("dropped", "late"):
        if kind in f:
            want(f[kind]["run"] and all(wait - 0.1 <= v < wait + 0.8 for v in f[kind]["run"]),
                 "the %s target's probes did not end at the %d s wait: %s s" % (kind, wait, f[kind]["run"]))
    want(after["dropped"] == 0, "the dropped target accepted %d connections" % after["dropped"])
    if "late" in f:
        # Only this test's own timed connection got through.
        want(after["late"] <= 1, "the late target accepted %d connections" % after["late"])
    for kind in ("refused", "dropped") if came_back else ():
        if kind in back:
            later = back[kind]["outcome"][len(f[kind]["outcome"]):]
            want(0 in later, "the %s target never connected once back: %s" % (kind, back[kind]["outcome"]))
            want(back[kind]["handshake"], "the %s target has no time once back" % kind)
    return problems


def main():
    global PASSIVE, ACTIVE
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--probe-binary", required=True)
    parser.add_argument("--snippet", required=True)
    parser.add_argument("--installed", required=True, help="quelvix's path in the snippet")
    parser.add_argument("--probe-installed", required=True, help="quelvix-probe's path in the snippet")
    parser.add_argument("--templates", required=True, help="templates.list")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--made-dir", required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    for name in ("binary", "probe_binary", "snippet", "templates", "source_dir", "made_dir"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    templates = templates_list.read(args.templates, args.source_dir, args.made_dir)
    args.template_files = [t.path for t in templates]
    PASSIVE, ACTIVE = templates_list.twins(templates)
    if not args.inside:
        # What the test needs of the machine (root, Zabbix's and PostgreSQL's
        # packages, the unpacked proxy) is checked before it starts, by
        # tests/support/needs.sh (zabbix/CMakeLists.txt).
        for path in [args.binary, args.probe_binary, args.snippet] + args.template_files:
            if not os.path.isfile(path):
                print("FAIL: %s is not there" % path)
                return 1
        enter_namespaces("quelvix-e2e", __file__)
    return run_inside("quelvix-e2e", args.work, run, args)


if __name__ == "__main__":
    sys.exit(main())
