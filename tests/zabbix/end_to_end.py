#!/usr/bin/python3
"""The shipped Zabbix template end to end, with Debian's own Zabbix 6.0.

Starts PostgreSQL (a cluster of its own), zabbix_server, the frontend's
JSON-RPC API under `php -S`, zabbix_agentd with the shipped agent snippet
pointed at the quelvix under test, and an active zabbix_proxy with SQLite.
Through the API it imports the shipped template as it is, makes one host
monitored by the server and one through the proxy, both linked to it, and
points each at four targets of its own on loopback:

    slow     a listener whose first SYN from each client is dropped, so that
             the client's retransmission connects: about 1000 ms
    fast     a plain listener: under a millisecond, which quelvix prints as 0
    refused  a port nothing listens on
    dropped  a listener every SYN to which is dropped

It then checks what the history holds for each, that "No TCP connection"
fires for the refused and dropped targets and not for the fast one, that it
ends once both come back, and that "Slow TCP handshake" fires for the slow
one.

Everything runs in new network, mount and PID namespaces: loopback is the
test's own, every port on it is free, the work directory and /etc/zabbix
are private tmpfs mounts (so the frontend reads its configuration from a
private /etc/zabbix/zabbix.conf.php and the real /etc is never touched), and
when the test ends or is killed the kernel ends every process it started,
the database included, and the mounts go with them. What a killed run
leaves is the empty directory its work directory was mounted on,
/tmp/quelvix-e2e.PID, which the next run removes.

Usage: end_to_end.py --binary QUELVIX --snippet FILE --installed PATH --template FILE
(PATH: where the snippet names the program)
Exits 77 (skipped) without root or without the packages it needs.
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

SKIPPED = 77
# Where scripts/install-missing unpacks packages that cannot be installed
# beside the others: Debian's Zabbix proxies conflict with its servers.
UNPACKED = "/var/cache/quelvix-tests"
PROXY_PACKAGE = "zabbix-proxy-sqlite3"
SERVER_SQL = "/usr/share/zabbix-server-pgsql"
WORK_PARENT = "/tmp"
FRONTEND = "/usr/share/zabbix"

# The items' interval, and the agent's and the daemons' timeouts. The agent
# must outlast quelvix's 5 s wait (there is no lookup: targets are
# addresses), and the server and proxy must outlast the agent, or a dropped
# target would make them give up on the agent itself.
INTERVAL_S = 5
AGENT_TIMEOUT_S = 10
DAEMON_TIMEOUT_S = 15
# The slow target's handshakes take about 1000 ms; the threshold sits below.
SLOW_MS = 500
# How long each phase may take: about 25 s and 10 s on an idle machine.
PHASE_S = 90

started = time.monotonic()


def log(text):
    print("[%6.1f s] %s" % (time.monotonic() - started, text), flush=True)


def skip(reason):
    print("skipped: " + reason, flush=True)
    sys.exit(SKIPPED)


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


def preflight():
    if os.geteuid() != 0:
        skip("namespaces, and PostgreSQL under its own user, need root")
    needs = [
        ("/usr/sbin/zabbix_server", "zabbix-server-pgsql"),
        (SERVER_SQL + "/schema.sql.gz", "zabbix-server-pgsql"),
        (FRONTEND + "/api_jsonrpc.php", "zabbix-frontend-php"),
        ("/usr/sbin/zabbix_agentd", "zabbix-agent"),
    ]
    for path, package in needs:
        if not os.path.exists(path):
            skip("%s is missing (Debian: %s)" % (path, package))
    if postgres_bin() is None:
        skip("initdb is missing (Debian: postgresql)")
    if proxy_root() is None:
        skip(
            "no zabbix_proxy with SQLite: Debian's %s conflicts with zabbix-server-pgsql, "
            "so scripts/install-missing --unpack puts it in %s" % (PROXY_PACKAGE, UNPACKED)
        )
    for tool, package in (("php", "php-cli"), ("nft", "nftables"), ("unshare", "util-linux"),
                          ("setpriv", "util-linux"), ("ip", "iproute2")):
        if shutil.which(tool) is None:
            skip("%s is missing (Debian: %s)" % (tool, package))
    modules = subprocess.run(["php", "-m"], capture_output=True, text=True).stdout.split()
    if "pgsql" not in modules:
        skip("PHP has no pgsql module (Debian: php-pgsql)")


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
        deadline = time.monotonic() + 30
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
    """A loopback listener on `port` that accepts and counts connections."""

    def __init__(self, port):
        self.port = port
        self.count = 0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            self.count += 1
            conn.close()


class Targets:
    """The four kinds of target for one host, by port. The slow and dropped
    ones are nftables rules in this network namespace, which is the test's
    own."""

    def __init__(self, taken):
        self.ports = {kind: free_port(taken) for kind in ("slow", "fast", "refused", "dropped")}
        self.listeners = {kind: Listener(self.ports[kind]) for kind in ("slow", "fast", "dropped")}

    def listing(self):
        return " ".join("127.0.0.1:%d" % self.ports[k] for k in ("slow", "fast", "refused", "dropped"))

    def rules(self):
        p = self.ports
        return (
            # The first SYN of each connection is dropped and its source
            # remembered; the retransmission (1 s later) is let through.
            "add rule inet quelvix input tcp dport %d tcp flags & (syn|ack) == syn "
            "ip saddr . tcp sport @retried counter accept\n"
            "add rule inet quelvix input tcp dport %d tcp flags & (syn|ack) == syn "
            "add @retried { ip saddr . tcp sport } counter drop\n"
            # Counted only, to show that probes reach the refused port.
            "add rule inet quelvix input tcp dport %d tcp flags & (syn|ack) == syn counter\n"
            "add rule inet quelvix input tcp dport %d tcp flags & (syn|ack) == syn "
            "tcp dport @dropped counter drop\n"
            "add element inet quelvix dropped { %d }\n"
        ) % (p["slow"], p["slow"], p["refused"], p["dropped"], p["dropped"])

    def bring_back(self):
        """The refused port starts listening and the dropped one stops dropping."""
        self.listeners["refused"] = Listener(self.ports["refused"])
        sh("nft", "delete element inet quelvix dropped { %d }" % self.ports["dropped"])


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
    ) + "".join(t.rules() for t in targets)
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
        scenario(args, work, ports, taken, daemons)
    except Failure:
        for name, _ in daemons.children:
            log("the end of %s's log:\n%s" % (name, daemons.tail(name, 15)))
        raise
    finally:
        daemons.stop_all()


def scenario(args, work, ports, taken, daemons):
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

    common = (
        "LogType=console\nAllowRoot=1\nTimeout=%d\nStartPollers=10\nStartPollersUnreachable=2\n"
        "StartTrappers=5\nListenIP=127.0.0.1\n" % DAEMON_TIMEOUT_S
    )
    write(work + "/server.conf", common + (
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

    # The agent with the shipped snippet, the installed path replaced by the
    # program under test.
    with open(args.snippet) as f:
        snippet = f.read()
    check('UserParameter=tcp.connect.ms[*],"%s" "$1" "$2"' % args.installed in snippet.splitlines(),
          "the snippet does not run %s" % args.installed)
    snippet = snippet.replace(args.installed, args.binary)
    write(work + "/quelvix.conf", snippet)
    write(work + "/agent.conf", (
        "LogType=console\nAllowRoot=1\nServer=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\n"
        "PidFile=%s/agent.pid\nHostname=quelvix-agent\nTimeout=%d\nStartAgents=16\nInclude=%s/quelvix.conf\n"
    ) % (ports["agent"], work, AGENT_TIMEOUT_S, work))
    daemons.start("agent", ["/usr/sbin/zabbix_agentd", "-f", "-c", work + "/agent.conf"],
                  lambda: listening(ports["agent"]))

    # The active proxy, its SQLite database made from its package's schema.
    root = proxy_root()
    db = sqlite3.connect(work + "/proxy.db")
    with gzip.open(root + "/usr/share/zabbix-proxy-sqlite3/schema.sql.gz", "rt") as f:
        db.executescript(f.read())
    db.close()
    write(work + "/proxy.conf", common + (
        "ProxyMode=0\nServer=127.0.0.1:%d\nHostname=quelvix-proxy\nListenPort=%d\nPidFile=%s/proxy.pid\n"
        "SocketDir=%s/proxy.sock.d\nDBName=%s/proxy.db\nConfigFrequency=2\nDataSenderFrequency=1\n"
        "StartDiscoverers=0\nStartHTTPPollers=0\nStartPingers=0\n"
    ) % (ports["server"], ports["proxy"], work, work, work))
    os.makedirs(work + "/proxy.sock.d")

    # The targets, one set for each host.
    direct, proxied = Targets(taken), Targets(taken)
    setup_nft([direct, proxied])

    api = Api(ports["web"])
    api.auth = api("user.login", {"username": "Admin", "password": "zabbix"})
    with open(args.template) as f:
        api("configuration.import", {
            "format": "yaml",
            "source": f.read(),
            "rules": {
                "groups": {"createMissing": True, "updateExisting": True},
                "templates": {"createMissing": True, "updateExisting": True},
                "items": {"createMissing": True, "updateExisting": True},
                "triggers": {"createMissing": True, "updateExisting": True},
                "discoveryRules": {"createMissing": True, "updateExisting": True},
                "valueMaps": {"createMissing": True, "updateExisting": True},
                "templateLinkage": {"createMissing": True},
            },
        })
    log("template imported")
    report_template(api)
    template = api("template.get", {"output": ["templateid"], "filter": {"host": "Quelvix TCP handshake"}})
    check(len(template) == 1, "the imported template is not there")
    templateid = template[0]["templateid"]
    groupid = api("hostgroup.get", {"output": ["groupid"], "filter": {"name": "Linux servers"}})[0]["groupid"]
    proxyid = api("proxy.create", {"host": "quelvix-proxy", "status": 5})["proxyids"][0]

    def host(name, targets, extra_macros, proxy):
        macros = [
            {"macro": "{$QUELVIX.TARGETS}", "value": targets.listing()},
            {"macro": "{$QUELVIX.INTERVAL}", "value": "%ds" % INTERVAL_S},
            {"macro": "{$QUELVIX.DISCOVERY.INTERVAL}", "value": "%ds" % INTERVAL_S},
            {"macro": "{$QUELVIX.SLOW.WINDOW}", "value": "%ds" % (3 * INTERVAL_S)},
            # Longer than the gap between two attempts on the dropped target
            # (the interval plus the agent's wait for it).
            {"macro": "{$QUELVIX.DOWN.WINDOW}", "value": "%ds" % (2 * INTERVAL_S + AGENT_TIMEOUT_S)},
        ] + extra_macros
        params = {
            "host": name,
            "interfaces": [{"type": 1, "main": 1, "useip": 1, "ip": "127.0.0.1", "dns": "",
                            "port": str(ports["agent"])}],
            "groups": [{"groupid": groupid}],
            "templates": [{"templateid": templateid}],
            "macros": macros,
        }
        if proxy:
            params["proxy_hostid"] = proxyid
        return api("host.create", params)["hostids"][0]

    # The direct host sets the threshold for all its targets; the proxied one
    # keeps it out of reach and lowers it for its slow target alone, with
    # context, as an admin would for one target.
    hosts = {
        "direct": (host("quelvix-direct", direct, [{"macro": "{$QUELVIX.SLOW.MS}", "value": str(SLOW_MS)}],
                        False), direct),
        "proxied": (host("quelvix-proxied", proxied, [
            {"macro": "{$QUELVIX.SLOW.MS}", "value": "60000"},
            {"macro": '{$QUELVIX.SLOW.MS:"127.0.0.1:%d"}' % proxied.ports["slow"], "value": str(SLOW_MS)},
        ], True), proxied),
    }
    # A list with a typing error: the item that reads it must say so.
    mistyped = api("host.create", {
        "host": "quelvix-mistyped",
        "interfaces": [{"type": 1, "main": 1, "useip": 1, "ip": "127.0.0.1", "dns": "",
                        "port": str(ports["agent"])}],
        "groups": [{"groupid": groupid}],
        "templates": [{"templateid": templateid}],
        "macros": [{"macro": "{$QUELVIX.TARGETS}", "value": "127.0.0.1:%d 127.0.0.1:http" % direct.ports["fast"]},
                   {"macro": "{$QUELVIX.DISCOVERY.INTERVAL}", "value": "%ds" % INTERVAL_S}],
    })["hostids"][0]
    log("hosts made; starting the proxy")
    daemons.start("proxy", [root + "/usr/sbin/zabbix_proxy", "-f", "-c", work + "/proxy.conf"],
                  lambda: listening(ports["proxy"]))

    # Phase one: every target as it was made.
    deadline = time.monotonic() + PHASE_S
    expect_first = {"slow": (False, True), "fast": (False, False), "refused": (True, False),
                    "dropped": (True, False)}

    def triggers_are(hostid, targets, expected):
        """Returns whether the host's triggers are as `expected` ({kind: (no
        connection, slow)}, True for a problem), and what they are."""
        daemons.check_running()
        states = trigger_states(api, hostid)
        seen = {}
        for kind in expected:
            where = "127.0.0.1:%d" % targets.ports[kind]
            seen[kind] = (states.get("No TCP connection to " + where), states.get("slow " + where))
        if seen != expected:
            seen["items"] = item_states(api, hostid)
        return seen == expected, seen

    for name, (hostid, targets) in hosts.items():
        wait_for("%s: triggers %s" % (name, expect_first),
                 lambda: triggers_are(hostid, targets, expect_first), deadline)
        log("%s: triggers as expected: %s" % (name, expect_first))
    values_first = {name: history(api, hostid, targets) for name, (hostid, targets) in hosts.items()}

    def list_refused():
        item = api("item.get", {"hostids": [mistyped], "filter": {"key_": "quelvix.targets"},
                                "output": ["state", "error"]})
        return bool(item) and item[0]["state"] == "1" and "127.0.0.1:http" in item[0]["error"], item

    log("mistyped list: %s" % json.dumps(wait_for("the mistyped list to be refused", list_refused, deadline)))
    counts_first = syn_counts()
    accepted_first = {name: {k: l.count for k, l in t.listeners.items()} for name, (_, t) in hosts.items()}

    # Phase two: the refused and dropped targets come back.
    for _, targets in hosts.values():
        targets.bring_back()
    log("refused and dropped targets are back")
    deadline = time.monotonic() + PHASE_S
    expect_back = {"slow": (False, True), "fast": (False, False), "refused": (False, False),
                   "dropped": (False, False)}
    for name, (hostid, targets) in hosts.items():
        wait_for("%s: triggers %s" % (name, expect_back),
                 lambda: triggers_are(hostid, targets, expect_back), deadline)
        log("%s: triggers as expected: %s" % (name, expect_back))
    values_back = {name: history(api, hostid, targets) for name, (hostid, targets) in hosts.items()}

    problems = []
    # The proxied host's values came through the proxy: it has been heard from.
    proxy = api("proxy.get", {"proxyids": [proxyid], "output": ["host", "lastaccess"]})
    log("proxy: %s" % json.dumps(proxy))
    if proxy[0]["lastaccess"] == "0":
        problems.append("the server never heard from the proxy")
    for name, (hostid, targets) in hosts.items():
        problems += judge(name, targets, values_first[name], values_back[name], counts_first,
                          accepted_first[name])
    for name, (hostid, _) in hosts.items():
        for line in sorted(problem_log(api, hostid)):
            log("%s event: %s" % (name, line))
    check(not problems, "\n".join(problems))


def report_template(api):
    """Prints the template's macros, item and trigger prototypes as the API lists them."""
    t = api("template.get", {"output": ["host", "name"], "selectMacros": ["macro", "value"],
                             "filter": {"host": "Quelvix TCP handshake"}})
    log("template: " + json.dumps(t))
    ids = [t[0]["templateid"]] if t else []
    rules = api("discoveryrule.get", {"output": ["key_", "type", "delay", "lifetime"],
                                      "templateids": ids})
    log("discovery rules: " + json.dumps(rules))
    items = api("item.get", {"output": ["key_", "name", "type", "value_type", "delay", "history",
                                        "parameters"], "templateids": ids})
    log("items: " + json.dumps(items))
    items = api("itemprototype.get", {"output": ["key_", "name", "type", "value_type", "units", "delay",
                                                 "history", "trends", "valuemapid"], "templateids": ids})
    log("item prototypes: " + json.dumps(items))
    triggers = api("triggerprototype.get", {"output": ["description", "expression", "priority"],
                                            "templateids": ids, "expandExpression": True,
                                            "selectDependencies": ["description"]})
    log("trigger prototypes: " + json.dumps(triggers))


