"""`skelvo deploy` end to end against the fake platform.

Every poll that does not end the rollout waits two real seconds here, so the
rollouts in this file are one to three polls long; the long ones (many polls,
time-outs) run in-process in tests/unit/deploy_test.cpp.
"""
import json
import os
import pty
import select
import subprocess

import pytest

APP = "print('hello')\n"
READY = {"json": {"deployment_ready": True}}


def app_url(app_id):
    return f"http://app-{app_id}.127.0.0.1"


def success(app_id):
    url = app_url(app_id)
    return f"Deployed successfully!\n  URL:  {url}\n  Docs: {url}/docs\n"


def write_project(cli, yaml="name: notes\n", files=None):
    (cli.cwd / ".skelvo.yaml").write_text(yaml)
    for path, content in (files if files is not None else {"app.py": APP}).items():
        target = cli.cwd / path
        target.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            target.write_bytes(content)
        else:
            target.write_text(content)


def routes(platform, apps=(), create=None, update=None, status=(READY,)):
    """Lists `apps`, answers create/update with the given (path, response) and the
    deploy-status polls of every app with `status` in turn."""
    platform.on("GET", "/api/apps", json=list(apps))
    if create is not None:
        platform.on("POST", "/api/apps", **create)
    if update is not None:
        path, response = update
        platform.on("PUT", path, **response)
    for app_id in ("notes-1", "first-1", "moved-2", "new-1"):
        platform.sequence("GET", f"/api/apps/{app_id}/deploy-status", list(status))


def sent(platform):
    return [(r.method, r.path) for r in platform.requests]


def header(platform, count=1):
    return f"Deploying notes to {platform.url} ({count} files)\n"


SAME_NAMES = [
    {"name": "other", "app_id": "o-1"},
    {"name": "notes", "app_id": "first-1"},
    {"name": "notes", "app_id": "second-2"},
]


@pytest.mark.parametrize(
    "apps, create, update, line, polled",
    [
        pytest.param(
            [{"name": "other", "app_id": "o-1"}, {"name": "Notes", "app_id": "c-1"}, {"name": 5, "app_id": "n-1"}],
            {"json": {"app_id": "new-1"}}, None,
            "  Created new app (new-1)\n", "new-1",
            id="no exact name creates"),
        pytest.param(
            SAME_NAMES, None, ("/api/apps/first-1", {"json": {"app_id": "first-1"}}),
            "  Updating existing app (first-1)\n", "first-1",
            id="first of two same-named apps is updated"),
        pytest.param(
            SAME_NAMES, None, ("/api/apps/first-1", {"json": {"ok": True}}),
            "  Updating existing app (first-1)\n", "first-1",
            id="update answer without app_id keeps the listed id"),
        pytest.param(
            SAME_NAMES, None, ("/api/apps/first-1", {"status": 204}),
            "  Updating existing app (first-1)\n", "first-1",
            id="update answer without a body keeps the listed id"),
        pytest.param(
            SAME_NAMES, None, ("/api/apps/first-1", {"json": {"app_id": "moved-2"}}),
            "  Updating existing app (first-1)\n", "moved-2",
            id="update answer with an app_id is followed"),
    ],
)
def test_creates_or_updates_the_first_app_with_the_project_name(cli, platform, apps, create, update, line, polled):
    write_project(cli)
    cli.login(platform)
    routes(platform, apps=apps, create=create, update=update)

    r = cli.run("deploy")

    assert (r.code, r.err) == (0, "")
    assert r.out == header(platform) + line + "Application ready!\n" + success(polled)
    write = ("POST", "/api/apps") if create else ("PUT", update[0])
    assert sent(platform) == [("GET", "/api/apps"), write, ("GET", f"/api/apps/{polled}/deploy-status")]
    assert all(req.headers["Authorization"] == "Bearer tok-123" for req in platform.requests)


