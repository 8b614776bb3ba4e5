#!/usr/bin/python3
"""A small HTTPS file server for tests and benchmarks.

Serves the files under ROOT by their path. Paths under /stall/ send the headers and
half of the file, then go quiet until the client gives up; paths under /trickle/ send
the file at 2 KiB a second (above any low-speed limit of 1 KiB/s) until it is whole or
the client gives up. Every file has an ETag and a Last-Modified date, and a conditional
request (If-None-Match, else If-Modified-Since) for an unchanged file gets 304 Not
Modified. Prints "ready" once it listens, "GET <path>" for every request and "SENT
<status> <path>" for every answer, so a caller can see which requests came and count the
bodies sent.
"""
import email.utils
import argparse
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading
import time


# Requests are served on threads of their own; print writes a line and its end apart, so
# lines of two requests at once could run together without this lock.
output_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # answer at once, as production servers do, instead of holding small writes back
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def do_GET(self):
        with output_lock:
            print("GET " + self.path, flush=True)
        stall = self.path.startswith("/stall/")
        trickle = self.path.startswith("/trickle/")
        if stall:
            rel = self.path[len("/stall/"):]
        elif trickle:
            rel = self.path[len("/trickle/"):]
        else:
            rel = self.path.lstrip("/")
        path = os.path.join(self.server.root, rel)
        if not os.path.isfile(path):
            body = b"<html>not here</html>"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        info = os.stat(path)
        size = info.st_size
        etag = '"%x-%x"' % (info.st_mtime_ns, size)
        modified = email.utils.formatdate(info.st_mtime, usegmt=True)
        if self.unchanged(etag, info.st_mtime):
            self.send_response(304)
            self.send_header("ETag", etag)
            self.send_header("Last-Modified", modified)
            self.end_headers()
            self.sent(304)
            return
        self.send_response(200)
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        with open(path, "rb") as f:
            if stall:
                self.wfile.write(f.read(size // 2))
                self.wfile.flush()
                time.sleep(3600)
                return
            if trickle:
                while True:
                    chunk = f.read(512)
                    if not chunk:
                        return
                    try:
                        self.wfile.write(chunk)
                        self.wfile.flush()
                    except OSError:
                        return
                    time.sleep(0.25)
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                self.wfile.write(chunk)
        self.sent(200)

    def unchanged(self, etag, mtime):
        # If-None-Match decides where it is given (RFC 9110 13.2.2)
        tags = self.headers.get("If-None-Match")
        if tags is not None:
            return any(t.strip() in (etag, "*") for t in tags.split(","))
        since = self.headers.get("If-Modified-Since")
        if since is None:
            return False
        try:
            return int(mtime) <= email.utils.parsedate_to_datetime(since).timestamp()
        except (TypeError, ValueError):
            return False

    def sent(self, status):
        with output_lock:
            print("SENT %d %s" % (status, self.path), flush=True)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # HTTPServer's own looks up the host's name, which waits for a name server that
        # the private namespace cannot reach.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="10.77.0.1")
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("root")
    args = parser.parse_args()
    server = Server((args.address, args.port), Handler)
    server.root = args.root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
