#!/usr/bin/env python3
"""A release server for tests: serves a folder like python3 -m http.server, and misbehaves
for a file F when a file F.how lies beside it (or stands in its place), saying how:

  stall             headers (with the length of F) and then nothing, for ever
  slow              F in 1 KiB pieces, one every 50 ms
  endless           no length announced, zeros until the client goes
  liar N            announces N bytes, then sends zeros until the client goes
  redirect TARGET   302 to TARGET
"""
import http.server
import os
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        path = self.translate_path(self.path)
        try:
            with open(path + ".how") as how:
                words = how.read().split()
        except OSError:
            return super().do_GET()
        kind = words[0] if words else ""
        if kind == "redirect":
            self.send_response(302)
            self.send_header("Location", words[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b""
        if os.path.isfile(path):
            with open(path, "rb") as f:
                body = f.read()
        self.send_response(200)
        if kind == "liar":
            self.send_header("Content-Length", words[1])
        elif kind != "endless":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if kind == "stall":
                self.wfile.flush()
                time.sleep(3600)
            elif kind == "slow":
                for at in range(0, len(body), 1024):
                    self.wfile.write(body[at:at + 1024])
                    self.wfile.flush()
                    time.sleep(0.05)
            elif kind in ("endless", "liar"):
                zeros = bytes(65536)
                while True:
                    self.wfile.write(zeros)
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    folder = sys.argv[1]
    handler = lambda *args, **kwargs: Handler(*args, directory=folder, **kwargs)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    port = server.server_address[1]
    print(f"Serving HTTP on 127.0.0.1 port {port} (http://127.0.0.1:{port}/) ...", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
