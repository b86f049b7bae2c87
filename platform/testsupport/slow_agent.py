#!/usr/bin/env python3
"""A registry agent that is slow: it relays each request line to the real
agent after a pause, and while the file HOLD exists it answers nothing.

    slow_agent.py PAUSE HOLD AGENT ARGS...
"""
import os
import subprocess
import sys
import time

pause, hold, argv = float(sys.argv[1]), sys.argv[2], sys.argv[3:]
agent = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
# Standard input and output are the one socket of the connection.
requests = os.fdopen(0, "rb", buffering=0)
replies = os.fdopen(1, "wb", buffering=0)
pending = b""
while True:
    try:
        chunk = requests.read(4096)
    except OSError:  # the program ended without closing
        break
    if not chunk:
        break
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        time.sleep(pause)
        while os.path.exists(hold):
            time.sleep(0.01)
        agent.stdin.write(line + b"\n")
        agent.stdin.flush()
        replies.write(agent.stdout.readline())
agent.stdin.close()
agent.wait()
