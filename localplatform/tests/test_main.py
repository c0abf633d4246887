"""`python3 -m localplatform` as a person runs it: ready line, one platform per state directory,
SIGTERM stops everything, and a platform that was killed cleans up after itself on the next start."""

import os
import pathlib
import queue
import signal
import subprocess
import sys
import threading
import time

import httpx

import pytest

from localplatform.supervisor import kill_leftovers, processes_below

from .conftest import hello, wait_for

REPO = pathlib.Path(__file__).resolve().parents[2]


class Running:
    started = []

    def __init__(self, state_dir):
        self.proc = subprocess.Popen([sys.executable, "-m", "localplatform", "--state-dir", str(state_dir),
                                      "--port", "0"], cwd=REPO, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"})
        Running.started.append(self.proc)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line) for line in self.proc.stdout], daemon=True).start()
        self.url = self.expect("Local platform ready at ").split(" at ")[1].strip()

    def expect(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if text in line:
                return line


@pytest.fixture(autouse=True)
def nothing_left(state_dir):
    """Whatever happens in the test, no platform or app outlives it."""
    yield
    for proc in Running.started:
        proc.kill()
        proc.wait()
    Running.started.clear()
    kill_leftovers(state_dir, ["uvicorn"])


def app_pids(state_dir):
    return set(processes_below(state_dir / "apps"))


def test_serves_refuses_a_second_platform_stops_and_cleans_up_after_a_kill(state_dir):
    first = Running(state_dir)
    assert first.url.startswith("http://localhost:")
    second = subprocess.run([sys.executable, "-m", "localplatform", "--state-dir", str(state_dir), "--port", "0"],
                            cwd=REPO, capture_output=True, text=True, timeout=60)
    assert second.returncode == 1 and "another local platform is using" in second.stderr

    api = httpx.Client(base_url=first.url.replace("localhost", "127.0.0.1"), timeout=30)
    api.post("/api/auth/signup", json={"username": "ada", "email": "a@example.com", "password": "password1"})
    token = api.post("/api/auth/login", json={"username": "ada", "password": "password1"}).json()["access_token"]
    api.headers["Authorization"] = f"Bearer {token}"
    app_id = api.post("/api/apps", json={"name": "web", "files": {"app.py": hello()}}).json()["app_id"]
    running = lambda: api.get(f"/api/apps/{app_id}/deploy-status").json()["status"] == "running"  # noqa: E731
    wait_for(running, what="the first rollout")
    orphans = app_pids(state_dir)
    assert orphans

    first.proc.kill()  # no chance to stop its app
    first.proc.wait(10)
    assert app_pids(state_dir) == orphans

    again = Running(state_dir)
    api.base_url = again.url.replace("localhost", "127.0.0.1")
    wait_for(running, what="the app to come back")
    assert not (app_pids(state_dir) & orphans)

    again.proc.send_signal(signal.SIGTERM)
    assert again.proc.wait(30) == 0
    assert processes_below(state_dir) == []
