"""templates list/export/import/unpack and init --template against the fake platform."""
import os

import pytest
import yaml

LIST = "/api/templates"
IMPORT = "/api/templates/import"
NOT_SIGNED_IN = "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n"
NEXT_STEPS = (
    "\n"
    "Next steps:\n"
    "  skelvo dev     \u2014 run locally with hot reload\n"
    "  skelvo deploy  \u2014 deploy to the platform\n"
)
HEADER = f"{'Name':<30} {'Framework':<10} {'Complexity':<10} {'Scope':<8} Tags\n" + "-" * 85 + "\n"

CATALOGUE = [
    {"id": "t-1", "name": "FastHTML Starter", "framework": "fasthtml", "complexity": "simple",
     "is_global": True, "tags": ["starter", 3, None, "web"], "entrypoint": "main.py",
     "files": {"main.py": "print('starter')\n", "static/style.css": "body {}\n", "count.txt": 5}},
    {"id": "t-2", "name": "Personal Notes", "framework": "fastapi", "is_global": False, "tags": "notes"},
    {"id": "t-3", "name": "t-4", "complexity": "", "is_global": "true", "code": "print('code')\n"},
    {"id": "t-4", "name": "Shadowed", "framework": "", "tags": []},
    {"id": "t-5", "name": 7},
]

NOTES_YAML = (
    "name: Personal Notes\n"
    "entrypoint: main.py\n"
    "framework: fastapi\n"
    "files:\n"
    "  main.py: |\n"
    "    from fastapi import FastAPI\n"
    "    app = FastAPI()\n"
    "  static/notes.css: 'body { color: red; }'\n"
    "  data/version.txt: 1.50\n"
)
NOTES_FILES = {
    "main.py": "from fastapi import FastAPI\napp = FastAPI()\n",
    "static/notes.css": "body { color: red; }",
    "data/version.txt": "1.50",
}


def export_path(template_id):
    return f"/api/templates/{template_id}/export"


def sent(platform):
    return [(r.method, r.path) for r in platform.requests]


def tree(directory):
    """Every file below `directory` (relative path -> bytes), links not followed."""
    found = {}
    for root, dirs, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, directory)] = open(path, "rb").read()
    return found


def project_file(directory):
    return yaml.safe_load((directory / ".skelvo.yaml").read_text())


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def template_file(cli, text, name="template.yaml"):
    path = cli.cwd / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def unpacked(count, directory, app_name, entrypoint):
    return (f"Unpacked {count} files to {directory}\n  App name:   {app_name}\n  Entrypoint: {entrypoint}\n"
            + NEXT_STEPS)


# ---- templates list ----------------------------------------------------------------------------


def test_list_shows_the_catalogue_leniently(cli, platform):
    long_name = "A name longer than thirty characters"
    platform.on("GET", LIST, json=CATALOGUE + [{"name": long_name, "framework": "fastapi", "is_global": True}])
    cli.login(platform)
    result = cli.run("templates", "list", "ignored-argument")
    assert (result.code, result.err) == (0, "")
    assert result.out == HEADER + (
        f"{'FastHTML Starter':<30} {'fasthtml':<10} {'simple':<10} {'global':<8} starter, web\n"
        f"{'Personal Notes':<30} {'fastapi':<10} {'':<10} {'user':<8} \n"
        f"{'t-4':<30} {'-':<10} {'':<10} {'user':<8} \n"
        f"{'Shadowed':<30} {'-':<10} {'':<10} {'user':<8} \n"
        f"{'':<30} {'-':<10} {'':<10} {'user':<8} \n"
        f"{long_name} {'fastapi':<10} {'':<10} {'global':<8} \n"
    )
    assert sent(platform) == [("GET", LIST)]
    assert platform.requests[0].headers["Authorization"] == "Bearer tok-123"


@pytest.mark.parametrize("signed_in, reply, want_out, want_err, want_code", [
    (False, None, "", NOT_SIGNED_IN, 1),
    (True, {"json": []}, "No templates available.\n", "", 0),
    (True, {"body": "null"}, "No templates available.\n", "", 0),
    (True, {"status": 500, "json": {"detail": "catalogue down"}}, "", "Failed to list templates: catalogue down\n", 1),
    (True, {"status": 401, "body": "no entry"}, "", "Failed to list templates: no entry\n", 1),
], ids=["signed-out", "empty", "null", "refused", "refused-plain-text"])
def test_list_edges_and_failures(cli, platform, signed_in, reply, want_out, want_err, want_code):
    if reply is not None:
        platform.on("GET", LIST, **reply)
    if signed_in:
        cli.login(platform)
    result = cli.run("templates", "list")
    assert (result.code, result.out, result.err) == (want_code, want_out, want_err)


