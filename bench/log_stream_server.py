"""A loopback stand-in for the platform that streams one app's log as fast as a client reads.

    python3 log_stream_server.py [--messages N]

prints its port, then serves until killed: GET /api/apps lists the app "bench" (id "bench-1"),
and an upgrade to /api/apps/bench-1/logs/stream sends N short "log" messages and a close frame.
The frames are built once at start, so every stream is a single send of ready bytes and the
server is never what limits the rate. After each stream it prints the seconds from the upgrade
to the client's hang-up: the stream's duration, without the client's start-up.
"""

import argparse
import base64
import hashlib
import json
import socket
import socketserver
import struct
import sys
import threading
import time

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
APPS = json.dumps([{"name": "bench", "app_id": "bench-1", "status": "running"}]).encode()


def frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, n)
    return head + payload


def build_stream(count):
    # 10,000 distinct messages, repeated: building a million one by one would take a minute.
    distinct = min(count, 10_000)
    frames = []
    for i in range(distinct):
        message = {"type": "log", "timestamp": f"2024-05-01T12:{i // 60000 % 60:02d}:{i // 1000 % 60:02d}.{i % 1000:03d}Z",
                   "message": f'INFO:     127.0.0.1:{40000 + i % 20000} - "GET /items/{i} HTTP/1.1" 200 OK'}
        frames.append(frame(0x1, json.dumps(message, separators=(",", ":")).encode()))
    block = b"".join(frames)
    whole, rest = divmod(count, distinct)
    return block * whole + b"".join(frames[:rest]) + frame(0x8, struct.pack("!H", 1000))


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return
            data += chunk
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
        lines = head.split("\r\n")
        target = lines[0].split(" ")[1]
        headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
        if headers.get("upgrade", "").lower() == "websocket" and target.startswith("/api/apps/bench-1/logs/stream"):
            accept = base64.b64encode(hashlib.sha1(headers["sec-websocket-key"].encode() + WS_GUID).digest())
            started = time.perf_counter()
            sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            sock.sendall(self.server.stream)
            while sock.recv(65536):  # until the client hangs up
                pass
            with self.server.print_lock:
                print(f"{time.perf_counter() - started:.6f}", flush=True)
        elif target == "/api/apps":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                         b"Content-Length: " + str(len(APPS)).encode() + b"\r\n\r\n" + APPS)
        else:
            sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    print_lock = threading.Lock()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=1_000_000)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.stream = build_stream(args.messages)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
