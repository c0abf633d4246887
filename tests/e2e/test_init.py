"""init: the starter app, the project file, SDK import lines and their manifest check."""
import os

import pytest
import yaml

FASTAPI = (
    "from fastapi import FastAPI\n"
    "\n"
    "app = FastAPI()\n"
    "\n"
    "\n"
    '@app.get("/")\n'
    "def home():\n"
    '    return {"message": "Hello from Skelvo!"}\n'
)
FASTHTML = (
    "from fasthtml.common import *\n"
    "\n"
    "app, rt = fast_app()\n"
    "\n"
    "\n"
    '@rt("/")\n'
    "def home():\n"
    '    return H1("Hello from Skelvo!")\n'
)
PROMPT = "Framework [fastapi/fasthtml] (fastapi): "
ALREADY = "Warning: .skelvo.yaml already exists in this directory. Project is already initialized.\n"
SKIP_LINE = "  app.py already exists \u2014 skipping (using your existing file)\n"
NEXT_STEPS = (
    "\n"
    "Next steps:\n"
    "  skelvo dev     \u2014 run locally with hot reload\n"
    "  skelvo deploy  \u2014 deploy to the platform\n"
)
MANIFEST = "/api/runner-manifest"


def summary(name, framework, with_text=None, wrote_app=True):
    first = "Created app.py + .skelvo.yaml\n" if wrote_app else "Created .skelvo.yaml\n"
    text = first + f"  App name: {name}\n  Framework: {framework}\n"
    if with_text is not None:
        text += f"  SDK modules: {with_text}\n"
    return text + NEXT_STEPS


def not_found_warning(module):
    return (f"Warning: SDK module '{module}' not found in platform manifest. "
            "Run 'skelvo sdk list' to see available modules.\n")


def read_bytes(path):
    return path.read_bytes()


def project_file(directory):
    return yaml.safe_load((directory / ".skelvo.yaml").read_text())


def listing(directory):
    return sorted(p.name for p in directory.iterdir())


@pytest.mark.parametrize("args", [
    [],
    ["--framework", "fasthtml", "--name", "other", "--with", "cache"],
    ["--template", "FastHTML Starter"],
], ids=["plain", "all-flags", "template"])
def test_existing_project_file_in_cwd_stops_before_anything_is_written(cli, args):
    (cli.cwd / ".skelvo.yaml").write_text("name: keep\n")
    result = cli.run("init", *args, input="fasthtml\n")
    assert (result.code, result.out, result.err) == (0, "", ALREADY)
    assert listing(cli.cwd) == [".skelvo.yaml"]
    assert (cli.cwd / ".skelvo.yaml").read_text() == "name: keep\n"


def test_project_file_in_a_parent_directory_does_not_count(cli):
    (cli.cwd / ".skelvo.yaml").write_text("name: outer\n")
    inner = cli.cwd / "inner"
    inner.mkdir()
    result = cli.run("init", "--framework", "fastapi", cwd=inner)
    assert (result.code, result.err) == (0, "")
    assert result.out == summary("inner", "fastapi")
    assert project_file(inner)["name"] == "inner"
    assert (cli.cwd / ".skelvo.yaml").read_text() == "name: outer\n"


def test_app_name_is_the_directory_name_unchanged_and_project_file_is_written(cli):
    work = cli.cwd / "My Service"
    work.mkdir()
    result = cli.run("init", "--framework", "fastapi", cwd=work)
    assert (result.code, result.err) == (0, "")
    assert result.out == summary("My Service", "fastapi")
    assert listing(work) == [".skelvo.yaml", "app.py"]
    assert read_bytes(work / "app.py") == FASTAPI.encode()
    text = (work / ".skelvo.yaml").read_text()
    assert list(yaml.safe_load(text)) == ["name", "entrypoint", "env", "database"]
    assert yaml.safe_load(text) == {"name": "My Service", "entrypoint": "app.py", "env": {}, "database": None}
    assert oct(os.stat(work / "app.py").st_mode & 0o777) == oct(0o644 & ~current_umask())


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_name_flag_overrides_the_directory_name(cli):
    result = cli.run("init", "-n", "billing-api", "-f", "fastapi")
    assert (result.code, result.err) == (0, "")
    assert result.out == summary("billing-api", "fastapi")
    assert project_file(cli.cwd)["name"] == "billing-api"


