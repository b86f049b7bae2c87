"""The link-check client's peer: answers by path, and keeps every request.

peer.py CAPTURE_FILE -- prints the port it listens on (127.0.0.1), then serves
until its standard input closes.
"""
import socket
import struct
import sys
import threading

capture = open(sys.argv[1], "ab", buffering=0)
lock = threading.Lock()


def reply(path, port):
    if path.startswith("http://"):  # through a proxy
        path = "/" + path.split("/", 3)[3]
    if path == "/404":
        return b"HTTP/1.0 404 Not Found\r\nContent-type: text/html\r\n\r\nnope"
    if path == "/401":
        return b"HTTP/1.0 401 Unauthorized\r\n\r\n"
    if path == "/403":
        return b"HTTP/1.0 403 Forbidden\r\n\r\n"
    if path == "/self.html":
        return ("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%d/self.html\r\n\r\n" % port).encode()
    if path in ("/ping", "/pong"):  # each sends the client to the other
        other = "/pong" if path == "/ping" else "/ping"
        return ("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%d%s\r\n\r\n" % (port, other)).encode()
    if path == "/moved":
        return b"HTTP/1.0 302 Found\r\nLocation: /ok.html\r\n\r\n"
    if path.startswith("/loop/"):
        n = int(path[6:]) + 1
        return ("HTTP/1.0 302 Found\r\nLocation: /loop/%d\r\n\r\n" % n).encode()
    if path == "/nolocation":
        return b"HTTP/1.0 302 Found\r\n\r\n"
    if path == "/204":
        return b"HTTP/1.0 204 No Content\r\nContent-type: text/html\r\n"
    if path == "/cut.txt":
        return b"HTTP/1.0 200 OK\r\nContent-type: text/plain\r\nContent-length: 5\r\n\r\n0123456789"
    if path == "/hang":
        return None
    if path == "/reset":
        return "reset"
    if path.startswith("/chain/"):  # each page links to the next, up to /chain/300
        n = int(path[7:])
        link = "<a href=/chain/%d>next</a>" % (n + 1) if n < 300 else ""
        return ("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<html>%s</html>" % link).encode()
    if path.startswith("/wide/"):  # a page of that many links to pages
        links = "".join("<a href=/leaf/%d.html>%d</a>\n" % (i, i) for i in range(int(path[6:])))
        return ("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<html>%s</html>" % links).encode()
    body = b"<html><title>ok</title><a href=a.html>a</a></html>"
    return (b"HTTP/1.0 200 OK\r\nContent-type: text/html\r\n"
            b"Last-modified: Sunday, 06-Nov-94 08:49:37 GMT\r\n\r\n" + body)


def serve(conn, port):
    with conn:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        head = data.split(b"\r\n\r\n", 1)[0]
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                want = int(line.split(b":", 1)[1]) + 2  # and the CR LF the client adds
                while len(data) - len(head) - 4 < want:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
        with lock:
            capture.write(b"<<" + data + b">>\n")
        path = head.split(b" ")[1].decode() if b" " in head else "/"
        answer = reply(path, port)
        if answer == "reset":  # cut off with a reset, nothing answered
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if answer is None:
            conn.recv(1)  # until the client gives up
            return
        conn.sendall(answer)


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    port = server.getsockname()[1]
    print(port, flush=True)

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn, port), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


main()
