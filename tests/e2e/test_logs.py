"""logs: fetching recent lines, the live stream over WebSocket, its fallback, proxies and TLS."""

import pathlib
import socket
import struct
import subprocess
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from fake_platform import FakePlatform, Frame, Ping  # noqa: E402
from tls_certs import make_certs  # noqa: E402

NOTES = {"name": "notes", "app_id": "notes-1", "status": "running"}
STREAM = "/api/apps/notes-1/logs/stream"
LOGS = "/api/apps/notes-1/logs"
STREAMING = "Streaming logs (Ctrl+C to stop)...\n"
FALLING_BACK = "Falling back to HTTP logs...\n"
CLOSE = 0x8
PONG = 0xA


def signed_in(cli, platform, token="tok-123"):
    platform.on("GET", "/api/apps", json=[NOTES])
    cli.login(platform, token=token)


def log(message, timestamp=None):
    entry = {"type": "log", "message": message}
    if timestamp is not None:
        entry["timestamp"] = timestamp
    return entry


def logs_paths(platform):
    return [r.path for r in platform.requests_to("GET", LOGS)]


# ---- which mode --------------------------------------------------------------

# (flags, the logs request it makes; None: it streams instead)
MODES = {
    "default streams": ([], None),
    "-f alone streams": (["-f"], None),
    "--no-follow": (["--no-follow"], "?tail_lines=100"),
    "--follow=false": (["--follow=false"], "?tail_lines=100"),
    "--no-follow beats --follow": (["--follow", "--no-follow"], "?tail_lines=100"),
    "-n": (["--no-follow", "-n", "20"], "?tail_lines=20"),
    "--since forces a fetch": (["--follow", "--since", "5m"], "?tail_lines=100&since_seconds=300"),
    "--since trimmed": (["--since", " 30s "], "?tail_lines=100&since_seconds=30"),
    "--since hours, --tail": (["-s", "1h", "--tail", "7"], "?tail_lines=7&since_seconds=3600"),
}


@pytest.mark.parametrize("flags,fetched", MODES.values(), ids=MODES.keys())
def test_mode_choice(cli, platform, flags, fetched):
    signed_in(cli, platform)
    platform.on("GET", LOGS, json={"logs": [{"timestamp": "t1", "message": "fetched"}]})
    platform.ws(STREAM, [log("streamed", "t2")])
    r = cli.run("logs", "notes", *flags)
    if fetched is None:
        assert (r.code, r.out, r.err) == (0, STREAMING + "t2 streamed\n", ""), r
        assert logs_paths(platform) == []
    else:
        assert (r.code, r.out, r.err) == (0, "t1 fetched\n", ""), r
        assert logs_paths(platform) == [LOGS + fetched]
        assert platform.requests_to("GET", STREAM) == []


@pytest.mark.parametrize("since", ["10", "5M", "1h30m", "-5m", "+5m", "2d", "1.5h", " ", "99999999999h"])
def test_malformed_since_is_refused_after_the_app_is_found(cli, platform, since):
    signed_in(cli, platform)
    r = cli.run("logs", "notes", "--since", since)
    assert (r.code, r.out, r.err) == (1, "", f"invalid --since format: '{since}'. Use e.g. 30s, 5m, 1h\n")
    assert [q.path for q in platform.requests] == ["/api/apps"]

    r = cli.run("logs", "ghost", "--since", since)
    assert (r.code, r.err) == (1, "no app named 'ghost' found. Run 'skelvo list' to see your apps\n")


def test_app_name_comes_from_the_project_file(cli, platform):
    signed_in(cli, platform)
    platform.on("GET", LOGS, json={"logs": [{"message": "from project"}]})
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    r = cli.run("logs", "--no-follow")
    assert (r.code, r.out) == (0, "from project\n"), r


# ---- fetching ----------------------------------------------------------------

# (logs response, what is printed)
FETCHED = {
    "with and without timestamps": (
        {"logs": [{"timestamp": "2024-05-01T10:00:00.123456Z", "message": "started"},
                  {"message": "no time"}, {"timestamp": "", "message": "empty time"},
                  {"timestamp": 5, "message": ["x"]}, "not an object", {"timestamp": "t"}]},
        "2024-05-01T10:00:00.123456Z started\nno time\nempty time\n\n\nt \n"),
    "empty list": ({"logs": []}, "No logs available.\n"),
    "no logs member": ({}, "No logs available.\n"),
    "logs not a list": ({"logs": "oops"}, "No logs available.\n"),
}


@pytest.mark.parametrize("response,out", FETCHED.values(), ids=FETCHED.keys())
def test_fetch_prints_entries(cli, platform, response, out):
    signed_in(cli, platform)
    platform.on("GET", LOGS, json=response)
    r = cli.run("logs", "notes", "--no-follow")
    assert (r.code, r.out, r.err) == (0, out, "")