def trigger_states(api, hostid):
    """Returns {"No TCP connection to H:P": bool, "slow H:P": bool} for a host's
    discovered triggers (True: in problem state)."""
    states = {}
    for t in api("trigger.get", {"hostids": [hostid], "output": ["description", "value", "state"],
                                 "expandDescription": True}):
        if t["state"] != "0":
            continue  # unknown: not yet evaluated
        problem = t["value"] == "1"
        m = re.match(r"Slow TCP handshake to (\S+) ", t["description"])
        states[("slow " + m.group(1)) if m else t["description"]] = problem
    return states


def item_states(api, hostid):
    """Returns each of a host's items and discovery rules with its last value
    or error, for a failure message."""
    items = api("item.get", {"hostids": [hostid], "output": ["key_", "state", "error", "lastvalue"]})
    items += api("discoveryrule.get", {"hostids": [hostid], "output": ["key_", "state", "error"]})
    return ["%s=%s" % (i["key_"], i["error"] if i["state"] == "1" else i.get("lastvalue", "ok")) for i in items]


def history(api, hostid, targets):
    """Returns {kind: {"ms": [values], "up": [values]}} for a host's targets."""
    items = api("item.get", {"hostids": [hostid], "output": ["itemid", "key_"]})
    by_key = {i["key_"]: i["itemid"] for i in items}
    out = {}
    for kind, port in targets.ports.items():
        values = {}
        for label, key in (("ms", "tcp.connect.ms[127.0.0.1,%d]"), ("up", "net.tcp.port[127.0.0.1,%d]")):
            itemid = by_key.get(key % port)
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


