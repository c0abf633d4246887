"""The real skelvo binary against the real local platform, run in this process with an injected
clock: the live log stream, and functions (schedule, run, HTTP through the routing, failures)."""

import json
import pathlib
import queue
import subprocess
import sys
import threading
import time
import urllib.request
from datetime import datetime, timezone

import pytest
import uvicorn

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from localplatform import ManualClock, Settings, create_app  # noqa: E402
from localplatform.__main__ import bind  # noqa: E402
from localplatform.supervisor import processes_below  # noqa: E402
from polling import poll  # noqa: E402

SLOW = 60  # seconds: real processes on a loaded machine

BOOM = 'def handle():\n    print("about to fail")\n    raise RuntimeError("boom")\n'


class LocalPlatform:
    """The platform served by uvicorn on a thread, on a free loopback port."""

    def __init__(self, state_dir, clock):
        self.state_dir = state_dir
        self.app = create_app(Settings(state_dir=state_dir, clock=clock, function_timeout=10,
                                       scheduler_interval=0.05, stop_timeout=3))
        sock, self.port = bind("127.0.0.1", 0)
        self.url = f"http://localhost:{self.port}"
        self.server = uvicorn.Server(uvicorn.Config(self.app, log_level="warning", lifespan="on", ws="websockets"))
        self.thread = threading.Thread(target=self.server.run, kwargs={"sockets": [sock]}, daemon=True)
        self.thread.start()
        poll(lambda: self.server.started, timeout=SLOW, what="the platform to start")

    def request(self, host, path="/", body=None):
        """A request to an app or function URL: to the platform's port, with its Host header."""
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method="POST" if data else "GET",
                                     headers={"Host": host, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as response:
            return json.loads(response.read())

    def stop(self):
        self.server.should_exit = True
        self.thread.join(30)
        self.app.state.platform.close()


@pytest.fixture
def clock():
    return ManualClock(datetime.now(timezone.utc).replace(second=10, microsecond=0))


@pytest.fixture
def local(tmp_path, clock, cli):
    platform = LocalPlatform(tmp_path / "state", clock)
    signup = cli.run("auth", "signup", platform.url, input="ada\nada@example.com\nada-password\n")
    assert signup.code == 0, signup
    yield platform
    platform.stop()
    assert processes_below(tmp_path) == []


def ok(result):
    assert result.code == 0, result
    return result.out


def project(cli, name):
    directory = cli.cwd / name
    directory.mkdir()
    return directory


def test_logs_fetch_and_stream(local, cli):
    web = project(cli, "web")
    ok(cli.run("init", "-f", "fastapi", cwd=web))
    ok(cli.run("deploy", cwd=web, timeout=180))
    app_id = json.loads(ok(cli.run("status", "--json", cwd=web)))["app_id"]
    assert local.request(f"app-{app_id}.localhost") == {"message": "Hello from Skelvo!"}

    fetched = ok(cli.run("logs", "--no-follow", cwd=web))
    assert "[platform] Deploying version" in fetched and '"GET / HTTP/1.1" 200' in fetched

    stream = subprocess.Popen([cli.binary, "logs"], cwd=web, env={"HOME": str(cli.home), "PATH": "/usr/bin:/bin"},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in stream.stdout], daemon=True).start()
    try:
        seen = []
        deadline = time.monotonic() + 30

        def until(text):
            while not any(text in line for line in seen):
                seen.append(lines.get(timeout=max(0.1, deadline - time.monotonic())))
        until("Connected to pod: " + app_id)
        until("[platform] Version")  # the backlog
        local.request(f"app-{app_id}.localhost", "/openapi.json")
        until('"GET /openapi.json HTTP/1.1" 200')  # a line that arrived while streaming
    finally:
        stream.terminate()
        stream.wait(10)


def test_functions_on_schedule_by_hand_over_http_and_failing(local, cli, clock):
    tick = project(cli, "tick")
    ok(cli.run("functions", "init", "--template", "cron-basic", cwd=tick))
    assert "  Schedule: * * * * *" in ok(cli.run("functions", "deploy", "--schedule", "* * * * *", cwd=tick))
    assert "No executions yet" in ok(cli.run("functions", "history", "tick"))

    clock.advance(60)  # past the next minute: the scheduler's own loop fires it
    history = poll(lambda: (lambda out: out if "success" in out else None)(ok(cli.run("functions", "history", "tick"))),
                   timeout=SLOW, what="the scheduled run")
    assert "schedule" in history
    assert "Triggered manual run of 'tick'" in ok(cli.run("functions", "run", "tick"))
    poll(lambda: ok(cli.run("functions", "history", "tick")).count("success") == 2, timeout=SLOW, what="the manual run")
    logs = ok(cli.run("functions", "logs", "tick"))
    assert logs.count("  Running scheduled task...") == 2

    greeter = project(cli, "greeter")
    ok(cli.run("functions", "init", cwd=greeter))
    deployed = ok(cli.run("functions", "deploy", cwd=greeter))
    endpoint = next(line.split("Endpoint: ")[1] for line in deployed.splitlines() if "Endpoint: " in line)
    host = endpoint.removeprefix("http://")
    assert local.request(host, "/", {"name": "Ada"}) == {"message": "Hello, Ada!"}
    requests = ok(cli.run("functions", "requests", "greeter"))
    assert "POST   /" in requests and "200" in requests

    (tick / "handler.py").write_text(BOOM)
    ok(cli.run("functions", "deploy", cwd=tick))
    ok(cli.run("functions", "run", "tick"))
    poll(lambda: "failed" in ok(cli.run("functions", "history", "tick")), timeout=SLOW, what="the failed run")
    assert "RuntimeError: boom" in ok(cli.run("functions", "logs", "tick"))
