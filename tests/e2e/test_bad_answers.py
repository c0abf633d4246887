"""Bad platform answers against every command that reads them: one line on
stderr saying which request, what was expected and what came; status 1;
nothing else written and no request built from what could not be read.
Also the ids that must never reach a request path, and redirected uploads."""

import pytest

NOTES = {"name": "notes", "app_id": "notes-1", "status": "running"}
DEEP = "[" * 100_000 + "]" * 100_000  # far beyond any stack a recursive copy could use


def html_page():
    return "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>\n"


# What each command reads first: its route, whether that answer is a list or an object, and
# the prefix of its error line (a failed look-up by name prints the error's text alone).
COMMANDS = {
    "list": (["list"], "/api/apps", "list", "Error: "),
    "list --json": (["list", "--json"], "/api/apps", "list", "Error: "),
    "status": (["status", "notes"], "/api/apps", "list", ""),
    "delete": (["delete", "notes", "--yes"], "/api/apps", "list", ""),
    "deploy": (["deploy"], "/api/apps", "list", "Error: "),
    "sdk list": (["sdk", "list"], "/api/runner-manifest", "object", "Error: "),
}

# (answer keyword arguments for the route, what came) by kind of answer; "shape" depends on the route.
ANSWERS = {
    "HTML 200": (dict(body=html_page(), headers={"Content-Type": "text/html"}),
                 "expected JSON, got an HTML page (status 200)"),
    "empty 200": (dict(body=""), "expected JSON, got an empty answer (status 200)"),
    "truncated": (dict(body='[{"name": "notes", "app_id": "no'), "expected JSON, got a truncated document (status 200)"),
    "deep nesting": (dict(body=DEEP), "expected JSON, got a document nested deeper than 512 levels (status 200)"),
    "deep inside an app": (dict(body='[{"name": "notes", "app_id": "n1", "x": ' + DEEP + "}]"),
                           "expected JSON, got a document nested deeper than 512 levels (status 200)"),
    "wrong shape": (None, None),
}


def wrong_shape(kind):
    if kind == "list":
        return dict(json={"apps": [NOTES]}), "expected a JSON list, got an object"
    return dict(json=[NOTES]), "expected a JSON object, got a list"


def prepare(cli, platform, command):
    cli.login(platform)
    if command == "deploy":
        (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
        (cli.cwd / "app.py").write_text("print('hi')\n")


@pytest.mark.parametrize("answer", list(ANSWERS))
@pytest.mark.parametrize("command", list(COMMANDS))
def test_bad_answer_is_one_line_naming_the_request(cli, platform, command, answer):
    args, route, kind, prefix = COMMANDS[command]
    reply, came = ANSWERS[answer]
    if reply is None:
        reply, came = wrong_shape(kind)
    platform.on("GET", route, **reply)
    prepare(cli, platform, command)

    r = cli.run(*args, timeout=30)

    assert r.code == 1, r
    assert r.err == f"{prefix}GET {platform.url}{route}: {came}\n"
    want_out = f"Deploying notes to {platform.url} (1 files)\n" if command == "deploy" else ""
    assert r.out == want_out
    assert [q.path for q in platform.requests] == [route]  # nothing was built on what could not be read


def test_list_element_that_is_not_an_object(cli, platform):
    platform.on("GET", "/api/apps", json=[NOTES, 5])
    cli.login(platform)
    r = cli.run("list")
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: GET {platform.url}/api/apps: expected a list of objects, got one holding a number\n"


def test_invalid_utf8_in_an_answer_is_read_with_replacement_characters(cli, platform):
    platform.on("GET", "/api/apps", body=b'[{"name": "caf\xe9", "app_id": "n1", "status": "ok\xff"}]')
    cli.login(platform)
    r = cli.run("list", "--json")
    assert (r.code, r.err) == (0, ""), r
    assert [(a["name"], a["status"]) for a in r.json()] == [("caf\ufffd", "ok\ufffd")]


@pytest.mark.parametrize("command", ["list", "deploy"])
def test_closed_connection_is_a_failure_naming_the_request(cli, platform, command):
    args, route, _, prefix = COMMANDS[command]
    platform.on("GET", route, close=True)
    prepare(cli, platform, command)
    r = cli.run(*args, timeout=30)
    assert r.code == 1, r
    assert r.err.startswith(f"{prefix}GET {platform.url}{route}: "), r
    assert "Deployed" not in r.out


# ---- ids ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("app_id", [None, 7, "", ["a"]], ids=["null", "number", "empty", "list"])
def test_app_without_a_usable_id_never_reaches_a_request_path(cli, platform, app_id):
    platform.on("GET", "/api/apps", json=[{"name": "notes", "app_id": app_id}])
    cli.login(platform)
    (cli.cwd / "app.py").write_text("print('hi')\n")
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    want = "The platform lists app 'notes' without an app_id\n"

    for args in (["delete", "notes", "--yes"], ["status", "notes"], ["deploy"]):
        r = cli.run(*args)
        assert (r.code, r.err) == (1, want), (args, r)
        assert "Deleted" not in r.out and "Deployed" not in r.out
    assert {q.method for q in platform.requests} == {"GET"}
    assert {q.path for q in platform.requests} == {"/api/apps"}


@pytest.mark.parametrize("app_id", [None, 7, ""], ids=["null", "number", "empty"])
def test_function_without_a_usable_id_is_never_updated(cli, platform, app_id):
    platform.on("GET", "/api/functions", json=[{"name": "notes", "app_id": app_id}])
    cli.login(platform)
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\nentrypoint: handler.py\n")
    (cli.cwd / "handler.py").write_text("def handler(event):\n    return {}\n")

    for args in (["functions", "deploy"], ["functions", "run", "notes"]):
        r = cli.run(*args)
        assert (r.code, r.err) == (1, "The platform lists function 'notes' without an app_id\n"), (args, r)
    assert {(q.method, q.path) for q in platform.requests} == {("GET", "/api/functions")}


# ---- redirects of requests with a body -------------------------------------------------------------

def deploy_over(cli, platform, status, location):
    platform.on("GET", "/api/apps", json=[NOTES])
    platform.on("PUT", "/api/apps/notes-1", status=status, headers={"Location": location})
    platform.on("PUT", "/moved/notes-1", json={"app_id": "notes-1"})
    platform.on("GET", "/moved/notes-1", json={"app_id": "notes-1"})
    platform.on("GET", "/api/apps/notes-1/deploy-status", json={"deployment_ready": True})
    cli.login(platform)
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    (cli.cwd / "app.py").write_text("print('hi')\n")
    return cli.run("deploy")


@pytest.mark.parametrize("status", [301, 302, 303])
def test_redirected_upload_is_an_error_naming_the_new_location(cli, platform, status):
    r = deploy_over(cli, platform, status, "/moved/notes-1")
    assert r.code == 1, r
    assert r.err == (f"Error: PUT {platform.url}/api/apps/notes-1: redirected to /moved/notes-1 "
                     f"(status {status}), which would drop the request body; not followed\n")
    assert platform.requests_to("PUT", "/moved/notes-1") == []
    assert platform.requests_to("GET", "/moved/notes-1") == []


@pytest.mark.parametrize("status", [307, 308])
def test_upload_follows_307_and_308_with_its_body(cli, platform, status):
    r = deploy_over(cli, platform, status, "/moved/notes-1")
    assert (r.code, r.err) == (0, ""), r
    [moved] = platform.requests_to("PUT", "/moved/notes-1")
    assert moved.json()["files"] == {"app.py": "print('hi')\n"}
