#!/usr/bin/env python3
"""A loopback listener that counts the connections it accepts, so that a
check can say where a connection went: the program's printed line is 0 for a
loopback handshake and for a failure alike.

As a module (PYTHONPATH holding this folder): Listener(port, address)
accepts and closes every connection on a thread of its own and counts them
in `count`, with the time.time() of each in `times`; Listener(backlog_full=True) fills its accept queue and never
accepts, so that the kernel drops further SYNs (a target that times out).

As a program, for shell checks: listens on a free loopback port, prints
"PORT PID" and returns; the server, PID, goes on writing a line to
ACCEPTED_FILE for each connection until it is stopped by that PID.

Usage: listener.py ACCEPTED_FILE
"""

import os
import socket
import sys
import threading
import time


class Listener:
    """A listener on `port` (0: one the system picks) of `address`
    (127.0.0.1; 0.0.0.0 for every loopback address). It accepts on a thread
    of its own unless `backlog_full`, or unless `thread` is false (the
    caller then runs serve())."""

    def __init__(self, port=0, address="127.0.0.1", backlog_full=False, thread=True):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self.times = []
        self.fillers = []
        if backlog_full:
            # A backlog of 0 holds one connection; the second filler makes
            # sure the queue is full whatever the kernel rounds it to.
            self.sock.listen(0)
            for _ in range(2):
                filler = socket.socket()
                filler.settimeout(0.5)
                try:
                    filler.connect((address, self.port))
                except OSError:
                    pass
                self.fillers.append(filler)
            return
        self.sock.listen(1024)
        if thread:
            threading.Thread(target=self.serve, daemon=True).start()

    def serve(self, each=None):
        """Accepts and closes connections for ever, counting each and then
        calling each() when given. Does not return."""
        while True:
            conn, _ = self.sock.accept()
            self.times.append(time.time())
            self.count += 1
            conn.close()
            if each is not None:
                each()


def main():
    accepted_file = sys.argv[1]
    listener = Listener(thread=False)
    pid = os.fork()
    if pid:
        print(listener.port, pid, flush=True)
        return 0
    # The server holds no pipe of its caller's open, so that the caller's
    # $(...) ends when this prints.
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)

    def record():
        with open(accepted_file, "a") as f:
            f.write("accepted\n")

    listener.serve(record)
    return 0


if __name__ == "__main__":
    sys.exit(main())
