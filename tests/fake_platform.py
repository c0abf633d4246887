"""A scriptable stand-in for the platform: HTTP routes and WebSocket log streams on 127.0.0.1.

Used by the end-to-end tests (through tests/e2e/conftest.py) and, as a child process, by the
unit tests of the HTTP client:

    python3 fake_platform.py '[{"method": "GET", "path": "/api/apps", "json": []}]'

prints the port on stdout, serves until stdin closes, then prints the recorded requests as one
JSON line and exits. Each route entry takes the keyword arguments of FakePlatform.on, or
"sequence" with a list of such answers; "body_latin1" gives a raw body byte for code point.
An entry {"ws": PATH, "messages": [...], "close_code": 1000} or {"ws": PATH, "refuse": STATUS}
scripts a WebSocket stream. A second argument {"tls_cert": FILE, "tls_key": FILE} serves TLS.

A stream's messages are sent in order: a str, bytes or JSON value as one text frame, a Frame as
that raw frame (binary, fragments), a Ping as a ping after which the server waits for the pong.
Frames the clients send are recorded in `ws_frames` as (opcode, payload) pairs.
"""

import base64
import hashlib
import json as jsonlib
import socket
import ssl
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


class Frame:
    """One raw WebSocket frame as the server sends it."""

    def __init__(self, opcode, payload=b"", fin=True):
        self.opcode, self.payload, self.fin = opcode, payload, fin


class Ping:
    """A ping; the server then waits (a bounded time) for the client's pong."""

    def __init__(self, payload=b""):
        self.payload = payload


def _ws_frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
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
        self._ws_frames = []  # (opcode, payload) received from WebSocket clients
        self._ws_open = 0  # streams whose handler has not finished yet
        self._ws_idle = threading.Condition(self._lock)
        self.server_names = []  # TLS server names (SNI) the clients asked for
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
        """Streams `messages`, then a close frame with `close_code` (None: drops the connection)."""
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

    def start(self, tls=None):
        """Serves plain HTTP, or TLS with tls=(certificate file, key file)."""
        platform = self

        class Handler(_Handler):
            fake = platform

        self._server = _Server(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*map(str, tls))
            context.sni_callback = lambda sock, name, ctx: self._record_server_name(name)
            self._server.socket = context.wrap_socket(self._server.socket, server_side=True,
                                                      do_handshake_on_connect=False)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self._server.server_address[1]}"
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

    def _record_server_name(self, name):
        with self._lock:
            self.server_names.append(name)

    def _record_frame(self, opcode, payload):
        with self._lock:
            self._ws_frames.append((opcode, payload))

    @property
    def ws_frames(self):
        """Frames the clients sent, once every stream's handler has read what it waits for.

        A client may exit before the handler thread has recorded its last frame."""
        with self._lock:
            self._ws_idle.wait_for(lambda: self._ws_open == 0, timeout=10)
            return list(self._ws_frames)

    def _stream_opened(self):
        with self._lock:
            self._ws_open += 1

    def _stream_closed(self):
        with self._lock:
            self._ws_open -= 1
            self._ws_idle.notify_all()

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


class _Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that refuses our certificate or hangs up is part of the tests, not a fault.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError, socket.timeout)):
            super().handle_error(request, client_address)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fake = None  # set per server

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            self.request.do_handshake()
            self.request.settimeout(None)
        super().setup()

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
        self.fake._stream_opened()  # before the client can see the upgrade
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.close_connection = True
        pending = []  # frames are sent together until the server has to wait
        try:
            for message in messages:
                if isinstance(message, Ping):
                    pending.append(_ws_frame(0x9, message.payload))
                    self.wfile.write(b"".join(pending))
                    pending.clear()
                    self._read_client_frames(until=0xA)
                    continue
                if isinstance(message, Frame):
                    pending.append(_ws_frame(message.opcode, message.payload, message.fin))
                    continue
                if not isinstance(message, (str, bytes)):
                    message = jsonlib.dumps(message)
                if isinstance(message, str):
                    message = message.encode()
                pending.append(_ws_frame(0x1, message))
            if close_code is not None:
                pending.append(_ws_frame(0x8, struct.pack("!H", close_code)))
            self.wfile.write(b"".join(pending))
            if close_code is not None:
                self._read_client_frames(until=0x8)  # the client's answer to our close
        except (OSError, socket.timeout):
            pass
        finally:
            self.fake._stream_closed()

    def _read_client_frames(self, until):
        """Records client frames up to one with opcode `until`, for at most a few seconds."""
        self.connection.settimeout(5)
        while True:
            head = self.rfile.read(2)
            if len(head) < 2:
                return
            opcode, n = head[0] & 0x0F, head[1] & 0x7F
            if n == 126:
                n = struct.unpack("!H", self.rfile.read(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self.rfile.read(8))[0]
            mask = self.rfile.read(4) if head[1] & 0x80 else b"\0\0\0\0"
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(n)))
            self.fake._record_frame(opcode, payload)
            if opcode == until:
                return


def _serve_script(script, options):
    tls = (options["tls_cert"], options["tls_key"]) if "tls_cert" in options else None
    fake = FakePlatform().start(tls=tls)
    for entry in script:
        entry = dict(entry)
        if "ws" in entry:
            if "refuse" in entry:
                fake.ws_refuse(entry["ws"], entry["refuse"])
            else:
                fake.ws(entry["ws"], entry.get("messages", []), entry.get("close_code", 1000))
            continue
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
    _serve_script(jsonlib.loads(sys.argv[1]) if len(sys.argv) > 1 else [],
                  jsonlib.loads(sys.argv[2]) if len(sys.argv) > 2 else {})
