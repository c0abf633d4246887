"""The `functions` group end to end: init, deploy, list, run, history, requests, logs."""
import io
import json
import os
import contextlib

import pytest
import yaml

NOT_SIGNED_IN = "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n"
ALREADY = "Warning: .skelvo.yaml already exists. Function is already initialized.\n"
SKIP_LINE = "  handler.py already exists \u2014 skipping (using your existing file)\n"
NEXT_STEPS = (
    "\n"
    "Next steps:\n"
    "  skelvo functions deploy            \u2014 deploy as HTTP function\n"
    '  skelvo functions deploy --schedule "*/5 * * * *"  \u2014 deploy as cron\n'
)
LIST = "/api/functions"
CODE = "def handle(**kwargs):\n    return {'ok': True}\n"


def summary(name, template):
    return (f"Created handler.py + .skelvo.yaml\n  Function name: {name}\n  Template:      {template}\n"
            + NEXT_STEPS)


def not_found(name):
    return f"no function named '{name}' found. Run 'skelvo functions list' to see your functions\n"


def fn_url(app_id):
    # The fake platform lives at http://127.0.0.1:PORT; functions are served from fn-<id>.<host>.
    return f"http://fn-{app_id}.127.0.0.1"


def functions(platform, *items):
    platform.on("GET", LIST, json=list(items))


def sent(platform):
    return [(r.method, r.path) for r in platform.requests]


def call_handle(source, **kwargs):
    """Runs the starter's handle() and returns (result, what it printed)."""
    scope = {}
    exec(compile(source, "handler.py", "exec"), scope)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        result = scope["handle"](**kwargs)
    return result, printed.getvalue()


def project_file(directory):
    return yaml.safe_load((directory / ".skelvo.yaml").read_text())


HTTP_FN = {"name": "hello", "app_id": "h-1", "status": "running", "schedule": ""}
CRON_FN = {"name": "nightly", "app_id": "c-1", "status": "running", "schedule": "0 3 * * *"}


# ---- init ---------------------------------------------------------------------

def test_init_writes_starter_and_project_then_refuses_a_second_run(cli):
    work = cli.cwd / "my-fn"
    work.mkdir()
    r = cli.run("functions", "init", cwd=work)
    assert (r.code, r.out, r.err) == (0, summary("my-fn", "http-basic"), ""), r

    source = (work / "handler.py").read_text()
    lines = source.split("\n")
    assert lines[0] == "def handle(**kwargs):"
    assert '    name = kwargs.get("name", "World")' in lines
    assert '    return {"message": f"Hello, {name}!"}' in lines
    assert source.endswith("\n") and "\t" not in source and "\r" not in source
    assert call_handle(source, name="Ada") == ({"message": "Hello, Ada!"}, "")
    assert call_handle(source) == ({"message": "Hello, World!"}, "")
    assert oct((work / "handler.py").stat().st_mode & 0o777) == oct(0o644 & ~_umask())
    assert project_file(work) == {"name": "my-fn", "entrypoint": "handler.py", "env": {}, "database": None}

    before = {p.name: p.read_bytes() for p in work.iterdir()}
    r = cli.run("functions", "init", "--template", "cron-basic", "--name", "other", cwd=work)
    assert (r.code, r.out, r.err) == (0, "", ALREADY)
    assert {p.name: p.read_bytes() for p in work.iterdir()} == before


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_init_cron_template_is_trimmed_and_lower_cased(cli):
    r = cli.run("functions", "init", "--template", " Cron-Basic ", "-n", "My Cron")
    assert (r.code, r.out, r.err) == (0, summary("My Cron", "cron-basic"), ""), r
    source = (cli.cwd / "handler.py").read_text()
    assert source.split("\n")[0] == "def handle():"
    assert '    print("Running scheduled task...")' in source.split("\n")
    assert call_handle(source) == ({"status": "ok"}, "Running scheduled task...\n")
    # Not even the cron starter writes a schedule: deploy takes it from --schedule.
    assert project_file(cli.cwd) == {"name": "My Cron", "entrypoint": "handler.py", "env": {}, "database": None}


