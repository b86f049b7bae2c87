#!/usr/bin/python3
"""Stand-in payment processors for the payment tag tests, on 127.0.0.1.

cyber PORT REPLY RECORD [split]  a merchant server: reads one post (LF head,
                                 Content-Length body and its LF), appends it
                                 to RECORD.N, answers the bytes of REPLY (with
                                 "split", in two segments) and closes
pcauth PORT REPLY RECORD         an authorisation server: reads one record up
                                 to byte 30 into RECORD.N, answers REPLY
icver DIR STATION DELAY ANSWER RECORD
                                 the card program: takes each ICVERstation.REQ
                                 away, records its bytes and mode in RECORD.N,
                                 writes ANSWER's bytes to .ANS DELAY seconds
                                 later; writes DIR/watching when it starts
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "io", "tests"))
from peers import listener, read_request  # noqa: E402


def read_post(c):
    # The old merchant client ends its lines with LF alone, and one more
    # byte follows the body.
    return read_request(c, b"\n", 1)


def read_record(c):
    data = b""
    while b"\x1e" not in data:
        piece = c.recv(4096)
        if not piece:
            break
        data += piece
    return data


def serve(port, reply, record, read, split=False):
    s = listener(port)
    answer = open(reply, "rb").read()
    n = 0
    while True:
        c, _ = s.accept()
        n += 1
        got = read(c)
        with open("%s.%d" % (record, n), "wb") as out:
            out.write(got)
        if split:
            half = len(answer) // 2
            c.sendall(answer[:half])
            time.sleep(0.3)
            c.sendall(answer[half:])
        else:
            c.sendall(answer)
        c.close()


def icver(folder, station, delay, answer, record):
    request = os.path.join(folder, "ICVER%s.REQ" % station)
    reply = os.path.join(folder, "ICVER%s.ANS" % station)
    text = open(answer, "rb").read()
    open(os.path.join(folder, "watching"), "w").close()
    n = 0
    while True:
        if os.path.exists(request):
            n += 1
            mode = os.stat(request).st_mode & 0o777
            data = open(request, "rb").read()
            os.unlink(request)
            with open("%s.%d" % (record, n), "wb") as out:
                out.write(b"%o\n" % mode + data)
            time.sleep(delay)
            with open(reply + ".part", "wb") as out:
                out.write(text)
            os.rename(reply + ".part", reply)
        time.sleep(0.05)


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "cyber":
        serve(int(sys.argv[2]), sys.argv[3], sys.argv[4], read_post, len(sys.argv) > 5)
    elif kind == "pcauth":
        serve(int(sys.argv[2]), sys.argv[3], sys.argv[4], read_record)
    elif kind == "icver":
        icver(sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5], sys.argv[6])
