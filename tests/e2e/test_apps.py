"""list / status / open / delete, and the name and sign-in rules shared by app commands."""

import os
import time

import pytest

NOT_SIGNED_IN = "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n"
NO_NAME = "No app name provided and no .skelvo.yaml found.\n"


def app_url(platform, app_id):
    # The fake platform lives at http://127.0.0.1:PORT; apps are served from app-<id>.<host>.
    return f"http://app-{app_id}.127.0.0.1"


def apps(platform, *items):
    platform.on("GET", "/api/apps", json=list(items))


NOTES = {"name": "notes", "app_id": "notes-1", "status": "running"}


# ---- which app, which platform --------------------------------------------

def test_status_reports_missing_name_before_missing_sign_in(cli):
    r = cli.run("status")
    assert (r.code, r.out, r.err) == (1, "", NO_NAME)

    (cli.cwd / ".skelvo.yaml").write_text("entrypoint: main.py\n")
    r = cli.run("status")
    assert (r.code, r.out, r.err) == (1, "", "No app name in .skelvo.yaml\n")

    r = cli.run("status", "notes")
    assert (r.code, r.out, r.err) == (1, "", NOT_SIGNED_IN)


@pytest.mark.parametrize("command", ["status", "open"])
def test_name_comes_from_project_file_found_upward(cli, platform, command):
    apps(platform, NOTES)
    platform.on("GET", "/api/apps/notes-1/deploy-status", json={})
    cli.login(platform)
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    sub = cli.cwd / "src" / "deep"
    sub.mkdir(parents=True)
    r = cli.run(command, cwd=sub, env={"PATH": str(cli.cwd)})  # no URL opener: open fails after resolving
    assert app_url(platform, "notes-1") in r.out, r
    assert "no app named" not in r.err


def test_environment_platform_is_used_without_config(cli, platform):
    apps(platform, NOTES)
    r = cli.run("list", "--json", env={"SKELVO_TOKEN": "env-tok-7", "SKELVO_URL": platform.url})
    assert (r.code, r.err) == (0, ""), r
    assert [a["name"] for a in r.json()] == ["notes"]
    [req] = platform.requests_to("GET", "/api/apps")
    assert req.headers.get("Authorization") == "Bearer env-tok-7"
    assert cli.config() is None
    assert "env-tok-7" not in r.out + r.err


@pytest.mark.parametrize("command", [["list"], ["status", "notes"], ["open", "notes"], ["delete", "notes"]])
def test_every_app_command_needs_a_platform(cli, platform, command):
    r = cli.run(*command)
    assert (r.code, r.out, r.err) == (1, "", NOT_SIGNED_IN)
    assert platform.requests == []


def test_list_with_unreachable_platform_goes_to_framework(cli):
    cli.login("http://127.0.0.1:1")
    r = cli.run("list")
    assert r.code == 1
    assert r.out == ""
    assert r.err.startswith("Error: ") and "Usage:\n  skelvo list" in r.err, r


def test_list_refused_shows_platform_detail(cli, platform):
    platform.on("GET", "/api/apps", status=401, json={"detail": "Could not validate credentials"})
    cli.login(platform, token="tok-secret-1")
    r = cli.run("list")
    assert (r.code, r.out, r.err) == (1, "", "Failed to list apps: Could not validate credentials\n")
    assert platform.requests[0].headers.get("Authorization") == "Bearer tok-secret-1"


# (command, listing answer, stderr)
LOOKUP_FAILURES = {
    "status-missing": (["status", "ghost"], {"json": [NOTES]},
                       "no app named 'ghost' found. Run 'skelvo list' to see your apps\n"),
    "status-case-differs": (["status", "Notes"], {"json": [NOTES]},
                            "no app named 'Notes' found. Run 'skelvo list' to see your apps\n"),
    "open-missing": (["open", "ghost"], {"json": []},
                     "no app named 'ghost' found. Run 'skelvo list' to see your apps\n"),
    "delete-missing": (["delete", "ghost", "--yes"], {"json": [NOTES]},
                       "no app named 'ghost' found. Run 'skelvo list' to see your apps\n"),
    "status-listing-refused": (["status", "notes"], {"status": 401, "json": {"detail": "Token expired"}},
                               "Token expired\n"),
}


@pytest.mark.parametrize("case", LOOKUP_FAILURES.values(), ids=LOOKUP_FAILURES.keys())
def test_failed_lookup_prints_error_alone(cli, platform, case):
    command, listing, err = case
    platform.on("GET", "/api/apps", **listing)
    cli.login(platform)
    r = cli.run(*command)
    assert (r.code, r.out, r.err) == (1, "", err)
    assert [q.path for q in platform.requests] == ["/api/apps"]


