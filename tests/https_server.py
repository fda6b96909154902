#!/usr/bin/env python3
"""A small HTTPS server for the launcher's tests, on 127.0.0.1 at ports it picks.

Usage: https_server.py ROOT CERT KEY

Serves the files under ROOT/files and appends one line per request to
ROOT/requests.log ("GET <path> | Accept: <value>"). Special paths:
  /redirect/<path>  302 to /<path>
  /hang             accepts the request and never answers it
Prints "<https port> <silent port>" on its first line; the silent port accepts
connections (the kernel completes them) and never says a word, not even TLS.
"""
import http.server
import os
import socket
import ssl
import sys
import threading
import time


def main():
    root, cert, key = sys.argv[1:4]
    files = os.path.join(root, "files")
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self):
            with log_lock, open(os.path.join(root, "requests.log"), "a") as log:
                log.write(f"GET {self.path} | Accept: {self.headers.get('Accept', '')}\n")

        def do_GET(self):
            self.record()
            path = self.path
            if path.startswith("/redirect/"):
                self.send_response(302)
                self.send_header("Location", path[len("/redirect"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path == "/hang":
                time.sleep(120)
                return
            local = os.path.normpath(os.path.join(files, path.split("?")[0].lstrip("/")))
            if not local.startswith(files + os.sep) or not os.path.isfile(local):
                body = b"not here"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(local, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that refuses our certificate ends its handshake: expected here

    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake runs in the request's thread, so one stuck client holds up no other.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    print(server.server_address[1], silent.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