def test_list_reply_that_is_not_a_list_is_an_error_not_an_empty_catalogue(cli, platform):
    platform.on("GET", LIST, json={"templates": []})
    cli.login(platform)
    result = cli.run("templates", "list")
    assert result.code == 1
    assert result.out == ""
    assert result.err.startswith("Error: ")


# ---- templates export --------------------------------------------------------------------------

EXPORTED = b"name: Starter\r\nfiles:\n  a.py: \"\\xff\"\n\xff\xfe raw bytes, not even YAML: [\n"


# (argument, Content-Disposition or None, extra args, template id exported, file written, name shown)
EXPORT_CASES = [
    pytest.param("fasthtml STARTER", 'attachment; filename="fasthtml-starter.yaml"', [],
                 "t-1", "fasthtml-starter.yaml", "FastHTML Starter", id="case-folded name"),
    pytest.param("t-4", 'attachment; filename="shadowed.yaml"', [],
                 "t-4", "shadowed.yaml", "Shadowed", id="id wins over an earlier name"),
    pytest.param("Personal Notes", 'attachment; filename="../../etc/cron.d/evil.yaml"', [],
                 "t-2", "evil.yaml", "Personal Notes", id="directories dropped"),
    pytest.param("Personal Notes", 'attachment; filename="C:\\Users\\x\\win.yaml"', [],
                 "t-2", "win.yaml", "Personal Notes", id="backslash directories dropped"),
    pytest.param("Personal Notes", 'attachment; filename="open.yaml', [],
                 "t-2", "template.yaml", "Personal Notes", id="no closing quote"),
    pytest.param("Personal Notes", None, [], "t-2", "template.yaml", "Personal Notes", id="no header"),
    pytest.param("Personal Notes", 'attachment; filename="sub/"', [],
                 "t-2", "template.yaml", "Personal Notes", id="directory only"),
    pytest.param("Personal Notes", 'attachment; filename=".."', [],
                 "t-2", "template.yaml", "Personal Notes", id="dot-dot"),
    pytest.param("Personal Notes", 'attachment; filename="ignored.yaml"', ["--output", "mine.yaml"],
                 "t-2", "mine.yaml", "Personal Notes", id="--output"),
    pytest.param("Personal Notes", None, ["-o", "nested/../mine.yaml"],
                 "t-2", "nested/../mine.yaml", "Personal Notes", id="-o used as typed"),
]


@pytest.mark.parametrize("argument, disposition, extra, template_id, written, shown", EXPORT_CASES)
def test_export_writes_the_platform_bytes_unchanged(cli, platform, argument, disposition, extra,
                                                    template_id, written, shown):
    platform.on("GET", LIST, json=CATALOGUE)
    headers = {"Content-Disposition": disposition} if disposition else {}
    platform.on("GET", export_path(template_id), body=EXPORTED, headers=headers)
    cli.login(platform)
    (cli.cwd / "nested").mkdir()
    result = cli.run("templates", "export", argument, *extra)
    assert (result.code, result.err) == (0, "")
    assert result.out == f"Exported '{shown}' to {written}\n"
    assert sent(platform) == [("GET", LIST), ("GET", export_path(template_id))]
    assert tree(cli.cwd) == {os.path.normpath(written): EXPORTED}


def test_export_replaces_an_existing_file_without_asking(cli, platform):
    platform.on("GET", LIST, json=CATALOGUE)
    platform.on("GET", export_path("t-2"), body=EXPORTED)
    cli.login(platform)
    (cli.cwd / "template.yaml").write_text("old content that is longer than the new one" * 10)
    result = cli.run("templates", "export", "personal notes", input="n\n")
    assert (result.code, result.err) == (0, "")
    assert tree(cli.cwd) == {"template.yaml": EXPORTED}