ENV_YAML = """name: notes
env:
  WHOLE: "${SKELVO_DEPLOY_SET}"
  UNSET: "${SKELVO_DEPLOY_UNSET}"
  PREFIXED: "x${SKELVO_DEPLOY_SET}"
  EMPTY_NAME: "${}"
  UNCLOSED: "${SKELVO_DEPLOY_SET"
  PLAIN: plain
"""


@pytest.mark.parametrize(
    "yaml, env_vars",
    [
        pytest.param("name: notes\n", None, id="no env mapping sends no env_vars"),
        pytest.param("name: notes\nenv: {}\n", {}, id="empty mapping sends an empty object"),
        pytest.param(ENV_YAML, {
            "WHOLE": "from-shell",
            "UNSET": "",
            "PREFIXED": "x${SKELVO_DEPLOY_SET}",
            "EMPTY_NAME": "",
            "UNCLOSED": "${SKELVO_DEPLOY_SET",
            "PLAIN": "plain",
        }, id="whole references expand, others stay"),
    ],
)
def test_deploy_body(cli, platform, yaml, env_vars):
    write_project(cli, yaml, {
        "app.py": APP,
        "static/style.css": "body {}\n",
        "README.md": "not sent\n",
        ".env": "SECRET=1\n",
    })
    cli.login(platform)
    routes(platform, create={"json": {"app_id": "notes-1"}})

    r = cli.run("deploy", env={"SKELVO_DEPLOY_SET": "from-shell"})

    assert r.code == 0, r.err
    assert r.out.startswith(header(platform, 2))
    want = {"name": "notes", "entrypoint": "app.py", "files": {"app.py": APP, "static/style.css": "body {}\n"}}
    if env_vars is not None:
        want["env_vars"] = env_vars
    (create,) = platform.requests_to("POST", "/api/apps")
    assert create.json() == want


def test_entrypoint_and_paths_are_relative_to_the_project_from_a_subdirectory(cli, platform):
    write_project(cli, "name: notes\nentrypoint: src/main.py\n", {"src/main.py": APP})
    cli.login(platform)
    routes(platform, create={"json": {"app_id": "notes-1"}})

    r = cli.run("deploy", cwd=cli.cwd / "src")

    assert r.code == 0, r.err
    assert r.out.startswith(header(platform, 1))
    (create,) = platform.requests_to("POST", "/api/apps")
    assert create.json() == {"name": "notes", "entrypoint": "src/main.py", "files": {"src/main.py": APP}}


def test_platform_from_environment_keeps_the_url_as_given(cli, platform):
    write_project(cli)
    routes(platform, create={"json": {"app_id": "notes-1"}})

    r = cli.run("deploy", env={"SKELVO_URL": platform.url + "/", "SKELVO_TOKEN": "env-tok"})

    assert (r.code, r.err) == (0, "")
    assert r.out == (f"Deploying notes to {platform.url}/ (1 files)\n  Created new app (notes-1)\n"
                     "Application ready!\n" + success("notes-1"))
    assert sent(platform)[0] == ("GET", "/api/apps")
    assert platform.requests[0].headers["Authorization"] == "Bearer env-tok"


def test_line_mode_prints_each_changed_stage_once(cli, platform):
    write_project(cli)
    cli.login(platform)
    stage = {"json": {"deploy_stage": "validating"}}
    routes(platform, create={"json": {"app_id": "notes-1"}}, status=[stage, stage, READY])

    r = cli.run("deploy")

    assert (r.code, r.err) == (0, "")
    assert r.out == (header(platform) + "  Created new app (notes-1)\n"
                     "Validating code...\nApplication ready!\n" + success("notes-1"))
    assert len(platform.requests_to("GET", "/api/apps/notes-1/deploy-status")) == 3