def test_fetch_failures(cli, platform):
    signed_in(cli, platform)
    platform.on("GET", LOGS, status=404, json={"detail": "App is not running"})
    r = cli.run("logs", "notes", "--no-follow")
    assert (r.code, r.out, r.err) == (1, "", "Failed to fetch logs: App is not running\n")

    platform.on("GET", LOGS, body="<html>not json</html>")
    r = cli.run("logs", "notes", "--no-follow")
    assert r.code == 1 and r.out == ""
    # A bad answer is not a mistake on the command line: one line, no usage after it.
    assert r.err == f"Error: GET {platform.url}{LOGS}?tail_lines=100: expected JSON, got an HTML page (status 200)\n", r


# ---- the stream --------------------------------------------------------------

def test_stream_url_carries_the_token_in_the_query_only(cli, platform):
    signed_in(cli, platform, token="a+b/c d&e=f?")
    platform.ws(STREAM, [])
    r = cli.run("logs", "notes")
    assert (r.code, r.out, r.err) == (0, STREAMING, ""), r
    [upgrade] = platform.requests_to("GET", STREAM)
    assert upgrade.path == STREAM + "?token=a%2Bb%2Fc+d%26e%3Df%3F"
    assert upgrade.headers.get("Upgrade").lower() == "websocket"
    assert "Authorization" not in upgrade.headers
    assert "Sec-WebSocket-Extensions" not in upgrade.headers and "Sec-WebSocket-Protocol" not in upgrade.headers
    assert upgrade.headers.get("Host") == platform.url.removeprefix("http://")


def test_stream_prints_each_message_type(cli, platform):
    signed_in(cli, platform)
    platform.ws(STREAM, [
        {"type": "connected", "pod_name": "p-1"},
        log("with time", "2024-05-01T10:00:00Z"),
        log("without time"),
        {"type": "status", "message": "Pod restarting"},
        {"type": "error", "message": "pod crashed"},
        "plain text, not JSON",
        {"type": "metrics", "cpu": 3},
        {"message": "no type"},
        [1, 2],
        Frame(0x2, b'{"type":"log","message":"binary frame"}'),
        Frame(0x1, b'{"type":"log","mess', fin=False), Frame(0x0, b'age":"in two frames"}'),
        log("caf\u00e9 \u2603 after the error"),
    ])
    r = cli.run("logs", "notes")
    assert r.code == 0, r
    assert r.out == (STREAMING + "Connected to pod: p-1\n2024-05-01T10:00:00Z with time\nwithout time\n"
                     "Pod restarting\nplain text, not JSON\n[1, 2]\nbinary frame\nin two frames\n"
                     "caf\u00e9 \u2603 after the error\n")
    assert r.err == "pod crashed\n"


def test_many_messages_arrive_whole_and_in_order(cli, platform):
    signed_in(cli, platform)
    platform.ws(STREAM, [log(f"line {i} " + "x" * (i % 300), f"t{i}") for i in range(20000)])
    r = cli.run("logs", "notes")
    assert (r.code, r.err) == (0, ""), r.err
    want = "".join(f"t{i} line {i} " + "x" * (i % 300) + "\n" for i in range(20000))
    assert r.out == STREAMING + want


def test_ping_is_answered_while_reading(cli, platform):
    # The server waits for the pong before it sends the second line.
    signed_in(cli, platform)
    platform.ws(STREAM, [log("before"), Ping(b"are you there"), log("after")])
    r = cli.run("logs", "notes")
    assert (r.code, r.out, r.err) == (0, STREAMING + "before\nafter\n", ""), r
    assert platform.ws_frames == [(PONG, b"are you there"), (CLOSE, struct.pack("!H", 1000))]


# (close code the server sends, None: it drops the connection; the client's answer)
ENDINGS = {
    "normal close": (1000, [(CLOSE, struct.pack("!H", 1000))]),
    "going away": (1001, [(CLOSE, struct.pack("!H", 1001))]),
    "connection dropped": (None, []),
}


@pytest.mark.parametrize("code,answer", ENDINGS.values(), ids=ENDINGS.keys())
def test_stream_end_is_quiet_and_successful(cli, platform, code, answer):
    signed_in(cli, platform)
    platform.ws(STREAM, [log("last words")], close_code=code)
    r = cli.run("logs", "notes")
    assert (r.code, r.out, r.err) == (0, STREAMING + "last words\n", ""), r
    assert platform.ws_frames == answer


# ---- fallback ----------------------------------------------------------------

# (how the upgrade fails, the logs answer, what follows the fallback line)
FALLBACKS = {
    "401 then 50 lines": ("refuse", 401, {"json": {"logs": [{"timestamp": "t", "message": "fetched"}]}},
                          "t fetched\n"),
    "no stream route (404)": ("none", 404, {"json": {"logs": [{"message": "fetched"}]}}, "fetched\n"),
    "fetch fails too": ("refuse", 401, {"status": 500, "json": {"detail": "down"}}, ""),
    "fetch finds nothing": ("refuse", 403, {"json": {"logs": []}}, ""),
}


