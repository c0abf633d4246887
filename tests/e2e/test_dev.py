"""`skelvo dev`: the app server it starts, the environment the app sees, signal
handling, and the throw-away MongoDB container driven through a recording docker stub.

Two kinds of app server: Debian's Python with the real uvicorn and FastAPI (linked as
`python` or `python3` in a per-test PATH directory), or tests/e2e/bin/app-server-stub,
which records its arguments, working directory and environment and ends as told.
"""
import json
import os
import pathlib
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

import pytest

from polling import poll

SKELVO = os.environ["SKELVO_BIN"]
STUBS = pathlib.Path(__file__).resolve().parent / "bin"
DEBIAN_PYTHON = "/usr/bin/python3"  # has uvicorn and FastAPI
WAIT = 30  # seconds any single wait may take

STARTER = (
    "from fastapi import FastAPI\n\napp = FastAPI()\n\n\n"
    '@app.get("/")\ndef home():\n    return {"message": "Hello from Skelvo!"}\n'
)
URI = "mongodb://localhost:27017/dev"
INSPECT = ["inspect", "-f", "{{.State.Running}}", "skelvo-dev-mongo"]
RUN = ["run", "-d", "--rm", "-p", "27017:27017", "--name", "skelvo-dev-mongo", "mongo:8.0"]
STOP = ["stop", "skelvo-dev-mongo"]
CONTINUING = "Continuing without MongoDB — set PLATFORM_MONGO_URI to connect manually.\n"
UVICORN_MISSING = "uvicorn not found. Install it: pip install uvicorn\n"


def banner(module="app:app", port=8000):
    return f"Running {module} on port {port}\nCtrl+C to stop\n\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def group_gone(pgid):
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return True
    return False


class Dev:
    """One `skelvo dev` process in a session of its own, so everything it starts
    shares its process group and can be checked for and cleaned up."""

    def __init__(self, ws, args, cwd, env):
        self.out_path = ws.root / f"out-{time.monotonic_ns()}"
        self.err_path = ws.root / f"err-{time.monotonic_ns()}"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(
                [SKELVO, "dev", *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, start_new_session=True)
        self.pgid = self.proc.pid

    @property
    def out(self):
        return self.out_path.read_text(encoding="utf-8")

    @property
    def err(self):
        return self.err_path.read_text(encoding="utf-8")

    def wait(self, timeout=WAIT):
        return self.proc.wait(timeout=timeout)

    def kill_leftovers(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=WAIT)
        try:
            os.killpg(self.pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def get(self, port, path="/"):
        """GET from the app once it answers; fails early if dev has ended."""
        def attempt():
            if self.proc.poll() is not None:
                raise AssertionError(f"dev ended early ({self.proc.returncode}):\n{self.out}\n{self.err}")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=2) as r:
                    return json.loads(r.read())
            except (urllib.error.URLError, ConnectionError, TimeoutError):
                return None
        return poll(attempt, f"the app on port {port}")

    def stop(self, sig=signal.SIGINT):
        """Signals dev alone (not its group) and checks it ends with nothing left behind."""
        self.proc.send_signal(sig)
        code = self.wait()
        poll(lambda: group_gone(self.pgid), "the app server processes to end")
        return code


class Workspace:
    def __init__(self, root):
        self.root = root
        self.project = root / "proj"
        self.home = root / "home"
        self.docker_dir = root / "docker"
        self.pybin = root / "pybin"
        for d in (self.project, self.home, self.docker_dir, self.pybin):
            d.mkdir()
        self.record_path = root / "app-server.json"

    def write_project(self, yaml_text="name: demo\n", files=None):
        (self.project / ".skelvo.yaml").write_text(yaml_text)
        for rel, text in (files if files is not None else {"app.py": STARTER}).items():
            path = self.project / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)

    def link_python(self, name="python", target=DEBIAN_PYTHON, where=None):
        (where or self.pybin).joinpath(name).symlink_to(target)

    def env(self, path=None, **extra):
        env = {
            "HOME": str(self.home),
            "PATH": path if path is not None else f"{self.pybin}:{STUBS}:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "PYTHONDONTWRITEBYTECODE": "1",
            "DOCKER_STUB_DIR": str(self.docker_dir),
            "APP_STUB_RECORD": str(self.record_path),
        }
        env.update(extra)
        return env

    def docker_state(self, state=None):
        f = self.docker_dir / "state"
        if state is not None:
            f.write_text(state)
        return f.read_text() if f.exists() else "stopped"

    def docker_calls(self):
        f = self.docker_dir / "calls"
        return [json.loads(line) for line in f.read_text().splitlines()] if f.exists() else []

    def app_server(self):
        return json.loads(self.record_path.read_text()) if self.record_path.exists() else None

    def start(self, *args, cwd=None, env=None):
        return Dev(self, args, cwd or self.project, env or self.env())

    def run(self, *args, cwd=None, env=None):
        dev = self.start(*args, cwd=cwd, env=env)
        try:
            dev.wait()
        finally:
            dev.kill_leftovers()
        return dev