@pytest.mark.parametrize("signed_in, routes, argument, extra, want_err", [
    (False, {}, "t-1", [], NOT_SIGNED_IN),
    (True, {}, "nope", [],
     "no template found matching 'nope'. Run 'skelvo templates list' to see available templates\n"),
    (True, {LIST: {"status": 401, "json": {"detail": "Token expired"}}}, "t-1", [], "Token expired\n"),
    (True, {export_path("t-1"): {"status": 404, "json": {"detail": "Template not found"}}}, "t-1", [],
     "Export failed: Template not found\n"),
], ids=["signed-out", "no-match", "catalogue-refused", "export-refused"])
def test_export_failures_end_with_one_line(cli, platform, signed_in, routes, argument, extra, want_err):
    platform.on("GET", LIST, json=CATALOGUE)
    for path, reply in routes.items():
        platform.on("GET", path, **reply)
    if signed_in:
        cli.login(platform)
    result = cli.run("templates", "export", argument, *extra)
    assert (result.code, result.out, result.err) == (1, "", want_err)
    assert tree(cli.cwd) == {}


def test_export_write_failure_is_reported_as_an_error(cli, platform):
    platform.on("GET", LIST, json=CATALOGUE)
    platform.on("GET", export_path("t-1"), body=EXPORTED)
    cli.login(platform)
    result = cli.run("templates", "export", "t-1", "-o", "missing-dir/out.yaml")
    assert result.code == 1
    assert result.err.startswith("Error: failed to write file: ")
    assert "Exported" not in result.out
    assert tree(cli.cwd) == {}


# ---- templates import --------------------------------------------------------------------------


@pytest.mark.parametrize("signed_in", [False, True], ids=["signed-out", "signed-in"])
@pytest.mark.parametrize("argument", ["missing.yaml", "."], ids=["missing", "directory"])
def test_import_of_an_unreadable_file_fails_before_the_sign_in_check(cli, platform, signed_in, argument):
    if signed_in:
        cli.login(platform)
    result = cli.run("templates", "import", argument)
    assert result.code == 1
    assert result.out == ""
    assert result.err.startswith("Error: failed to read file: ")
    assert "Not authenticated" not in result.err
    assert platform.requests == []


def multipart_parts(request):
    kind = request.headers["Content-Type"]
    assert kind.startswith("multipart/form-data; boundary="), kind
    boundary = kind.split("boundary=", 1)[1].encode()
    body = request.body
    assert body.endswith(b"--" + boundary + b"--\r\n")
    parts = []
    for chunk in body.split(b"--" + boundary)[1:-1]:
        assert chunk.startswith(b"\r\n") and chunk.endswith(b"\r\n")
        head, content = chunk[2:-2].split(b"\r\n\r\n", 1)
        parts.append((head.decode(), content))
    return parts


def test_import_sends_the_file_bytes_unchanged_as_the_file_part(cli, platform):
    raw = b"name: [not closed\r\n\x00\xff\xfe binary\nfiles: {\n"
    (cli.cwd / "sub").mkdir()
    (cli.cwd / "sub" / "my.template.yaml").write_bytes(raw)
    platform.on("POST", IMPORT, json={"name": "Blog", "id": "t-9", "files": {"a.py": "x"}})
    cli.login(platform)
    result = cli.run("templates", "import", "sub/my.template.yaml")
    assert (result.code, result.out, result.err) == (0, "Imported 'Blog' (id: t-9)\n", "")
    assert sent(platform) == [("POST", IMPORT)]
    request = platform.requests[0]
    assert request.headers["Authorization"] == "Bearer tok-123"
    [(head, content)] = multipart_parts(request)
    assert 'name="file"' in head and 'filename="my.template.yaml"' in head
    assert content == raw


@pytest.mark.parametrize("reply, want_code, want_out, want_err", [
    ({"json": {"id": 5, "name": None}}, 0, "Imported '' (id: )\n", ""),
    ({"status": 422, "json": {"detail": "Invalid template YAML"}}, 1, "", "Import failed: Invalid template YAML\n"),
    ({"status": 400, "json": {"detail": {"message": "Template needs files"}}}, 1, "",
     "Import failed: Template needs files\n"),
], ids=["odd-reply", "refused", "refused-nested-detail"])
def test_import_reply_and_refusal(cli, platform, reply, want_code, want_out, want_err):
    template_file(cli, NOTES_YAML)
    platform.on("POST", IMPORT, **reply)
    cli.login(platform)
    result = cli.run("templates", "import", "template.yaml")
    assert (result.code, result.out, result.err) == (want_code, want_out, want_err)