@pytest.mark.parametrize("given, shown", [
    ("web", '"web"'),
    (" WEB\t", '"web"'),
    ('we"b\\', '"we\\"b\\\\"'),
    ("", '""'),
])
def test_init_unknown_template_names_it_quoted_and_lists_both(cli, given, shown):
    r = cli.run("functions", "init", "--template", given)
    assert (r.code, r.out) == (1, ""), r
    prefix = f"Unknown template {shown}. Available: "
    assert r.err.startswith(prefix) and r.err.endswith("\n"), r
    assert sorted(r.err[len(prefix):-1].split(", ")) == ["cron-basic", "http-basic"]
    assert list(cli.cwd.iterdir()) == []


def test_init_keeps_an_existing_handler_byte_for_byte(cli):
    mine = b"# mine\r\ndef handle():\n\treturn 1\xff\n"
    (cli.cwd / "handler.py").write_bytes(mine)
    r = cli.run("functions", "init", "--name", "keep")
    assert (r.code, r.out, r.err) == (0, SKIP_LINE + summary("keep", "http-basic"), ""), r
    assert (cli.cwd / "handler.py").read_bytes() == mine
    assert project_file(cli.cwd)["entrypoint"] == "handler.py"


@pytest.mark.parametrize("link", ["handler.py", ".skelvo.yaml"])
def test_init_never_writes_through_a_symbolic_link(cli, link):
    outside = cli.home / "outside.txt"  # does not exist: the link dangles
    os.symlink(outside, cli.cwd / link)
    r = cli.run("functions", "init", "--name", "x")
    assert r.code == 0, r
    assert not outside.exists()
    assert os.path.islink(cli.cwd / link)
    if link == ".skelvo.yaml":
        assert (r.out, r.err) == ("", ALREADY)
    else:
        assert r.out == SKIP_LINE + summary("x", "http-basic")


# ---- deploy -------------------------------------------------------------------

def write_function(directory, yaml_text="name: my-fn\nentrypoint: handler.py\n", files=None):
    directory.mkdir(parents=True, exist_ok=True)
    if yaml_text is not None:
        (directory / ".skelvo.yaml").write_text(yaml_text)
    for path, content in (files if files is not None else {"handler.py": CODE}).items():
        (directory / path).write_text(content)


def test_deploy_creates_a_scheduled_function(cli, platform):
    write_function(cli.cwd)
    functions(platform, {"name": "other", "app_id": "o-1"}, {"name": "My-Fn", "app_id": "case-1"})
    platform.on("POST", LIST, json={"app_id": "new-1"})
    cli.login(platform)
    r = cli.run("functions", "deploy", "--schedule", "*/5 * * * *")
    assert (r.code, r.err) == (0, ""), r
    assert r.out == (f"Deploying function 'my-fn' [cron (*/5 * * * *)] to {platform.url}\n"
                     "  Created new function (new-1)\n"
                     "Deployed successfully!\n"
                     "  Schedule: */5 * * * *\n"
                     "  Next run:  check with: skelvo functions history my-fn\n"
                     "  Trigger now: skelvo functions run my-fn\n")
    assert sent(platform) == [("GET", LIST), ("POST", LIST)]
    [post] = platform.requests_to("POST", LIST)
    assert post.json() == {"name": "my-fn", "code": CODE, "schedule": "*/5 * * * *"}
    assert post.headers.get("Authorization") == "Bearer tok-123"


EXISTING = {"name": "my-fn", "app_id": "fn-7", "schedule": "0 * * * *"}