@pytest.mark.parametrize("how,status,answer,after", FALLBACKS.values(), ids=FALLBACKS.keys())
def test_refused_upgrade_falls_back_to_fifty_lines(cli, platform, how, status, answer, after):
    signed_in(cli, platform, token="tok-secret-9")
    if how == "refuse":
        platform.ws_refuse(STREAM, status)
    platform.on("GET", LOGS, **answer)
    r = cli.run("logs", "notes", "--tail", "7")
    assert r.code == 0, r
    assert r.out == STREAMING + FALLING_BACK + after
    assert r.err.startswith("WebSocket error: ") and str(status) in r.err and r.err.count("\n") == 1, r.err
    assert "tok-secret-9" not in r.out + r.err
    assert logs_paths(platform) == [LOGS + "?tail_lines=50"]


# ---- proxies -----------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Proxy:
    def __init__(self, port, log):
        self.port = port
        self.log = log

    def url(self, credentials=""):
        return f"http://{credentials}127.0.0.1:{self.port}"

    def tunnels(self):
        """The CONNECT targets the proxy was asked for."""
        text = self.log.read_text() if self.log.exists() else ""
        return [line.split("): CONNECT ")[1].split(" ")[0] for line in text.splitlines() if "): CONNECT " in line]


@pytest.fixture
def tinyproxy(tmp_path):
    started = []

    def start(basic_auth=None):
        port = free_port()
        log = tmp_path / f"tinyproxy-{port}.log"
        conf = tmp_path / f"tinyproxy-{port}.conf"
        lines = [f"Port {port}", "Listen 127.0.0.1", "Timeout 30", f'LogFile "{log}"', "LogLevel Connect",
                 "MaxClients 20"]
        if basic_auth:
            lines.append("BasicAuth %s %s" % basic_auth)
        conf.write_text("\n".join(lines) + "\n")
        proc = subprocess.Popen(["tinyproxy", "-d", "-c", str(conf)], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        started.append(proc)
        deadline = time.monotonic() + 20
        while True:  # poll until it listens
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    pytest.fail("tinyproxy did not start")
                time.sleep(0.05)
        return Proxy(port, log)

    yield start
    for proc in started:
        proc.terminate()
        proc.wait(timeout=10)


def test_stream_goes_through_the_proxy_with_connect(cli, platform, tinyproxy):
    proxy = tinyproxy()
    signed_in(cli, platform)
    platform.ws(STREAM, [log("via proxy")])
    r = cli.run("logs", "notes", env={"http_proxy": proxy.url()})
    assert (r.code, r.out, r.err) == (0, STREAMING + "via proxy\n", ""), r
    assert proxy.tunnels() == [platform.url.removeprefix("http://")]


def test_proxy_credentials_are_passed(cli, platform, tinyproxy):
    proxy = tinyproxy(basic_auth=("alice", "s3cret"))
    signed_in(cli, platform)
    platform.ws(STREAM, [log("authorised")])
    r = cli.run("logs", "notes", env={"all_proxy": proxy.url("alice:s%33cret@")})
    assert (r.code, r.out, r.err) == (0, STREAMING + "authorised\n", ""), r
    assert proxy.tunnels() == [platform.url.removeprefix("http://")]


# (environment besides the proxy's address, whether the stream tunnels through it)
BYPASSES = {
    "no_proxy host": ({"no_proxy": "127.0.0.1"}, False),
    "NO_PROXY list": ({"NO_PROXY": "example.com, 127.0.0.1"}, False),
    "no_proxy *": ({"no_proxy": "*"}, False),
    "no_proxy other host": ({"no_proxy": "example.com"}, True),
}


@pytest.mark.parametrize("env,tunnels", BYPASSES.values(), ids=BYPASSES.keys())
def test_no_proxy_bypasses_the_proxy(cli, platform, tinyproxy, env, tunnels):
    proxy = tinyproxy()
    signed_in(cli, platform)
    platform.ws(STREAM, [log("streamed")])
    r = cli.run("logs", "notes", env={"http_proxy": proxy.url(), **env})
    assert (r.code, r.out, r.err) == (0, STREAMING + "streamed\n", ""), r
    assert bool(proxy.tunnels()) == tunnels


# ---- TLS ---------------------------------------------------------------------

@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certs(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def tls_platform(certs):
    fake = FakePlatform().start(tls=(certs["localhost"], certs["localhost_key"]))
    yield fake
    fake.stop()


def test_wss_stream_trusts_the_ca_named_by_ssl_cert_file(cli, tls_platform, certs):
    tls_platform.on("GET", "/api/apps", json=[NOTES])
    tls_platform.ws(STREAM, [log("over TLS")])
    cli.login(tls_platform.url.replace("127.0.0.1", "localhost"))
    r = cli.run("logs", "notes", env={"SSL_CERT_FILE": str(certs["ca"])})
    assert (r.code, r.out, r.err) == (0, STREAMING + "over TLS\n", ""), r
    assert tls_platform.server_names == ["localhost", "localhost"]  # the listing, then the stream
    assert len(tls_platform.requests_to("GET", STREAM)) == 1


def test_https_refuses_an_unknown_ca_by_default(cli, tls_platform):
    tls_platform.on("GET", "/api/apps", json=[NOTES])
    cli.login(tls_platform.url.replace("127.0.0.1", "localhost"))
    r = cli.run("logs", "notes")
    assert (r.code, r.out) == (1, ""), r
    assert "certificate" in r.err.lower(), r.err
    assert tls_platform.requests == []
