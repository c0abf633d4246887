"""env / env set / env unset: the app's variables read from the full app object and sent back whole."""

import pytest

NOTES = {"name": "notes", "app_id": "notes-1"}
NOT_SIGNED_IN = "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n"
BAD_FORMAT = "Invalid format. Use: skelvo env set KEY=VALUE\n"


def serve_app(platform, cli, env_vars=None, **app):
    """Lists notes and answers its GET with `env_vars` (left out when None) and any other members."""
    platform.on("GET", "/api/apps", json=[NOTES])
    body = dict(NOTES, **app)
    if env_vars is not None:
        body["env_vars"] = env_vars
    platform.on("GET", "/api/apps/notes-1", json=body)
    platform.on("PUT", "/api/apps/notes-1", json={"ok": True})
    cli.login(platform)


def updates(platform):
    return [r.json() for r in platform.requests_to("PUT", "/api/apps/notes-1")]


# ---- listing -------------------------------------------------------------------

def test_list_in_byte_order_with_non_strings_empty(cli, platform):
    serve_app(platform, cli, {"b": "2", "a": "x=y", "B": "upper", "_u": "", "Z": 5, "n": {"deep": [1]},
                              "\u00e9": "accent", "nul": None})
    r = cli.run("env", "notes")
    assert (r.code, r.err) == (0, ""), r
    assert r.out == ("Environment variables for 'notes':\n\n"
                     "  B=upper\n  Z=\n  _u=\n  a=x=y\n  b=2\n  n=\n  nul=\n  \u00e9=accent\n")
    assert updates(platform) == []


@pytest.mark.parametrize("env_vars", [None, {}, [], "A=1", 3], ids=["missing", "empty", "array", "string", "number"])
def test_list_without_variables(cli, platform, env_vars):
    serve_app(platform, cli, env_vars)
    r = cli.run("env", "notes")
    assert (r.code, r.err) == (0, "")
    assert r.out == "No environment variables set for 'notes'.\nSet one with: skelvo env set KEY=VALUE\n"


def test_list_takes_the_name_from_the_project_file(cli, platform):
    serve_app(platform, cli, {"K": "v"})
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    r = cli.run("env")
    assert (r.code, r.out) == (0, "Environment variables for 'notes':\n\n  K=v\n")


def test_list_refused_app_object(cli, platform):
    platform.on("GET", "/api/apps", json=[NOTES])
    platform.on("GET", "/api/apps/notes-1", status=403, json={"detail": "not yours"})
    cli.login(platform)
    r = cli.run("env", "notes")
    assert (r.code, r.out, r.err) == (1, "", "Failed to get app: not yours\n")


# ---- set -----------------------------------------------------------------------

@pytest.mark.parametrize("assignment, key, value", [
    ("KEY=a=b", "KEY", "a=b"),
    ("KEY=", "KEY", ""),
    ("K=  spaced ", "K", "  spaced "),
])
def test_set_splits_at_the_first_equals(cli, platform, assignment, key, value):
    serve_app(platform, cli, {"OLD": "1"})
    r = cli.run("env", "set", assignment, "notes")
    assert (r.code, r.out, r.err) == (0, f"Set {key} for 'notes' (redeploying)\n", "")
    assert updates(platform) == [{"env_vars": {"OLD": "1", key: value}}]


def test_set_sends_other_values_exactly_as_received(cli, platform):
    received = {"NUM": 5, "FLOAT": 1.25, "NESTED": {"a": [1, {"b": None}]}, "FLAG": True, "NULL": None,
                "SAME": "old"}
    serve_app(platform, cli, received, other_field="left out")
    r = cli.run("env", "set", "SAME=new", "notes")
    assert r.code == 0, r
    [body] = updates(platform)
    assert body == {"env_vars": dict(received, SAME="new")}
    assert type(body["env_vars"]["NUM"]) is int and type(body["env_vars"]["FLOAT"]) is float


@pytest.mark.parametrize("env_vars", [None, [1, 2], "text"], ids=["missing", "array", "string"])
def test_set_without_an_object_of_variables_starts_afresh(cli, platform, env_vars):
    serve_app(platform, cli, env_vars)
    r = cli.run("env", "set", "A=1", "notes")
    assert r.code == 0, r
    assert updates(platform) == [{"env_vars": {"A": "1"}}]