@pytest.mark.parametrize("args, yaml_text, body, label", [
    pytest.param([], "name: my-fn\n", {"code": CODE}, "HTTP", id="no schedule anywhere: only code"),
    pytest.param(["--schedule", ""], "name: my-fn\n", {"code": CODE, "schedule": ""}, "HTTP",
                 id="explicitly empty flag: empty schedule"),
    pytest.param(["--schedule="], "name: my-fn\nschedule: 0 4 * * *\n", {"code": CODE, "schedule": "0 4 * * *"},
                 "cron (0 4 * * *)", id="empty flag does not hide the project schedule"),
    pytest.param(["--schedule", "1 2 3 4 5"], "name: my-fn\nschedule: 0 4 * * *\n",
                 {"code": CODE, "schedule": "1 2 3 4 5"}, "cron (1 2 3 4 5)", id="flag wins over project"),
])
def test_redeploy_sends_schedule_by_the_rules(cli, platform, args, yaml_text, body, label):
    write_function(cli.cwd, yaml_text + "entrypoint: handler.py\n")
    functions(platform, EXISTING)
    platform.on("PUT", "/api/functions/fn-7", json={"status": "updated"})
    cli.login(platform)
    r = cli.run("functions", "deploy", *args)
    assert (r.code, r.err) == (0, ""), r
    tail = (f"  Endpoint: {fn_url('fn-7')}\n" if label == "HTTP" else
            f"  Schedule: {body['schedule']}\n"
            "  Next run:  check with: skelvo functions history my-fn\n"
            "  Trigger now: skelvo functions run my-fn\n")
    assert r.out == (f"Deploying function 'my-fn' [{label}] to {platform.url}\n"
                     "  Updated existing function (fn-7)\n"
                     "Deployed successfully!\n" + tail)
    assert sent(platform) == [("GET", LIST), ("PUT", "/api/functions/fn-7")]
    assert platform.requests_to("PUT", "/api/functions/fn-7")[0].json() == body


def test_redeploy_endpoint_uses_the_answered_app_id(cli, platform):
    write_function(cli.cwd)
    functions(platform, EXISTING)
    platform.on("PUT", "/api/functions/fn-7", json={"app_id": "fn-8"})
    cli.login(platform)
    r = cli.run("functions", "deploy")
    assert r.code == 0, r
    assert "  Updated existing function (fn-7)\n" in r.out
    assert r.out.endswith(f"  Endpoint: {fn_url('fn-8')}\n")


def test_deploy_from_a_subdirectory_reads_the_entrypoint_beside_the_project_file(cli, platform):
    write_function(cli.cwd)
    sub = cli.cwd / "src" / "deep"
    write_function(sub, yaml_text=None, files={"handler.py": "WRONG FILE\n"})
    functions(platform)
    platform.on("POST", LIST, json={"app_id": "n-1"})
    cli.login(platform)
    r = cli.run("functions", "deploy", cwd=sub)
    assert r.code == 0, r
    assert platform.requests_to("POST", LIST)[0].json() == {"name": "my-fn", "code": CODE}
    assert r.out.endswith(f"Deployed successfully!\n  Endpoint: {fn_url('n-1')}\n")


@pytest.mark.parametrize("yaml_text, files, args, name, code", [
    pytest.param("name: proj\n", {"app.py": "APP\n", "handler.py": "HANDLER\n"}, [], "proj", "APP\n",
                 id="project without entrypoint reads app.py"),
    pytest.param(None, {"app.py": "APP\n", "handler.py": "HANDLER\n"}, ["--name", "solo"], "solo", "HANDLER\n",
                 id="no project and only --name reads handler.py"),
    pytest.param("name: proj\nentrypoint: handler.py\n", {"other.py": "OTHER\n"},
                 ["--name", "flagged", "--entrypoint", "other.py"], "flagged", "OTHER\n",
                 id="flags win over the project"),
    pytest.param("name: [unclosed\n", {"handler.py": "HANDLER\n"}, ["--name", "broken"], "broken", "HANDLER\n",
                 id="unreadable project is ignored"),
])
def test_deploy_chooses_name_and_entrypoint(cli, platform, yaml_text, files, args, name, code):
    write_function(cli.cwd, yaml_text, files)
    functions(platform)
    platform.on("POST", LIST, json={"app_id": "n-1"})
    cli.login(platform)
    r = cli.run("functions", "deploy", *args)
    assert (r.code, r.err) == (0, ""), r
    assert r.out.startswith(f"Deploying function '{name}' [HTTP] to {platform.url}\n")
    assert platform.requests_to("POST", LIST)[0].json() == {"name": name, "code": code}