# (args, standard input, starter written, framework shown, prompt expected)
FRAMEWORK_CASES = [
    (["--framework", " FastHTML "], None, FASTHTML, "fasthtml", False),
    (["-f", "FASTHTML"], None, FASTHTML, "fasthtml", False),
    (["--framework", "flask"], None, FASTAPI, "fastapi", False),
    (["--framework", "fastapi"], "fasthtml\n", FASTAPI, "fastapi", False),
    ([], "\n", FASTAPI, "fastapi", True),
    ([], "", FASTAPI, "fastapi", True),
    ([], "  FastHTML \t\n", FASTHTML, "fasthtml", True),
    ([], "fasthtml", FASTHTML, "fasthtml", True),
    ([], "django\n", FASTAPI, "fastapi", True),
    ([], "\nfasthtml\n", FASTAPI, "fastapi", True),
]


@pytest.mark.parametrize("args,stdin,starter,framework,prompted", FRAMEWORK_CASES)
def test_framework_choice(cli, args, stdin, starter, framework, prompted):
    result = cli.run("init", "--name", "svc", *args, input=stdin if stdin is not None else "")
    assert (result.code, result.err) == (0, "")
    assert result.out == (PROMPT if prompted else "") + summary("svc", framework)
    assert read_bytes(cli.cwd / "app.py") == starter.encode()


# (--with text, import block expected at the top of app.py)
WITH_CASES = [
    ("auth, cache,,platform_kv,foo",
     "from platform_auth import Auth\n"
     "from platform_cache import Cache\n"
     "from platform_kv import KV\n"
     "import platform_foo\n"),
    ("http,platform_storage,db,queue",
     "from platform_http import http\n"
     "from platform_storage import Storage\n"
     "from platform_db import DB\n"
     "from platform_queue import Queue\n"),
    ("Cache,cache", "import platform_Cache\nfrom platform_cache import Cache\n"),
    (",,", "\n"),
]


@pytest.mark.parametrize("with_text,block", WITH_CASES)
def test_with_puts_import_lines_directly_above_the_starter(cli, platform, with_text, block):
    # Signed out, with an address but no token: no platform is active, so nothing is checked.
    result = cli.run("init", "--name", "svc", "--framework", "fastapi", "--with", with_text,
                     env={"SKELVO_URL": platform.url})
    assert (result.code, result.err) == (0, "")
    assert result.out == summary("svc", "fastapi", with_text)
    assert read_bytes(cli.cwd / "app.py") == (block + FASTAPI).encode()
    assert platform.requests == []


# (manifest reply, --with text, warnings expected)
MANIFEST_CASES = [
    ({"sdk_modules": [{"name": "platform_cache"}]}, "cache,queue", not_found_warning("platform_queue")),
    ({"sdk_modules": [{"name": "platform_cache"}, {"name": "platform_queue"}]}, "queue, cache", ""),
    ({"sdk_modules": [{"name": "platform_cache"}]}, "queue,queue",
     not_found_warning("platform_queue") * 2),
    ({"python_version": "3.12"}, "cache", not_found_warning("platform_cache")),
    ({"sdk_modules": {"name": "platform_cache"}}, "cache", not_found_warning("platform_cache")),
    ({"sdk_modules": ["platform_cache", {"name": 7}, {"name": ""}, {"title": "platform_kv"},
                      {"name": "PLATFORM_KV"}]},
     "cache,kv", not_found_warning("platform_cache") + not_found_warning("platform_kv")),
]


@pytest.mark.parametrize("manifest,with_text,warnings", MANIFEST_CASES)
def test_modules_missing_from_the_manifest_are_warned_about_but_still_imported(
        cli, platform, manifest, with_text, warnings):
    platform.on("GET", MANIFEST, json=manifest)
    cli.login(platform)
    result = cli.run("init", "--name", "svc", "--framework", "fasthtml", "--with", with_text)
    assert (result.code, result.err) == (0, warnings)
    assert result.out == summary("svc", "fasthtml", with_text)
    imported = {"cache": "Cache", "queue": "Queue", "kv": "KV"}
    modules = [m.strip() for m in with_text.split(",")]
    block = "".join(f"from platform_{m} import {imported[m]}\n" for m in modules)
    assert read_bytes(cli.cwd / "app.py") == (block + FASTHTML).encode()
    sent = platform.requests_to("GET", MANIFEST)
    assert len(sent) == 1 and len(platform.requests) == 1
    assert sent[0].path == MANIFEST
    assert sent[0].body == b""
    assert sent[0].headers["Authorization"] == "Bearer tok-123"


