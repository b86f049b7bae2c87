#!/usr/bin/env python3
"""HTTP peers for the editor's client tests, on 127.0.0.1 and a free port.

  http_peer.py files DIR [1.0|1.1]   serves DIR (SimpleHTTPRequestHandler)
  http_peer.py replies [1.0|1.1]     fixed replies by path (see REPLIES)
  http_peer.py tls CERT KEY DIR      serves DIR over TLS

Prints "PORT n" once it listens, then serves until killed.
"""
import functools
import http.server
import ssl
import sys


def chunked(handler):
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html; charset=iso-8859-1")
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    for piece in (b"<p>one ", b"two \xe9", b" three</p>"):
        handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
    handler.wfile.write(b"0\r\nX-Trailer: t\r\n\r\n")


def length(handler):
    body = "<p>caf\u00e9</p>".encode()
    handler.send_response(200)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def raw(text):
    def reply(handler):
        handler.wfile.write(text)
        handler.close_connection = True
    return reply


def many(handler):
    handler.wfile.write(b"HTTP/1.1 200 OK\r\n" + b"X-A: b\r\n" * 150 + b"Content-Length: 0\r\n\r\n")


def long_line(handler):
    handler.wfile.write(b"HTTP/1.1 200 OK\r\nX-Long: " + b"v" * 300 + b"\r\nX-Next: n\r\nContent-Length: 2\r\n\r\nok")


def redirect(handler):
    handler.send_response(302, "Found")
    handler.send_header("Location", "/elsewhere")
    handler.send_header("Content-Length", "0")
    handler.end_headers()


REPLIES = {
    "/chunked": chunked,
    "/length": length,
    "/noreason": raw(b"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n"),
    "/many": many,
    "/long": long_line,
    "/redirect": redirect,
    "/nocontent": raw(b"HTTP/1.1 204 No Content\r\n\r\n"),
}


class Replies(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        reply = REPLIES.get(self.path.split("?")[0])
        if reply is None:
            self.send_error(404)
        else:
            reply(self)

    do_HEAD = do_GET

    def log_message(self, *args):
        pass


class Files(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    mode = sys.argv[1]
    if mode == "files":
        handler = functools.partial(Files, directory=sys.argv[2])
        handler.func.protocol_version = "HTTP/" + (sys.argv[3] if len(sys.argv) > 3 else "1.0")
    elif mode == "replies":
        handler = Replies
        handler.protocol_version = "HTTP/" + (sys.argv[2] if len(sys.argv) > 2 else "1.1")
    elif mode == "tls":
        handler = functools.partial(Files, directory=sys.argv[4])
    else:
        sys.exit("unknown mode " + mode)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if mode == "tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