def test_deploy_warns_when_the_handler_is_not_utf8(cli, platform):
    write_function(cli.cwd)
    (cli.cwd / "handler.py").write_bytes(b"x = '\xff'\n")
    functions(platform)
    platform.on("POST", LIST, json={"app_id": "n-1"})
    cli.login(platform)
    r = cli.run("functions", "deploy")
    assert r.code == 0, r
    assert r.err == "Warning: handler.py is not valid UTF-8 text; invalid bytes are sent as U+FFFD\n"
    assert platform.requests_to("POST", LIST)[0].json()["code"] == "x = '\ufffd'\n"


def test_deploy_with_an_absolute_entrypoint(cli, platform, tmp_path):
    elsewhere = tmp_path / "elsewhere.py"
    elsewhere.write_text("ABS\n")
    write_function(cli.cwd)
    functions(platform)
    platform.on("POST", LIST, json={"app_id": "n-1"})
    cli.login(platform)
    r = cli.run("functions", "deploy", "--entrypoint", str(elsewhere))
    assert r.code == 0, r
    assert platform.requests_to("POST", LIST)[0].json()["code"] == "ABS\n"


def test_deploy_stops_before_any_request_without_name_or_entrypoint(cli, platform):
    cli.login(platform)
    r = cli.run("functions", "deploy")
    assert (r.code, r.out, r.err) == (1, "", "No function name. Set 'name' in .skelvo.yaml or pass --name.\n")

    write_function(cli.cwd, "name: my-fn\nentrypoint: missing.py\n", files={})
    r = cli.run("functions", "deploy")
    path = f"{cli.cwd}/missing.py"
    assert (r.code, r.out) == (1, ""), r
    assert r.err == f"Cannot read entrypoint '{path}': open {path}: No such file or directory\n"
    assert platform.requests == []

    (cli.cwd / "missing.py").write_text(CODE)
    cli.home.joinpath(".skelvo", "config.toml").unlink()
    r = cli.run("functions", "deploy")
    assert (r.code, r.out, r.err) == (1, "", NOT_SIGNED_IN)
    assert platform.requests == []


def test_deploy_with_a_rejected_token_still_tries_to_create(cli, platform):
    write_function(cli.cwd)
    platform.on("GET", LIST, status=401, json={"detail": "Could not validate credentials"})
    platform.on("POST", LIST, status=401, json={"detail": "Could not validate credentials"})
    cli.login(platform)
    r = cli.run("functions", "deploy")
    assert r.code == 1, r
    assert r.out == f"Deploying function 'my-fn' [HTTP] to {platform.url}\n"
    assert r.err == "Deploy failed: Could not validate credentials\n"
    assert sent(platform) == [("GET", LIST), ("POST", LIST)]


def test_deploy_update_refused(cli, platform):
    write_function(cli.cwd)
    functions(platform, EXISTING)
    platform.on("PUT", "/api/functions/fn-7", status=422, json={"detail": "syntax error in handler"})
    cli.login(platform)
    r = cli.run("functions", "deploy")
    assert (r.code, r.err) == (1, "Deploy failed: syntax error in handler\n"), r
    assert "Deployed successfully" not in r.out


# ---- list and run -------------------------------------------------------------

def test_list_cuts_trigger_and_endpoint_at_their_widths(cli, platform):
    id8, id9 = "a" * 8, "b" * 9
    assert len(fn_url(id8)) == 28 and len(fn_url(id9)) == 29
    functions(platform,
              {"name": "five", "status": "running", "schedule": "*/5 * * * *", "app_id": "x",
               "last_deploy_at": "2024-06-01T08:00:00Z", "created_at": "2020-01-01T00:00:00Z"},
              {"name": "sixteen", "status": "ok", "schedule": "0 12 * * 1", "app_id": "y",
               "last_deploy_at": "", "created_at": "2024-02-03T04:05:06Z"},
              {"name": "http28", "status": "running", "schedule": "", "app_id": id8, "created_at": "2024-01-01"},
              {"name": "http29", "status": "running", "app_id": id9, "last_deploy_at": "T12"},
              {"name": "a-name-longer-than-twenty", "status": 7, "schedule": 5, "app_id": "z"})
    cli.login(platform)
    r = cli.run("functions", "list")
    assert (r.code, r.err) == (0, ""), r
    assert len("cron: 0 12 * * 1") == 16
    assert r.out.splitlines(keepends=True) == [
        "Name                 Status     Trigger            Endpoint                       Last Deploy \n",
        "-" * 95 + "\n",
        "five                 running    cron: */5 * * * .. -                              2024-06-01  \n",
        "sixteen              ok         cron: 0 12 * * 1   -                              2024-02-03  \n",
        "http28               running    HTTP               http://fn-aaaaaaaa.127.0.0.1   2024-01-01  \n",
        "http29               running    HTTP               http://fn-bbbbbbbbb.127.0...   T12         \n",
        "a-name-longer-than-twenty            HTTP               http://fn-z.127.0.0.1                      \n",
    ]