# ---- list --------------------------------------------------------------------

def test_list_table(cli, platform):
    id38 = "a" * 17   # http://app-<17>.127.0.0.1 is exactly 38 bytes
    id39 = "b" * 18
    assert len(app_url(platform, id38)) == 38 and len(app_url(platform, id39)) == 39
    apps(platform,
         {"name": "alpha", "status": "running", "app_id": id38,
          "last_deploy_at": "2024-05-01T10:00:00Z", "created_at": "2023-01-01T00:00:00Z"},
         {"name": "beta", "status": "stopped", "app_id": id39, "last_deploy_at": "", "created_at": "2024-02-03T04:05:06Z"},
         {"name": "café-ünïcode", "status": 3, "app_id": "c"},
         {"name": "a-name-longer-than-twenty", "status": "deploying-now", "app_id": "d",
          "last_deploy_at": "T12:00:00"},
         {"name": "e", "status": "ok", "app_id": "e", "last_deploy_at": "20240101"})
    cli.login(platform)
    r = cli.run("list")

    header = "Name                 Status     URL                                      Last Deploy \n"
    assert (r.code, r.err) == (0, ""), r
    assert r.out.splitlines(keepends=True) == [
        header,
        "-" * 85 + "\n",
        "alpha                running    http://app-aaaaaaaaaaaaaaaaa.127.0.0.1   2024-05-01  \n",
        "beta                 stopped    http://app-bbbbbbbbbbbbbbbbbb.127.0...   2024-02-03  \n",
        "café-ünïcode                    http://app-c.127.0.0.1                               \n",
        "a-name-longer-than-twenty deploying-now http://app-d.127.0.0.1                   T12:00:00   \n",
        "e                    ok         http://app-e.127.0.0.1                   20240101    \n",
    ]


def test_list_empty(cli, platform):
    apps(platform)
    cli.login(platform)
    r = cli.run("list")
    assert (r.code, r.out, r.err) == (0, "No apps yet. Run 'skelvo init' + 'skelvo deploy' to create one.\n", "")
    r = cli.run("list", "--json")
    assert (r.code, r.out, r.err) == (0, "[]\n", "")


def test_list_json_exact_bytes(cli, platform):
    apps(platform,
         {"name": "a<b>&c", "status": "running", "app_id": "x1", "extra": True,
          "last_deploy_at": "2024-05-01T10:00:00Z", "created_at": "2023-01-01T00:00:00Z"},
         {"name": "bare", "app_id": "y2", "created_at": "2023-01-01T00:00:00Z"},
         {"name": None, "status": ["?"]})
    cli.login(platform)
    r = cli.run("list", "--json")
    assert (r.code, r.err) == (0, ""), r
    assert r.out == """[
  {
    "app_id": "x1",
    "last_deploy": "2024-05-01T10:00:00Z",
    "name": "a\\u003cb\\u003e\\u0026c",
    "status": "running",
    "url": "http://app-x1.127.0.0.1"
  },
  {
    "app_id": "y2",
    "last_deploy": "2023-01-01T00:00:00Z",
    "name": "bare",
    "status": "",
    "url": "http://app-y2.127.0.0.1"
  },
  {
    "app_id": "",
    "last_deploy": "",
    "name": "",
    "status": "",
    "url": "http://app-.127.0.0.1"
  }
]
"""


# ---- status ------------------------------------------------------------------

# (app's listed status, deploy-status answer, status shown, ready, error)
STATUS_CASES = {
    "ready": ("running", {"json": {"status": "running", "deployment_ready": True, "last_error": ""}},
              "running", True, ""),
    "error-listed-status-fallback": ("failed", {"json": {"status": "", "deployment_ready": False, "last_error": "boom <1>"}},
                                     "failed", False, "boom <1>"),
    "ready-not-boolean": ("x", {"json": {"status": "deploying", "deployment_ready": "true"}},
                          "deploying", False, ""),
    "deploy-status-fails": ("sleeping", {"status": 500, "json": {"detail": "down"}}, "sleeping", False, ""),
    "deploy-status-garbage": ("", {"body": "not json"}, "unknown", False, ""),
}