def test_import_of_a_readable_file_needs_a_platform(cli, platform):
    template_file(cli, NOTES_YAML)
    result = cli.run("templates", "import", "template.yaml", env={"SKELVO_URL": platform.url})
    assert (result.code, result.out, result.err) == (1, "", NOT_SIGNED_IN)
    assert platform.requests == []


# ---- templates unpack --------------------------------------------------------------------------


def test_unpack_of_a_local_file_needs_no_platform_and_creates_the_directory(cli, platform):
    template_file(cli, NOTES_YAML)
    # An address without a token is no active platform: nothing may be asked of it.
    result = cli.run("templates", "unpack", "template.yaml", "--dir", "new/deeper/out",
                     env={"SKELVO_URL": platform.url})
    out = cli.cwd / "new" / "deeper" / "out"
    assert (result.code, result.err) == (0, "")
    assert result.out == unpacked(3, out, "personal-notes", "main.py")
    assert platform.requests == []
    assert tree(out) == {**{k: v.encode() for k, v in NOTES_FILES.items()},
                         ".skelvo.yaml": (out / ".skelvo.yaml").read_bytes()}
    assert project_file(out) == {"name": "personal-notes", "entrypoint": "main.py", "env": {}, "database": None}
    assert oct(os.stat(out / "main.py").st_mode & 0o777) == oct(0o644 & ~current_umask())
    assert oct(os.stat(out / "static").st_mode & 0o777) == oct(0o755 & ~current_umask())


@pytest.mark.parametrize("directory, where", [
    ([], "."), (["-d", "out/"], "out"), (["-d", "out/./x/.."], "out"), (["-d", ""], "."),
], ids=["default", "trailing-slash", "dots", "empty"])
def test_unpack_target_directory_is_made_absolute_and_clean(cli, directory, where):
    template_file(cli, NOTES_YAML)
    result = cli.run("templates", "unpack", "template.yaml", *directory)
    target = (cli.cwd / where).resolve()
    assert (result.code, result.err) == (0, "")
    assert result.out == unpacked(3, target, "personal-notes", "main.py")
    assert (target / "main.py").read_text() == NOTES_FILES["main.py"]


# (template name, --name, app name written)
APP_NAME_CASES = [
    ("Personal Notes", None, "personal-notes"),
    ("Anything", "My App", "my-app"),
    ("Anything", "tab\tKept", "tab\tkept"),
    ("\u00c9COLE  Notes", None, "\u00e9cole--notes"),
    ("", None, ""),
]


@pytest.mark.parametrize("template_name, flag, app_name", APP_NAME_CASES)
def test_unpack_app_name_is_lower_case_with_dashes(cli, template_name, flag, app_name):
    template_file(cli, yaml.safe_dump({"name": template_name, "code": "print(1)\n"}))
    extra = ["--name", flag] if flag is not None else []
    result = cli.run("templates", "unpack", "template.yaml", "-d", "out", *extra)
    assert (result.code, result.err) == (0, "")
    assert result.out == unpacked(1, cli.cwd / "out", app_name, "app.py")
    assert project_file(cli.cwd / "out")["name"] == app_name


# (template YAML, files written or None for the no-content failure, entrypoint shown)
CONTENT_CASES = [
    pytest.param("files: {}\ncode: print(1)\nentrypoint: src/main.py\n", {"src/main.py": b"print(1)"},
                 "src/main.py", id="empty files, code under the entrypoint"),
    pytest.param("code: |\n  print(1)\n", {"app.py": b"print(1)\n"}, "app.py", id="code only, default entrypoint"),
    pytest.param("entrypoint: ''\nfiles: {a.py: x}\ncode: ignored\n", {"a.py": b"x"}, "app.py",
                 id="files win over code"),
    pytest.param("files: {}\ncode: ''\n", None, None, id="empty files and empty code"),
    pytest.param("name: nothing\n", None, None, id="neither"),
    pytest.param("", None, None, id="empty file"),
]