@pytest.mark.parametrize("answer, code, out, err", [
    ({"json": []}, 0, "No functions yet. Create one at the /functions page on the platform.\n", ""),
    ({"status": 401, "json": {"detail": "Token expired"}}, 1, "", "Failed to list functions: Token expired\n"),
])
def test_list_empty_or_refused(cli, platform, answer, code, out, err):
    platform.on("GET", LIST, **answer)
    cli.login(platform)
    r = cli.run("functions", "list")
    assert (r.code, r.out, r.err) == (code, out, err)


@pytest.mark.parametrize("answer, execution", [
    ({"execution_id": "ex-42"}, "ex-42"),
    ({}, ""),
    ({"execution_id": 42}, ""),
])
def test_run_triggers_and_points_at_history(cli, platform, answer, execution):
    functions(platform, HTTP_FN, CRON_FN)
    platform.on("POST", "/api/functions/c-1/run", json=answer)
    cli.login(platform)
    r = cli.run("functions", "run", "nightly")
    assert (r.code, r.err) == (0, ""), r
    assert r.out == (f"Triggered manual run of 'nightly' (execution: {execution})\n"
                     "Check results: skelvo functions history nightly\n")
    assert sent(platform) == [("GET", LIST), ("POST", "/api/functions/c-1/run")]


def test_run_refused(cli, platform):
    functions(platform, HTTP_FN)
    platform.on("POST", "/api/functions/h-1/run", status=409, json={"detail": "already running"})
    cli.login(platform)
    r = cli.run("functions", "run", "hello")
    assert (r.code, r.out, r.err) == (1, "", "Trigger failed: already running\n")


# ---- lookups and sign-in shared by run, history, requests, logs --------------

NAMED = ["run", "history", "requests", "logs"]


@pytest.mark.parametrize("command", NAMED)
@pytest.mark.parametrize("listing, err", [
    ({"json": [HTTP_FN, {"name": "Ghost", "app_id": "g"}]}, not_found("ghost")),
    ({"status": 401, "json": {"detail": "Token expired"}}, "Token expired\n"),
], ids=["missing", "listing-refused"])
def test_failed_lookup_prints_its_error_alone(cli, platform, command, listing, err):
    platform.on("GET", LIST, **listing)
    cli.login(platform)
    r = cli.run("functions", command, "ghost")
    assert (r.code, r.out, r.err) == (1, "", err)
    assert sent(platform) == [("GET", LIST)]


@pytest.mark.parametrize("command", [["list"], *[[c, "hello"] for c in NAMED]])
def test_every_function_command_needs_a_platform(cli, platform, command):
    r = cli.run("functions", *command)
    assert (r.code, r.out, r.err) == (1, "", NOT_SIGNED_IN)
    assert platform.requests == []


# ---- history ------------------------------------------------------------------

# (duration_ms as the platform sends it, or "missing"; what the history shows)
DURATIONS = [
    (0, "-"),
    ("missing", "-"),
    (-5, "-"),
    ("250", "-"),
    (250.4, "250ms"),
    (999.6, "1000ms"),
    (1000, "1.0s"),
    (12345, "12.3s"),
]


