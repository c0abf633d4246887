"""Platforms built per test with short bounds; helpers to sign up and to poll with a bound."""

import pathlib
import sys
import time

import pytest
from fastapi.testclient import TestClient

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from localplatform import Settings, create_app  # noqa: E402
from localplatform.supervisor import processes_below  # noqa: E402

FAST = dict(ready_timeout=30, stop_timeout=3, function_timeout=3, scheduler_interval=0.05, restart_limit=2)

HELLO = '''from fastapi import FastAPI
import os

app = FastAPI()


@app.get("/")
def home():
    return {"message": os.environ.get("GREETING", "%s")}
'''


def hello(message="hello"):
    return HELLO % message


def wait_for(check, timeout=40.0, what="the condition"):
    """Polls check() until it returns something true, at most timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class Api:
    """A test client signed in as one account."""

    def __init__(self, client, token):
        self.client = client
        self.token = token
        self.headers = {"Authorization": f"Bearer {token}"}

    def __getattr__(self, method):
        def call(path, **kwargs):
            headers = {**self.headers, **kwargs.pop("headers", {})}
            return getattr(self.client, method)(path, headers=headers, **kwargs)
        return call

    def deploy(self, name, files, **extra):
        apps = {a["name"]: a["app_id"] for a in self.get("/api/apps").json()}
        body = {"name": name, "files": files, **extra}
        if name in apps:
            response = self.put(f"/api/apps/{apps[name]}", json=body)
        else:
            response = self.post("/api/apps", json=body)
        assert response.status_code in (200, 201), response.text
        return response.json()["app_id"]

    def settled(self, app_id, timeout=40.0):
        """The deploy status once the rollout has ended, ready or not."""
        return wait_for(lambda: (lambda s: s if s["status"] != "deploying" else None)(
            self.get(f"/api/apps/{app_id}/deploy-status").json()), timeout, f"the rollout of {app_id}")

    def app_answer(self, app_id, path="/"):
        return self.client.get(path, headers={"host": f"app-{app_id}.localhost"})


def signup(client, username="alice", password="password1") -> Api:
    response = client.post("/api/auth/signup",
                           json={"username": username, "email": f"{username}@example.com", "password": password})
    assert response.status_code == 201, response.text
    token = client.post("/api/auth/login", json={"username": username, "password": password}).json()["access_token"]
    return Api(client, token)


@pytest.fixture
def state_dir(tmp_path):
    return tmp_path / "state"


@pytest.fixture
def make_client(state_dir):
    """Builds a started platform on the test's state directory; all are stopped at the end, and
    then no process may be left running below it."""
    opened = []

    def make(**overrides):
        client = TestClient(create_app(Settings(state_dir=state_dir, **{**FAST, **overrides})))
        client.__enter__()
        opened.append(client)
        return client

    def close(client):
        opened.remove(client)
        client.__exit__(None, None, None)

    make.close = close
    yield make
    for client in reversed(opened):
        client.__exit__(None, None, None)
    assert processes_below(state_dir) == []


@pytest.fixture
def client(make_client):
    return make_client()


@pytest.fixture
def alice(client):
    return signup(client, "alice")
