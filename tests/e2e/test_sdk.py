"""sdk list / sdk docs against the platform's runner manifest."""
import pytest

MANIFEST = "/api/runner-manifest"
NOT_SIGNED_IN = "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n"
RULE = "-" * 72 + "\n"
HINTS = ("\nUse 'skelvo sdk docs <module>' for details.\n"
         "Use 'skelvo init --with <module1,module2>' to scaffold with these modules.\n")
HEADER = "Module                   Description\n" + RULE

LONG_NAME = "platform_a_very_long_module_xy"  # 30 characters


def serve(platform, cli, manifest):
    platform.on("GET", MANIFEST, json=manifest)
    cli.login(platform)


LIST_CASES = [
    pytest.param(
        {"python_version": "3.12.4", "sdk_modules": [
            {"name": "platform_cache", "description": "Key-value cache with TTL", "file": "cache.py"},
            {"name": "platform_queue", "description": ""},
            {"name": LONG_NAME, "description": "Pushed right"},
            {"description": "nameless"},
            {"name": "platform_db", "description": 42},
            "not an object",
            {"name": "platform_kv", "description": "Line one\nLine two"},
        ]},
        HEADER
        + "platform_cache           Key-value cache with TTL\n"
        + "platform_queue           -\n"
        + LONG_NAME + " Pushed right\n"
        + "                         nameless\n"
        + "platform_db              -\n"
        + "platform_kv              Line one\nLine two\n"
        + "\nPython 3.12.4\n" + HINTS,
        id="table"),
    pytest.param(
        {"sdk_modules": [{"name": "platform_auth", "description": "Sign-in"}], "python_version": ""},
        HEADER + "platform_auth            Sign-in\n" + HINTS,
        id="no-python-line"),
    pytest.param(
        {"sdk_modules": [{"name": "caf\u00e9_\u00fcber", "description": "wide"}], "python_version": 3.12},
        HEADER + "caf\u00e9_\u00fcber" + " " * 15 + " wide\n" + HINTS,
        id="pads-code-points"),
    pytest.param({"sdk_modules": []}, "No SDK modules available.\n", id="empty"),
    pytest.param({"python_version": "3.12"}, "No SDK modules available.\n", id="missing"),
    pytest.param({"sdk_modules": "platform_cache"}, "No SDK modules available.\n", id="not-a-list"),
]


@pytest.mark.parametrize("manifest,want", LIST_CASES)
def test_sdk_list(cli, platform, manifest, want):
    serve(platform, cli, manifest)
    result = cli.run("sdk", "list", "ignored-argument")
    assert (result.code, result.err) == (0, "")
    assert result.out == want
    sent = platform.requests_to("GET", MANIFEST)
    assert len(sent) == 1 and len(platform.requests) == 1
    assert sent[0].path == MANIFEST
    assert sent[0].body == b""
    assert sent[0].headers["Authorization"] == "Bearer tok-123"


DOCS_MANIFEST = {"sdk_modules": [
    "not an object",
    {"name": "platform_cache", "description": "Key-value cache.\nUse Cache.get and Cache.set.",
     "file": "sdk/cache.py"},
    {"name": "PLATFORM_CACHE", "description": "a later entry that also matches", "file": "other.py"},
    {"name": "platform_http", "description": "Outbound HTTP", "file": ""},
    {"name": "platform_metrics", "description": "", "file": 12},
    {"name": "Stra\u00dfe", "description": "only full folding maps \u00df to ss"},
    {"name": "\u039a\u03b1\u03bb\u03ae", "description": "greek"},
    {"name": "\u212aelvin", "description": "Kelvin sign"},
]}

CACHE_DOCS = ("Module: platform_cache\nFile:   sdk/cache.py\n\n"
              "Key-value cache.\nUse Cache.get and Cache.set.\n\n"
              "Import:\n  from platform_cache import Cache\n")

DOCS_FOUND = [
    ("platform_cache", CACHE_DOCS),
    ("PLATFORM_CACHE", CACHE_DOCS),
    ("platform_http",
     "Module: platform_http\n\nOutbound HTTP\n\nImport:\n  from platform_http import http\n"),
    ("Platform_Metrics",
     "Module: platform_metrics\n\nNo description available.\n\nImport:\n  import platform_metrics\n"),
    ("\u03ba\u0391\u039b\u0389",
     "Module: \u039a\u03b1\u03bb\u03ae\n\ngreek\n\nImport:\n  import \u039a\u03b1\u03bb\u03ae\n"),
    ("KELVIN", "Module: \u212aelvin\n\nKelvin sign\n\nImport:\n  import \u212aelvin\n"),
]


@pytest.mark.parametrize("argument,want", DOCS_FOUND)
def test_sdk_docs_finds_first_module_equal_ignoring_case(cli, platform, argument, want):
    serve(platform, cli, DOCS_MANIFEST)
    result = cli.run("sdk", "docs", argument)
    assert (result.code, result.err) == (0, "")
    assert result.out == want
    assert [r.path for r in platform.requests] == [MANIFEST]


@pytest.mark.parametrize("manifest,argument", [
    (DOCS_MANIFEST, "cache"),
    (DOCS_MANIFEST, "platform_cach"),
    (DOCS_MANIFEST, "strasse"),
    ({"sdk_modules": []}, "platform_cache"),
    ({"sdk_modules": {"name": "platform_cache"}}, "platform_cache"),
    ({}, "platform_cache"),
])
def test_sdk_docs_unknown_module(cli, platform, manifest, argument):
    serve(platform, cli, manifest)
    result = cli.run("sdk", "docs", argument)
    assert result.code == 1
    assert result.err == f"Module '{argument}' not found.\n"
    assert result.out == "Run 'skelvo sdk list' to see available modules.\n"


COMMANDS = [["sdk", "list"], ["sdk", "docs", "platform_cache"]]


@pytest.mark.parametrize("command", COMMANDS)
def test_not_signed_in(cli, platform, command):
    # An address without a token is no active platform.
    result = cli.run(*command, env={"SKELVO_URL": platform.url})
    assert (result.code, result.out, result.err) == (1, "", NOT_SIGNED_IN)
    assert platform.requests == []


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("reply,message", [
    ({"status": 401, "json": {"detail": "Token expired"}}, "Token expired"),
    ({"status": 503, "json": {"detail": {"message": "Runner offline", "code": "x"}}}, "Runner offline"),
    ({"status": 500, "body": ""}, ""),
])
def test_refused_manifest(cli, platform, command, reply, message):
    platform.on("GET", MANIFEST, **reply)
    cli.login(platform)
    result = cli.run(*command)
    assert (result.code, result.out) == (1, "")
    assert result.err == f"Failed to fetch SDK manifest: {message}\n"


@pytest.mark.parametrize("command", COMMANDS)
def test_unreadable_manifest_goes_to_the_framework(cli, platform, command):
    platform.on("GET", MANIFEST, body="<html>gateway</html>")
    cli.login(platform)
    result = cli.run(*command)
    assert (result.code, result.out) == (1, "")
    assert result.err.startswith("Error: ")
    assert "Failed to fetch SDK manifest" not in result.err


@pytest.mark.parametrize("args", [["sdk", "docs"], ["sdk", "docs", "a", "b"]])
def test_docs_argument_count_is_checked_before_any_request(cli, platform, args):
    serve(platform, cli, DOCS_MANIFEST)
    result = cli.run(*args)
    assert result.code == 1
    assert result.err.startswith("Error: ")
    assert platform.requests == []