def test_history_duration_text(cli, platform):
    executions = []
    for value, _ in DURATIONS:
        run = {"started_at": "2024-03-02T10:20:30.123Z", "status": "success", "triggered_by": "cron"}
        if value != "missing":
            run["duration_ms"] = value
        executions.append(run)
    functions(platform, CRON_FN)
    platform.on("GET", "/api/functions/c-1/executions", json={"executions": executions})
    cli.login(platform)
    r = cli.run("functions", "history", "nightly")
    assert (r.code, r.err) == (0, ""), r
    rows = r.out.splitlines()[4:]
    assert len(rows) == len(DURATIONS)
    for (value, want), row in zip(DURATIONS, rows):
        assert row == f"  2024-03-02T10:20:30    success    {want:<10} cron      ", value


def test_history_table_and_limit(cli, platform):
    functions(platform, HTTP_FN, CRON_FN)
    platform.on("GET", "/api/functions/c-1/executions", json={"executions": [
        {"started_at": "2024-03-02T10:20:30.123Z", "status": "error", "duration_ms": 1500, "triggered_by": "manual"},
        "not an object",
        {"started_at": "2024-03", "status": 5, "triggered_by": None},
    ]})
    cli.login(platform)
    r = cli.run("functions", "history", "nightly", "-n", "7")
    assert (r.code, r.err) == (0, ""), r
    assert r.out == ("Execution history for 'nightly':\n\n"
                     "  Time                   Status     Duration   Trigger   \n"
                     "  " + "-" * 55 + "\n"
                     "  2024-03-02T10:20:30    error      1.5s       manual    \n"
                     "  2024-03                           -                    \n")
    assert sent(platform) == [("GET", LIST), ("GET", "/api/functions/c-1/executions?limit=7")]

    r = cli.run("functions", "history", "hello")  # an HTTP function's executions are listed too
    assert platform.requests[-1].path == "/api/functions/h-1/executions?limit=20"


@pytest.mark.parametrize("answer, code, out, err", [
    ({"json": {"executions": []}}, 0, "No executions yet for 'nightly'.\n", ""),
    ({"json": {"executions": "none"}}, 0, "No executions yet for 'nightly'.\n", ""),
    ({"json": {}}, 0, "No executions yet for 'nightly'.\n", ""),
    ({"status": 500, "json": {"detail": "db down"}}, 1, "", "Failed to get executions: db down\n"),
])
def test_history_empty_or_refused(cli, platform, answer, code, out, err):
    functions(platform, CRON_FN)
    platform.on("GET", "/api/functions/c-1/executions", **answer)
    cli.login(platform)
    r = cli.run("functions", "history", "nightly")
    assert (r.code, r.out, r.err) == (code, out, err)


# ---- requests -----------------------------------------------------------------

REQUESTS = {"requests": [
    {"timestamp": "2024-03-02T10:20:30.123456Z", "method": "POST", "path": "/", "status_code": 200,
     "duration_ms": 0},
    {"timestamp": "2024-03-02T10:21:00Z", "method": "POST", "path": "/a/path/longer/than/thirty/characters",
     "status_code": 500.9, "duration_ms": 1500},
    7,
    {"timestamp": "short", "method": "GET", "path": "/x", "status_code": "teapot"},
]}
REQUEST_TABLE = (
    "Timestamp                Method Path                           Status Duration\n"
    + "-" * 80 + "\n"
    "2024-03-02T10:20:30      POST   /                              200    0ms\n"
    "2024-03-02T10:21:00      POST   /a/path/longer/than/thirty/characters 500    1500ms\n"
    "short                    GET    /x                             0      0ms\n"
)


def test_requests_table_and_limit(cli, platform):
    functions(platform, HTTP_FN)
    platform.on("GET", "/api/functions/h-1/requests", json=REQUESTS)
    cli.login(platform)
    r = cli.run("functions", "requests", "hello")
    assert (r.code, r.out, r.err) == (0, REQUEST_TABLE, ""), r
    r = cli.run("functions", "requests", "hello", "--limit", "100")
    assert r.code == 0, r
    assert [p for m, p in sent(platform) if "requests" in p] == [
        "/api/functions/h-1/requests?limit=50", "/api/functions/h-1/requests?limit=100"]


def test_requests_refused_for_a_scheduled_function_before_asking(cli, platform):
    functions(platform, CRON_FN)
    cli.login(platform)
    r = cli.run("functions", "requests", "nightly")
    assert (r.code, r.out) == (1, ""), r
    assert r.err == ("'nightly' is a scheduled function. "
                     "Use 'skelvo functions history nightly' to see execution history.\n")
    assert sent(platform) == [("GET", LIST)]


