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
    fast     a plain listener: under a millisecond, which quelvix prints as 0
    refused  a port nothing listens on
    dropped  a listener every SYN to which is dropped

and the direct host also these, with its list written as an admin might:

    late     a listener whose first 6 SYNs from each client are dropped: a
             handshake of about 7 s, beyond quelvix's 5 s
    dual     a listener on 127.0.0.1 only, named by quelvix-dual, which this
             test's own hosts file lists as ::1 first and 127.0.0.1 second
    dup      a listener named as localhost and LOCALHOST with a leading zero
             on the port, beside the fast one given again with a leading 0
    and an entry that is not HOST:PORT, 127.0.0.1:http

Phase one checks, for every host, which triggers fire ("No TCP connection"
for refused, dropped and late; "Slow TCP handshake" for slow; nothing for
fast, dual and dup), that the mistyped entry is reported on its own while
the rest is discovered, that the duplicates make one target each, and that
an admin can close a "No TCP connection" problem. Phase two brings the
refused and dropped targets back, takes the late target off the direct
host's list, and stops the active zabbix_agentd: the first end their
problems, the late target's problem ends and its items go, and the stopped
agent's targets raise "No probe results". Last, it checks what the history
holds for each target and where the probes' connections went. Every check
runs against one deadline and all of them are reported, not only the first
that failed.

Everything runs in new network, mount and PID namespaces: loopback is the
test's own, every port on it is free, the work directory and /etc/zabbix
are private tmpfs mounts (so the frontend reads its configuration from a
private /etc/zabbix/zabbix.conf.php and the real /etc is never touched),
/etc/hosts and /etc/nsswitch.conf are this test's own files (no name is
ever sent to a name server), and when the test ends or is killed the kernel
ends every process it started, the database included, and the mounts go
with them. What a killed run leaves is the empty directory its work
directory was mounted on, /tmp/quelvix-e2e.PID, which the next run removes.

Usage: end_to_end.py --binary QUELVIX --snippet FILE --installed PATH
                     --template FILE --active-template FILE
(PATH: where the snippet names the program)
Run as root, with the packages that zabbix/CMakeLists.txt lists as its needs.
"""

import argparse
import glob
import gzip
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.request

# Where scripts/install-missing unpacks packages that cannot be installed
# beside the others: Debian's Zabbix proxies conflict with its servers.
UNPACKED = "/var/cache/quelvix-tests"
PROXY_PACKAGE = "zabbix-proxy-sqlite3"
SERVER_SQL = "/usr/share/zabbix-server-pgsql"
WORK_PARENT = "/tmp"
FRONTEND = "/usr/share/zabbix"
PASSIVE = "Quelvix TCP handshake"
ACTIVE = "Quelvix TCP handshake active"

# The items' interval, and the agents' and the daemons' timeouts. The agent
# must outlast a probe (quelvix's 5 s wait; there is no lookup: targets are
# addresses or names in this test's hosts file), and the server and proxy
# must outlast the agent for passive checks, or a dropped target would make
# them give up on the agent itself.
INTERVAL_S = 5
AGENT_TIMEOUT_S = 10
DAEMON_TIMEOUT_S = 15
# The slow target's handshakes take about 1000 ms; the threshold sits below.
SLOW_MS = 500
# Longer than the gap between two probes of a dropped target (the interval
# plus quelvix's 5 s), with one probe to spare.
DOWN_WINDOW_S = 2 * INTERVAL_S + 10
# How long a host's probes may stop before "No probe results": longer than
# the down window, so that it never fires on a running agent.
NODATA_WINDOW_S = 40
# SYNs dropped for the late target: the handshake then takes about 7 s.
LATE_DROPS = 6
# How long each phase may take: about 90 s and 50 s on an idle machine (the
# active zabbix_agentd, one check after another, is the slowest).
PHASE_S = 180

started = time.monotonic()


def log(text):
    print("[%6.1f s] %s" % (time.monotonic() - started, text), flush=True)


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


# --- Before the namespaces: what is needed -----------------------------------


def proxy_root():
    """Returns the root the SQLite proxy is installed or unpacked under, or None."""
    for root in ("", os.path.join(UNPACKED, PROXY_PACKAGE)):
        if os.access(root + "/usr/sbin/zabbix_proxy", os.X_OK) and os.path.exists(
            root + "/usr/share/zabbix-proxy-sqlite3/schema.sql.gz"
        ):
            return root
    return None


def postgres_bin():
    """Returns PostgreSQL's program directory, the newest if several, or None."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), key=lambda p: int(p.split("/")[4]))
    return os.path.dirname(found[-1]) if found else None


