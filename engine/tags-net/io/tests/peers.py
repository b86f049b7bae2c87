#!/usr/bin/python3
"""Loopback peers for the network tag tests.

http PORT RESPONSE RECORD   answer every connection with the bytes of RESPONSE,
                            after reading one request (head and Content-Length
                            body), and append the request to RECORD.N
greet PORT TEXT RECORD      send TEXT at once, record what arrives until the
                            client closes
smtp PORT RECORD            an aiosmtpd sink: one JSON line per message
"""
import json
import socket
import sys


def listener(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    return s


def read_request(c, eol=b"\r\n", more=0):
    """A head of lines ended by `eol` up to its blank line, then the body
    its Content-Length gives and `more` bytes past it."""
    blank = eol + eol
    data = b""
    while blank not in data:
        piece = c.recv(4096)
        if not piece:
            return data
        data += piece
    head, _, body = data.partition(blank)
    length = 0
    for line in head.split(eol):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or 0)
    while len(body) < length + more:
        piece = c.recv(4096)
        if not piece:
            break
        body += piece
    return head + blank + body


def http(port, response, record):
    s = listener(port)
    answer = open(response, "rb").read()
    n = 0
    while True:
        c, _ = s.accept()
        n += 1
        with open("%s.%d" % (record, n), "wb") as out:
            out.write(read_request(c))
        c.sendall(answer)
        c.close()


def greet(port, text, record):
    s = listener(port)
    while True:
        c, _ = s.accept()
        c.sendall(text.encode("latin-1").decode("unicode_escape").encode("latin-1"))
        got = b""
        while True:
            piece = c.recv(4096)
            if not piece:
                break
            got += piece
            with open(record, "wb") as out:
                out.write(got)
        c.close()


def smtp(port, record):
    import asyncio
    from aiosmtpd.controller import Controller

    class Sink:
        async def handle_DATA(self, server, session, envelope):
            with open(record, "a") as out:
                out.write(json.dumps({"from": envelope.mail_from, "rcpt": envelope.rcpt_tos,
                                      "data": envelope.original_content.decode("latin-1")}) + "\n")
            return "250 OK"

    import signal
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
    controller = Controller(Sink(), hostname="127.0.0.1", port=port)
    controller.start()
    signal.sigwait([signal.SIGTERM, signal.SIGINT])
    controller.stop()


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "http":
        http(port, sys.argv[3], sys.argv[4])
    elif mode == "greet":
        greet(port, sys.argv[3], sys.argv[4])
    elif mode == "smtp":
        smtp(port, sys.argv[3])