@pytest.mark.parametrize("answer, code, out, err", [
    ({"json": {"requests": []}}, 0,
     "No request history yet for 'hello'.\nSend a request to your function endpoint to see it here.\n", ""),
    ({"json": {"requests": {"a": 1}}}, 0,
     "No request history yet for 'hello'.\nSend a request to your function endpoint to see it here.\n", ""),
    ({"status": 403, "json": {"detail": "not yours"}}, 1, "", "Failed to get request history: not yours\n"),
])
def test_requests_empty_or_refused(cli, platform, answer, code, out, err):
    functions(platform, HTTP_FN)
    platform.on("GET", "/api/functions/h-1/requests", **answer)
    cli.login(platform)
    r = cli.run("functions", "requests", "hello")
    assert (r.code, r.out, r.err) == (code, out, err)


# ---- logs ---------------------------------------------------------------------

def test_logs_of_a_scheduled_function_print_each_run_and_its_output(cli, platform):
    functions(platform, CRON_FN)
    platform.on("GET", "/api/functions/c-1/executions", json={"executions": [
        {"started_at": "2024-03-02T10:20:30.123Z", "status": "success", "output": "one\ntwo\n\n\n"},
        {"started_at": "2024-03-02T11:00:00Z", "status": "error", "output": "first\n\nthird\r\n"},
        {"started_at": "2024-03-02T12:00:00Z", "status": "success", "output": ""},
        {"started_at": "2024-03-02T13:00:00Z", "status": "success"},
    ]})
    cli.login(platform)
    r = cli.run("functions", "logs", "nightly", "-n", "5")
    assert (r.code, r.err) == (0, ""), r
    assert r.out == ("[2024-03-02T10:20:30] status=success\n"
                     "  one\n"
                     "  two\n"
                     "[2024-03-02T11:00:00] status=error\n"
                     "  first\n"
                     "  \n"
                     "  third\r\n"
                     "[2024-03-02T12:00:00] status=success\n"
                     "[2024-03-02T13:00:00] status=success\n")
    assert sent(platform) == [("GET", LIST), ("GET", "/api/functions/c-1/executions?limit=5")]


def test_logs_of_an_http_function_print_the_request_table(cli, platform):
    functions(platform, HTTP_FN)
    platform.on("GET", "/api/functions/h-1/requests", json=REQUESTS)
    cli.login(platform)
    r = cli.run("functions", "logs", "hello", "--tail", "5")
    assert (r.code, r.out, r.err) == (0, REQUEST_TABLE, ""), r
    r = cli.run("functions", "logs", "hello")
    assert [p for m, p in sent(platform) if "requests" in p] == [
        "/api/functions/h-1/requests?limit=5", "/api/functions/h-1/requests?limit=50"]


@pytest.mark.parametrize("fn, path, answer, code, out, err", [
    (CRON_FN, "/api/functions/c-1/executions", {"json": {"executions": []}}, 0,
     "No execution logs yet for 'fn'.\n", ""),
    (HTTP_FN, "/api/functions/h-1/requests", {"json": {"requests": []}}, 0, "No request logs yet for 'fn'.\n", ""),
    (CRON_FN, "/api/functions/c-1/executions", {"status": 500, "json": {"detail": "boom"}}, 1, "",
     "Failed to get logs: boom\n"),
    (HTTP_FN, "/api/functions/h-1/requests", {"status": 500, "json": {"detail": "boom"}}, 1, "",
     "Failed to get logs: boom\n"),
], ids=["scheduled-empty", "http-empty", "scheduled-refused", "http-refused"])
def test_logs_empty_or_refused(cli, platform, fn, path, answer, code, out, err):
    functions(platform, dict(fn, name="fn"))
    platform.on("GET", path, **answer)
    cli.login(platform)
    r = cli.run("functions", "logs", "fn")
    assert (r.code, r.out, r.err) == (code, out, err)
    assert [p.split("?")[0] for m, p in sent(platform)] == [LIST, path]
