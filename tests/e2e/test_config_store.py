"""The config file under bad names, parallel sign-ins, killed writers and odd
files: every entry survives, nothing unreadable is ever written, and nothing
but a regular file is read."""

import os
import subprocess

import pytest


def sign_in(cli, platform, name, token="tok-1"):
    return cli.run("auth", "login", platform.url, "--token", token, "--name", name)


def config_path(cli):
    return cli.home / ".skelvo" / "config.toml"


@pytest.mark.parametrize("name, username", [
    ("o'neil", "alice"),
    ("tab\there", "bob"),
    ("new\nline", "carol"),
    ("'''", "'''\nx"),
    ('quote" and \\ back', 'say "hi"\\'),
    ("dotted.name", "\u00fcber \U0001F600"),
    ("[table]", "\x01\x7f"),
])
def test_any_name_and_user_name_round_trip(cli, platform, name, username):
    platform.on("GET", "/api/auth/me", json={"username": username})
    assert sign_in(cli, platform, "work").code == 0
    r = sign_in(cli, platform, name, token="tok-2")
    assert (r.code, r.err) == (0, ""), r

    cfg = cli.config()  # a TOML reader other than ours reads it too
    assert cfg["active"]["platform"] == name
    assert cfg["platforms"][name] == {"url": platform.url, "token": "tok-2", "username": username}
    assert cfg["platforms"]["work"]["token"] == "tok-1"
    r = cli.run("auth", "whoami")
    assert (r.code, r.err) == (0, ""), r

    r = cli.run("auth", "logout", "--name", name)
    assert (r.code, r.err) == (0, ""), r
    assert set(cli.config()["platforms"]) == {"work"}


def test_name_that_is_not_utf8_is_refused_and_the_file_kept(cli, platform):
    platform.on("GET", "/api/auth/me", json={"username": "alice"})
    assert sign_in(cli, platform, "work").code == 0
    before = config_path(cli).read_bytes()

    r = sign_in(cli, platform, os.fsdecode(b"bad\xff"))

    assert (r.code, r.out) == (1, ""), r
    assert r.err == "Error: cannot store the configuration: the platform name 'bad\ufffd' is not valid UTF-8 text\n"
    assert config_path(cli).read_bytes() == before


def test_twenty_parallel_sign_ins_are_all_kept(cli, platform):
    platform.on("GET", "/api/auth/me", json={"username": "alice"})
    environ = {k: v for k, v in os.environ.items() if not k.startswith("SKELVO_")}
    environ["HOME"] = str(cli.home)
    procs = [subprocess.Popen([cli.binary, "auth", "login", platform.url, "--token", f"tok-{k}", "--name", f"n{k}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environ)
             for k in range(20)]
    errors = [p.communicate(timeout=60)[1] for p in procs]

    assert [p.returncode for p in procs] == [0] * 20, errors
    platforms = cli.config()["platforms"]
    assert {name: p["token"] for name, p in platforms.items()} == {f"n{k}": f"tok-{k}" for k in range(20)}


def test_next_write_removes_temporaries_a_killed_writer_left(cli, platform):
    platform.on("GET", "/api/auth/me", json={"username": "alice"})
    assert sign_in(cli, platform, "work").code == 0
    directory = cli.home / ".skelvo"
    stale = [directory / "config.toml.tmp-AbC123", directory / "config.toml.tmp-zz9zz9"]
    for path in stale:
        path.write_text('[platforms.work]\ntoken = "tok-1"\n')
    unrelated = [directory / "config.toml.tmp-longer1", directory / "notes.tmp-AbC123"]
    for path in unrelated:
        path.write_text("keep")

    assert sign_in(cli, platform, "other").code == 0

    assert [p.exists() for p in stale] == [False, False]
    assert [p.exists() for p in unrelated] == [True, True]


@pytest.mark.parametrize("kind", ["fifo", "link to /dev/zero", "too large"])
def test_config_that_is_not_a_small_regular_file_is_refused_quickly(cli, platform, kind):
    directory = cli.home / ".skelvo"
    directory.mkdir(mode=0o700)
    path = config_path(cli)
    if kind == "fifo":
        os.mkfifo(path, 0o600)
        why = "not a regular file"
    elif kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
        why = "not a regular file"
    else:
        with open(path, "wb") as f:
            f.truncate(16 * 1024 * 1024 + 1)
        why = "larger than 16 MiB"
    platform.on("GET", "/api/auth/me", json={"username": "alice"})

    r = cli.run("list", timeout=10)  # a hang fails here instead of blocking the suite
    assert (r.code, r.out, r.err) == (1, "", "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n")
    r = sign_in(cli, platform, "work")
    assert (r.code, r.out) == (1, ""), r
    assert r.err == f"Error: {path}: {why}\n"


@pytest.mark.parametrize("text, key, what", [
    ('[platforms.work]\nurl = 3\ntoken = "t"\n', "platforms.work.url", "text"),
    ('[platforms.work]\nurl = "u"\ntoken = ["t"]\n', "platforms.work.token", "text"),
    ('[active]\nplatform = true\n', "active.platform", "text"),
    ('platforms = "none"\n', "platforms", "a table"),
    ('[platforms]\nwork = 1\n', "platforms.work", "a table"),
])
def test_value_of_the_wrong_type_is_an_error_naming_the_key(cli, platform, text, key, what):
    config_path(cli).parent.mkdir(mode=0o700)
    config_path(cli).write_text(text)
    platform.on("GET", "/api/auth/me", json={"username": "alice"})

    r = sign_in(cli, platform, "other")

    assert (r.code, r.out) == (1, ""), r
    assert r.err == f"Error: {config_path(cli)}: '{key}' must be {what}\n"
    assert config_path(cli).read_text() == text