@pytest.mark.parametrize("reply,warning", [
    ({"status": 401, "json": {"detail": "Invalid token"}},
     "Warning: could not validate SDK modules (Invalid token). Scaffolding anyway.\n"),
    ({"status": 500, "body": "upstream down"},
     "Warning: could not validate SDK modules (upstream down). Scaffolding anyway.\n"),
    ({"status": 200, "body": "<html>not json</html>"}, ""),
], ids=["refused", "server-error", "not-json"])
def test_an_unreadable_manifest_never_stops_scaffolding(cli, platform, reply, warning):
    platform.on("GET", MANIFEST, **reply)
    cli.login(platform)
    result = cli.run("init", "--name", "svc", "-f", "fastapi", "--with", "cache")
    assert (result.code, result.err) == (0, warning)
    assert result.out == summary("svc", "fastapi", "cache")
    assert read_bytes(cli.cwd / "app.py") == ("from platform_cache import Cache\n" + FASTAPI).encode()


def test_unreachable_platform_is_silent(cli, platform):
    cli.login(platform)
    platform.stop()
    result = cli.run("init", "--name", "svc", "-f", "fastapi", "--with", "cache")
    assert (result.code, result.err) == (0, "")
    assert read_bytes(cli.cwd / "app.py") == ("from platform_cache import Cache\n" + FASTAPI).encode()


def test_empty_module_list_does_not_contact_the_platform(cli, platform):
    cli.login(platform)
    result = cli.run("init", "--name", "svc", "-f", "fastapi", "--with", " , ")
    assert (result.code, result.err) == (0, "")
    assert result.out == summary("svc", "fastapi", " , ")
    assert read_bytes(cli.cwd / "app.py") == ("\n" + FASTAPI).encode()
    assert platform.requests == []


def test_existing_app_py_is_left_byte_for_byte(cli):
    original = b"import os\r\nprint('mine')\xff\xfe"  # not UTF-8, no final newline
    (cli.cwd / "app.py").write_bytes(original)
    result = cli.run("init", "--name", "svc", "--with", "cache", input="fasthtml\n")
    assert (result.code, result.err) == (0, "")
    assert result.out == PROMPT + SKIP_LINE + summary("svc", "fasthtml", "cache", wrote_app=False)
    assert read_bytes(cli.cwd / "app.py") == original
    assert project_file(cli.cwd) == {"name": "svc", "entrypoint": "app.py", "env": {}, "database": None}


def test_app_py_that_is_a_directory_is_not_replaced(cli):
    (cli.cwd / "app.py").mkdir()
    result = cli.run("init", "--name", "svc", "-f", "fastapi")
    assert (result.code, result.err) == (0, "")
    assert result.out == SKIP_LINE + summary("svc", "fastapi", wrote_app=False)
    assert (cli.cwd / "app.py").is_dir()
    assert project_file(cli.cwd)["name"] == "svc"


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs a mounted /proc")
def test_write_failure_is_an_error_not_a_success(cli):
    # Nothing can be created in /proc, not even by root.
    result = cli.run("init", "--name", "svc", "-f", "fastapi", cwd="/proc")
    assert result.code == 1
    assert result.err.startswith("Error: ")
    assert "app.py" in result.err.splitlines()[0]
    assert "Created" not in result.out


def test_template_without_a_platform_fails_clearly_and_ignores_the_framework(cli):
    result = cli.run("init", "--template", "FastHTML Starter", "--framework", "fastapi")
    assert result.code == 1
    assert result.out == ""
    assert result.err == "Not authenticated. Run 'skelvo auth login <url>' to use templates from the platform.\n"
    assert listing(cli.cwd) == []
