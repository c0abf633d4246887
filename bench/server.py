"""A loopback platform with prebuilt answers for scripts/bench.sh.

    python3 bench/server.py DIR

DIR holds what generate.py wrote. The bearer token picks the answer set, so skelvo and the
curl it is compared with fetch the very same bytes:

    list-1000, list-10000   GET /api/apps -> DIR/apps-1000.json, DIR/apps-10000.json
    deploy                  GET /api/apps -> []; POST /api/apps reads the body and compares it
                            with DIR/deploy-body.json (400 when it differs); the deploy status
                            is ready at once

Prints the port on stdout, serves until stdin closes.
"""

import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

APP_ID = "bench-app"


def load(directory):
    def read(name):
        with open(f"{directory}/{name}", "rb") as f:
            return f.read()

    return {
        "list-1000": read("apps-1000.json"),
        "list-10000": read("apps-10000.json"),
        "body": read("deploy-body.json"),
    }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    answers = None  # set by main

    def log_message(self, format, *args):
        pass

    def _token(self):
        auth = self.headers.get("Authorization", "")
        return auth[len("Bearer "):] if auth.startswith("Bearer ") else ""

    def _send(self, status, payload):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def _receive(self):
        """The request body, read straight into one buffer (a bytearray compares fast)."""
        length = int(self.headers.get("Content-Length") or 0)
        buf = bytearray(length)
        view = memoryview(buf)
        got = self.rfile.readinto(view[:len(self.rfile.peek(0)) if length else 0]) or 0  # already buffered
        while got < length:
            n = self.connection.recv_into(view[got:], min(length - got, 1 << 22))
            if not n:
                break
            got += n
        view.release()
        del buf[got:]
        return buf

    def do_GET(self):
        token = self._token()
        if self.path == "/api/apps":
            if token in ("list-1000", "list-10000"):
                return self._send(200, self.answers[token])
            if token == "deploy":
                return self._send(200, b"[]")
        if self.path == f"/api/apps/{APP_ID}/deploy-status" and token == "deploy":
            return self._send(200, b'{"status":"running","deploy_stage":"ready","deployment_ready":true}')
        self._send(404, b'{"detail":"Not Found"}')

    def do_POST(self):
        body = self._receive()
        if self.path != "/api/apps" or self._token() != "deploy":
            return self._send(404, b'{"detail":"Not Found"}')
        want = self.answers["body"]
        if body != want:
            where = next((i for i in range(min(len(body), len(want))) if body[i] != want[i]), min(len(body), len(want)))
            detail = f"body differs from the expected one at byte {where} (got {len(body)} bytes, want {len(want)})"
            return self._send(400, json.dumps({"detail": detail}).encode())
        self._send(200, json.dumps({"app_id": APP_ID, "name": "bench"}).encode())


def main():
    Handler.answers = load(sys.argv[1])
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