@pytest.fixture
def ws(tmp_path):
    return Workspace(tmp_path)


# --- the real app server ---------------------------------------------------


@pytest.mark.parametrize("sig, database", [(signal.SIGINT, False), (signal.SIGTERM, True)])
def test_serves_starter_and_ends_cleanly_on_signal(ws, sig, database):
    if database:
        ws.write_project("name: demo\ndatabase: mongo\n")
    else:  # the project `init` scaffolds
        init = subprocess.run([SKELVO, "init", "-f", "fastapi"], cwd=ws.project, env=ws.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)
        assert init.returncode == 0, init.stderr
    ws.link_python()
    port = free_port()
    dev = ws.start("-p", str(port))
    try:
        assert dev.get(port) == {"message": "Hello from Skelvo!"}
        assert dev.stop(sig) == 0, dev.err
        if database:
            assert ws.docker_calls() == [INSPECT, RUN, STOP]
            assert dev.out.startswith(
                "Starting local MongoDB (mongo:8.0)...\n0123456789ab\nMongoDB running on localhost:27017\n"
                f"  PLATFORM_MONGO_URI={URI}\n" + banner(port=port))
            assert dev.out.endswith("\nStopping local MongoDB...\nskelvo-dev-mongo\n")
        else:
            assert ws.docker_calls() == []
            assert dev.out.startswith(banner(port=port))  # uvicorn's access log follows
        assert UVICORN_MISSING not in dev.err
    finally:
        dev.kill_leftovers()


ENV_APP = (
    "import os\nfrom fastapi import FastAPI\n\napp = FastAPI()\n\n\n"
    '@app.get("/")\ndef home():\n'
    '    names = ["FROM_HOME", "LITERAL", "INHERITED", "OVERRIDDEN", "PLATFORM_MONGO_URI"]\n'
    '    return {"cwd": os.getcwd(), "env": {n: os.environ.get(n) for n in names}}\n'
)


def test_app_sees_project_env_and_runs_in_project_directory(ws):
    ws.write_project(
        "name: demo\nentrypoint: src/main.py\nenv:\n"
        "  FROM_HOME: ${HOME}\n  LITERAL: x${HOME}\n  OVERRIDDEN: from-project\n",
        {"src/main.py": ENV_APP})
    (ws.project / "src" / "deep").mkdir()
    ws.link_python()
    port = free_port()
    dev = ws.start("--port", str(port), cwd=ws.project / "src" / "deep",
                   env=ws.env(INHERITED="from-shell", OVERRIDDEN="from-shell"))
    try:
        got = dev.get(port)
        assert got["cwd"] == str(ws.project.resolve())
        assert got["env"] == {
            "FROM_HOME": str(ws.home),
            "LITERAL": "x${HOME}",
            "INHERITED": "from-shell",
            "OVERRIDDEN": "from-project",
            "PLATFORM_MONGO_URI": None,
        }
        assert dev.stop() == 0, dev.err
        assert dev.out.startswith(banner("src.main:app", port))
    finally:
        dev.kill_leftovers()


def test_python3_serves_when_path_has_no_python(ws):
    ws.write_project()
    only3 = ws.root / "only3"
    only3.mkdir()
    ws.link_python("python3", where=only3)
    port = free_port()
    dev = ws.start("-p", str(port), env=ws.env(path=f"{only3}:{STUBS}"))
    try:
        assert dev.get(port) == {"message": "Hello from Skelvo!"}
        assert dev.stop() == 0, dev.err
    finally:
        dev.kill_leftovers()


# --- the recording app server stub ------------------------------------------


@pytest.mark.parametrize("yaml_extra, args, subdir, module, port", [
    ("", [], None, "app:app", 8000),
    ("entrypoint: app.py\n", ["-p", "3000"], None, "app:app", 3000),
    ("entrypoint: ''\n", ["--port=9"], None, "app:app", 9),
    ("entrypoint: src/main.py\n", ["-p", "8123"], "src", "src.main:app", 8123),
    ("entrypoint: api/server.py\n", ["ignored", "args"], "api/v1", "api.server:app", 8000),
    ("entrypoint: main\n", [], "api", "main:app", 8000),
])
def test_app_server_command_line(ws, yaml_extra, args, subdir, module, port):
    ws.write_project("name: demo\n" + yaml_extra, {"app.py": "", "api/v1/x.py": "", "src/main.py": ""})
    ws.link_python(target=STUBS / "app-server-stub")
    dev = ws.run(*args, cwd=ws.project / subdir if subdir else None)
    assert (dev.proc.returncode, dev.err) == (0, "")
    assert dev.out == banner(module, port)
    started = ws.app_server()
    assert started["prog"] == "python"
    assert started["argv"] == ["-m", "uvicorn", module, "--reload", "--host", "0.0.0.0", "--port", str(port)]
    assert started["cwd"] == str(ws.project.resolve())


