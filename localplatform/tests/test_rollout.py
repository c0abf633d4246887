"""Rollouts with real processes: stages, failures that leave the old version serving, rollback,
environment changes, restarts of the platform and of a crashed app, delete."""

import pytest

from localplatform.supervisor import processes_below

from .conftest import hello, signup, wait_for

CRASHING = "raise RuntimeError('boom at import')\n"
SILENT = "import time\ntime.sleep(600)\n"
DYING = hello() + '''

@app.get("/die")
def die():
    import os
    os._exit(3)
'''


def answer(api, app_id):
    response = api.app_answer(app_id)
    return response.json().get("message") if response.status_code == 200 else response.status_code


def test_rollout_goes_through_its_stages_and_serves_through_routing(alice, monkeypatch):
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy"):  # a proxy of the user's must not see loopback traffic
        monkeypatch.setenv(name, "http://127.0.0.1:9")
    app_id = alice.deploy("web", {"app.py": hello("one")})
    status = alice.settled(app_id)
    assert [s["stage"] for s in status["stages"]] == ["validating", "creating", "starting", "ready"]
    assert (status["deployment_ready"], status["status"], status["deploy_stage"]) == (True, "running", "ready")
    assert answer(alice, app_id) == "one"
    assert alice.client.get("/", headers={"host": "app-nosuch.localhost"}).status_code == 404

    logs = alice.get(f"/api/apps/{app_id}/logs").json()["logs"]
    messages = [entry["message"] for entry in logs]
    assert messages[0].startswith("[platform] Deploying version")
    assert any("Uvicorn running" in m for m in messages)
    assert [e["message"] for e in alice.get(f"/api/apps/{app_id}/logs?tail_lines=2").json()["logs"]] == messages[-2:]
    assert alice.get(f"/api/apps/{app_id}/logs?since_seconds=0").json()["logs"] == []
    assert len(alice.get(f"/api/apps/{app_id}/logs?since_seconds=99999999999999").json()["logs"]) == len(logs)


@pytest.mark.parametrize("code, ready_timeout, want", [
    (CRASHING, 30, ["exited with status 1", "RuntimeError: boom at import"]),
    ("def broken(:\n", 30, ["SyntaxError in app.py, line 1"]),
    (SILENT, 3, ["did not answer HTTP within 3 s"]),
], ids=["crashes", "does-not-compile", "never-answers"])
def test_failed_rollout_reports_why_and_the_old_version_keeps_serving(make_client, code, ready_timeout, want):
    alice = signup(make_client(ready_timeout=ready_timeout))
    app_id = alice.deploy("web", {"app.py": hello("old")})
    good = alice.settled(app_id)["current_deployed_hash"]

    alice.deploy("web", {"app.py": code})
    status = alice.settled(app_id)
    assert (status["status"], status["deployment_ready"], status["stages"][-1]["stage"]) == ("error", False, "error")
    for text in want:
        assert text in status["last_error"]
    assert answer(alice, app_id) == "old"
    versions = alice.get(f"/api/apps/{app_id}/versions").json()
    assert (len(versions["versions"]), versions["current_deployed_hash"]) == (2, good)
    assert alice.get(f"/api/apps/{app_id}").json()["deployed_files"] == {"app.py": hello("old")}


def test_rollback_restores_the_old_code(alice):
    app_id = alice.deploy("web", {"app.py": hello("one")})
    first = alice.settled(app_id)["current_deployed_hash"]
    alice.deploy("web", {"app.py": hello("two")})
    alice.settled(app_id)
    assert answer(alice, app_id) == "two"

    response = alice.post(f"/api/apps/{app_id}/rollback/1").json()
    assert (response["status"], response["code_hash"]) == ("deploying", first)
    assert alice.settled(app_id)["current_deployed_hash"] == first
    assert answer(alice, app_id) == "one"
    versions = alice.get(f"/api/apps/{app_id}/versions").json()
    assert [v["index"] for v in versions["versions"]] == [0, 1]
    assert versions["current_deployed_hash"] == versions["versions"][1]["code_hash"]


def test_environment_change_redeploys_with_the_new_value(alice):
    app_id = alice.deploy("web", {"app.py": hello("default")}, env_vars={"OTHER": "1"})
    alice.settled(app_id)
    assert answer(alice, app_id) == "default"

    alice.put(f"/api/apps/{app_id}", json={"env_vars": {"OTHER": "1", "GREETING": "hej"}})
    assert alice.get(f"/api/apps/{app_id}/deploy-status").json()["status"] == "deploying"
    alice.settled(app_id)
    assert answer(alice, app_id) == "hej"
    assert len(alice.get(f"/api/apps/{app_id}/versions").json()["versions"]) == 1
    # A deploy that sends no env_vars keeps the app's variables.
    alice.deploy("web", {"app.py": hello("default") + "\n"})
    alice.settled(app_id)
    assert answer(alice, app_id) == "hej"


def test_platform_restart_brings_apps_back_and_stops_everything_meanwhile(make_client, state_dir):
    first = make_client()
    alice = signup(first)
    app_id = alice.deploy("web", {"app.py": hello("persistent")})
    alice.settled(app_id)
    make_client.close(first)
    assert processes_below(state_dir) == []

    again = make_client()
    alice.client = again
    assert alice.settled(app_id)["status"] == "running"
    assert answer(alice, app_id) == "persistent"
    assert len(alice.get(f"/api/apps/{app_id}/versions").json()["versions"]) == 1
    messages = [e["message"] for e in alice.get(f"/api/apps/{app_id}/logs").json()["logs"]]
    assert "(first deploy)" in messages[0] and any("(platform restarted)" in m for m in messages)


def test_delete_stops_the_app_and_removes_its_files(alice, state_dir):
    app_id = alice.deploy("web", {"app.py": hello()})
    alice.settled(app_id)
    assert processes_below(state_dir / "apps" / app_id)

    assert alice.delete(f"/api/apps/{app_id}").status_code == 204
    assert processes_below(state_dir) == []
    assert not (state_dir / "apps" / app_id).exists()
    assert alice.get("/api/apps").json() == []
    assert alice.app_answer(app_id).status_code == 404


def test_a_crashed_app_restarts_and_the_log_stream_says_so(alice):
    app_id = alice.deploy("web", {"app.py": DYING})
    alice.settled(app_id)
    with alice.client.websocket_connect(f"/api/apps/{app_id}/logs/stream?token={alice.token}") as ws:
        connected = ws.receive_json()
        assert connected["type"] == "connected" and connected["pod_name"].startswith(app_id)
        assert ws.receive_json()["type"] == "log"  # the backlog comes first

        alice.app_answer(app_id, "/die")
        seen = []
        while not any(m.get("type") == "status" and "restarting" in m.get("message", "") for m in seen):
            seen.append(ws.receive_json())
    wait_for(lambda: alice.get(f"/api/apps/{app_id}/deploy-status").json()["status"] == "running",
             what="the restart")
    assert answer(alice, app_id) == "hello"
