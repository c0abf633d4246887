"""The fake platform itself: routing, recording and the WebSocket wire format other tests rely on."""

import http.client
import json
import socket
import struct

import pytest

from conftest import Cli


def fetch(platform, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", int(platform.url.rsplit(":", 1)[1]), timeout=10)
    conn.request(method, path, body=body, headers=headers or {})
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp.status, dict(resp.getheaders()), data


@pytest.mark.parametrize("path, want_status, want_body", [
    ("/api/apps", 200, b'"plain"'),
    ("/api/apps?page=2", 200, b'"plain"'),          # a route without a query matches any query
    ("/api/logs?tail=5", 200, b'"exact"'),
    ("/api/logs?tail=6", 404, b'{"detail": "Not Found"}'),  # a route with a query must match exactly
    ("/api/other", 404, b'{"detail": "Not Found"}'),
])
def test_route_matching(platform, path, want_status, want_body):
    platform.on("GET", "/api/apps", json="plain")
    platform.on("GET", "/api/logs?tail=5", json="exact")
    status, _, body = fetch(platform, "GET", path)
    assert (status, body) == (want_status, want_body)


def test_sequence_repeats_last_and_204_has_no_body(platform):
    platform.sequence("GET", "/s", [dict(json={"n": 1}), dict(status=500, body="boom"), dict(status=204)])
    got = [fetch(platform, "GET", "/s") for _ in range(4)]
    assert [(s, b) for s, _, b in got] == [(200, b'{"n": 1}'), (500, b"boom"), (204, b""), (204, b"")]
    assert got[0][1]["Content-Type"] == "application/json"


def test_requests_are_recorded_with_body_and_headers(platform):
    platform.on("POST", "/api/apps", status=201, json={"app_id": "a1"}, headers={"X-Extra": "yes"})
    status, headers, _ = fetch(platform, "POST", "/api/apps?x=1", body=b'{"name": "n"}',
                               headers={"Authorization": "Bearer t"})
    assert status == 201 and headers["X-Extra"] == "yes"
    (req,) = platform.requests_to("POST", "/api/apps")
    assert req.path == "/api/apps?x=1"
    assert req.headers["authorization"] == "Bearer t" and "AUTHORIZATION" in req.headers
    assert req.json() == {"name": "n"}
    assert platform.requests_to("POST", "/api/apps?x=2") == []


def ws_open(platform, path):
    sock = socket.create_connection(("127.0.0.1", int(platform.url.rsplit(":", 1)[1])), timeout=10)
    key = "dGhlIHNhbXBsZSBub25jZQ=="  # the sample key of RFC 6455
    sock.sendall((f"GET {path} HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    return sock, sock.makefile("rb")


def test_websocket_stream_sends_messages_then_close_code(platform):
    platform.ws("/api/apps/a1/logs/stream", ["one", {"type": "log"}, "x" * 300], close_code=4001)
    sock, f = ws_open(platform, "/api/apps/a1/logs/stream?token=abc")
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        head += f.read(1)
    assert head.startswith(b"HTTP/1.1 101")
    assert b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" in head

    frames = []
    while True:
        b0, b1 = f.read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", f.read(2))[0]
        assert b1 & 0x80 == 0  # server frames are not masked
        frames.append((b0, f.read(n)))
        if b0 & 0x0F == 0x8:
            break
    assert frames == [(0x81, b"one"), (0x81, json.dumps({"type": "log"}).encode()), (0x81, b"x" * 300),
                      (0x88, struct.pack("!H", 4001))]
    sock.close()
    assert platform.requests_to("GET", "/api/apps/a1/logs/stream")[0].path.endswith("?token=abc")


def test_websocket_refused_with_status(platform):
    platform.ws_refuse("/api/apps/a1/logs/stream", 401)
    sock, f = ws_open(platform, "/api/apps/a1/logs/stream?token=abc")
    assert f.readline().startswith(b"HTTP/1.1 401")
    sock.close()


def test_cli_login_writes_a_readable_config(tmp_path, platform):
    cli = Cli("/bin/true", tmp_path)
    assert cli.config() is None
    cli.login(platform, token='t"ok\\', name="my box")
    assert cli.config() == {"active": {"platform": "my box"},
                            "platforms": {"my box": {"url": platform.url, "token": 't"ok\\', "username": "alice"}}}
    assert (cli.home / ".skelvo" / "config.toml").stat().st_mode & 0o777 == 0o600


def test_cli_run_isolates_home_cwd_and_platform_variables(tmp_path, monkeypatch):
    monkeypatch.setenv("SKELVO_TOKEN", "leaked")
    monkeypatch.setenv("HTTP_PROXY", "http://127.0.0.1:9")
    cli = Cli("/bin/sh", tmp_path)
    script = 'echo "$HOME"; pwd; echo "${SKELVO_TOKEN-unset} ${HTTP_PROXY-unset} ${EXTRA-unset}"; cat; echo oops >&2; exit 3'
    r = cli.run("-c", script, input="typed", env={"EXTRA": "x"})
    assert (r.code, r.err) == (3, "oops\n")
    assert r.out == f"{cli.home}\n{cli.cwd}\nunset unset x\ntyped"
    assert cli.run("-c", "pwd", cwd=tmp_path).out == f"{tmp_path}\n"
