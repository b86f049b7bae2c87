#!/usr/bin/python3
"""Loopback FTP peers for the FTP tag tests.

pyftpd PORT ROOT LOG      pyftpdlib serving ROOT to user "u" (password "p"),
                          every command line logged to LOG
fake PORT SCRIPT RECORD   sends the script's "greeting", answers each command
                          by its first word from the script (else "500 ?"),
                          records the lines; after a 150 to RETR, LIST or STOR
                          it connects to the PORT address, sends "WORD-data"
                          (or keeps what STOR sends in RECORD.stor) and ends
                          with "WORD-end"; "WORD-intruder" is sent first from
                          127.0.0.2
"""
import json
import logging
import socket
import sys


def pyftpd(port, root, log):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    logging.basicConfig(filename=log, level=logging.DEBUG)
    authorizer = DummyAuthorizer()
    authorizer.add_user("u", "p", root, perm="elradfmwMT")
    FTPHandler.authorizer = authorizer
    FTPHandler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", port), FTPHandler)
    server.serve_forever()


def fake(port, script, record):
    replies = json.load(open(script))
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(4)
    while True:
        c, _ = s.accept()
        c.sendall(replies["greeting"].encode())
        buffered = b""
        while True:
            piece = c.recv(4096)
            if not piece:
                break
            buffered += piece
            while b"\r\n" in buffered:
                line, _, buffered = buffered.partition(b"\r\n")
                text = line.decode("latin-1")
                with open(record, "a") as out:
                    out.write(text + "\n")
                word = text.split(" ")[0].upper()
                reply = replies.get(word, "500 ?\r\n")
                c.sendall(reply.encode())
                if word == "PORT":
                    n = text[5:].split(",")
                    data_address = (".".join(n[:4]), int(n[4]) * 256 + int(n[5]))
                elif reply.startswith("150"):
                    transfer(data_address, word, replies, record)
                    c.sendall(replies[word + "-end"].encode())
        c.close()


def transfer(address, word, replies, record):
    if word + "-intruder" in replies:
        i = socket.create_connection(address, source_address=("127.0.0.2", 0))
        try:
            i.sendall(replies[word + "-intruder"].encode())
            i.recv(1)
        except OSError:
            pass
        i.close()
    d = socket.create_connection(address)
    if word == "STOR":
        got = b""
        while True:
            piece = d.recv(4096)
            if not piece:
                break
            got += piece
        open(record + ".stor", "wb").write(got)
    else:
        d.sendall(replies.get(word + "-data", "").encode())
    d.close()


if __name__ == "__main__":
    {"pyftpd": lambda a: pyftpd(int(a[0]), a[1], a[2]),
     "fake": lambda a: fake(int(a[0]), a[1], a[2])}[sys.argv[1]](sys.argv[2:])
