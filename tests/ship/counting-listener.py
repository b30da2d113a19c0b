#!/usr/bin/env python3
"""A loopback listener that records each connection it accepts, for the
checks that run a shipped program against it. Writes its port to PORT_FILE
once it listens (whole, by a rename), then a line to ACCEPTED_FILE for each
connection, until it is stopped by the PID it was started with.

Usage: counting-listener.py PORT_FILE ACCEPTED_FILE
"""

import os
import socket
import sys

port_file, accepted_file = sys.argv[1], sys.argv[2]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
while True:
    connection, _ = listener.accept()
    with open(accepted_file, "a") as f:
        f.write("accepted\n")
    connection.close()
