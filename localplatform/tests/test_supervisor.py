"""The supervisor: nothing it started outlives a stop, a time bound, or the end of its leader."""

import os
import subprocess
import sys

import pytest

from localplatform.supervisor import Supervisor, SupervisorClosed, kill_leftovers, processes_below

from .conftest import wait_for

# Starts a grandchild that ignores SIGTERM, says so, then waits.
STUBBORN = """
import signal, subprocess, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
subprocess.Popen([sys.executable, "-c",
                  "import signal, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(600)"])
print("ready", flush=True)
time.sleep(600)
"""


def start(supervisor, tmp_path, code, **kwargs):
    return supervisor.start("t", [sys.executable, "-c", code], tmp_path, dict(os.environ), **kwargs)


def test_stop_ends_the_whole_group_even_when_it_ignores_sigterm(tmp_path):
    supervisor = Supervisor(stop_timeout=1)
    lines = []
    child = start(supervisor, tmp_path, STUBBORN, on_line=lines.append)
    wait_for(lambda: "ready" in lines, what="the child")
    assert len(processes_below(tmp_path)) == 2

    supervisor.stop(child)
    assert not child.alive() and child.returncode == -9
    wait_for(lambda: processes_below(tmp_path) == [], timeout=5, what="the group to end")


def test_a_leader_that_ends_takes_what_it_started_along(tmp_path):
    supervisor = Supervisor(stop_timeout=1)
    exits = []
    code = STUBBORN.replace("time.sleep(600)\n", "sys.exit(4)\n")
    child = start(supervisor, tmp_path, code, on_exit=lambda c: exits.append(c.returncode))
    wait_for(lambda: exits, what="the leader to end")
    assert (child.returncode, exits) == (4, [4])
    wait_for(lambda: processes_below(tmp_path) == [], timeout=5, what="the grandchild to end")


def test_run_is_bounded_in_time_and_output(tmp_path):
    supervisor = Supervisor(stop_timeout=1)
    chatty = supervisor.run("t", [sys.executable, "-c", "print('x' * 100)\nprint('y')"], tmp_path, None,
                            timeout=30, output_limit=50)
    assert (chatty.returncode, chatty.timed_out) == (0, False)
    assert chatty.output == "y\n[output cut at 50 bytes]\n"

    hung = supervisor.run("t", [sys.executable, "-c", STUBBORN], tmp_path, None, timeout=1, output_limit=1000)
    assert hung.timed_out and hung.output == "ready\n"
    wait_for(lambda: processes_below(tmp_path) == [], timeout=5, what="the hung run to end")


def test_stop_all_stops_every_child_and_refuses_new_ones(tmp_path):
    supervisor = Supervisor(stop_timeout=1)
    children = [start(supervisor, tmp_path, "import time; time.sleep(600)") for _ in range(3)]
    supervisor.stop_all()
    assert not any(c.alive() for c in children)
    with pytest.raises(SupervisorClosed):
        start(supervisor, tmp_path, "pass")


def test_leftovers_of_a_killed_platform_are_killed_and_nothing_else(tmp_path):
    run_dir = tmp_path / "apps" / "x" / "run" / "1"
    run_dir.mkdir(parents=True)
    sleep = [sys.executable, "-c", "import time; time.sleep(600)"]
    leftover = subprocess.Popen(sleep + ["uvicorn"], cwd=run_dir, start_new_session=True)
    bystanders = [subprocess.Popen(sleep, cwd=run_dir, start_new_session=True),  # a shell someone opened there
                  subprocess.Popen(sleep + ["uvicorn"], cwd=run_dir)]  # not the leader of its group
    try:
        wait_for(lambda: len(processes_below(tmp_path)) == 3, timeout=10, what="the processes")
        assert kill_leftovers(tmp_path, ["uvicorn"]) == 1
        assert leftover.wait(5) == -9
        assert [p.poll() for p in bystanders] == [None, None]
    finally:
        for p in bystanders:
            p.kill()
            p.wait()