@pytest.mark.parametrize("links, want_prog", [
    ({"python": "app-server-stub", "python3": "app-server-stub"}, "python"),
    ({"python3": "app-server-stub"}, "python3"),
    ({}, None),
])
def test_interpreter_choice(ws, links, want_prog):
    ws.write_project()
    for name, target in links.items():
        ws.link_python(name, target=STUBS / target)
    dev = ws.run(env=ws.env(path=str(ws.pybin)))
    started = ws.app_server()
    if want_prog is None:
        assert started is None
        assert (dev.proc.returncode, dev.err) == (1, UVICORN_MISSING)
    else:
        assert started["prog"] == want_prog
        assert started["argv"][:3] == ["-m", "uvicorn", "app:app"]
        assert (dev.proc.returncode, dev.err) == (0, "")


@pytest.mark.parametrize("end, database, want_code", [
    ("0", False, 0),
    ("130", False, 0),
    ("signal", False, 0),
    ("1", False, 1),
    ("2", False, 1),
    ("131", False, 1),
    ("0", True, 0),
    ("1", True, 1),
])
def test_app_server_outcome(ws, end, database, want_code):
    ws.write_project("name: demo\ndatabase: true\n" if database else "name: demo\n")
    ws.link_python(target=STUBS / "app-server-stub")
    dev = ws.run(env=ws.env(APP_STUB_END=end))
    assert ws.app_server() is not None
    assert dev.proc.returncode == want_code
    assert dev.err == ("" if want_code == 0 else UVICORN_MISSING)
    # The container this run started is stopped whatever the app server did.
    assert ws.docker_calls() == ([INSPECT, RUN, STOP] if database else [])
    if database:
        assert dev.out.endswith(banner() + "\nStopping local MongoDB...\nskelvo-dev-mongo\n")
        assert ws.docker_state() == "stopped"


STARTED_OUT = "Starting local MongoDB (mongo:8.0)...\n0123456789ab\nMongoDB running on localhost:27017\n"
STOPPED_OUT = "\nStopping local MongoDB...\nskelvo-dev-mongo\n"

MONGO_CASES = {
    "database set, container started and stopped": dict(
        yaml="database:\n  kind: mongo\n",
        calls=[INSPECT, RUN, STOP],
        out=STARTED_OUT + f"  PLATFORM_MONGO_URI={URI}\n" + banner() + STOPPED_OUT,
        child_uri=URI, state_after="stopped"),
    "running container is reused and left running": dict(
        yaml="database: mongo\n", state="running",
        calls=[INSPECT],
        out=f"  PLATFORM_MONGO_URI={URI}\n" + banner(),
        child_uri=URI, state_after="running"),
    "container fails to start": dict(
        yaml="database: mongo\n", state="fails",
        calls=[INSPECT, RUN],
        out="Starting local MongoDB (mongo:8.0)...\n" + banner(),
        err="docker: Error response from daemon: port is already allocated.\n"
            "Warning: failed to start MongoDB container: exit status 125\n" + CONTINUING),
    "docker missing": dict(
        yaml="database: mongo\n", path="pybin-only",
        calls=[],
        out=banner(),
        err="Warning: docker not found — install Docker to use MongoDB locally, "
            "or set PLATFORM_MONGO_URI manually\n" + CONTINUING),
    "address given in the environment": dict(
        yaml="database: mongo\n", env={"PLATFORM_MONGO_URI": "mongodb://db.example:27017/x"},
        calls=[],
        out="  PLATFORM_MONGO_URI=mongodb://db.example:27017/x\n" + banner(),
        child_uri="mongodb://db.example:27017/x"),
    "empty address counts as unset": dict(
        yaml="database: mongo\n", env={"PLATFORM_MONGO_URI": ""},
        calls=[INSPECT, RUN, STOP],
        out=STARTED_OUT + f"  PLATFORM_MONGO_URI={URI}\n" + banner() + STOPPED_OUT,
        child_uri=URI),
    "marker in a top-level file": dict(
        files={"app.py": STARTER, "store.py": "from pymongo import MongoClient\n"},
        calls=[INSPECT, RUN, STOP],
        out=STARTED_OUT + f"  PLATFORM_MONGO_URI={URI}\n" + banner() + STOPPED_OUT,
        child_uri=URI),
    "marker only below a subdirectory": dict(
        files={"app.py": STARTER, "lib/store.py": "from pymongo import MongoClient\n"},
        calls=[], out=banner()),
    "marker given with the environment still touches no container": dict(
        files={"app.py": "import os\nos.environ['PLATFORM_MONGO_URI']\n"},
        env={"PLATFORM_MONGO_URI": "mongodb://elsewhere/db"},
        calls=[], out="  PLATFORM_MONGO_URI=mongodb://elsewhere/db\n" + banner(),
        child_uri="mongodb://elsewhere/db"),
    "null database": dict(yaml="database: null\n", calls=[], out=banner()),
    "project env wins over the container address": dict(
        yaml="database: mongo\nenv:\n  PLATFORM_MONGO_URI: mongodb://custom:1/db\n",
        calls=[INSPECT, RUN, STOP],
        out=STARTED_OUT + f"  PLATFORM_MONGO_URI={URI}\n" + banner() + STOPPED_OUT,
        child_uri="mongodb://custom:1/db"),
}


