"""A scriptable stand-in for the platform: HTTP routes and WebSocket log streams on 127.0.0.1.

Used by the end-to-end tests (through tests/e2e/conftest.py) and, as a child process, by the
unit tests of the HTTP client:

    python3 fake_platform.py '[{"method": "GET", "path": "/api/apps", "json": []}]'

prints the port on stdout, serves until stdin closes, then prints the recorded requests as one
JSON line and exits. Each route entry takes the keyword arguments of FakePlatform.on, or
"sequence" with a list of such answers; "body_latin1" gives a raw body byte for code point.
"""

import base64
import hashlib
import json as jsonlib
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Headers(dict):
    """Header names compare without regard to case."""

    def __init__(self, items=()):
        super().__init__((k.lower(), v) for k, v in items)

    def __getitem__(self, key):
        return super().__getitem__(key.lower())

    def __contains__(self, key):
        return super().__contains__(key.lower())

    def get(self, key, default=None):
        return super().get(key.lower(), default)


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def json(self):
        return jsonlib.loads(self.body)

    def __repr__(self):
        return f"Request({self.method} {self.path})"


def _answer(status=200, json=None, body=None, headers=None, delay=0, close=False):
    return {"status": status, "json": json, "body": body, "headers": dict(headers or {}), "delay": delay,
            "close": close}


def _ws_frame(opcode, payload):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


class FakePlatform:
    def __init__(self):
        self._lock = threading.Lock()
        self._routes = {}  # (method, path) -> [answers, next index]
        self._ws = {}  # path -> ("stream", messages, close_code) or ("refuse", status)
        self.requests = []
        self._server = None
        self._thread = None
        self.url = None  # "http://127.0.0.1:PORT" once started

    # --- scripting -------------------------------------------------------------------------------

    def on(self, method, path, status=200, json=None, body=None, headers=None, delay=0, close=False):
        """close=True drops the connection without an answer."""
        self.sequence(method, path, [dict(status=status, json=json, body=body, headers=headers, delay=delay,
                                          close=close)])

    def sequence(self, method, path, responses):
        if not responses:
            raise ValueError("a sequence needs at least one response")
        with self._lock:
            self._routes[(method.upper(), path)] = [[_answer(**r) for r in responses], 0]

    def ws(self, path, messages, close_code=1000):
        with self._lock:
            self._ws[path] = ("stream", list(messages), close_code)

    def ws_refuse(self, path, status):
        with self._lock:
            self._ws[path] = ("refuse", status)

    def requests_to(self, method, path):
        """Recorded requests for method+path; a path without "?" matches any query."""
        with self._lock:
            return [r for r in self.requests
                    if r.method == method.upper() and (r.path == path or "?" not in path and r.path.split("?")[0] == path)]

    # --- life cycle ------------------------------------------------------------------------------

    def start(self):
        platform = self

        class Handler(_Handler):
            fake = platform

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    # --- used by the handler ---------------------------------------------------------------------

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    def _next_answer(self, method, path):
        with self._lock:
            route = self._routes.get((method, path)) or self._routes.get((method, path.split("?")[0]))
            if route is None:
                return _answer(404, json={"detail": "Not Found"})
            answers, i = route
            route[1] = min(i + 1, len(answers) - 1)
            return answers[i]

    def _ws_route(self, path):
        with self._lock:
            return self._ws.get(path.split("?")[0])


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fake = None  # set per server

    def log_message(self, format, *args):  # keep test output quiet
        pass

    def _handle(self):
        # The request target as sent: the base class folds a leading "//" into "/".
        self.path = self.requestline.split(" ")[1]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.fake._record(Request(self.command, self.path, Headers(self.headers.items()), body))

        if self.headers.get("Upgrade", "").lower() == "websocket":
            route = self.fake._ws_route(self.path)
            if route is not None:
                return self._websocket(route)

        answer = self.fake._next_answer(self.command, self.path)
        if answer["delay"]:
            time.sleep(answer["delay"])
        if answer["close"]:
            self.close_connection = True
            return
        payload = answer["body"]
        headers = dict(answer["headers"])
        if answer["json"] is not None:
            payload = jsonlib.dumps(answer["json"])
            headers.setdefault("Content-Type", "application/json")
        if isinstance(payload, str):
            payload = payload.encode()
        self._send(answer["status"], headers, payload or b"")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _handle

    def _send(self, status, headers, payload):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if status == 204 or status < 200:
            payload = b""
        else:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if payload and self.command != "HEAD":
            self.wfile.write(payload)

    def _websocket(self, route):
        if route[0] == "refuse":
            self.close_connection = True
            return self._send(route[1], {"Content-Type": "application/json"},
                              jsonlib.dumps({"detail": "upgrade refused"}).encode())
        _, messages, close_code = route
        key = self.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        for message in messages:
            if not isinstance(message, (str, bytes)):
                message = jsonlib.dumps(message)
            if isinstance(message, str):
                message = message.encode()
            self.wfile.write(_ws_frame(0x1, message))
        self.wfile.write(_ws_frame(0x8, struct.pack("!H", close_code)))
        self.wfile.flush()
        # Give the client the chance to answer the close before the socket goes away.
        self.connection.settimeout(2)
        try:
            while self.connection.recv(4096):
                pass
        except (OSError, socket.timeout):
            pass
        self.close_connection = True


def _serve_script(script):
    fake = FakePlatform().start()
    for entry in script:
        entry = dict(entry)
        method, path = entry.pop("method"), entry.pop("path")
        if "body_latin1" in entry:  # JSON text cannot carry arbitrary bytes; this spelling can
            entry["body"] = entry.pop("body_latin1").encode("latin-1")
        if "sequence" in entry:
            fake.sequence(method, path, entry["sequence"])
        else:
            fake.on(method, path, **entry)
    print(fake.url.rsplit(":", 1)[1], flush=True)
    sys.stdin.read()  # serve until the parent closes our stdin
    fake.stop()
    print(jsonlib.dumps([{"method": r.method, "path": r.path, "headers": dict(r.headers),
                          "body": r.body.decode("utf-8", "replace")} for r in fake.requests]), flush=True)


if __name__ == "__main__":
    _serve_script(jsonlib.loads(sys.argv[1]) if len(sys.argv) > 1 else [])