@pytest.mark.parametrize("assignment", ["=v", "KEY", "", "=", "==x"])
def test_set_refuses_malformed_assignment_before_anything_else(cli, platform, assignment):
    # No project file, no sign-in: the format is still the one complaint.
    r = cli.run("env", "set", assignment)
    assert (r.code, r.out, r.err) == (1, "", BAD_FORMAT)
    cli.login(platform)
    r = cli.run("env", "set", assignment, "notes")
    assert (r.code, r.out, r.err) == (1, "", BAD_FORMAT)
    assert platform.requests == []


def test_set_refused_update(cli, platform):
    serve_app(platform, cli, {})
    platform.on("PUT", "/api/apps/notes-1", status=422, json={"detail": "bad name"})
    r = cli.run("env", "set", "A=1", "notes")
    assert (r.code, r.out, r.err) == (1, "", "Failed to set env var: bad name\n")


def test_set_with_app_object_refused_goes_to_the_framework(cli, platform):
    platform.on("GET", "/api/apps", json=[NOTES])
    platform.on("GET", "/api/apps/notes-1", status=500, json={"detail": "boom"})
    cli.login(platform)
    r = cli.run("env", "set", "A=1", "notes")
    assert r.code == 1 and r.out == ""
    assert r.err.startswith("Error: boom\n") and "env set" in r.err, r
    assert updates(platform) == []


# ---- unset ---------------------------------------------------------------------

@pytest.mark.parametrize("env_vars, key, sent", [
    ({"A": "1", "B": 2}, "A", {"B": 2}),
    ({"LAST": "x"}, "LAST", {}),
    ({"A": "1", "EMPTY": ""}, "EMPTY", {"A": "1"}),
], ids=["one of two", "the last one", "empty value"])
def test_unset_sends_the_rest(cli, platform, env_vars, key, sent):
    serve_app(platform, cli, env_vars)
    r = cli.run("env", "unset", key, "notes")
    assert (r.code, r.out, r.err) == (0, f"Removed {key} from 'notes' (redeploying)\n", "")
    assert updates(platform) == [{"env_vars": sent}]


@pytest.mark.parametrize("env_vars", [None, {}, {"OTHER": "1"}, {"GONE": None}, {"gone": "1"}],
                         ids=["no variables", "empty", "other name", "null value", "case differs"])
def test_unset_of_a_missing_variable_sends_nothing(cli, platform, env_vars):
    serve_app(platform, cli, env_vars)
    r = cli.run("env", "unset", "GONE", "notes")
    assert (r.code, r.out, r.err) == (0, "Variable 'GONE' is not set for 'notes'.\n", "")
    assert updates(platform) == []


def test_unset_refused_update(cli, platform):
    serve_app(platform, cli, {"A": "1"})
    platform.on("PUT", "/api/apps/notes-1", status=409, json={"detail": "busy"})
    r = cli.run("env", "unset", "A", "notes")
    assert (r.code, r.out, r.err) == (1, "", "Failed to unset env var: busy\n")


# ---- which app -------------------------------------------------------------------

@pytest.mark.parametrize("command", [["env"], ["env", "set", "A=1"], ["env", "unset", "A"]])
def test_name_is_resolved_before_sign_in(cli, platform, command):
    r = cli.run(*command)
    assert (r.code, r.out, r.err) == (1, "", "No app name provided and no .skelvo.yaml found.\n")
    r = cli.run(*command, "notes")
    assert (r.code, r.out, r.err) == (1, "", NOT_SIGNED_IN)
    cli.login(platform)
    platform.on("GET", "/api/apps", json=[NOTES])
    r = cli.run(*command, "ghost")
    assert (r.code, r.out, r.err) == (1, "", "no app named 'ghost' found. Run 'skelvo list' to see your apps\n")
    assert [q.path for q in platform.requests] == ["/api/apps"]


def test_set_and_unset_are_subcommands_not_app_names(cli, platform):
    serve_app(platform, cli, {"A": "1"})
    r = cli.run("env", "set")
    assert r.code == 1 and "accepts between 1 and 2 arg(s), received 0" in r.err, r
    assert platform.requests == []
