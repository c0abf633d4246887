"""pull (the app's code into the working directory) and push (local files as the app's draft)."""

import os
import stat

import pytest
import yaml

NOTES = {"name": "notes", "app_id": "notes-1"}
NOT_FOUND = "no app named '{}' found. Run 'skelvo list' to see your apps\n"


@pytest.fixture
def umask022():
    old = os.umask(0o022)
    yield
    os.umask(old)


def serve_app(platform, cli, **app):
    platform.on("GET", "/api/apps", json=[NOTES])
    platform.on("GET", "/api/apps/notes-1", json=dict(NOTES, **app))
    cli.login(platform)


def tree(root):
    """Every file and link under `root` as relative path -> text (or "-> target" for a link)."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                out[rel] = open(path, encoding="utf-8").read()
    return out


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


# ---- pull ----------------------------------------------------------------------

def test_pull_writes_code_dirs_and_project_file(cli, platform, umask022):
    serve_app(platform, cli, entrypoint="main.py",
              deployed_files={"main.py": "print(1)\n", "lib/db/models.py": "X = 1\n", "skip.bin": 7, "none": None},
              files={"ignored.py": "not this\n"})
    (cli.cwd / "main.py").write_text("old local text\n")
    r = cli.run("pull", "notes")

    assert (r.code, r.err) == (0, ""), r
    assert r.out == f"Pulled notes (2 files)\n  Written to: {os.path.realpath(cli.cwd)}\n"
    files = tree(cli.cwd)
    assert set(files) == {"main.py", "lib/db/models.py", ".skelvo.yaml"}, files
    assert files["main.py"] == "print(1)\n", "an existing file of the same name is replaced"
    assert files["lib/db/models.py"] == "X = 1\n"
    assert yaml.safe_load(files[".skelvo.yaml"]) == {"name": "notes", "entrypoint": "main.py", "env": {},
                                                     "database": None}
    assert mode(cli.cwd / "lib/db/models.py") == 0o644
    assert mode(cli.cwd / "lib") == mode(cli.cwd / "lib/db") == 0o755
    assert [q.path for q in platform.requests] == ["/api/apps", "/api/apps/notes-1"]


@pytest.mark.parametrize("app, want_files, summary", [
    pytest.param({"files": {"app.py": "a\n"}}, {"app.py": "a\n"}, "(1 file)", id="files when no deployed_files"),
    pytest.param({"deployed_files": "text", "files": {"a.py": "", "b.py": ""}}, {"a.py": "", "b.py": ""},
                 "(2 files)", id="files when deployed_files is not an object"),
], )
def test_pull_code_location_and_count(cli, platform, app, want_files, summary):
    serve_app(platform, cli, **app)
    r = cli.run("pull", "notes")
    assert r.code == 0, r
    assert r.out.startswith(f"Pulled notes {summary}\n")
    files = tree(cli.cwd)
    assert yaml.safe_load(files.pop(".skelvo.yaml"))["entrypoint"] == "app.py", "missing entrypoint reads as app.py"
    assert files == want_files


@pytest.mark.parametrize("app", [
    pytest.param({"deployed_files": {}, "files": {"app.py": "x"}}, id="empty deployed_files wins over files"),
    pytest.param({"deployed_files": {"a.py": 1, "b.py": None}}, id="no string entries"),
    pytest.param({}, id="no code at all"),
])
def test_pull_without_code_writes_nothing(cli, platform, app):
    serve_app(platform, cli, **app)
    r = cli.run("pull", "notes")
    assert (r.code, r.out, r.err) == (1, "", "App has no code to pull.\n")
    assert tree(cli.cwd) == {}


def test_pull_keeps_the_project_file_unless_forced(cli, platform):
    serve_app(platform, cli, entrypoint="main.py", deployed_files={"main.py": "new\n"})
    project = "name: notes\nentrypoint: main.py\nenv:\n  SECRET: \"${SECRET}\"\n"
    (cli.cwd / ".skelvo.yaml").write_text(project)
    (cli.cwd / "main.py").write_text("mine\n")

    r = cli.run("pull", "notes")
    assert (r.code, r.out, r.err) == (1, "", ".skelvo.yaml already exists. Use --force to overwrite.\n")
    assert tree(cli.cwd) == {".skelvo.yaml": project, "main.py": "mine\n"}

    for flag in ("--force", "-f"):
        r = cli.run("pull", flag, "notes")
        assert r.code == 0, r
        files = tree(cli.cwd)
        assert files["main.py"] == "new\n"
        assert yaml.safe_load(files[".skelvo.yaml"]) == {"name": "notes", "entrypoint": "main.py", "env": {},
                                                         "database": None}, "the local env section is lost"


def test_pull_refuses_a_dangling_project_file_link_too(cli, platform):
    serve_app(platform, cli, deployed_files={"app.py": "x"})
    os.symlink("nowhere", cli.cwd / ".skelvo.yaml")
    r = cli.run("pull", "notes")
    assert (r.code, r.err) == (1, ".skelvo.yaml already exists. Use --force to overwrite.\n")


@pytest.mark.parametrize("bad", ["../x.py", "/etc/x", "a/../../x", "out/x.py", "out/deeper/x.py", "", "lib/"])
def test_pull_refuses_names_outside_the_directory_before_writing(cli, platform, tmp_path, bad):
    outside = tmp_path / "outside"
    outside.mkdir()
    os.symlink(outside, cli.cwd / "out")
    serve_app(platform, cli, deployed_files={"a.py": "fine\n", "z/b.py": "fine\n", bad: "evil\n"})

    r = cli.run("pull", "notes")

    assert r.code == 1 and r.out == ""
    assert r.err.startswith(f"Error: Refusing to write '{bad}': "), r
    assert "skelvo pull" in r.err, "the framework adds the usage"
    assert tree(cli.cwd) == {"out": f"-> {outside}"}, "nothing written, not even the good names"
    assert tree(outside) == {}
    assert not os.path.exists(tmp_path / "x.py")


def test_pull_through_a_link_that_stays_inside_is_fine(cli, platform):
    (cli.cwd / "real").mkdir()
    os.symlink("real", cli.cwd / "alias")
    serve_app(platform, cli, deployed_files={"alias/x.py": "x\n"})
    r = cli.run("pull", "notes")
    assert r.code == 0, r
    assert (cli.cwd / "real/x.py").read_text() == "x\n"


def test_pull_replaces_a_link_instead_of_writing_through_it(cli, platform, tmp_path):
    victim = tmp_path / "victim.py"
    victim.write_text("keep\n")
    os.symlink(victim, cli.cwd / "app.py")
    serve_app(platform, cli, deployed_files={"app.py": "pulled\n"})
    r = cli.run("pull", "notes")
    assert r.code == 0, r
    assert victim.read_text() == "keep\n"
    assert not os.path.islink(cli.cwd / "app.py") and (cli.cwd / "app.py").read_text() == "pulled\n"


def test_pull_failures(cli, platform):
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    r = cli.run("pull")
    assert r.code == 1 and "accepts 1 arg(s), received 0" in r.err, "no name from the project file"

    r = cli.run("pull", "notes")
    assert (r.code, r.err) == (1, "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n")

    cli.login(platform)
    platform.on("GET", "/api/apps", json=[NOTES])
    r = cli.run("pull", "ghost")
    assert (r.code, r.out, r.err) == (1, "", NOT_FOUND.format("ghost"))

    platform.on("GET", "/api/apps/notes-1", status=404, json={"detail": "App not found"})
    r = cli.run("pull", "notes", "--force")
    assert (r.code, r.out, r.err) == (1, "", "Failed to get app details: App not found\n")
    assert tree(cli.cwd) == {".skelvo.yaml": "name: notes\n"}


# ---- push ----------------------------------------------------------------------

def write_project(cli, yaml_text, files):
    (cli.cwd / ".skelvo.yaml").write_text(yaml_text)
    for path, content in files.items():
        target = cli.cwd / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content if isinstance(content, bytes) else content.encode())


def drafts(platform):
    return [r.json() for r in platform.requests_to("PUT", "/api/apps/notes-1/draft")]


@pytest.mark.parametrize("files, sent, summary", [
    pytest.param({"main.py": "m\n"}, {"main.py": "m\n"}, "(1 file)", id="one"),
    pytest.param({"main.py": "m\n", "lib/u.py": "u\n", "static/s.css": "", ".hidden.py": "h", "notes.md": "#",
                  "node_modules/n.js": "n", "lib/__pycache__/c.py": "c"},
                 {"main.py": "m\n", "lib/u.py": "u\n", "static/s.css": ""}, "(3 files)", id="collected like deploy"),
])
def test_push_sends_only_the_files(cli, platform, files, sent, summary):
    write_project(cli, "name: notes\nentrypoint: main.py\nenv:\n  A: \"1\"\n", files)
    platform.on("GET", "/api/apps", json=[NOTES])
    platform.on("PUT", "/api/apps/notes-1/draft", status=204)
    cli.login(platform)

    r = cli.run("push", "ignored", "words")

    assert (r.code, r.err) == (0, ""), r
    assert r.out == f"Pushed draft for notes {summary}\n  Run 'skelvo deploy' to publish these changes.\n"
    assert drafts(platform) == [{"files": sent}]
    assert [(q.method, q.path) for q in platform.requests] == [("GET", "/api/apps"),
                                                               ("PUT", "/api/apps/notes-1/draft")]


def test_push_warns_about_text_that_is_not_utf8(cli, platform):
    write_project(cli, "name: notes\n", {"app.py": "a\n", "lib/latin.py": b"x = 'caf\xe9'\n"})
    platform.on("GET", "/api/apps", json=[NOTES])
    platform.on("PUT", "/api/apps/notes-1/draft", json={})
    cli.login(platform)
    r = cli.run("push")
    assert r.code == 0
    assert r.err == "Warning: lib/latin.py is not valid UTF-8 text; invalid bytes are sent as U+FFFD\n"
    assert drafts(platform) == [{"files": {"app.py": "a\n", "lib/latin.py": "x = 'caf\ufffd'\n"}}]


@pytest.mark.parametrize("yaml_text, files, login, listing, want_err", [
    pytest.param(None, {"app.py": ""}, True, [NOTES], "no .skelvo.yaml found. Run 'skelvo init' first\n",
                 id="no project file"),
    pytest.param("entrypoint: app.py\n", {"app.py": ""}, False, [NOTES], "No 'name' field in .skelvo.yaml\n",
                 id="no name, before sign-in"),
    pytest.param("name: notes\n", {"app.py": ""}, False, [NOTES],
                 "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n", id="not signed in"),
    pytest.param("name: notes\n", {"app.py": ""}, True, [{"name": "other", "app_id": "o-1"}],
                 NOT_FOUND.format("notes"), id="app does not exist yet"),
    pytest.param("name: notes\nentrypoint: main.py\n", {"app.py": ""}, True, [NOTES],
                 "entrypoint 'main.py' not found in {cwd}\n", id="entrypoint not collected"),
])
def test_push_failures_send_no_draft(cli, platform, yaml_text, files, login, listing, want_err):
    write_project(cli, yaml_text or "", files)
    if yaml_text is None:
        (cli.cwd / ".skelvo.yaml").unlink()
    platform.on("GET", "/api/apps", json=listing)
    if login:
        cli.login(platform)
    r = cli.run("push")
    assert (r.code, r.out, r.err) == (1, "", want_err.format(cwd=cli.cwd))
    assert drafts(platform) == []


def test_push_refused_draft(cli, platform):
    write_project(cli, "name: notes\n", {"app.py": ""})
    platform.on("GET", "/api/apps", json=[NOTES])
    platform.on("PUT", "/api/apps/notes-1/draft", status=413, json={"detail": "too large"})
    cli.login(platform)
    r = cli.run("push")
    assert (r.code, r.out, r.err) == (1, "", "Push failed: too large\n")