@pytest.mark.parametrize("case", MONGO_CASES.values(), ids=MONGO_CASES.keys())
def test_mongo_container(ws, case):
    ws.write_project("name: demo\n" + case.get("yaml", ""), case.get("files"))
    ws.link_python(target=STUBS / "app-server-stub")
    if "state" in case:
        ws.docker_state(case["state"])
    path = str(ws.pybin) if case.get("path") == "pybin-only" else None
    dev = ws.run(env=ws.env(path=path, **case.get("env", {})))
    assert ws.docker_calls() == case["calls"]
    assert (dev.out, dev.err, dev.proc.returncode) == (case["out"], case.get("err", ""), 0)
    assert ws.app_server()["env"].get("PLATFORM_MONGO_URI") == case.get("child_uri")
    if "state_after" in case:
        assert ws.docker_state() == case["state_after"]


def test_first_signal_forwarded_once_and_later_ones_ignored(ws):
    ws.write_project()
    ws.link_python(target=STUBS / "app-server-stub")
    signals = ws.root / "signals"
    release = ws.root / "release"
    dev = ws.start(env=ws.env(APP_STUB_END="trap", APP_STUB_SIGNALS=str(signals),
                              APP_STUB_RELEASE=str(release)))
    try:
        poll(ws.app_server, "the app server to start")
        dev.proc.send_signal(signal.SIGINT)
        poll(lambda: signals.exists() and signals.read_text() == "SIGTERM\n", "the forwarded signal")
        dev.proc.send_signal(signal.SIGINT)
        dev.proc.send_signal(signal.SIGTERM)
        release.touch()
        assert dev.wait() == 0, dev.err
        assert signals.read_text() == "SIGTERM\n"
        assert dev.out == banner()
    finally:
        dev.kill_leftovers()


@pytest.mark.parametrize("project_file, want_err", [
    (None, "no .skelvo.yaml found. Run 'skelvo init' first\n"),
    ("name: [unclosed\n", None),
])
def test_project_file_problems_end_with_status_1(ws, project_file, want_err):
    if project_file is not None:
        (ws.project / ".skelvo.yaml").write_text(project_file)
    ws.link_python(target=STUBS / "app-server-stub")
    dev = ws.run()
    assert dev.proc.returncode == 1
    assert dev.out == ""
    if want_err is None:
        assert dev.err.strip() and "\n" not in dev.err.strip()
    else:
        assert dev.err == want_err
    assert ws.app_server() is None
    assert ws.docker_calls() == []


@pytest.mark.parametrize("env_lines, want_err", [
    # One value beyond what the kernel passes to a program (128 KiB per string).
    (['  BIG: "' + "x" * 200_000 + '"'], "Failed to start python -m uvicorn: Argument list too long\n"),
    # Many variables: built in one pass and passed on whole.
    ([f"  V{i}: v{i}" for i in range(20_000)], None),
])
def test_large_project_env_is_passed_or_its_start_failure_reported_as_it_is(ws, env_lines, want_err):
    ws.write_project("name: demo\nenv:\n" + "\n".join(env_lines) + "\n")
    ws.link_python(target=STUBS / "app-server-stub")
    dev = ws.run()
    if want_err is not None:
        assert (dev.proc.returncode, dev.err) == (1, want_err)
        assert ws.app_server() is None
    else:
        assert (dev.proc.returncode, dev.err) == (0, ""), dev.err
        env = ws.app_server()["env"]
        assert (env["V0"], env["V19999"]) == ("v0", "v19999")