@pytest.mark.parametrize("text, written, entrypoint", CONTENT_CASES)
def test_unpack_single_file_form_and_empty_templates(cli, text, written, entrypoint):
    template_file(cli, text)
    result = cli.run("templates", "unpack", "template.yaml", "-d", "out")
    if written is None:
        assert (result.code, result.out, result.err) == (1, "", "Template has no files or code.\n")
        assert not (cli.cwd / "out").exists()
        return
    assert (result.code, result.err) == (0, "")
    assert f"  Entrypoint: {entrypoint}\n" in result.out
    files = tree(cli.cwd / "out")
    assert files.pop(".skelvo.yaml")
    assert files == written


def test_unpack_replaces_named_files_and_the_project_file_and_leaves_the_rest(cli):
    out = cli.cwd / "out"
    (out / "static").mkdir(parents=True)
    (out / "main.py").write_text("old main\n")
    (out / "keep.py").write_text("mine\n")
    (out / ".skelvo.yaml").write_text("name: old\nentrypoint: old.py\n")
    template_file(cli, NOTES_YAML)
    result = cli.run("templates", "unpack", "template.yaml", "-d", "out")
    assert (result.code, result.err) == (0, "")
    assert (out / "main.py").read_text() == NOTES_FILES["main.py"]
    assert (out / "keep.py").read_text() == "mine\n"
    assert project_file(out)["name"] == "personal-notes"


@pytest.mark.parametrize("text, message", [
    ("files: [a.py]\n", 'line 1, column 8: "files" must be a mapping from file path to text'),
    ("files:\n  app.py:\n    nested: map\n", 'line 3, column 5: "app.py" under "files" holds a mapping, not text'),
    ("code: [1, 2]\n", 'line 1, column 7: "code" holds a list, not text'),
    ("x:\n" + "".join(" " * i + "a:\n" for i in range(1, 100)), "line 65, column 65: nesting deeper than 64 levels"),
], ids=["files-list", "nested-map", "code-list", "deep"])
def test_unpack_of_an_unreadable_local_template(cli, text, message):
    template_file(cli, text)
    result = cli.run("templates", "unpack", "template.yaml", "-d", "out")
    assert result.code == 1
    assert result.out == ""
    assert result.err.startswith(f"Error: failed to parse YAML: {message}\n")
    assert not (cli.cwd / "out").exists()


def test_unpack_of_an_alias_bomb_ends_with_a_clear_error(cli):
    text = "big: &big " + "a" * (1 << 20) + "\nfiles:\n" + "".join(f"  f{i}.py: *big\n" for i in range(70))
    template_file(cli, text)
    result = cli.run("templates", "unpack", "template.yaml", "-d", "out")
    assert result.code == 1
    assert result.err.startswith("Error: failed to parse YAML: ")
    assert "aliases expand the template beyond 64 MiB" in result.err.splitlines()[0]
    assert not (cli.cwd / "out").exists()


def test_unpack_of_an_oversized_file_is_refused_before_parsing(cli):
    path = cli.cwd / "huge.yaml"
    with path.open("wb") as f:
        f.write(b"code: x\n")
        f.truncate(64 * 1024 * 1024 + 1)  # the rest reads as NUL bytes
    result = cli.run("templates", "unpack", "huge.yaml", "-d", "out")
    assert result.code == 1
    assert result.err.startswith("Error: failed to parse YAML: the template file is larger than 64 MiB\n")


def test_unpack_by_catalogue_name(cli, platform):
    platform.on("GET", LIST, json=CATALOGUE)
    platform.on("GET", export_path("t-2"), body=NOTES_YAML,
                headers={"Content-Disposition": 'attachment; filename="notes.yaml"'})
    cli.login(platform)
    result = cli.run("templates", "unpack", "Personal Notes", "-d", "my-notes")
    out = cli.cwd / "my-notes"
    assert (result.code, result.err) == (0, "")
    assert result.out == unpacked(3, out, "personal-notes", "main.py")
    assert sent(platform) == [("GET", LIST), ("GET", export_path("t-2"))]
    files = tree(out)
    assert files.pop(".skelvo.yaml")
    assert files == {k: v.encode() for k, v in NOTES_FILES.items()}
    assert not (cli.cwd / "notes.yaml").exists()


