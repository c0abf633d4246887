"""Functions: calls in bounded child processes, the cron scheduler on an injected clock, and the
records of executions and requests."""

from datetime import datetime, timezone

import pytest

from localplatform import ManualClock
from localplatform.supervisor import processes_below

from .conftest import signup, wait_for

GREETER = '''def handle(**kwargs):
    name = kwargs.get("name", "World")
    print(f"greeting {name}")
    return {"message": f"Hello, {name}!"}
'''


def deploy(api, name, code, schedule=""):
    response = api.post("/api/functions", json={"name": name, "code": code, "schedule": schedule})
    assert response.status_code == 201, response.text
    return response.json()["app_id"]


def finished(api, fn_id, count=1):
    def check():
        runs = api.get(f"/api/functions/{fn_id}/executions").json()["executions"]
        return runs if len(runs) >= count and all(r["status"] != "running" for r in runs) else None
    return wait_for(check, what="the executions to finish")


def test_scheduled_function_fires_when_its_expression_comes_due(make_client):
    clock = ManualClock(datetime(2026, 3, 2, 12, 0, 30, tzinfo=timezone.utc))
    client = make_client(clock=clock, scheduler_interval=3600)  # only this test's ticks look at the clock
    alice = signup(client)
    every_minute = deploy(alice, "tick", GREETER, "* * * * *")
    every_five = deploy(alice, "report", GREETER, "*/5 * * * *")
    scheduler = client.app.state.platform.scheduler

    assert scheduler.tick() == []
    clock.advance(29)  # 12:00:59
    assert scheduler.tick() == []
    clock.advance(1)  # 12:01:00
    started = scheduler.tick()
    assert len(started) == 1
    assert scheduler.tick() == []  # not twice in the same minute
    run = finished(alice, every_minute)[0]
    assert (run["execution_id"], run["triggered_by"], run["status"]) == (started[0], "schedule", "success")
    assert run["output"] == "greeting World\n"
    assert alice.get(f"/api/functions/{every_five}/executions").json()["executions"] == []

    clock.advance(4 * 60)  # 12:05:00: both are due
    assert len(scheduler.tick()) == 2
    finished(alice, every_five)
    next_runs = {f["name"]: f["next_run_at"] for f in alice.get("/api/functions").json()}
    assert next_runs == {"tick": "2026-03-02T12:06:00.000Z", "report": "2026-03-02T12:10:00.000Z"}


def test_run_records_an_execution_with_the_printed_output_newest_first(alice):
    fn_id = deploy(alice, "greeter", GREETER)
    ids = [alice.post(f"/api/functions/{fn_id}/run").json()["execution_id"] for _ in range(3)]
    runs = finished(alice, fn_id, 3)
    assert [r["execution_id"] for r in runs] == ids[::-1]
    assert {(r["status"], r["triggered_by"], r["output"], r["result"]) for r in runs} == {
        ("success", "manual", "greeting World\n", '{"message": "Hello, World!"}')}
    assert all(r["duration_ms"] > 0 for r in runs)
    assert [r["execution_id"] for r in alice.get(f"/api/functions/{fn_id}/executions?limit=2").json()["executions"]] \
        == ids[:0:-1]


@pytest.mark.parametrize("body, want_output", [
    ("    print('about to fail')\n    raise ValueError('bad input')\n", ["about to fail", "ValueError: bad input"]),
    ("    import time\n    time.sleep(600)\n", ["Timed out after 3 s"]),
    ("    import os\n    os._exit(5)\n", ["ended without a result (exit status 5)"]),
    ("    import subprocess, sys\n    subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(600)'])\n"
     "    raise SystemExit(2)\n", ["SystemExit: 2"]),
], ids=["raises", "hangs", "exits", "leaves-a-child"])
def test_a_failing_handler_is_a_failed_execution_and_the_platform_goes_on(alice, state_dir, body, want_output):
    fn_id = deploy(alice, "bad", "def handle(**kwargs):\n" + body)
    alice.post(f"/api/functions/{fn_id}/run")
    run = finished(alice, fn_id)[0]
    assert run["status"] == "failed"
    for text in want_output:
        assert text in run["output"]
    assert processes_below(state_dir) == []  # a hung call and what it started are gone

    alice.put(f"/api/functions/{fn_id}", json={"code": GREETER})
    alice.post(f"/api/functions/{fn_id}/run")
    assert finished(alice, fn_id, 2)[0]["status"] == "success"


def test_http_function_answers_through_routing_and_its_requests_are_listed(alice):
    fn_id = deploy(alice, "greeter", GREETER)
    call = lambda method, **kw: getattr(alice.client, method)(  # noqa: E731
        "/greet", headers={"host": f"fn-{fn_id}.localhost"}, **kw)

    cases = [  # (method, keyword arguments, status, answer)
        ("post", {"json": {"name": "Ada"}}, 200, {"message": "Hello, Ada!"}),
        ("post", {}, 200, {"message": "Hello, World!"}),
        ("post", {"content": b"[1, 2]"}, 400, None),
        ("post", {"content": b"{oops"}, 400, None),
        ("post", {"json": {"unexpected": 1, "name": "Bo"}}, 200, {"message": "Hello, Bo!"}),
        ("get", {}, 405, None),
    ]
    for method, kwargs, status, want in cases:
        response = call(method, **kwargs)
        assert response.status_code == status, (method, kwargs, response.text)
        if want is not None:
            assert response.json() == want
    alice.put(f"/api/functions/{fn_id}", json={"code": "def handle(**kwargs):\n    raise KeyError('gone')\n"})
    failed = call("post", json={})
    assert (failed.status_code, "KeyError" in failed.json()["detail"]) == (500, True)

    requests = alice.get(f"/api/functions/{fn_id}/requests").json()["requests"]
    assert [(r["method"], r["path"], r["status_code"]) for r in requests] == \
        [("POST", "/greet", 500)] + [(m.upper(), "/greet", s) for m, _, s, _ in reversed(cases)]
    assert all(r["duration_ms"] > 0 for r in requests)
    assert len(alice.get(f"/api/functions/{fn_id}/requests?limit=3").json()["requests"]) == 3
    assert alice.client.post("/", headers={"host": "fn-nosuch.localhost"}).status_code == 404
