"""Function calls, each in a child process with a time bound, so a handler that hangs or crashes
is a failed call and never takes the platform down; and the scheduler that fires cron functions."""

import json
import logging
import os
import secrets
import shutil
import threading
from dataclasses import dataclass
from datetime import datetime
from pathlib import Path

from croniter import croniter

from .settings import parse_iso

RUNNER = Path(__file__).resolve().with_name("function_runner.py")
KEEP_RECORDS = 500      # executions and requests kept per function
MAX_PARALLEL_CALLS = 4


@dataclass
class CallOutcome:
    ok: bool
    result: object
    error: str
    output: str
    duration_ms: float
    timed_out: bool


class FunctionRuntime:
    def __init__(self, settings, store, supervisor):
        self.settings = settings
        self.store = store
        self.supervisor = supervisor
        self.root = settings.state_dir / "functions"
        self._slots = threading.BoundedSemaphore(MAX_PARALLEL_CALLS)
        self._lock = threading.Lock()
        self._threads: set[threading.Thread] = set()

    def call(self, fn, kwargs: dict) -> CallOutcome:
        """Runs handle(**kwargs) of the function's code and waits for it, at most the time bound."""
        call_dir = self.root / fn["id"] / "calls" / secrets.token_hex(8)
        call_dir.mkdir(parents=True)
        try:
            (call_dir / "handler.py").write_text(fn["code"], encoding="utf-8")
            (call_dir / "request.json").write_text(json.dumps(kwargs), encoding="utf-8")
            env = {"PATH": os.environ.get("PATH", os.defpath), "LANG": "C.UTF-8", "HOME": str(call_dir),
                   "PYTHONUNBUFFERED": "1", "PYTHONDONTWRITEBYTECODE": "1"}
            argv = [self.settings.python, "-I", RUNNER, "handler.py", "request.json", "result.json"]
            with self._slots:
                run = self.supervisor.run(f"fn-{fn['id']}", argv, call_dir, env,
                                          timeout=self.settings.function_timeout,
                                          output_limit=self.settings.function_output_limit)
            output = run.output
            if run.timed_out:
                output += f"[platform] Timed out after {self.settings.function_timeout:g} s; the call was stopped.\n"
                return CallOutcome(False, None, "timed out", output, run.duration_ms, True)
            try:
                answer = json.loads((call_dir / "result.json").read_text(encoding="utf-8"))
            except (OSError, ValueError):
                answer = {"ok": False, "error": f"the call ended without a result (exit status {run.returncode})"}
            return CallOutcome(bool(answer.get("ok")), answer.get("result"), answer.get("error", ""),
                               output, run.duration_ms, False)
        finally:
            shutil.rmtree(call_dir, ignore_errors=True)

    def execute(self, fn, triggered_by: str) -> str:
        """Records an execution and runs it in the background; returns its id at once."""
        exec_id = self.store.start_execution(fn["id"], triggered_by, KEEP_RECORDS)
        thread = threading.Thread(target=self._execute, args=(fn, exec_id), name=f"exec-{exec_id}", daemon=True)
        with self._lock:
            self._threads = {t for t in self._threads if t.is_alive()}
            self._threads.add(thread)
        thread.start()
        return exec_id

    def _execute(self, fn, exec_id):
        try:
            outcome = self.call(fn, {})
        except Exception as e:  # the platform is stopping, or the call could not start
            self.store.finish_execution(exec_id, "failed", 0, f"[platform] The call could not run: {e}\n", None)
            return
        result = json.dumps(outcome.result, default=str) if outcome.ok else None
        output = outcome.output
        if not outcome.ok and not outcome.timed_out and outcome.error and outcome.error not in output:
            output += f"[platform] {outcome.error}\n"
        self.store.finish_execution(exec_id, "success" if outcome.ok else "failed",
                                    round(outcome.duration_ms, 1), output, result)

    def close(self):
        with self._lock:
            threads = list(self._threads)
        for thread in threads:
            thread.join(self.settings.stop_timeout * 2 + 2)


class Scheduler:
    """Fires each scheduled function when its cron expression comes due (minute resolution, UTC).

    `tick()` looks at the clock once; a background thread calls it every `interval` seconds.
    Runs missed while the platform was down are not made up.
    """

    def __init__(self, clock, store, functions: FunctionRuntime, interval: float):
        self.clock = clock
        self.store = store
        self.functions = functions
        self.interval = interval
        self._lock = threading.Lock()
        self._next: dict[str, tuple[str, datetime]] = {}
        self._started_at = None
        self._stop = threading.Event()
        self._thread = None

    def start(self):
        self._started_at = self.clock.now()
        self._thread = threading.Thread(target=self._loop, name="scheduler", daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(5)

    def tick(self) -> list[str]:
        """Starts every function that is due; returns the ids of the executions started."""
        now = self.clock.now()
        started = []
        with self._lock:
            if self._started_at is None:
                self._started_at = now
            seen = set()
            for fn in self.store.scheduled_functions():
                seen.add(fn["id"])
                schedule = fn["schedule"]
                planned = self._next.get(fn["id"])
                if planned is None or planned[0] != schedule:
                    base = max(parse_iso(fn["last_deploy_at"]), self._started_at)
                    planned = (schedule, _next_after(schedule, base))
                if planned[1] is not None and now >= planned[1]:
                    started.append(self.functions.execute(fn, "schedule"))
                    planned = (schedule, _next_after(schedule, now))
                self._next[fn["id"]] = planned
            for gone in set(self._next) - seen:
                del self._next[gone]
        return started

    def next_run(self, fn_id):
        with self._lock:
            planned = self._next.get(fn_id)
            return planned[1] if planned else None

    def _loop(self):
        while not self._stop.wait(self.interval):
            try:
                self.tick()
            except Exception:  # a bad row must not end the scheduler
                logging.getLogger("localplatform").exception("scheduler tick failed")


def valid_schedule(schedule: str) -> bool:
    return len(schedule.split()) == 5 and croniter.is_valid(schedule)


def _next_after(schedule: str, moment: datetime):
    try:
        return croniter(schedule, moment).get_next(datetime)
    except (ValueError, KeyError):
        return None