@pytest.mark.parametrize("signed_in, argument, routes, want_err", [
    (False, "Personal Notes", {}, NOT_SIGNED_IN),
    (True, "notes.yml", {},
     "no template found matching 'notes.yml'. Run 'skelvo templates list' to see available templates\n"),
    (True, "Personal Notes", {LIST: {"status": 503, "json": {"detail": "maintenance"}}}, "maintenance\n"),
    (True, "Personal Notes", {export_path("t-2"): {"status": 500, "json": {"detail": "export broke"}}},
     "Export failed: export broke\n"),
], ids=["signed-out", "mistyped-file-no-match", "catalogue-refused", "export-refused"])
def test_unpack_of_a_name_that_is_no_file_asks_the_catalogue(cli, platform, signed_in, argument, routes, want_err):
    platform.on("GET", LIST, json=CATALOGUE)
    platform.on("GET", export_path("t-2"), body=NOTES_YAML)
    for path, reply in routes.items():
        platform.on("GET", path, **reply)
    if signed_in:
        cli.login(platform)
    result = cli.run("templates", "unpack", argument, "-d", "out")
    assert (result.code, result.out, result.err) == (1, "", want_err)
    assert not (cli.cwd / "out").exists()


def test_unpack_of_an_unreadable_catalogue_template(cli, platform):
    platform.on("GET", LIST, json=CATALOGUE)
    platform.on("GET", export_path("t-2"), body="files: [broken\n")
    cli.login(platform)
    result = cli.run("templates", "unpack", "personal notes", "-d", "out")
    assert result.code == 1
    assert result.err.startswith("Error: failed to parse template YAML: ")
    assert not (cli.cwd / "out").exists()


# ---- paths that leave the target ---------------------------------------------------------------

ESCAPES = [
    pytest.param("../outside.py", id="dot-dot"),
    pytest.param("/etc/x", id="absolute"),
    pytest.param("link/x.py", id="through a symlinked directory"),
    pytest.param("a/../../outside.py", id="dot-dot after a directory"),
]


def escape_setup(cli, target):
    """A target holding one file and a link to a directory outside it."""
    outside = cli.cwd / "outside"
    outside.mkdir()
    target.mkdir(exist_ok=True)
    (target / "existing.py").write_text("keep\n")
    (target / "link").symlink_to(outside)
    return outside


@pytest.mark.parametrize("bad", ESCAPES)
def test_unpack_refuses_paths_outside_the_target_before_writing_anything(cli, bad):
    target = cli.cwd / "out"
    outside = escape_setup(cli, target)
    template_file(cli, yaml.safe_dump({"name": "Evil", "files": {"aaa.py": "first\n", bad: "pwned\n",
                                                                 "zzz.py": "last\n"}}))
    result = cli.run("templates", "unpack", "template.yaml", "-d", "out")
    assert result.code == 1
    assert result.out == ""
    assert result.err.startswith(f"Error: Refusing to write '{bad}': ")
    assert tree(target) == {"existing.py": b"keep\n"}
    assert list(outside.iterdir()) == []


@pytest.mark.parametrize("bad", ESCAPES)
def test_init_template_refuses_paths_outside_the_directory_before_writing_anything(cli, platform, bad):
    work = cli.cwd / "proj"
    outside = escape_setup(cli, work)
    platform.on("GET", LIST, json=[{"name": "Evil", "files": {"aaa.py": "first\n", bad: "pwned\n", "zzz.py": "z"}}])
    cli.login(platform)
    result = cli.run("init", "--template", "evil", cwd=work)
    assert result.code == 1
    assert result.out == ""
    assert result.err.startswith(f"Error: Refusing to write '{bad}': ")
    assert tree(work) == {"existing.py": b"keep\n"}
    assert list(outside.iterdir()) == []


# ---- init --template ---------------------------------------------------------------------------


def init_summary(count, name, app_name):
    return f"Created {count} files from template {name}\n  App name: {app_name}\n" + NEXT_STEPS


@pytest.mark.parametrize("wanted", ["fasthtml starter", "FASTHTML STARTER", "FastHTML Starter"])
def test_init_template_matches_the_name_lower_cased(cli, platform, wanted):
    platform.on("GET", LIST, json=CATALOGUE)
    cli.login(platform)
    result = cli.run("init", "--template", wanted)
    assert (result.code, result.err) == (0, "")
    # count.txt holds a number: checked, not written, not counted.
    assert result.out == init_summary(2, "FastHTML Starter", "work")
    files = tree(cli.cwd)
    assert files.pop(".skelvo.yaml")
    assert files == {"main.py": b"print('starter')\n", "static/style.css": b"body {}\n"}
    assert project_file(cli.cwd) == {"name": "work", "entrypoint": "main.py", "env": {}, "database": None}
    assert sent(platform) == [("GET", LIST)]


