"""The app factory and the platform instance behind it."""

import contextlib
import fcntl
import logging
import sys
import threading

import httpx
from fastapi import FastAPI
from fastapi.exceptions import RequestValidationError
from fastapi.responses import JSONResponse, PlainTextResponse
from starlette.concurrency import run_in_threadpool

from .apps_runtime import AppRuntime
from .catalogue import interpreter_version
from .db import Database
from .functions_runtime import RUNNER, FunctionRuntime, Scheduler
from .logstore import LogStore
from .routers import apps, auth, functions, logs, manifest, templates
from .routing import HostRouter
from .settings import Settings
from .store import Store
from .supervisor import Supervisor, kill_leftovers


class LocalPlatform:
    """Everything one running platform holds; `close()` stops every process it started."""

    def __init__(self, settings: Settings):
        self.settings = settings
        settings.state_dir.mkdir(parents=True, exist_ok=True, mode=0o700)
        self._lock_file = _lock_state_dir(settings.state_dir)
        self.db = Database(settings.state_dir / "platform.db")
        self.store = Store(self.db, settings.clock)
        self.supervisor = Supervisor(settings.stop_timeout)
        self.logs = LogStore(settings.state_dir / "logs", settings.log_lines, settings.clock)
        self.apps = AppRuntime(settings, self.store, self.supervisor, self.logs)
        self.functions = FunctionRuntime(settings, self.store, self.supervisor)
        self.scheduler = Scheduler(settings.clock, self.store, self.functions, settings.scheduler_interval)
        self.python_version = ""
        self.http = None
        self._close_lock = threading.Lock()
        self._closed = False

    @contextlib.asynccontextmanager
    async def lifespan(self, _app):
        await self.startup()
        try:
            yield
        finally:
            await self.shutdown()

    async def startup(self):
        # The router's client lives on the serving event loop.
        self.http = httpx.AsyncClient(timeout=httpx.Timeout(300.0, connect=5.0), follow_redirects=False,
                                      trust_env=False)  # loopback only: no proxy from the environment
        await run_in_threadpool(self.start)

    async def shutdown(self):
        await run_in_threadpool(self.close)
        if self.http is not None:
            await self.http.aclose()

    def start(self):
        left = kill_leftovers(self.settings.state_dir, ["uvicorn", RUNNER.name])
        if left:
            logging.getLogger("localplatform").warning(
                "stopped %d process group(s) left by an earlier run that did not stop cleanly", left)
        self.python_version = self._python_version()
        self.store.fail_interrupted_executions()
        self.apps.recover()
        self.scheduler.start()

    def close(self):
        with self._close_lock:
            if self._closed:
                return
            self._closed = True
        self.scheduler.stop()
        self.apps.close()  # stops every child through the supervisor
        self.functions.close()
        self.logs.close()
        self.db.close()
        self._lock_file.close()

    def _python_version(self) -> str:
        if self.settings.python == sys.executable:
            return interpreter_version()
        run = self.supervisor.run("python-version", [self.settings.python, "-c",
                                                      "import platform; print(platform.python_version())"],
                                  self.settings.state_dir, None, timeout=10, output_limit=200)
        return run.output.strip() if run.returncode == 0 else ""


class StateDirBusy(RuntimeError):
    pass


def _lock_state_dir(state_dir):
    """One platform per state directory: a second one would fight the first over its apps."""
    handle = open(state_dir / "lock", "w")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        handle.close()
        raise StateDirBusy(f"another local platform is using {state_dir}") from None
    return handle


def create_app(settings: Settings) -> FastAPI:
    platform = LocalPlatform(settings)
    api = FastAPI(title="skelvo local platform", docs_url=None, redoc_url=None, openapi_url=None)
    api.router.lifespan_context = platform.lifespan
    api.state.platform = platform
    for module in (auth, apps, logs, functions, templates, manifest):
        api.include_router(module.router)
    api.add_exception_handler(RequestValidationError, _invalid_request)
    api.add_middleware(HostRouter, platform=platform)

    @api.get("/", include_in_schema=False)
    def home():
        return PlainTextResponse("skelvo local platform. Sign up with: skelvo auth signup <this address>\n")

    return api


async def _invalid_request(request, exc: RequestValidationError):
    """One line in "detail", as every other refusal has, instead of a list of error objects."""
    problems = []
    for error in exc.errors():
        where = ".".join(str(p) for p in error["loc"] if p not in ("body", "query", "path"))
        problems.append(f"{where}: {error['msg']}" if where else error["msg"])
    return JSONResponse(status_code=422, content={"detail": "; ".join(problems)})
