"""The README's first command, scripts/run.sh, end to end: the real binary against the real
local platform. It must reach the end, and leave no process of the platform or its apps behind,
also when a step fails or on Ctrl+C."""

import os
import pathlib
import queue
import signal
import subprocess
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
RUN = REPO / "scripts" / "run.sh"

# One line of each step's own output, in order.
JOURNEY = [
    "Local platform ready at http://localhost",
    "Account created and authenticated as demo on http://localhost",
    "Created app.py + .skelvo.yaml",
    "Deployed successfully!",
    "  Ready:  true",
    '{"message":"Hello from Skelvo!"}',
    "[platform] Deploying version",
    "Set GREETING for 'hello' (redeploying)",
    '{"message":"Bonjour from the local platform"}',
    "Version history for 'hello' (2 versions):",
    "Rolled back 'hello' to version 1 (status: deploying)",
    '{"message":"Hello from Skelvo!"}',
    "Created handler.py + .skelvo.yaml",
    "  Schedule: * * * * *",
    "Triggered manual run of 'tick'",
    "Execution history for 'tick':",
    "Deleted hello",
    "No apps yet.",
    "# Stopping the local platform and its apps.",
]


def survivors(root: pathlib.Path) -> list[str]:
    """Processes that run inside root or were started naming it (the platform's --state-dir)."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            cwd = os.readlink(entry / "cwd")
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if cwd.startswith(str(root)) or str(root) in cmdline:
            found.append(f"{entry.name}: {cmdline}")
    return found


def start(tmp_path, **env):
    environ = {k: v for k, v in os.environ.items() if k not in ("SKELVO_TOKEN", "SKELVO_URL")}
    environ.update(TMPDIR=str(tmp_path), **env)
    return subprocess.Popen(["bash", str(RUN), "--no-build"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=environ, start_new_session=True)


def in_order(output: str, lines: list[str]):
    at = 0
    for line in lines:
        found = output.find(line, at)
        assert found >= 0, f"missing, or out of order: {line!r}\n--- output ---\n{output}"
        at = found + len(line)


def test_journey_runs_to_the_end_and_leaves_nothing_behind(tmp_path):
    proc = start(tmp_path)
    output = proc.communicate(timeout=540)[0].decode("utf-8", "replace")
    assert proc.returncode == 0, output
    in_order(output, JOURNEY)
    assert survivors(tmp_path) == []
    assert list(tmp_path.iterdir()) == []


def test_a_failing_step_still_stops_everything(tmp_path):
    proc = start(tmp_path, SKELVO_BIN="/bin/false")
    output = proc.communicate(timeout=120)[0].decode("utf-8", "replace")
    assert proc.returncode == 1, output
    in_order(output, ["Local platform ready at", "$ skelvo auth signup", "# Stopping the local platform"])
    assert survivors(tmp_path) == []
    assert list(tmp_path.iterdir()) == []


def test_ctrl_c_stops_everything(tmp_path):
    proc = start(tmp_path)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in proc.stdout], daemon=True).start()
    deadline = time.monotonic() + 300
    seen = []
    while not any(b"Deployed successfully!" in line for line in seen):
        seen.append(lines.get(timeout=max(0.1, deadline - time.monotonic())))
    os.killpg(proc.pid, signal.SIGINT)  # what a terminal's Ctrl+C does: the whole foreground group
    assert proc.wait(timeout=60) == 130
    assert survivors(tmp_path) == []
    assert list(tmp_path.iterdir()) == []