def run_on_terminal(cli, *args):
    """Runs the binary with stdout on a pseudo-terminal; returns (code, stdout, stderr)."""
    env = {k: v for k, v in os.environ.items() if k not in ("SKELVO_TOKEN", "SKELVO_URL")}
    env["HOME"] = str(cli.home)
    env["NO_COLOR"] = "1"  # colour on a console has tests of its own
    master, slave = pty.openpty()
    proc = subprocess.Popen([os.environ["SKELVO_BIN"], *args], cwd=cli.cwd, env=env,
                            stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    out = b""
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 30)
            assert ready, "no output from the terminal within 30 seconds"
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other side closed
                break
            if not chunk:
                break
            out += chunk
    finally:
        os.close(master)
    err = proc.stderr.read()
    code = proc.wait(timeout=30)
    # The terminal turns each "\n" into "\r\n"; undo that to see what the program wrote.
    return code, out.decode().replace("\r\n", "\n"), err.decode()


def test_console_rewrites_the_progress_line_in_place_and_blanks_its_tail(cli, platform):
    write_project(cli)
    cli.login(platform)
    routes(platform, create={"json": {"app_id": "notes-1"}},
           status=[{"json": {"deploy_stage": "pulling"}}, READY])

    code, out, err = run_on_terminal(cli, "deploy")

    assert (code, err) == (0, "")
    assert out == (header(platform) + "  Created new app (notes-1)\n"
                   "\rPulling container image...\x1b[K\rApplication ready!\x1b[K\n" + success("notes-1"))


ERROR_JSON = (
    "{\n"
    '  "app_id": "notes-1",\n'
    '  "error": "pip failed \\u003cx\\u003e \\u0026 y",\n'
    '  "status": "error",\n'
    '  "url": "http://app-notes-1.127.0.0.1"\n'
    "}\n"
)


@pytest.mark.parametrize(
    "args, status, want_out, want_err",
    [
        pytest.param((), {"status": "error", "deploy_stage": "starting", "last_error": "pip failed <x> & y"},
                     "Deployment error\n", "Deployment failed: pip failed <x> & y\n", id="text"),
        pytest.param((), {"status": "error"}, "Deployment error\n", "Deployment failed: Unknown error\n",
                     id="text without last_error"),
        pytest.param(("--json",), {"status": "error", "deploy_stage": "ready", "last_error": "pip failed <x> & y"},
                     ERROR_JSON, "", id="json"),
        pytest.param(("--json",), {"status": "error", "last_error": 3},
                     ERROR_JSON.replace("pip failed \\u003cx\\u003e \\u0026 y", "Unknown error"), "",
                     id="json with last_error not a string"),
    ],
)
def test_platform_reported_error(cli, platform, args, status, want_out, want_err):
    write_project(cli)
    cli.login(platform)
    routes(platform, create={"json": {"app_id": "notes-1"}}, status=[{"json": status}])

    r = cli.run("deploy", *args)

    announce = header(platform) + "  Created new app (notes-1)\n"
    assert r.code == 1
    if args:
        assert (r.out, r.err) == (want_out, announce)
        json.loads(r.out)
    else:
        assert (r.out, r.err) == (announce + want_out, want_err)


def test_json_success_is_the_only_thing_on_stdout(cli, platform):
    write_project(cli)
    cli.login(platform)
    routes(platform, apps=SAME_NAMES, update=("/api/apps/first-1", {"json": {"app_id": "first-1"}}),
           status=[{"json": {"deploy_stage": "starting"}}, READY])

    r = cli.run("deploy", "--wait", "--json")

    assert r.code == 0
    assert r.out == (
        "{\n"
        '  "app_id": "first-1",\n'
        '  "docs": "http://app-first-1.127.0.0.1/docs",\n'
        '  "status": "success",\n'
        '  "url": "http://app-first-1.127.0.0.1"\n'
        "}\n"
    )
    assert json.loads(r.out)["status"] == "success"
    assert r.err == header(platform) + "  Updating existing app (first-1)\n"


