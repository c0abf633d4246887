"""versions (the stored code versions of an app) and rollback (restore one by its index)."""

import pytest

NOTES = {"name": "notes", "app_id": "notes-1"}
HASH = "0123456789abcdef0123456789abcdef01234567"  # 40 characters
HEADER = f"  {'Index':<6} {'Deployed At':<22} {'Hash':<14} \n  " + "-" * 60 + "\n"


def serve(platform, cli, versions=None, rollback=None):
    platform.on("GET", "/api/apps", json=[NOTES])
    if versions is not None:
        platform.on("GET", "/api/apps/notes-1/versions", **versions)
    if rollback is not None:
        platform.on("POST", rollback[0], **rollback[1])
    cli.login(platform)


def row(index, when, short_hash, mark=""):
    return f"  {index:<6} {when:<22} {short_hash:<14} {mark}\n"


# ---- versions --------------------------------------------------------------------

def test_versions_table_marks_the_current_one(cli, platform):
    serve(platform, cli, {"json": {
        "current_deployed_hash": "beef" + HASH[4:],
        "versions": [
            {"deployed_at": "2024-05-01T12:30:45.123456Z", "code_hash": HASH},
            {"deployed_at": "2024-05-02T08:00:00Z", "code_hash": "beef" + HASH[4:]},
            {"deployed_at": "2024-05-03", "code_hash": "BEEF" + HASH[4:]},  # case differs: not current
        ]}})
    r = cli.run("versions", "notes")
    assert (r.code, r.err) == (0, ""), r
    assert r.out == ("Version history for 'notes' (3 versions):\n\n" + HEADER
                     + row(0, "2024-05-01T12:30:45", "0123456789ab")
                     + row(1, "2024-05-02T08:00:00", "beef456789ab", "(current)")
                     + row(2, "2024-05-03", "BEEF456789ab")
                     + "\nRollback with: skelvo rollback <index> notes\n")


def test_versions_same_twelve_characters_is_not_current(cli, platform):
    serve(platform, cli, {"json": {"current_deployed_hash": HASH[:12],
                                   "versions": [{"deployed_at": "t", "code_hash": HASH}]}})
    r = cli.run("versions", "notes")
    assert r.out.endswith(row(0, "t", HASH[:12]) + "\nRollback with: skelvo rollback <index> notes\n"), r
    assert "(1 versions)" in r.out, "the title keeps the plural"


def test_versions_gaps_and_missing_members(cli, platform):
    serve(platform, cli, {"json": {"versions": [
        {"code_hash": 5, "deployed_at": 17},   # neither hash a string: both empty, so current
        "not an object",
        None,
        {"code_hash": "abc"},
    ]}})
    r = cli.run("versions", "notes")
    assert r.code == 0, r
    assert r.out == ("Version history for 'notes' (4 versions):\n\n" + HEADER
                     + row(0, "", "", "(current)")
                     + row(3, "", "abc")
                     + "\nRollback with: skelvo rollback <index> notes\n")


@pytest.mark.parametrize("answer", [{}, {"versions": []}, {"versions": {"0": {}}}, {"versions": "x"}],
                         ids=["missing", "empty", "object", "string"])
def test_versions_without_history(cli, platform, answer):
    serve(platform, cli, {"json": answer})
    r = cli.run("versions", "notes")
    assert (r.code, r.out, r.err) == (0, "No version history for 'notes'. Versions are created on each deploy.\n", "")


def test_versions_name_from_project_and_failures(cli, platform):
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    serve(platform, cli, {"status": 500, "json": {"detail": "db down"}})
    r = cli.run("versions")
    assert (r.code, r.out, r.err) == (1, "", "Failed to get versions: db down\n")
    assert platform.requests_to("GET", "/api/apps/notes-1/versions")

    platform.on("GET", "/api/apps/notes-1/versions", body="not json")
    r = cli.run("versions")
    # A bad answer is not a mistake on the command line: one line, no usage after it.
    assert (r.code, r.err) == (1, f"Error: GET {platform.url}/api/apps/notes-1/versions: expected JSON, "
                                  "got text that is not JSON (at byte 2) (status 200)\n"), r

    r = cli.run("versions", "ghost")
    assert (r.code, r.err) == (1, "no app named 'ghost' found. Run 'skelvo list' to see your apps\n")


# ---- rollback --------------------------------------------------------------------

@pytest.mark.parametrize("args, path, shown", [
    (["2", "notes"], "/api/apps/notes-1/rollback/2", 2),
    (["3x", "notes"], "/api/apps/notes-1/rollback/3", 3),
    ([" +7", "notes"], "/api/apps/notes-1/rollback/7", 7),
    (["--", "-1", "notes"], "/api/apps/notes-1/rollback/-1", -1),  # "--" ends the flags
    (["2"], "/api/apps/notes-1/rollback/2", 2),  # the name from the project file
])
def test_rollback_posts_the_scanned_index(cli, platform, args, path, shown):
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    serve(platform, cli, rollback=(path, {"json": {"status": "redeploying"}}))
    r = cli.run("rollback", *args)
    assert (r.code, r.out, r.err) == (0, f"Rolled back 'notes' to version {shown} (status: redeploying)\n", "")
    assert [(q.method, q.path) for q in platform.requests] == [("GET", "/api/apps"), ("POST", path)]


@pytest.mark.parametrize("index", ["two", "", "x3", "+-1", " - 1", "99999999999999999999"])
def test_rollback_refuses_a_bad_index_before_anything_else(cli, platform, index):
    r = cli.run("rollback", index)  # no project file, not signed in
    assert (r.code, r.out, r.err) == (1, "", f"Invalid version index: {index}\n")
    cli.login(platform)
    r = cli.run("rollback", index, "notes")
    assert (r.code, r.err) == (1, f"Invalid version index: {index}\n")
    assert platform.requests == []


def test_rollback_responses(cli, platform):
    serve(platform, cli, rollback=("/api/apps/notes-1/rollback/1", {"json": {"status": 3}}))
    r = cli.run("rollback", "1", "notes")
    assert (r.code, r.out) == (0, "Rolled back 'notes' to version 1 (status: )\n")

    platform.on("POST", "/api/apps/notes-1/rollback/9", status=400, json={"detail": "no version 9"})
    r = cli.run("rollback", "9", "notes")
    assert (r.code, r.out, r.err) == (1, "", "Rollback failed: no version 9\n")

    r = cli.run("rollback", "1", "2", "3")
    assert "accepts between 1 and 2 arg(s), received 3" in r.err