def judge(name, targets, first, back, syns, accepted):
    """Returns what is wrong with one host's history."""
    problems = []
    for kind in ("slow", "fast", "refused", "dropped"):
        log("%s %s (port %d): first %s, after coming back %s" % (name, kind, targets.ports[kind],
                                                                  first[kind], back[kind]))

    def want(condition, text):
        if not condition:
            problems.append("%s: %s" % (name, text))

    f, b = first, back
    want(f["slow"]["ms"] and all(900 <= v <= 2000 for v in f["slow"]["ms"]),
         "the slow target's handshakes are not all about 1000 ms: %s" % f["slow"]["ms"])
    want(f["slow"]["up"] and set(f["slow"]["up"]) == {1}, "the slow target was not always reachable")
    want(accepted["slow"] >= len(f["slow"]["ms"]) + len(f["slow"]["up"]),
         "the slow listener accepted %d connections for %d values" % (
             accepted["slow"], len(f["slow"]["ms"]) + len(f["slow"]["up"])))
    want(f["fast"]["ms"] and all(v < 100 for v in f["fast"]["ms"]),
         "the fast target's handshakes are not all under 100 ms: %s" % f["fast"]["ms"])
    want(f["fast"]["up"] and set(f["fast"]["up"]) == {1}, "the fast target was not always reachable")
    # The fast listener saw every probe: each value is a real connection.
    want(accepted["fast"] >= len(f["fast"]["ms"]) + len(f["fast"]["up"]),
         "the fast listener accepted %d connections for %d values" % (
             accepted["fast"], len(f["fast"]["ms"]) + len(f["fast"]["up"])))
    for kind in ("refused", "dropped"):
        want(f[kind]["ms"] and set(f[kind]["ms"]) == {0}, "the %s target's times are not all 0" % kind)
        want(f[kind]["up"] and set(f[kind]["up"]) == {0}, "the %s target was reachable" % kind)
        # The probes went there and got nowhere.
        want(syns.get(targets.ports[kind], 0) > 0, "no SYN reached the %s port" % kind)
    want(accepted["dropped"] == 0, "the dropped target accepted %d connections" % accepted["dropped"])
    for kind in ("refused", "dropped"):
        later = b[kind]["up"][len(f[kind]["up"]):]
        want(1 in later, "the %s target never read as reachable once back: %s" % (kind, b[kind]["up"]))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--snippet", required=True)
    parser.add_argument("--installed", required=True, help="the program's path in the snippet")
    parser.add_argument("--template", required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.snippet = os.path.abspath(args.snippet)
    args.template = os.path.abspath(args.template)
    if not args.inside:
        preflight()
        for path in (args.binary, args.snippet, args.template):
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
                "--template", args.template]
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
