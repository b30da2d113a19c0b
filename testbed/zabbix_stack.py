#!/usr/bin/python3
"""Debian's own Zabbix 6.0 stack, the pieces a test or a benchmark starts it
from: PostgreSQL with the server's schema, zabbix_server, the frontend's
JSON-RPC API under `php -S`, the SQLite proxy's root, loopback listeners
that count what they accept (listener.py beside this), and the programs
started, each stopped by its own PID. zabbix.end_to_end
(tests/zabbix/end_to_end.py), zabbix.upgrade (tests/zabbix/upgrade.py) and
bench/zabbix/ import it by name, with PYTHONPATH (this folder) set by ctest
and by bench/zabbix/run.sh.

Everything here expects to run inside network, mount and PID namespaces of
the caller's own (end_to_end.py shows how): it binds loopback ports freely,
mounts over /etc/zabbix, /etc/hosts and /etc/nsswitch.conf, and runs
PostgreSQL and the daemons as root.
"""

import glob
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

# The listener the tests and benchmarks share, for the callers that import it
# from here.
from listener import Listener  # noqa: F401

# Where scripts/install-missing unpacks packages that cannot be installed
# beside the others: Debian's Zabbix proxies conflict with its servers.
UNPACKED = "/var/cache/quelvix-tests"
PROXY_PACKAGE = "zabbix-proxy-sqlite3"
SERVER_SQL = "/usr/share/zabbix-server-pgsql"
WORK_PARENT = "/tmp"
FRONTEND = "/usr/share/zabbix"
# The server's and the proxy's Timeout: above the agents' (end_to_end.py's
# AGENT_TIMEOUT_S), so that for passive checks the agent gives up first.
DAEMON_TIMEOUT_S = 15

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
    of object it holds; over a template imported before, with "Delete
    missing" ticked, as docs/zabbix.md says."""
    every = {"createMissing": True, "updateExisting": True}
    gone = dict(every, deleteMissing=True)
    with open(path) as f:
        api("configuration.import", {
            "format": "yaml",
            "source": f.read(),
            "rules": {
                "groups": every,
                "templates": every,
                "items": gone,
                "triggers": gone,
                "discoveryRules": gone,
                "graphs": gone,
                "templateDashboards": gone,
                "valueMaps": gone,
                "templateLinkage": {"createMissing": True},
            },
        })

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


def enter_namespaces(name, script):
    """Starts SCRIPT again, with --inside --work WORK and this run's own
    arguments, in new network, mount and PID namespaces; does not return.
    WORK is WORK_PARENT/NAME.PID, made here; a killed run's, named by a PID
    no longer alive, is removed first. --kill-child ends the test's PID 1,
    and with it every process inside, if unshare itself (which keeps this
    PID) is killed."""
    for stale in glob.glob("%s/%s.*" % (WORK_PARENT, name)):
        pid = stale.rsplit(".", 1)[1]
        if pid.isdigit() and not os.path.exists("/proc/" + pid):
            try:
                os.rmdir(stale)
            except OSError:
                pass
    work = "%s/%s.%d" % (WORK_PARENT, name, os.getpid())
    os.mkdir(work, 0o755)
    argv = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
            sys.executable, os.path.abspath(script), "--inside", "--work", work] + sys.argv[1:]
    os.execvp(argv[0], argv)


def run_inside(name, work, run, args):
    """Inside the namespaces: runs run(args) on a tmpfs mounted on WORK, the
    one thing outside them, which it unmounts and removes afterwards.
    Returns the exit status: 0 when it passed, 1 on a Failure."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", name, work], check=True)
    try:
        run(args)
        log("passed")
        return 0
    except Failure as failure:
        log("FAIL: %s" % failure)
        return 1
    finally:
        subprocess.run(["umount", "--lazy", work])
        try:
            os.rmdir(work)
        except OSError as error:
            log("cannot remove %s: %s" % (work, error))
