"""What a person at a console sees, against what a pipe or a full disk gets:
colour, prompts ended by end of input, and output that cannot be written."""

import os
import pty
import re
import select
import subprocess
import time

import pytest

NOTES = {"name": "notes", "app_id": "notes-1", "status": "running"}
BROKEN = {"name": "broken", "app_id": "broken-1", "status": "error"}
ESCAPES = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


def environment(cli, overrides=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("SKELVO_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    env["HOME"] = str(cli.home)
    for name, value in (overrides or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


class Console:
    """The binary with all three streams on a pseudo-terminal."""

    def __init__(self, cli, *args, env=None):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([cli.binary, *args], stdin=slave, stdout=slave, stderr=slave,
                                     cwd=str(cli.cwd), env=environment(cli, env), start_new_session=True)
        os.close(slave)
        self.output = b""

    def _read(self, deadline):
        left = deadline - time.monotonic()
        assert left > 0, f"no end of output in time: {self.output!r}"
        ready, _, _ = select.select([self.master], [], [], left)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # the program closed its side
            return False
        self.output += chunk
        return bool(chunk)

    def read_until(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.output:
            assert self._read(deadline), f"output ended before {text!r}: {self.output!r}"

    def type(self, data):
        os.write(self.master, data)

    def finish(self, timeout=30):
        """Waits for the end; returns the exit status and the output as the program wrote it."""
        deadline = time.monotonic() + timeout
        while self._read(deadline):
            pass
        code = self.proc.wait(timeout=timeout)
        os.close(self.master)
        # The terminal turns each "\n" into "\r\n"; undo that to see what the program wrote.
        return code, self.output.decode().replace("\r\n", "\n")


def on_console(cli, *args, env=None):
    return Console(cli, *args, env=env).finish()


# ---- colour ------------------------------------------------------------------

def row(name, status, url, date):
    return f"{name:<20} {status:<10} {url:<40} {date:<12}\n"


LIST_TEXT = (row("Name", "Status", "URL", "Last Deploy") + "-" * 85 + "\n"
             + row("notes", "running", "http://app-notes-1.127.0.0.1", "")
             + row("broken", "error", "http://app-broken-1.127.0.0.1", ""))
LOOKUP_ERROR = "no app named 'nope' found. Run 'skelvo list' to see your apps\n"

# (environment, on a console?, coloured?)
COLOUR_CASES = {
    "console": ({"TERM": "xterm", "NO_COLOR": None}, True, True),
    "console-no-color-1": ({"TERM": "xterm", "NO_COLOR": "1"}, True, False),
    "console-no-color-empty": ({"TERM": "xterm", "NO_COLOR": ""}, True, False),
    "console-term-dumb": ({"TERM": "dumb", "NO_COLOR": None}, True, False),
    "pipe": ({"TERM": "xterm", "NO_COLOR": None}, False, False),
}


@pytest.mark.parametrize("case", COLOUR_CASES.values(), ids=COLOUR_CASES.keys())
def test_colour_only_on_a_console_and_texts_unchanged(cli, platform, case):
    env, console, coloured = case
    platform.on("GET", "/api/apps", json=[NOTES, BROKEN])
    cli.login(platform)

    def run(*args):
        if console:
            return on_console(cli, *args, env=env)
        r = cli.run(*args, env=env)
        return r.code, r.out + r.err

    code, listing = run("list")
    assert (code, ESCAPES.sub("", listing)) == (0, LIST_TEXT)
    code, failure = run("status", "nope")
    assert (code, ESCAPES.sub("", failure)) == (1, LOOKUP_ERROR)
    code, usage = run("list", "--jsn")
    assert code == 1 and ESCAPES.sub("", usage).startswith("Error: unknown flag: --jsn\n")

    if coloured:
        assert "notes                \x1b[32mrunning\x1b[0m    http" in listing
        assert "broken               \x1b[31merror\x1b[0m      http" in listing
        assert failure == "\x1b[31m" + LOOKUP_ERROR.rstrip("\n") + "\x1b[0m\n"
        assert usage.startswith("\x1b[31mError: unknown flag: --jsn\x1b[0m\n")
    else:
        assert "\x1b" not in listing + failure + usage


def test_deploy_outcome_is_green_on_a_console(cli, platform):
    (cli.cwd / ".skelvo.yaml").write_text("name: notes\n")
    (cli.cwd / "app.py").write_text("app = None\n")
    cli.login(platform)
    platform.on("GET", "/api/apps", json=[])
    platform.on("POST", "/api/apps", json={"app_id": "notes-1"})
    platform.on("GET", "/api/apps/notes-1/deploy-status", json={"deployment_ready": True})

    code, out = on_console(cli, "deploy", env={"TERM": "xterm", "NO_COLOR": None})

    assert code == 0, out
    assert "\r\x1b[32mApplication ready!\x1b[0m\x1b[K\n" in out
    assert "\x1b[32mDeployed successfully!\x1b[0m\n" in out


# ---- prompts -----------------------------------------------------------------

def test_prompt_answered_by_end_of_input_ends_its_line(cli, platform):
    platform.on("GET", "/api/apps", json=[NOTES])
    cli.login(platform)
    cases = [
        (["init", "-n", "x"], "Framework [fastapi/fasthtml] (fastapi): ", 0, "Created app.py + .skelvo.yaml\n"),
        (["delete", "notes"], "Delete app 'notes'? This cannot be undone [y/N]: ", 0, ""),
    ]
    for args, prompt, want_code, next_line in cases:
        con = Console(cli, *args, env={"NO_COLOR": "1"})
        con.read_until(prompt)
        con.type(b"\x04")  # end of input, as Ctrl+D on an empty line
        code, out = con.finish()
        assert code == want_code, out
        after = out[out.index(prompt) + len(prompt):]
        assert after.startswith("\n" + next_line), out
    assert platform.requests_to("DELETE", "/api/apps/notes-1") == []


# ---- output that cannot be written -------------------------------------------

@pytest.mark.parametrize("args", [["list"], ["list", "--json"], ["status", "notes"], ["status", "notes", "--json"],
                                  ["version"]])
def test_output_to_a_full_disk_is_a_failure(cli, platform, args):
    platform.on("GET", "/api/apps", json=[NOTES])
    platform.on("GET", "/api/apps/notes-1/deploy-status", json={"status": "running", "deployment_ready": True})
    cli.login(platform)
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([cli.binary, *args], stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                              cwd=str(cli.cwd), env=environment(cli), timeout=60)
    assert (proc.returncode, proc.stderr.decode()) == (1, "write error: No space left on device\n")
