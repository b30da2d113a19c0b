#!/usr/bin/python3
"""The Windows agent snippet's quelvix.probe line, run under Wine the way the
Windows Zabbix agents run it: quelvix_agent_line.exe puts the key's
parameters in and starts cmd /C "<line>" with CreateProcess. The program is
copied to a folder under "Program Files", so that the path keeps its space
and the quotes around it are tested too.

For each outcome this can make on loopback (no namespace: Wine's sockets
belong to its wineserver), the line must print the program's JSON, and
where a connection went is counted at the listener:

    connected  a listener: up, one connection, a time above 0
    refused    a closed port: refused, at once (Winsock's except set)
    timed_out  a listener whose accept queue is full drops the SYN: timed
               out at the 1 s wait given as the key's third parameter
    not_resolved  a name that fails locally, "bad host!"
    bad port   not JSON, naming PORT: the item turns unsupported
and the key without its third parameter, which the agent passes as an
empty string: the default wait, and a connection.

The list line, quelvix.probe.list[SECONDS,LIST], the same way: a list with
live, refused, dropped and mistyped entries (each target's outcome, the
entries that are not HOST:PORT named, one connection for two spellings of
the live target), and a list of 2,048 characters, as much as a macro holds,
whose last entry must still be read whole (a command line of one full macro
is well within cmd.exe's 8,191 characters).

Usage: agent_line.py WINE RUNNER.exe QUELVIX_PROBE.exe SNIPPET
(WINEPREFIX and the rest of Wine's environment from ctest, and PYTHONPATH
holding testbed/ for its listener)
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from listener import Listener  # testbed/, on PYTHONPATH

FOLDER = "C:\\Program Files\\quelvix\\"
# A Zabbix macro's value holds at most this many characters.
MACRO_MAX = 2048


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def full_list(first, last):
    """Returns a list of exactly MACRO_MAX characters: `first` (HOST:PORT),
    then its port again and again with more leading zeros, and `last` at
    the very end, so that a line cut short loses or mangles it."""
    host, port = first.rsplit(":", 1)
    entries = [first]
    zeros = 1
    while len(" ".join(entries + ["%s:%s%s" % (host, "0" * zeros, port), last])) <= MACRO_MAX:
        entries.append("%s:%s%s" % (host, "0" * zeros, port))
        zeros += 1
    entries[-1] = entries[-1].replace(":", ":" + "0" * (MACRO_MAX - len(" ".join(entries + [last]))), 1)
    text = " ".join(entries + [last])
    assert len(text) == MACRO_MAX, len(text)
    return text


def list_cases(wine, runner, snippet, instead, listening, full):
    """The list line, quelvix.probe.list[SECONDS,LIST], with live, refused,
    dropped and mistyped entries, and with a list as long as a macro can
    hold; returns what failed."""
    refused = closed_port()
    live, shut, dropped = ("127.0.0.1:%d" % p for p in (listening.port, refused, full.port))
    cases = (
        # name, the list, {target: outcome}, the entries that are not HOST:PORT, connections at the listener
        ("list", "%s,%s %s\t127.0.0.1:80x 127.0.0.1:0%d db:0" % (live, shut, dropped, listening.port),
         {live: "connected", shut: "refused", dropped: "timed_out"}, ["127.0.0.1:80x", "db:0"], 1),
        ("full macro", full_list(live, shut), {live: "connected", shut: "refused"}, [], 1),
    )
    failures = []
    for name, listed, outcomes, invalid, connections in cases:
        before = listening.count
        began = time.monotonic()
        done = subprocess.run([wine, os.path.abspath(runner), snippet, "quelvix.probe.list[*]", FOLDER, instead,
                               "1", listed], capture_output=True, timeout=60)
        took = time.monotonic() - began
        out = done.stdout.decode(errors="replace")
        command = done.stderr.decode(errors="replace").strip()
        print("%-12s %d characters -> %r in %.2f s (status %d)\n  %d characters: %s" % (
            name, len(listed), out, took, done.returncode, len(command), command[:200]))
        time.sleep(0.2)

        def want(condition, text):
            if not condition:
                failures.append("%s: %s" % (name, text))

        want(done.returncode == 0, "the runner failed")
        want(listed in command, "the command line does not hold the whole list")
        want(out.endswith("\r\n") and out.count("\n") == 1, "not one line ending CR LF: %r" % out)
        try:
            value = json.loads(out)
        except ValueError:
            want(False, "not JSON: %r" % out)
            continue
        got = {t: r.get("outcome") for t, r in value.get("targets", {}).items()}
        want(got == outcomes, "outcomes %s, not %s" % (got, outcomes))
        want(value.get("invalid") == invalid, "invalid entries %s, not %s" % (value.get("invalid"), invalid))
        want(listening.count - before == connections,
             "%d connections at the live listener, not %d" % (listening.count - before, connections))
        live_result = value.get("targets", {}).get(live, {})
        want(live_result.get("handshake_s", 0) > 0, "no handshake time above 0 for %s: %s" % (live, live_result))
        # Side by side: the whole list within the 1 s wait and a little.
        want(value.get("run_s", 9) < 2, "the list took %s s" % value.get("run_s"))
    return failures


def main():
    wine, runner, probe, snippet = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="quelvix-agent-line.")
    try:
        folder = os.path.join(work, "Program Files", "quelvix")
        os.makedirs(folder)
        shutil.copy(probe, os.path.join(folder, "quelvix-probe.exe"))
        instead = "Z:" + folder.replace("/", "\\") + "\\"
        listening, full = Listener(), Listener(backlog_full=True)
        refused = closed_port()
        cases = (
            # name, key parameters, the listener that must see one connection
            ("connected", ["127.0.0.1", str(listening.port), "5"], listening),
            ("refused", ["127.0.0.1", str(refused), "5"], None),
            ("timed_out", ["127.0.0.1", str(full.port), "1"], None),
            ("not_resolved", ["bad host!", "80", "5"], None),
            ("bad port", ["127.0.0.1", "http", "5"], None),
            ("default wait", ["127.0.0.1", str(listening.port)], listening),
        )
        failures = []
        for name, parameters, listener in cases:
            before = listener.count if listener else 0
            began = time.monotonic()
            done = subprocess.run([wine, os.path.abspath(runner), snippet, "quelvix.probe[*]", FOLDER, instead]
                                  + parameters, capture_output=True, timeout=60)
            took = time.monotonic() - began
            out = done.stdout.decode(errors="replace")
            print("%-12s %s -> %r in %.2f s (status %d)\n  %s" % (
                name, parameters, out, took, done.returncode, done.stderr.decode(errors="replace").strip()))
            time.sleep(0.2)  # the listener's thread counts the accept

            def want(condition, text):
                if not condition:
                    failures.append("%s: %s" % (name, text))

            want(done.returncode == 0, "the runner failed")
            want(out.endswith("\r\n") and out.count("\n") == 1 and out.count("\r") == 1,
                 "not one line ending CR LF: %r" % out)
            if name == "bad port":
                want(not out.startswith("{") and "PORT" in out, "not a line naming PORT: %r" % out)
                continue
            try:
                value = json.loads(out)
            except ValueError:
                want(False, "not JSON: %r" % out)
                continue
            outcome = "connected" if name == "default wait" else name
            want(value.get("outcome") == outcome, "outcome %s, not %s" % (value.get("outcome"), outcome))
            want(value.get("up") == (1 if outcome == "connected" else 0), "up is %s" % value.get("up"))
            if outcome == "connected":
                want(value.get("handshake_s", 0) > 0, "no handshake time above 0: %s" % value)
                want(listener.count - before == 1, "%d connections at the listener" % (listener.count - before))
            else:
                want("handshake_s" not in value, "a handshake time without a connection: %s" % value)
            if name == "refused":
                # Answered when the refusal came, not at the wait's end.
                want(value.get("run_s", 9) < 1, "the refusal took %s s" % value.get("run_s"))
            if name == "timed_out":
                want(0.95 <= value.get("run_s", 0) < 2, "the 1 s wait took %s s" % value.get("run_s"))
        failures += list_cases(wine, runner, snippet, instead, listening, full)
        for failure in failures:
            print("FAIL: " + failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