@pytest.mark.parametrize("case", STATUS_CASES.values(), ids=STATUS_CASES.keys())
def test_status_text_and_json(cli, platform, case):
    listed, answer, status, ready, error = case
    apps(platform, {"name": "other", "app_id": "zzz"}, {"name": "notes", "app_id": "notes-1", "status": listed})
    platform.on("GET", "/api/apps/notes-1/deploy-status", **answer)
    cli.login(platform)
    url = app_url(platform, "notes-1")

    r = cli.run("status", "notes")
    want = (f"  Name:   notes\n  Status: {status}\n  Ready:  {'true' if ready else 'false'}\n"
            f"  URL:    {url}\n  ID:     notes-1\n" + (f"  Error:  {error}\n" if error else ""))
    assert (r.code, r.out, r.err) == (0, want, "")

    r = cli.run("status", "notes", "--json")
    assert (r.code, r.err) == (0, ""), r
    want_json = {"app_id": "notes-1", "name": "notes", "ready": ready, "status": status, "url": url}
    if error:
        want_json["last_error"] = error
    assert r.json() == want_json
    assert list(r.json()) == sorted(want_json)
    assert "<" not in r.out


# ---- open --------------------------------------------------------------------

def test_open_starts_url_opener_without_waiting(cli, platform):
    apps(platform, NOTES)
    cli.login(platform)
    bindir = cli.cwd / "bin"
    bindir.mkdir()
    record, release = cli.cwd / "opened.txt", cli.cwd / "release"
    # The stub holds on until released (with whatever streams it was given), so skelvo
    # returning first, with its output closed, shows it neither waited nor lent its streams.
    opener = bindir / "xdg-open"
    opener.write_text(f"""#!/bin/sh
printf '%s\\n' "$#" "$@" > '{record}.part' && mv '{record}.part' '{record}'
i=0
while [ ! -e '{release}' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
""")
    opener.chmod(0o755)
    try:
        r = cli.run("open", "notes", env={"PATH": f"{bindir}:{os.environ.get('PATH', '')}"}, timeout=5)
        assert (r.code, r.out, r.err) == (0, f"Opening {app_url(platform, 'notes-1')}\n", "")
        deadline = time.monotonic() + 10
        while not record.exists():
            assert time.monotonic() < deadline, "URL opener never ran"
            time.sleep(0.02)
        assert record.read_text() == f"1\n{app_url(platform, 'notes-1')}\n"
    finally:
        release.touch()


def test_open_without_url_opener_says_what_to_do(cli, platform):
    apps(platform, NOTES)
    cli.login(platform)
    empty = cli.cwd / "empty-bin"
    empty.mkdir()
    r = cli.run("open", "notes", env={"PATH": str(empty)})
    url = app_url(platform, "notes-1")
    assert (r.code, r.out, r.err) == (1, f"Opening {url}\n", f"Could not open a browser; open {url} yourself\n")


# ---- delete ------------------------------------------------------------------

PROMPT = "Delete app 'notes'? This cannot be undone [y/N]: "

# (flags, input, deleted?)
DELETE_CASES = {
    "yes-flag": (["--yes"], "", True),
    "short-yes-flag": (["-y"], "", True),
    "y": ([], "y\n", True),
    "Y-with-blanks": ([], "  Y  \n", True),
    "first-word-only": ([], "y and more\n", True),
    "word-yes": ([], "yes\n", False),
    "n": ([], "n\n", False),
    "empty-line": ([], "\n", False),
    "end-of-input": ([], "", False),
    "y-on-second-line": ([], "\ny\n", False),
}


@pytest.mark.parametrize("case", DELETE_CASES.values(), ids=DELETE_CASES.keys())
def test_delete_confirmation(cli, platform, case):
    flags, answer, deleted = case
    apps(platform, NOTES)
    platform.on("DELETE", "/api/apps/notes-1", status=204)
    cli.login(platform)
    r = cli.run("delete", "notes", *flags, input=answer)

    prompt = "" if flags else PROMPT
    assert (r.code, r.err) == (0, ""), r
    assert r.out == prompt + ("Deleted notes\n" if deleted else "")
    assert len(platform.requests_to("DELETE", "/api/apps/notes-1")) == (1 if deleted else 0)


def test_delete_refused(cli, platform):
    apps(platform, NOTES)
    platform.on("DELETE", "/api/apps/notes-1", status=403, json={"detail": "Not your app"})
    cli.login(platform)
    r = cli.run("delete", "notes", input="Y\n")
    assert (r.code, r.out, r.err) == (1, PROMPT, "Delete failed: Not your app\n")


def test_delete_takes_name_only_from_argument(cli, platform):
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    cli.login(platform)
    r = cli.run("delete", "--yes")
    assert (r.code, r.out) == (1, "")
    assert r.err.startswith("Error: accepts 1 arg(s), received 0\n")
    assert platform.requests == []
