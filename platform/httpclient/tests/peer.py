# A loopback HTTP peer that misbehaves on request: each path is one way a
# server can answer. Prints its port, then "accepted PATH" for each request.
import socket, sys, threading, time

def handle(conn):
    try:
        answer(conn)
    except OSError:
        pass  # the client went first, as it should after a bound
    conn.close()

def answer(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    path = head.split(b" ")[1].decode()
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            want = int(line.split(b":")[1])
            while len(rest) < want:
                rest += conn.recv(4096)
    print("accepted", path, flush=True)
    if path == "/ok":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Folded: one\r\n two\r\n\r\nhello")
    elif path == "/echo":
        conn.sendall(b"HTTP/1.0 201 Created\n\n" + data)
    elif path == "/length":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n12345EXTRA")
        time.sleep(60)
    elif path == "/silent":
        time.sleep(60)
    elif path == "/drip":
        conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
        while True:
            conn.sendall(b".")
            time.sleep(0.05)
    elif path == "/big":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2000000\r\n\r\n")
    elif path == "/bigclose":
        conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n" + b"x" * 200000)
    elif path == "/junk":
        conn.sendall(b"garbage\r\n\r\nbody")
    elif path == "/cut":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-")

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
while True:
    c, _ = server.accept()
    threading.Thread(target=handle, args=(c,), daemon=True).start()