@pytest.mark.parametrize(
    "response",
    [
        pytest.param({"json": {}}, id="missing"),
        pytest.param({"json": {"app_id": 7}}, id="not a string"),
        pytest.param({"json": {"app_id": ""}}, id="empty"),
    ],
)
def test_create_without_app_id_stops(cli, platform, response):
    write_project(cli)
    cli.login(platform)
    routes(platform, create=response)

    r = cli.run("deploy")

    assert (r.code, r.out, r.err) == (1, header(platform) + "  Created new app ()\n", "No app_id in response\n")
    assert sent(platform) == [("GET", "/api/apps"), ("POST", "/api/apps")]


@pytest.mark.parametrize(
    "apps, create, update, message",
    [
        pytest.param([], {"status": 422, "json": {"detail": "Invalid app name"}}, None, "Invalid app name",
                     id="create refused"),
        pytest.param(SAME_NAMES, None, ("/api/apps/first-1", {"status": 500, "json": {
            "detail": {"message": "quota exceeded", "code": "quota"}}}), "quota exceeded", id="update refused"),
        pytest.param([], {"status": 400, "body": "plain words"}, None, "plain words", id="plain text refusal"),
    ],
)
def test_refused_deploy(cli, platform, apps, create, update, message):
    write_project(cli)
    cli.login(platform)
    routes(platform, apps=apps, create=create, update=update)

    r = cli.run("deploy")

    assert (r.code, r.out, r.err) == (1, header(platform), f"\nDeploy failed: {message}\n")
    assert not [p for _, p in sent(platform) if p.endswith("/deploy-status")]


def test_listing_failure_is_left_to_the_framework(cli, platform):
    write_project(cli)
    cli.login(platform)
    platform.on("GET", "/api/apps", status=503, json={"detail": "maintenance"})

    r = cli.run("deploy")

    assert r.code == 1
    assert r.out == header(platform)
    assert r.err.startswith("Error: maintenance\n")
    assert "skelvo deploy" in r.err
    assert sent(platform) == [("GET", "/api/apps")]


@pytest.mark.parametrize("args", [(), ("--json",)], ids=["text", "json"])
def test_file_that_is_not_utf8_is_sent_with_replacement_characters(cli, platform, args):
    write_project(cli, files={"app.py": APP, "lib/latin.py": b"name = 'caf\xe9'\n"})
    cli.login(platform)
    routes(platform, create={"json": {"app_id": "notes-1"}})

    r = cli.run("deploy", *args)

    assert r.code == 0
    warning = "Warning: lib/latin.py is not valid UTF-8 text; invalid bytes are sent as U+FFFD\n"
    assert r.err.startswith(warning) and r.err.count("Warning:") == 1
    if args:
        assert json.loads(r.out)["status"] == "success"
    else:
        assert r.out.endswith(success("notes-1"))
    (create,) = platform.requests_to("POST", "/api/apps")
    assert create.json()["files"] == {"app.py": APP, "lib/latin.py": "name = 'caf\ufffd'\n"}


@pytest.mark.parametrize(
    "yaml, files, login, want_err",
    [
        pytest.param(None, {"app.py": APP}, True, "no .skelvo.yaml found. Run 'skelvo init' first\n",
                     id="no project file"),
        pytest.param("entrypoint: app.py\n", {"app.py": APP}, False, "No 'name' field in .skelvo.yaml\n",
                     id="no name, checked before sign-in"),
        pytest.param("name: notes\n", {"app.py": APP}, False,
                     "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n", id="not signed in"),
        pytest.param("name: notes\nentrypoint: main.py\n", {"app.py": APP, "node_modules/main.py": APP}, True,
                     "entrypoint 'main.py' not found in {cwd}\n", id="entrypoint not collected"),
    ],
)
def test_preparation_failures_send_nothing(cli, platform, yaml, files, login, want_err):
    write_project(cli, files=files, yaml=yaml or "")
    if yaml is None:
        (cli.cwd / ".skelvo.yaml").unlink()
    if login:
        cli.login(platform)

    r = cli.run("deploy")

    assert (r.code, r.out, r.err) == (1, "", want_err.format(cwd=cli.cwd))
    assert platform.requests == []
