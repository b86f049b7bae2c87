#!/usr/bin/python3
"""FTP server of the publishing tests.

ftp_peer.py ROOT USER PASSWORD LOW HIGH [BYTES_PER_SECOND]
    serves ROOT to USER (with every right) on the first free 127.0.0.1 port
    of LOW..HIGH, in steps of ten whose next nine ports carry passive data,
    and prints "PORT n" once it listens; with BYTES_PER_SECOND, uploads are
    read no faster than that.
"""
import logging
import random
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    low, high = int(sys.argv[4]), int(sys.argv[5])
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmw")
    FTPHandler.authorizer = authorizer
    FTPHandler.auth_failed_timeout = 0
    if len(sys.argv) > 6:
        ThrottledDTPHandler.read_limit = int(sys.argv[6])
        FTPHandler.dtp_handler = ThrottledDTPHandler
    starts = list(range(low, high - 9, 10))
    random.shuffle(starts)
    for port in starts:
        FTPHandler.passive_ports = list(range(port + 1, port + 10))
        try:
            server = FTPServer(("127.0.0.1", port), FTPHandler)
        except OSError:
            continue
        print("PORT %d" % port, flush=True)
        server.serve_forever()
        return
    print("no free port", flush=True)
    sys.exit(1)


main()
