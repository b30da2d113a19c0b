#!/usr/bin/env python3
"""A loopback listener that records each connection it accepts, for the
checks that run a shipped program against it. Once it listens it prints its
port and the PID that serves it, "PORT PID", and returns; the server goes on,
writing a line to ACCEPTED_FILE for each connection, until it is stopped by
that PID.

Usage: counting-listener.py ACCEPTED_FILE
"""

import os
import socket
import sys

accepted_file = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
pid = os.fork()
if pid:
    print(listener.getsockname()[1], pid, flush=True)
    sys.exit(0)
# The server holds no pipe of its caller's open, so that the caller's
# $(...) ends when this prints.
devnull = os.open(os.devnull, os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(devnull, fd)
while True:
    connection, _ = listener.accept()
    with open(accepted_file, "a") as f:
        f.write("accepted\n")
    connection.close()
