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


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
        for failure in failures:
            print("FAIL: " + failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