def test_init_template_id_does_not_match_and_lists_the_names(cli, platform):
    platform.on("GET", LIST, json=CATALOGUE)
    cli.login(platform)
    result = cli.run("init", "--template", "t-1")
    assert result.code == 1
    assert result.err == "Template 't-1' not found.\n"
    assert result.out == ("Available templates:\n  - FastHTML Starter\n  - Personal Notes\n  - t-4\n"
                          "  - Shadowed\n")
    assert tree(cli.cwd) == {}


# (catalogue record, --name, files written or None for the no-content failure, files counted, entrypoint)
INIT_CASES = [
    pytest.param({"files": {"a.py": "x", "n.txt": 5}}, None, {"a.py": b"x"}, 1, "app.py", id="string and number"),
    pytest.param({"files": {}, "code": "print(1)"}, None, None, 0, None, id="empty files object wins over code"),
    pytest.param({"files": [], "code": ""}, None, {"app.py": b""}, 1, "app.py", id="files not an object, empty code"),
    pytest.param({"code": "print(2)", "entrypoint": "src/main.py"}, "My App", {"src/main.py": b"print(2)"}, 1,
                 "src/main.py", id="code under the entrypoint, name kept as given"),
    pytest.param({"code": 5}, None, None, 0, None, id="code not a string"),
    pytest.param({"files": {"n.txt": 5}}, None, {}, 0, "app.py", id="nothing textual"),
]


@pytest.mark.parametrize("record, name, written, count, entrypoint", INIT_CASES)
def test_init_template_file_map(cli, platform, record, name, written, count, entrypoint):
    platform.on("GET", LIST, json=[{"name": "Starter", **record}])
    cli.login(platform)
    extra = ["--name", name] if name else []
    result = cli.run("init", "--template", "starter", *extra)
    if written is None:
        assert (result.code, result.out, result.err) == (1, "", "Template has no code or files.\n")
        assert tree(cli.cwd) == {}
        return
    assert (result.code, result.err) == (0, "")
    assert result.out == init_summary(count, "Starter", name or "work")
    files = tree(cli.cwd)
    assert files.pop(".skelvo.yaml")
    assert files == written
    assert project_file(cli.cwd)["entrypoint"] == entrypoint


@pytest.mark.parametrize("signed_in, reply, want_err", [
    (False, None, "Not authenticated. Run 'skelvo auth login <url>' to use templates from the platform.\n"),
    (True, {"status": 500, "json": {"detail": "boom"}}, "Failed to fetch templates: boom\n"),
], ids=["signed-out", "refused"])
def test_init_template_failures(cli, platform, signed_in, reply, want_err):
    if reply:
        platform.on("GET", LIST, **reply)
    if signed_in:
        cli.login(platform)
    result = cli.run("init", "--template", "starter")
    assert (result.code, result.out, result.err) == (1, "", want_err)
    assert tree(cli.cwd) == {}


# ---- from a template file to a running deploy --------------------------------------------------


def test_unpacked_template_deploys(cli, platform):
    template_file(cli, NOTES_YAML + "  README.md: not collected\n")
    result = cli.run("templates", "unpack", "template.yaml", "-d", "out")
    assert (result.code, result.err) == (0, "")

    platform.on("GET", "/api/apps", json=[])
    platform.on("POST", "/api/apps", json={"app_id": "notes-1"})
    platform.on("GET", "/api/apps/notes-1/deploy-status", json={"deployment_ready": True})
    cli.login(platform)
    result = cli.run("deploy", cwd=cli.cwd / "out")
    assert result.code == 0, result
    assert "Deployed successfully!" in result.out
    [create] = platform.requests_to("POST", "/api/apps")
    assert create.json() == {"name": "personal-notes", "entrypoint": "main.py", "env_vars": {},
                             "files": {"main.py": NOTES_FILES["main.py"],
                                       "static/notes.css": NOTES_FILES["static/notes.css"],
                                       "data/version.txt": NOTES_FILES["data/version.txt"]}}
