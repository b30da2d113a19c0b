#!/usr/bin/python3
"""Runs COMMAND with a terminal of its own that nobody types on, as a build
started from an interactive shell has one, and returns its exit status, or
124 when it is still running after TIMEOUT seconds (then it is stopped).

COMMAND starts a session whose controlling terminal is a new pseudo-terminal,
which is also its standard input; its output goes where this script's goes.
A program that asks on /dev/tty (a passphrase prompt) waits there forever.
On timeout the process group it started is killed and the terminal closed,
which hangs up whatever of the session is left.

Usage: with-terminal.py TIMEOUT COMMAND...
"""
import fcntl
import os
import signal
import subprocess
import sys
import termios


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    timeout = float(sys.argv[1])
    master, slave = os.openpty()

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(sys.argv[2:], stdin=slave, start_new_session=True,
                             preexec_fn=take_terminal)
    os.close(slave)
    try:
        status = child.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        status = 124
    os.close(master)
    sys.exit(status)


if __name__ == "__main__":
    main()