# --- Inside the namespaces ---------------------------------------------------


def free_port(taken):
    """Returns a free loopback port in 1024..32767 (the range Zabbix's daemons
    accept) not in `taken`, and adds it there."""
    while True:
        port = random.randint(1024, 32767)
        if port in taken:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        taken.add(port)
        return port


def sh(*argv, **kw):
    """Runs argv to its end and returns its stdout; raises Failure on a non-zero status."""
    done = subprocess.run(list(argv), capture_output=True, text=True, **kw)
    if done.returncode != 0:
        raise Failure("%s: status %d\n%s%s" % (" ".join(argv), done.returncode, done.stdout, done.stderr))
    return done.stdout


def as_postgres(argv):
    return ["setpriv", "--reuid=postgres", "--regid=postgres", "--clear-groups"] + argv


class Daemons:
    """The programs this test starts, each stopped by its PID in reverse order."""

    def __init__(self, work):
        self.work = work
        self.children = []

    def start(self, name, argv, ready):
        """Starts argv in the foreground, output to WORK/NAME.log, and waits
        until `ready()` is true."""
        out = open(os.path.join(self.work, name + ".log"), "w")
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        self.children.append((name, child))
        deadline = time.monotonic() + 120
        while not ready():
            if child.poll() is not None:
                raise Failure("%s ended with status %d:\n%s" % (name, child.returncode, self.tail(name)))
            if time.monotonic() > deadline:
                raise Failure("%s did not get ready:\n%s" % (name, self.tail(name)))
            time.sleep(0.1)
        log("%s is up (pid %d)" % (name, child.pid))
        return child

    def tail(self, name, lines=30):
        try:
            with open(os.path.join(self.work, name + ".log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def check_running(self):
        for name, child in self.children:
            check(child.poll() is None, "%s ended early:\n%s" % (name, self.tail(name)))

    def stop(self, name):
        """Stops the one program started as `name` (by its PID) and waits for it."""
        for i, (started_as, child) in enumerate(self.children):
            if started_as == name:
                child.send_signal(signal.SIGTERM)
                child.wait(15)
                del self.children[i]
                log("%s stopped (pid %d)" % (name, child.pid))
                return

    def stop_all(self):
        for name, child in reversed(self.children):
            if child.poll() is None:
                child.send_signal(signal.SIGINT if name == "postgres" else signal.SIGTERM)
                try:
                    child.wait(15)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        self.children = []


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Listener:
    """A listener on `port` of `address` (127.0.0.1; 0.0.0.0 for every
    loopback address) that accepts and counts connections."""

    def __init__(self, port, address="127.0.0.1"):
        self.port = port
        self.count = 0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(1024)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            self.count += 1
            conn.close()


class Targets:
    """The targets of one host, by kind, each a port of its own. The slow,
    late and dropped ones are nftables rules in this network namespace,
    which is the test's own. `extra` is what the host's list holds besides
    one HOST:PORT for each kind."""

    # How the list names each kind's host; the others are 127.0.0.1.
    NAMES = {"dual": "quelvix-dual", "dup": "localhost"}

    def __init__(self, taken, kinds):
        self.kinds = kinds
        self.ports = {kind: free_port(taken) for kind in kinds}
        self.listeners = {kind: Listener(self.ports[kind]) for kind in kinds if kind != "refused"}
        self.extra = []
        self.left_out = set()

    def target(self, kind):
        """Returns the kind's target as discovered, HOST:PORT."""
        return "%s:%d" % (self.NAMES.get(kind, "127.0.0.1"), self.ports[kind])

    def listing(self):
        return " ".join([self.target(k) for k in self.kinds if k not in self.left_out] + self.extra)

    def rules(self):
        p = self.ports
        syn = "add rule inet quelvix input tcp dport %d tcp flags & (syn|ack) == syn "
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


def timed_connect(port, out):
    """Connects to 127.0.0.1:port once and puts in `out` the seconds it took
    (None if it failed within 20 s)."""
    began = time.monotonic()
    try:
        socket.create_connection(("127.0.0.1", port), timeout=20).close()
        out.append(time.monotonic() - began)
    except OSError:
        out.append(None)


def syn_counts():
    """Returns {port: SYNs counted} from this namespace's rules (summed per port)."""
    counts = {}
    for line in sh("nft", "list chain inet quelvix input").splitlines():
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


class Api:
    """The frontend's JSON-RPC API. Never through an HTTP proxy from the
    environment: everything here is on this namespace's loopback."""

    def __init__(self, port):
        self.url = "http://127.0.0.1:%d/api_jsonrpc.php" % port
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        self.auth = None
        self.id = 0

    def __call__(self, method, params):
        self.id += 1
        body = {"jsonrpc": "2.0", "method": method, "params": params, "id": self.id}
        if self.auth is not None:
            body["auth"] = self.auth
        request = urllib.request.Request(
            self.url, json.dumps(body).encode(), {"Content-Type": "application/json-rpc"}
        )
        asked = time.monotonic()
        with self.opener.open(request, timeout=60) as reply:
            answer = json.loads(reply.read())
        if time.monotonic() - asked > 2:
            log("API %s took %.1f s" % (method, time.monotonic() - asked))
        if "error" in answer:
            raise Failure("API %s: %s" % (method, json.dumps(answer["error"])))
        return answer["result"]


def wait_for(what, condition, until):
    """Polls `condition` every second until it returns (True, ...) or `until`
    passes; a condition returns (met, what it saw). Raises Failure naming
    `what` and the last thing seen."""
    while True:
        met, seen = condition()
        if met:
            return seen
        if time.monotonic() > until:
            raise Failure("timed out waiting for %s; last seen: %s" % (what, seen))
        time.sleep(1)


def load_schema(pg, port):
    """Creates the database and loads the server package's schema into it.
    Each file goes to the server as one query, through PHP's pgsql module:
    psql would send data.sql's 130,000 statements one round trip each, which
    takes several times as long."""
    sh(pg + "/psql", "-h", "127.0.0.1", "-p", str(port), "-U", "postgres", "-X", "-q",
       "-c", "CREATE DATABASE zabbix ENCODING 'UTF8' TEMPLATE template0")
    loader = (
        "$db = pg_connect($argv[1]) or exit(1);"
        "foreach (array_slice($argv, 2) as $file)"
        "    if (!pg_query($db, file_get_contents('compress.zlib://' . $file))) exit(1);"
    )
    sh("php", "-d", "memory_limit=-1", "-r", loader, "host=127.0.0.1 port=%d user=postgres dbname=zabbix" % port,
       *("%s/%s.sql.gz" % (SERVER_SQL, part) for part in ("schema", "images", "data")))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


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


def private_names(work):
    """Gives this mount namespace a hosts file of its own, naming localhost
    and quelvix-dual (::1 first, then 127.0.0.1), and a name service switch
    that reads only that file, so that no name leaves the machine."""
    write(work + "/hosts", "127.0.0.1 localhost\n::1 quelvix-dual\n127.0.0.1 quelvix-dual\n")
    write(work + "/nsswitch.conf", "hosts: files\n")
    for name in ("hosts", "nsswitch.conf"):
        sh("mount", "--bind", work + "/" + name, "/etc/" + name)


def debian_timeout():
    """Returns the Timeout that Debian's zabbix_server.conf sets, or None."""
    try:
        with open("/etc/zabbix/zabbix_server.conf") as f:
            found = re.findall(r"^Timeout=(\d+)\s*$", f.read(), re.M)
    except OSError:
        return None
    return int(found[-1]) if found else None


def start_stack(work, ports, daemons, pollers):
    """Starts PostgreSQL with the Zabbix server's schema, zabbix_server with
    `pollers` pollers, and the frontend's API; returns the API, logged in.
    Uses ports "postgres", "server" and "web"."""
    pg = postgres_bin()
    # PostgreSQL, trusting loopback, with durability off: the cluster lives
    # in this test's tmpfs and dies with it.
    data = work + "/pg"
    os.makedirs(data)
    shutil.chown(data, "postgres", "postgres")
    sh(*as_postgres([pg + "/initdb", "-D", data, "-A", "trust", "-U", "postgres", "-E", "UTF8",
                     "--locale=C", "--no-sync"]))
    daemons.start(
        "postgres",
        as_postgres([pg + "/postgres", "-D", data, "-p", str(ports["postgres"]), "-k", data,
                     "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off",
                     "-c", "synchronous_commit=off", "-c", "full_page_writes=off"]),
        lambda: listening(ports["postgres"]),
    )

    load_schema(pg, ports["postgres"])
    log("schema loaded")

    write(work + "/server.conf", daemon_conf(pollers) + (
        "ListenPort=%d\nPidFile=%s/server.pid\nSocketDir=%s/server.sock.d\nDBHost=127.0.0.1\nDBPort=%d\n"
        "DBName=zabbix\nDBUser=postgres\nCacheUpdateFrequency=2\nHousekeepingFrequency=0\n"
        "StartLLDProcessors=2\nStartDiscoverers=0\nStartHTTPPollers=0\nStartPingers=0\n"
    ) % (ports["server"], work, work, ports["postgres"]))
    os.makedirs(work + "/server.sock.d")
    daemons.start("server", ["/usr/sbin/zabbix_server", "-f", "-c", work + "/server.conf"],
                  lambda: listening(ports["server"]))

    # The frontend reads its configuration from one fixed path; this mount
    # namespace has a tmpfs on /etc/zabbix to hold it.
    sh("mount", "-t", "tmpfs", "-o", "mode=0755", "quelvix-e2e", "/etc/zabbix")
    write("/etc/zabbix/zabbix.conf.php", """<?php
$DB['TYPE'] = 'POSTGRESQL';
$DB['SERVER'] = '127.0.0.1';
$DB['PORT'] = '%d';
$DB['DATABASE'] = 'zabbix';
$DB['USER'] = 'postgres';
$DB['PASSWORD'] = '';
$DB['SCHEMA'] = '';
$DB['ENCRYPTION'] = false;
$DB['KEY_FILE'] = '';
$DB['CERT_FILE'] = '';
$DB['CA_FILE'] = '';
$DB['VERIFY_HOST'] = false;
$DB['CIPHER_LIST'] = '';
$DB['VAULT_URL'] = '';
$DB['VAULT_DB_PATH'] = '';
$DB['VAULT_TOKEN'] = '';
$DB['DOUBLE_IEEE754'] = true;
$ZBX_SERVER = '127.0.0.1';
$ZBX_SERVER_PORT = '%d';
$ZBX_SERVER_NAME = 'quelvix-e2e';
$IMAGE_FORMAT_DEFAULT = IMAGE_FORMAT_PNG;
""" % (ports["postgres"], ports["server"]))
    daemons.start("php", ["php", "-d", "opcache.enable_cli=1", "-S", "127.0.0.1:%d" % ports["web"], "-t", FRONTEND],
                  lambda: listening(ports["web"]))

    api = Api(ports["web"])
    api.auth = api("user.login", {"username": "Admin", "password": "zabbix"})
    return api


def daemon_conf(pollers):
    """Returns what the server's and the proxy's configuration share."""
    return ("LogType=console\nAllowRoot=1\nTimeout=%d\nStartPollers=%d\nStartPollersUnreachable=2\n"
            "StartTrappers=5\nListenIP=127.0.0.1\n" % (DAEMON_TIMEOUT_S, pollers))


def import_template(api, path):
    """Imports the template file at `path` as a user would, with every kind
    of object it holds."""
    with open(path) as f:
        api("configuration.import", {
            "format": "yaml",
            "source": f.read(),
            "rules": {
                "groups": {"createMissing": True, "updateExisting": True},
                "templates": {"createMissing": True, "updateExisting": True},
                "items": {"createMissing": True, "updateExisting": True},
                "triggers": {"createMissing": True, "updateExisting": True},
                "discoveryRules": {"createMissing": True, "updateExisting": True},
                "graphs": {"createMissing": True, "updateExisting": True},
                "templateDashboards": {"createMissing": True, "updateExisting": True},
                "valueMaps": {"createMissing": True, "updateExisting": True},
                "templateLinkage": {"createMissing": True},
            },
        })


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
        self.close_a_problem_by_hand()
        self.phase_two()
        self.judge_all()
        check(not self.problems, "%d checks failed:\n%s" % (len(self.problems), "\n".join(self.problems)))

    def want(self, condition, text):
        if not condition:
            log("FAIL: " + text)
            self.problems.append(text)
        return condition

    def check_shipped_timeout(self):
        """What the README's advice on the server's Timeout rests on."""
        shipped = debian_timeout()
        log("Debian's zabbix_server.conf sets Timeout=%s" % shipped)
        self.want(shipped in (None, 4), "Debian's zabbix_server.conf sets Timeout=%s; docs/zabbix.md says 4" % shipped)
        private_names(self.work)

    def make_targets(self):
        """The targets, one set for each host; the late target's own handshake
        is timed beside the schema load, to show it is beyond quelvix's limit."""
        taken = self.taken
        self.hosts = {
            "direct": Targets(taken, ("slow", "fast", "refused", "dropped", "late", "dual", "dup")),
            "proxied": Targets(taken, ("slow", "fast", "refused", "dropped")),
            "agentd": Targets(taken, ("slow", "fast", "refused", "dropped")),
            "agent2": Targets(taken, ("slow", "fast", "refused", "dropped")),
        }
        direct = self.hosts["direct"]
        direct.extra = ["LOCALHOST:0%d" % direct.ports["dup"], "127.0.0.1:0%d,127.0.0.1:http" % direct.ports["fast"]]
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
        check(re.search(r'^UserParameter=quelvix\.probe\[\*\],.*"%s" "\$1" "\$2"' % re.escape(args.installed),
                        snippet, re.M), "the snippet's quelvix.probe does not run %s" % args.installed)
        write(work + "/quelvix.conf", snippet.replace(args.installed, args.binary))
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
        api = self.api
        self.templateids = {}
        for name, path in ((PASSIVE, self.args.template), (ACTIVE, self.args.active_template)):
            import_template(api, path)
            found = api("template.get", {"output": ["templateid"], "filter": {"host": name}})
            check(len(found) == 1, "the imported template %s is not there" % name)
            self.templateids[name] = found[0]["templateid"]
            log("template %s imported from %s" % (name, os.path.basename(path)))
            report_template(api, name, self.templateids[name])
        self.groupid = api("hostgroup.get", {"output": ["groupid"], "filter": {"name": "Linux servers"}})[0]["groupid"]
        self.proxyid = api("proxy.create", {"host": "quelvix-proxy", "status": 5})["proxyids"][0]

    def host(self, name, template, targets, extra_macros, interface, proxy=False, lifetime="0"):
        """Makes the host; returns its id, or None (and a problem) if Zabbix refused it."""
        macros = [
            {"macro": "{$QUELVIX.TARGETS}", "value": targets.listing()},
            {"macro": "{$QUELVIX.INTERVAL}", "value": "%ds" % INTERVAL_S},
            {"macro": "{$QUELVIX.DISCOVERY.INTERVAL}", "value": "%ds" % INTERVAL_S},
            {"macro": "{$QUELVIX.SLOW.WINDOW}", "value": "%ds" % (3 * INTERVAL_S)},
            {"macro": "{$QUELVIX.DOWN.WINDOW}", "value": "%ds" % DOWN_WINDOW_S},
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
        self.ids = {
            "direct": self.host("quelvix-direct", PASSIVE, hosts["direct"], slow_ms, True),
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
        """Every target as it was made: the triggers, what was discovered, the
        mistyped entry reported on its own, and the values so far."""
        api, ids, hosts = self.api, self.ids, self.hosts
        direct = hosts["direct"]
        self.first = {"slow": (False, True, False), "fast": (False, False, False), "refused": (True, False, False),
                      "dropped": (True, False, False), "late": (True, False, False), "dual": (False, False, False),
                      "dup": (False, False, False)}
        for name, targets in hosts.items():
            if ids[name] is not None:
                met, seen = wait_soft("%s: triggers" % name, lambda: triggers_are(
                    api, self.daemons, ids[name], targets, self.first), self.deadline)
                self.want(met, "%s: the triggers are not as expected: %s" % (name, seen))
        hostid = ids["direct"]
        expected = sorted(direct.target(k) for k in direct.kinds)
        log("direct: discovered %s" % probe_items(api, hostid))
        self.want(probe_items(api, hostid) == expected,
                  "direct: the targets discovered are %s, not %s" % (probe_items(api, hostid), expected))
        rule = api("discoveryrule.get", {"hostids": [hostid], "output": ["key_", "state", "error"]})
        log("direct: discovery rule %s" % json.dumps(rule))
        self.want(rule and rule[0]["state"] == "0", "direct: the discovery rule is not supported: %s" % rule)
        invalid = api("item.get", {"hostids": [hostid], "filter": {"key_": "quelvix.targets.invalid"},
                                   "output": ["lastvalue", "state", "error"]})
        log("direct: entries that are not HOST:PORT: %s" % json.dumps(invalid))
        self.want(invalid and invalid[0]["lastvalue"] == "127.0.0.1:http",
                  "direct: the mistyped entry is not reported on its own: %s" % invalid)
        self.want(trigger_states(api, hostid).get(("invalid", "")) is True,
                  "direct: no problem for the mistyped entry: %s" % trigger_states(api, hostid))
        self.values_first = {name: history(api, ids[name], t) for name, t in hosts.items() if ids[name]}
        self.counts_first = syn_counts()
        self.accepted_first = {name: {k: l.count for k, l in t.listeners.items()} for name, t in hosts.items()}

    def close_a_problem_by_hand(self):
        """An admin may close a "No TCP connection" problem by hand."""
        if self.ids["agentd"] is not None:
            closed = close_by_hand(self.api, self.ids["agentd"], self.hosts["agentd"].target("refused"))
            self.want(closed is True, "agentd: the refused target's problem could not be closed by hand: %s" % closed)

    def phase_two(self):
        """The refused and dropped targets come back, the late one is taken off
        the direct host's list (which drops it at once) and the refused one off
        agent2's (which keeps it for an hour), and the active zabbix_agentd
        stops: the first end their problems, a target taken off a list ends its
        problem, and the stopped agent's targets raise "No probe results"."""
        api, ids, hosts = self.api, self.ids, self.hosts
        removed = {"direct": "late", "agent2": "refused"}
        down_before = {}
        for name, kind in removed.items():
            if ids[name] is None:
                continue
            down_before[name] = open_problem(api, ids[name], "Quelvix: No TCP connection to " + hosts[name].target(kind))
            log("%s: the %s target's problem before it is taken off the list: %s" % (name, kind, down_before[name]))
            hosts[name].left_out.add(kind)
            macro = api("usermacro.get", {"hostids": [ids[name]], "filter": {"macro": "{$QUELVIX.TARGETS}"},
                                          "output": ["hostmacroid"]})[0]
            api("usermacro.update", {"hostmacroid": macro["hostmacroid"], "value": hosts[name].listing()})
        for name in ("direct", "proxied"):
            hosts[name].bring_back()
        if ids["agentd"] is not None:
            self.daemons.stop("agentd")
        log("refused and dropped targets are back, the late one is off the list, agentd is stopped")
        deadline = time.monotonic() + PHASE_S
        first = self.first
        back = dict(first, refused=(False, False, False), dropped=(False, False, False))
        del back["late"]
        stopped = {k: (None, None, True) for k in first}
        for name, expect in (("direct", back), ("proxied", back), ("agentd", stopped), ("agent2", first)):
            if ids[name] is not None:
                met, seen = wait_soft("%s: triggers" % name, lambda: triggers_are(
                    api, self.daemons, ids[name], hosts[name], expect), deadline)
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
        self.values_back = {name: history(api, ids[name], t) for name, t in hosts.items() if ids[name]}

    def judge_all(self):
        """What the history holds for each target and where the probes'
        connections went; the proxy heard from; the late target beyond 5 s."""
        api, ids, hosts = self.api, self.ids, self.hosts
        proxy = api("proxy.get", {"proxyids": [self.proxyid], "output": ["host", "lastaccess"]})
        log("proxy: %s" % json.dumps(proxy))
        self.want(proxy[0]["lastaccess"] != "0", "the server never heard from the proxy")
        self.late_thread.join()
        log("the late target's handshake from this test took %s s" % self.late_took)
        self.want(self.late_took and self.late_took[0] is not None and self.late_took[0] > 5.5,
                  "the late target's handshake is not beyond quelvix's 5 s: %s s" % self.late_took)
        for name, targets in hosts.items():
            if ids[name] is not None:
                self.problems += judge(name, targets, self.values_first[name], self.values_back[name],
                                       self.counts_first, self.accepted_first[name], name in ("direct", "proxied"))
        for name in hosts:
            if ids[name] is not None:
                for line in sorted(problem_log(api, ids[name])):
                    log("%s event: %s" % (name, line))


def wait_soft(what, condition, until):
    """Polls `condition` every second until it returns (True, seen) or
    `until` passes; returns (met, the last thing seen)."""
    began = time.monotonic()
    while True:
        met, seen = condition()
        if met or time.monotonic() > until:
            log("%s: %s after %.0f s; seen: %s" % (what, "met" if met else "NOT met",
                                                    time.monotonic() - began, json.dumps(seen, default=str)))
            return met, seen
        time.sleep(1)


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
    return sorted(re.sub(r"^quelvix\.probe\[(.*),(.*)\]$", r"\1:\2", i["key_"]) for i in items)


def trigger_states(api, hostid):
    """Returns {(what, HOST:PORT): bool} for a host's triggers (True: in
    problem state), `what` being "down", "slow", "nodata", or "invalid" for
    the list's own trigger (target "")."""
    states = {}
    kinds = (("down", r"Quelvix: No TCP connection to (\S+)$"), ("slow", r"Quelvix: Slow TCP handshake to (\S+)$"),
             ("nodata", r"Quelvix: No probe results for (\S+)$"), ("invalid", r"Quelvix: Entries in ()"))
    for t in api("trigger.get", {"hostids": [hostid], "output": ["description", "value", "state"],
                                 "expandDescription": True}):
        if t["state"] != "0":
            continue  # unknown: not yet evaluated
        for what, pattern in kinds:
            m = re.match(pattern, t["description"])
            if m:
                states[(what, m.group(1))] = t["value"] == "1"
    return states


def triggers_are(api, daemons, hostid, targets, expected):
    """Returns whether the host's triggers are as `expected` ({kind: (no
    connection, slow, no data)}, True for a problem, None for either), and
    what they are."""
    daemons.check_running()
    states = trigger_states(api, hostid)
    seen = {}
    met = True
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
    """Returns the eventid of the host's open problem named `name`, or None."""
    for p in api("problem.get", {"hostids": [hostid], "output": ["eventid", "name", "r_eventid"]}):
        if p["name"].startswith(name + " ") or p["name"] == name:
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


def history(api, hostid, targets):
    """Returns {kind: {"ms": [...], "run": [...], "up": [...]}} for a host's targets."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_"]})
    by_key = {i["key_"]: i["itemid"] for i in items}
    out = {}
    for kind in targets.kinds:
        host, port = targets.target(kind).split(":")
        values = {}
        for label in ("ms", "run", "up"):
            itemid = by_key.get("quelvix.probe.%s[%s,%s]" % (label, host, port))
            rows = [] if itemid is None else api("history.get", {
                "itemids": [itemid], "history": 3, "output": ["clock", "value"],
                "sortfield": "clock", "sortorder": "ASC"})
            values[label] = [int(r["value"]) for r in rows]
        out[kind] = values
    return out


def problem_log(api, hostid):
    return ["%s %s %s" % (e["clock"], "PROBLEM" if e["value"] == "1" else "OK", e["name"])
            for e in api("event.get", {"hostids": [hostid], "output": ["clock", "value", "name"],
                                       "source": 0, "object": 0})]


def judge(name, targets, first, back, syns, accepted, came_back):
    """Returns what is wrong with one host's history; `came_back` says
    whether its refused and dropped targets were brought back."""
    problems = []
    for kind in targets.kinds:
        log("%s %s (%s): first %s, after coming back %s" % (name, kind, targets.target(kind),
                                                            first[kind], back.get(kind)))

    def want(condition, text):
        if not condition:
            problems.append("%s: %s" % (name, text))

    f = first
    # A connection: a time, and Up. Each time comes from quelvix's own
    # connection, and a time of 0 (under a millisecond) from one more, since
    # the snippet checks a quick 0 with a connection of its own.
    want(f["slow"]["ms"] and all(900 <= v <= 2000 for v in f["slow"]["ms"]),
         "the slow target's handshakes are not all about 1000 ms: %s" % f["slow"]["ms"])
    want(accepted["slow"] >= len(f["slow"]["run"]),
         "the slow listener accepted %d connections for %d probes" % (accepted["slow"], len(f["slow"]["run"])))
    for kind in ("fast", "dual", "dup"):
        if kind not in f:
            continue
        want(f[kind]["ms"] and all(v < 100 for v in f[kind]["ms"]),
             "the %s target's handshakes are not all under 100 ms: %s" % (kind, f[kind]["ms"]))
        made = sum(2 if v == 0 else 1 for v in f[kind]["ms"])
        want(accepted[kind] >= made, "the %s listener accepted %d connections for times %s" % (
            kind, accepted[kind], f[kind]["ms"]))
    # A proxy may leave out the first value of a new item that discards
    # unchanged values, so that there the state may not be stored until the
    # heartbeat (10 minutes); the server stores it.
    stored = name != "proxied"
    for kind in ("slow", "fast", "dual", "dup"):
        if kind in f:
            want(set(f[kind]["up"]) <= {1} and (f[kind]["up"] or not stored),
                 "the %s target was not always Up: %s" % (kind, f[kind]["up"]))
            want(abs(len(f[kind]["ms"]) - len(f[kind]["run"])) <= 1, "the %s target has %d times for %d probes" % (
                kind, len(f[kind]["ms"]), len(f[kind]["run"])))
    # No connection: no time, Down, and the probes went there. A dropped or
    # late target costs the agent quelvix's 5 s and no more; a refusal
    # comes back at once.
    for kind in ("refused", "dropped", "late"):
        if kind not in f:
            continue
        want(f[kind]["run"] and not f[kind]["ms"], "the %s target has times: %s" % (kind, f[kind]["ms"]))
        want(set(f[kind]["up"]) <= {0} and (f[kind]["up"] or not stored),
             "the %s target was not always Down: %s" % (kind, f[kind]["up"]))
        want(syns.get(targets.ports[kind], 0) > 0, "no SYN reached the %s port" % kind)
    want(f["refused"]["run"] and max(f["refused"]["run"]) < 1000,
         "a refused probe took %s ms" % f["refused"]["run"])
    for kind in ("dropped", "late"):
        if kind in f:
            want(f[kind]["run"] and all(4900 <= v < 5800 for v in f[kind]["run"]),
                 "the %s target's probes did not end at quelvix's 5 s: %s ms" % (kind, f[kind]["run"]))
    want(accepted["dropped"] == 0, "the dropped target accepted %d connections" % accepted["dropped"])
    if "late" in f:
        # Only this test's own timed connection got through.
        want(accepted["late"] <= 1, "the late target accepted %d connections" % accepted["late"])
    for kind in ("refused", "dropped") if came_back else ():
        if kind in back:
            later = back[kind]["up"][len(f[kind]["up"]):]
            want(1 in later, "the %s target never read as Up once back: %s" % (kind, back[kind]["up"]))
            want(back[kind]["ms"], "the %s target has no time once back" % kind)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--snippet", required=True)
    parser.add_argument("--installed", required=True, help="the program's path in the snippet")
    parser.add_argument("--template", required=True)
    parser.add_argument("--active-template", required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.snippet = os.path.abspath(args.snippet)
    args.template = os.path.abspath(args.template)
    args.active_template = os.path.abspath(args.active_template)
    if not args.inside:
        # What the test needs of the machine (root, Zabbix's and PostgreSQL's
        # packages, the unpacked proxy) is checked before it starts, by
        # tests/support/needs.sh (zabbix/CMakeLists.txt).
        for path in (args.binary, args.snippet, args.template, args.active_template):
            if not os.path.isfile(path):
                print("FAIL: %s is not there" % path)
                return 1
        # A killed run's mount point, named by the PID that made it.
        for stale in glob.glob(WORK_PARENT + "/quelvix-e2e.*"):
            pid = stale.rsplit(".", 1)[1]
            if pid.isdigit() and not os.path.exists("/proc/" + pid):
                try:
                    os.rmdir(stale)
                except OSError:
                    pass
        work = "%s/quelvix-e2e.%d" % (WORK_PARENT, os.getpid())
        os.mkdir(work, 0o755)
        # New network, mount and PID namespaces; --kill-child ends this
        # test's PID 1 (and with it every process inside) if unshare itself,
        # which keeps this PID, is killed.
        argv = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                sys.executable, os.path.abspath(__file__), "--inside", "--work", work,
                "--binary", args.binary, "--snippet", args.snippet, "--installed", args.installed,
                "--template", args.template, "--active-template", args.active_template]
        os.execvp(argv[0], argv)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "quelvix-e2e", args.work], check=True)
    try:
        run(args)
        log("passed")
        return 0
    except Failure as failure:
        log("FAIL: %s" % failure)
        return 1
    finally:
        # The mount point is the one thing outside the namespaces.
        subprocess.run(["umount", "--lazy", args.work])
        try:
            os.rmdir(args.work)
        except OSError as error:
            log("cannot remove %s: %s" % (args.work, error))


if __name__ == "__main__":
    sys.exit(main())
