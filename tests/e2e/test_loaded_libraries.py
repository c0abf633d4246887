"""libcurl and the WebSocket module (which brings OpenSSL) are loaded when first needed:
without them, commands that never use them still work, and the others say what is missing
in one line."""

import pathlib
import shutil

import pytest

from conftest import Cli

SONAME = b"libcurl.so.4\0"
MISSING = b"libcurl.so.9\0"


@pytest.fixture
def cli_without_libcurl(cli, tmp_path):
    """A copy of the binary whose loader asks for a libcurl that no system has."""
    data = pathlib.Path(cli.binary).read_bytes()
    # One occurrence: the name the loader opens. A second would mean the binary links libcurl.
    assert data.count(SONAME) == 1
    patched = tmp_path / "skelvo-without-libcurl"
    patched.write_bytes(data.replace(SONAME, MISSING))
    patched.chmod(0o755)
    root = tmp_path / "without"
    root.mkdir()
    return Cli(str(patched), root)


def test_commands_without_requests_need_no_libcurl(cli_without_libcurl):
    r = cli_without_libcurl.run("version")
    assert (r.code, r.out, r.err) == (0, "skelvo 0.1.0\n", "")


@pytest.mark.parametrize("args", [["list"], ["list", "--json"], ["status", "notes"]])
def test_requests_without_libcurl_end_with_one_line(cli_without_libcurl, args):
    cli_without_libcurl.login("http://127.0.0.1:9")
    r = cli_without_libcurl.run(*args)
    assert r.code == 1, r
    assert r.out == ""
    assert r.err.count("\n") == 1, r
    assert r.err.startswith("skelvo needs libcurl (libcurl.so.9) to talk to the platform and cannot load it: "), r


def test_log_stream_without_its_module_falls_back_to_fetched_lines(cli, platform, tmp_path):
    """A copy of the executable alone, without the module that lies beside the original."""
    lone = tmp_path / "alone" / "skelvo"
    lone.parent.mkdir()
    shutil.copy(cli.binary, lone)
    root = tmp_path / "run"
    root.mkdir()
    alone = Cli(str(lone), root)
    alone.login(platform)
    platform.on("GET", "/api/apps", json=[{"name": "notes", "app_id": "notes-1"}])
    platform.on("GET", "/api/apps/notes-1/logs", json={"logs": [{"timestamp": "t1", "message": "fetched"}]})
    platform.ws("/api/apps/notes-1/logs/stream", [{"type": "log", "message": "streamed"}])
    r = alone.run("logs", "notes")
    assert r.code == 0, r
    assert r.out == "Streaming logs (Ctrl+C to stop)...\nFalling back to HTTP logs...\nt1 fetched\n"
    assert r.err.startswith("WebSocket error: cannot load the WebSocket module: ") and r.err.count("\n") == 1, r
    assert platform.requests_to("GET", "/api/apps/notes-1/logs/stream") == []
