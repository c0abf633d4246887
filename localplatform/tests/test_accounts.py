"""Accounts, tokens and ownership: what keeps one account's apps from another."""

import pytest
from starlette.websockets import WebSocketDisconnect

from .conftest import signup

BROKEN = {"app.py": "def broken(:\n"}  # fails validation, so no process is started
HANDLER = "def handle(**kwargs):\n    return {'ok': True}\n"


def test_signup_login_and_me(client):
    alice = signup(client, "alice")
    bob = signup(client, "bob")
    assert alice.get("/api/auth/me").json() | {"created_at": ""} == {
        "id": 1, "username": "alice", "email": "alice@example.com", "is_admin": True, "created_at": ""}
    assert bob.get("/api/auth/me").json()["is_admin"] is False

    cases = [  # (path, body, status)
        ("/api/auth/login", {"username": "alice", "password": "wrong-password"}, 401),
        ("/api/auth/login", {"username": "nobody", "password": "password1"}, 401),
        ("/api/auth/signup", {"username": "alice", "email": "a@example.com", "password": "password1"}, 409),
        ("/api/auth/signup", {"username": "carol", "email": "c@example.com", "password": "short"}, 400),
        ("/api/auth/signup", {"username": "bad name", "email": "c@example.com", "password": "password1"}, 400),
        ("/api/auth/signup", {"username": "carol", "email": "no-at-sign", "password": "password1"}, 400),
    ]
    for path, body, status in cases:
        response = client.post(path, json=body)
        assert (response.status_code, type(response.json()["detail"])) == (status, str), (path, body)


def test_passwords_and_tokens_are_never_stored_in_clear(client, state_dir):
    password = "correct horse battery"
    api = signup(client, "alice", password)
    stored = b"".join(p.read_bytes() for p in state_dir.glob("platform.db*"))
    assert password.encode() not in stored
    assert api.token.encode() not in stored
    assert b"scrypt$" in stored


def test_every_endpoint_needs_a_valid_token(client):
    alice = signup(client)
    app_id = alice.deploy("web", BROKEN)
    fn_id = alice.post("/api/functions", json={"name": "f", "code": HANDLER}).json()["app_id"]
    endpoints = [
        ("get", "/api/auth/me"), ("get", "/api/apps"), ("post", "/api/apps"), ("get", f"/api/apps/{app_id}"),
        ("put", f"/api/apps/{app_id}"), ("delete", f"/api/apps/{app_id}"),
        ("get", f"/api/apps/{app_id}/deploy-status"), ("put", f"/api/apps/{app_id}/draft"),
        ("get", f"/api/apps/{app_id}/versions"), ("post", f"/api/apps/{app_id}/rollback/0"),
        ("get", f"/api/apps/{app_id}/logs"), ("get", "/api/functions"), ("post", "/api/functions"),
        ("put", f"/api/functions/{fn_id}"), ("post", f"/api/functions/{fn_id}/run"),
        ("get", f"/api/functions/{fn_id}/executions"), ("get", f"/api/functions/{fn_id}/requests"),
        ("get", "/api/runner-manifest"), ("get", "/api/templates"),
        ("get", "/api/templates/fastapi-starter/export"), ("post", "/api/templates/import"),
    ]
    for headers in ({}, {"Authorization": "Bearer not-a-token"}, {"Authorization": f"Basic {alice.token}"},
                    {"Authorization": "Bearer "}):
        for method, path in endpoints:
            response = getattr(client, method)(path, headers=headers)
            assert response.status_code == 401, (method, path, headers)
            assert isinstance(response.json()["detail"], str)
    assert alice.get(f"/api/apps/{app_id}").status_code == 200  # nothing was deleted on the way


def test_accounts_see_only_their_own_objects(client):
    alice, bob = signup(client, "alice"), signup(client, "bob")
    app_id = alice.deploy("web", BROKEN)
    fn_id = alice.post("/api/functions", json={"name": "f", "code": HANDLER}).json()["app_id"]
    template = alice.post("/api/templates/import",
                          files={"file": ("t.yaml", b"name: Mine\nfiles:\n  app.py: x = 1\n")}).json()

    assert bob.get("/api/apps").json() == []
    assert bob.get("/api/functions").json() == []
    assert template["id"] not in [t["id"] for t in bob.get("/api/templates").json()]
    foreign = [
        ("get", f"/api/apps/{app_id}", None), ("put", f"/api/apps/{app_id}", {"env_vars": {"A": "1"}}),
        ("delete", f"/api/apps/{app_id}", None), ("get", f"/api/apps/{app_id}/deploy-status", None),
        ("put", f"/api/apps/{app_id}/draft", {"files": {"a.py": ""}}), ("get", f"/api/apps/{app_id}/versions", None),
        ("post", f"/api/apps/{app_id}/rollback/0", None), ("get", f"/api/apps/{app_id}/logs", None),
        ("put", f"/api/functions/{fn_id}", {"code": HANDLER}), ("post", f"/api/functions/{fn_id}/run", None),
        ("get", f"/api/functions/{fn_id}/executions", None), ("get", f"/api/functions/{fn_id}/requests", None),
        ("get", f"/api/templates/{template['id']}/export", None),
    ]
    for method, path, body in foreign:
        response = getattr(bob, method)(path, **({"json": body} if body else {}))
        assert response.status_code == 404, (method, path)
    # Bob's app of the same name is his own.
    assert bob.post("/api/apps", json={"name": "web", "files": BROKEN}).status_code == 201
    assert alice.get(f"/api/apps/{app_id}").json()["env_vars"] == {}
    assert alice.get(f"/api/functions/{fn_id}/executions").json()["executions"] == []


@pytest.mark.parametrize("who", ["no token", "wrong token", "other account"])
def test_log_stream_refuses_with_a_policy_error(client, who):
    alice, bob = signup(client, "alice"), signup(client, "bob")
    app_id = alice.deploy("web", BROKEN)
    token = {"no token": "", "wrong token": "x" + alice.token, "other account": bob.token}[who]
    with client.websocket_connect(f"/api/apps/{app_id}/logs/stream?token={token}") as ws:
        assert ws.receive_json()["type"] == "error"
        with pytest.raises(WebSocketDisconnect) as closed:
            ws.receive_json()
    assert closed.value.code == 1008
