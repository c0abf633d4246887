"""Rollouts: each app's versions run as `python -m uvicorn <module>:app` on a loopback port.

A rollout goes validating -> creating -> starting -> ready, or ends in error with the tail of the
new process's output. The previous process keeps serving until the new one answers HTTP, and
keeps serving when the new one fails. A live app that exits is restarted with a growing pause,
up to a bound. Every process goes through the supervisor.
"""

import json
import os
import shutil
import socket
import threading
import time
from dataclasses import dataclass, field

import httpx

from . import files as codefiles
from .supervisor import Child, SupervisorClosed

_TAIL_LINES = 20
_STABLE_SECONDS = 60  # an app up this long has its restart count forgiven


@dataclass
class AppProcess:
    child: Child
    port: int
    seq: int
    generation: int
    run_dir: object
    started: float = field(default_factory=time.monotonic)


class AppState:
    def __init__(self):
        self.lock = threading.RLock()
        self.generation = 0
        self.serving: AppProcess | None = None
        self.candidate: AppProcess | None = None
        self.stages: list = []
        self.restarts = 0
        self.deleted = False


class Superseded(Exception):
    """A newer rollout, a delete or the platform's stop took over; this one leaves quietly."""


class AppRuntime:
    def __init__(self, settings, store, supervisor, logs):
        self.settings = settings
        self.store = store
        self.supervisor = supervisor
        self.logs = logs
        self.root = settings.state_dir / "apps"
        self._lock = threading.Lock()
        self._states: dict[str, AppState] = {}
        self._threads: set[threading.Thread] = set()
        self._timers: set[threading.Timer] = set()
        self._closing = False

    # Versions on disk

    def version_dir(self, app_id, code_hash):
        return self.root / app_id / "versions" / code_hash

    def store_version(self, app_id, files: dict, entrypoint: str) -> int:
        code_hash = codefiles.code_hash(files)
        directory = self.version_dir(app_id, code_hash)
        if not directory.exists():
            codefiles.write_tree(directory, files)
        return self.store.add_version(app_id, code_hash, entrypoint, sorted(files))

    def version_files(self, app_id, seq) -> dict:
        version = self.store.version(app_id, seq)
        if version is None:
            return {}
        return codefiles.read_tree(self.version_dir(app_id, version["code_hash"]), json.loads(version["file_names"]))

    # What the API and the router read

    def serving_port(self, app_id):
        state = self._states.get(app_id)
        if state is None:
            return None
        with state.lock:
            return state.serving.port if state.serving else None

    def pod_name(self, app_id) -> str:
        state = self._state(app_id)
        with state.lock:
            current = state.serving or state.candidate
            return f"{app_id}-{current.generation if current else 0}"

    def stage_history(self, app_id) -> list:
        state = self._state(app_id)
        with state.lock:
            return [{"stage": stage, "at": at} for stage, at in state.stages]

    # Rollouts

    def deploy(self, app_id: str, seq: int, reason: str) -> None:
        """Starts a rollout of a stored version; the app reads as deploying before this returns."""
        state = self._state(app_id)
        with state.lock:
            if self._closing or state.deleted:
                return
            state.generation += 1
            generation = state.generation
            replaced, state.candidate = state.candidate, None
            state.stages = [("validating", self.store.now())]
            self.store.start_rollout(app_id, seq)
        if replaced:
            replaced.child.stopping = True
        thread = threading.Thread(target=self._rollout, args=(app_id, seq, generation, replaced, reason),
                                  name=f"rollout-{app_id}", daemon=True)
        with self._lock:
            self._threads = {t for t in self._threads if t.is_alive()}
            self._threads.add(thread)
        thread.start()

    def recover(self) -> None:
        """After a restart of the platform: every app that served, or was being rolled out, comes back."""
        for app in self.store.apps():
            if app["status"] == "error" or app["target_seq"] is None:
                seq = app["deployed_seq"]
            else:
                seq = app["target_seq"]
            if seq is not None:
                self.deploy(app["id"], seq, "platform restarted")

    def remove(self, app_id: str) -> None:
        """Stops the app's processes and deletes its files."""
        state = self._state(app_id)
        with state.lock:
            state.deleted = True
            state.generation += 1
            procs = [p for p in (state.serving, state.candidate) if p]
            state.serving = state.candidate = None
        for proc in procs:
            self.supervisor.stop(proc.child)
        with self._lock:
            self._states.pop(app_id, None)
        shutil.rmtree(self.root / app_id, ignore_errors=True)

    def close(self) -> None:
        """The platform is stopping: no new rollouts or restarts; the supervisor stops the processes."""
        with self._lock:
            self._closing = True
            timers, threads = list(self._timers), list(self._threads)
        for timer in timers:
            timer.cancel()
        self.supervisor.stop_all()
        for thread in threads:
            thread.join(self.settings.stop_timeout * 2 + 2)

    def _state(self, app_id) -> AppState:
        with self._lock:
            state = self._states.get(app_id)
            if state is None:
                state = self._states[app_id] = AppState()
            return state

    def _rollout(self, app_id, seq, generation, replaced, reason):
        state = self._state(app_id)
        proc = None
        try:
            if replaced:
                self._retire(replaced)
            version = self.store.version(app_id, seq)
            app = self.store.app(app_id)
            if version is None or app is None:
                raise Superseded()
            short = version["code_hash"][:12]
            self.logs.platform(app_id, f"Deploying version {short} ({reason})")
            problem = self._validate(self.version_files(app_id, seq), version["entrypoint"])
            if problem:
                self._fail(state, app_id, generation, problem)
                return
            self._stage(state, app_id, generation, "creating")
            run_dir = self.root / app_id / "run" / str(generation)
            codefiles.copy_tree(self.version_dir(app_id, version["code_hash"]), run_dir)
            port = _free_port()
            self._stage(state, app_id, generation, "starting")
            proc = self._start(app_id, app, version, port, run_dir, generation, state)
            problem = self._wait_ready(state, proc, generation)
            if problem:
                self._retire(proc)
                proc = None
                self._fail(state, app_id, generation, problem)
                return
            with state.lock:
                self._check(state, generation)
                previous, state.serving, state.candidate = state.serving, proc, None
                state.stages.append(("ready", self.store.now()))
                self.store.set_state(app_id, "running", "ready", "", deployed_seq=seq)
            proc = None
            self.logs.platform(app_id, f"Version {short} is live")
            if previous:
                self._retire(previous)
        except (Superseded, SupervisorClosed):
            pass
        finally:
            if proc is not None:
                self._retire(proc)
            if state.deleted:
                shutil.rmtree(self.root / app_id, ignore_errors=True)

    def _start(self, app_id, app, version, port, run_dir, generation, state) -> AppProcess:
        env = {
            "PATH": os.environ.get("PATH", os.defpath),
            "LANG": "C.UTF-8",
            "HOME": str(run_dir),
            "PYTHONUNBUFFERED": "1",
            "PYTHONDONTWRITEBYTECODE": "1",
            "PORT": str(port),
        }
        for name, value in json.loads(app["env_vars"]).items():
            if value is not None:
                env[name] = value if isinstance(value, str) else json.dumps(value)
        argv = [self.settings.python, "-m", "uvicorn", codefiles.module_of(version["entrypoint"]),
                "--host", "127.0.0.1", "--port", port]
        holder = {}
        with state.lock:
            self._check(state, generation)
            try:
                child = self.supervisor.start(f"app-{app_id}", argv, run_dir, env,
                                              on_line=lambda line: self.logs.append(app_id, line),
                                              on_exit=lambda c: self._exited(app_id, holder.get("proc")),
                                              tail_lines=_TAIL_LINES)
            except OSError as e:
                self._fail(state, app_id, generation, f"could not start the app: {e}")
                raise Superseded() from None
            proc = holder["proc"] = AppProcess(child, port, version["seq"], generation, run_dir)
            state.candidate = proc
        return proc

    def _wait_ready(self, state, proc, generation) -> str | None:
        """None once the app answers HTTP (any status counts); otherwise what went wrong."""
        deadline = time.monotonic() + self.settings.ready_timeout
        url = f"http://127.0.0.1:{proc.port}/"
        while True:
            with state.lock:
                self._check(state, generation)
            if not proc.child.alive():
                proc.child.output_done.wait(1)
                return (f"The app exited with status {proc.child.returncode} before answering HTTP.\n"
                        + proc.child.tail_text())
            try:
                httpx.get(url, timeout=1.0, trust_env=False)
                return None
            except httpx.HTTPError:
                pass
            if time.monotonic() >= deadline:
                return (f"The app did not answer HTTP within {self.settings.ready_timeout:g} s.\n"
                        + proc.child.tail_text())
            proc.child.exited.wait(0.1)

    def _validate(self, files, entrypoint) -> str | None:
        if entrypoint not in files:
            return f"entrypoint '{entrypoint}' is not among the uploaded files"
        for name in sorted(files):
            if not name.endswith(".py"):
                continue
            try:
                compile(files[name], name, "exec", dont_inherit=True)
            except SyntaxError as e:
                line = (e.text or "").rstrip("\n")
                return f"{type(e).__name__} in {name}, line {e.lineno}: {e.msg}" + (f"\n    {line}" if line else "")
            except (ValueError, RecursionError, MemoryError) as e:
                return f"{name} cannot be compiled: {e}"
        return None

    def _stage(self, state, app_id, generation, stage):
        with state.lock:
            self._check(state, generation)
            state.stages.append((stage, self.store.now()))
            self.store.set_state(app_id, "deploying", stage)

    def _fail(self, state, app_id, generation, problem):
        with state.lock:
            self._check(state, generation)
            state.candidate = None
            state.stages.append(("error", self.store.now()))
            self.store.set_state(app_id, "error", "error", problem)
        self.logs.platform(app_id, "Deployment failed: " + problem.splitlines()[0])

    def _check(self, state, generation):
        if self._closing or state.deleted or state.generation != generation:
            raise Superseded()

    def _retire(self, proc: AppProcess):
        self.supervisor.stop(proc.child)
        shutil.rmtree(proc.run_dir, ignore_errors=True)

    def _exited(self, app_id, proc: AppProcess | None):
        """A live app's process ended on its own: restart it after a pause, up to a bound."""
        if proc is None or proc.child.stopping:
            return
        state = self._state(app_id)
        with state.lock:
            if state.serving is not proc or self._closing or state.deleted:
                return  # a candidate: its rollout reports the failure
            state.serving = None
            if time.monotonic() - proc.started > _STABLE_SECONDS:
                state.restarts = 0
            state.restarts += 1
            attempt = state.restarts
            tail = proc.child.tail_text()
            if attempt > self.settings.restart_limit:
                self.store.set_state(app_id, "crashed", "error",
                                     f"The app kept exiting (status {proc.child.returncode}); "
                                     f"left stopped after {self.settings.restart_limit} restarts.\n{tail}")
                message = "The app kept exiting; left stopped. Deploy again to retry."
            else:
                delay = min(2 ** (attempt - 1), 30)
                self.store.set_state(app_id, "restarting", "starting",
                                     f"The app exited with status {proc.child.returncode}.\n{tail}")
                message = f"The app exited with status {proc.child.returncode}; restarting in {delay} s"
                timer = threading.Timer(delay, self._restart, args=(app_id, proc.seq, state.generation))
                timer.daemon = True
                with self._lock:
                    self._timers = {t for t in self._timers if t.is_alive()}
                    self._timers.add(timer)
                timer.start()
        shutil.rmtree(proc.run_dir, ignore_errors=True)
        self.logs.platform(app_id, message)

    def _restart(self, app_id, seq, generation):
        state = self._state(app_id)
        with state.lock:
            if state.generation != generation or state.serving is not None:
                return  # deployed anew meanwhile
            self.deploy(app_id, seq, f"restart {state.restarts}")


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
