#!/usr/bin/python3
"""The tests' HTTP/1.1 server: keep-alive connections, files from a folder with Content-Length,
and /bytes/N: N bytes of a fixed pattern (byte i is i % 251). Each connection and request is
written to the log, so that a test can tell that a download reused its connection."""
import argparse
import http.server
import itertools
import os
import socketserver
import threading

COUNTER = itertools.count(1)
LOCK = threading.Lock()


def log(path, line):
    with LOCK, open(path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def pattern(start, count):
    base = bytes(range(251))
    out = bytearray()
    offset = start % 251
    while len(out) < count:
        out += base[offset:]
        offset = 0
    return bytes(out[:count])


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection_id = next(COUNTER)
        log(self.server.log_path, f"connection {self.connection_id} {self.client_address[0]}")

    def log_message(self, *args):
        pass

    def do_GET(self):
        log(self.server.log_path, f"request {self.connection_id} GET {self.path}")
        if self.path.startswith("/bytes/"):
            try:
                size = int(self.path[len("/bytes/"):])
            except ValueError:
                self.send_error(400)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            sent = 0
            while sent < size:
                block = pattern(sent, min(1 << 20, size - sent))
                self.wfile.write(block)
                sent += len(block)
            return
        super().do_GET()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()
    os.chdir(args.root)
    server = Server((args.address, args.port), Handler)
    server.log_path = args.log
    with open(args.ready, "w", encoding="utf-8") as ready:
        ready.write("ready\n")
    server.serve_forever()


if __name__ == "__main__":
    main()
