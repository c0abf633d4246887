"""auth login / signup / whoami / logout against the fake platform."""

import os
import pathlib
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time

import pytest

NOT_SIGNED_IN = "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n"
# Every proxy variable points at a closed local port, so a URL that is not the
# fake platform fails at once without any name lookup leaving the machine.
DEAD_PROXY = {name: "http://127.0.0.1:1" for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY")}


def no_secret(result, *secrets):
    for secret in secrets:
        assert secret not in result.out and secret not in result.err, result


def bearer(request):
    return request.headers.get("Authorization")


# ---- login -----------------------------------------------------------------

@pytest.mark.parametrize("suffix, saved_suffix", [
    ("", ""),       # plain HTTP stays as typed
    ("/", ""),      # one trailing slash goes
    ("//", "/"),    # only one of two goes
])
def test_token_login_verifies_with_me_and_saves_reported_user(cli, platform, suffix, saved_suffix):
    platform.on("GET", "/api/auth/me", json={"username": "bob", "email": "bob@example.com"})
    r = cli.run("auth", "login", platform.url + suffix, "--token", "secret-tok-1", "-n", "work")

    url = platform.url + saved_suffix
    assert (r.code, r.out, r.err) == (0, f"Authenticated as bob on {url}\n", "")
    [me] = platform.requests_to("GET", "/api/auth/me")
    assert bearer(me) == "Bearer secret-tok-1"
    assert cli.config() == {"platforms": {"work": {"url": url, "token": "secret-tok-1", "username": "bob"}},
                            "active": {"platform": "work"}}
    no_secret(r, "secret-tok-1")


@pytest.mark.parametrize("extra", [[], ["--token", ""]], ids=["no-token", "empty-token"])
def test_piped_login_prompts_twice_for_password_and_uses_second_line(cli, platform, extra):
    platform.on("POST", "/api/auth/login", json={"access_token": "fresh-tok-9", "token_type": "bearer"})
    platform.on("GET", "/api/auth/me", json={"username": "alice-on-server"})
    r = cli.run("auth", "login", platform.url, *extra, input="  alice  \n  pa ss  \n")

    assert r.code == 0, r
    assert r.out == (f"Logging in to {platform.url}\nUsername: Password: Password: "
                     f"Authenticated as alice-on-server on {platform.url}\n")
    assert r.err == ""
    [login] = platform.requests_to("POST", "/api/auth/login")
    assert login.json() == {"username": "alice", "password": "pa ss"}
    assert bearer(login) is None
    [me] = platform.requests_to("GET", "/api/auth/me")
    assert bearer(me) == "Bearer fresh-tok-9"
    assert cli.config()["platforms"] == {
        "default": {"url": platform.url, "token": "fresh-tok-9", "username": "alice-on-server"}}
    no_secret(r, "fresh-tok-9")


@pytest.mark.parametrize("typed, shown", [
    ("127.0.0.1:1/", "https://127.0.0.1:1"),
    ("http://127.0.0.1:1", "http://127.0.0.1:1"),
    ("HTTP://127.0.0.1:1", "https://HTTP://127.0.0.1:1"),
])
def test_login_normalises_url_before_contacting_it(cli, typed, shown):
    r = cli.run("auth", "login", typed, input="alice\npw\n", env=DEAD_PROXY, timeout=20)
    assert r.out == f"Logging in to {shown}\nUsername: Password: Password: "
    assert r.code == 1 and r.err.startswith("Error: "), r
    assert cli.config() is None


def test_login_without_argument_is_refused_before_the_handler(cli):
    r = cli.run("auth", "login", input="alice\npw\n")
    assert r.code == 1
    assert r.out == ""
    assert r.err.startswith("Error: accepts 1 arg(s), received 0\n")


def test_signup_creates_account_then_logs_in_and_replaces_default(cli, platform):
    cli.login(platform, token="old-tok", name="default", username="old")
    platform.on("POST", "/api/auth/signup", json={"id": 1})
    platform.on("POST", "/api/auth/login", json={"access_token": "signup-tok"})
    platform.on("GET", "/api/auth/me", json={"username": "carol"})
    r = cli.run("auth", "signup", platform.url, input="carol\n carol@example.com \nhunter2\n")

    assert (r.code, r.err) == (0, ""), r
    assert r.out == (f"Creating account on {platform.url}\nUsername: Email: Password: Password: "
                     f"Account created and authenticated as carol on {platform.url}\n")
    assert [(q.method, q.path) for q in platform.requests] == [
        ("POST", "/api/auth/signup"), ("POST", "/api/auth/login"), ("GET", "/api/auth/me")]
    signup, login, me = platform.requests
    assert signup.json() == {"username": "carol", "email": "carol@example.com", "password": "hunter2"}
    assert login.json() == {"username": "carol", "password": "hunter2"}
    assert bearer(signup) is None and bearer(login) is None
    assert bearer(me) == "Bearer signup-tok"
    assert cli.config() == {"platforms": {"default": {"url": platform.url, "token": "signup-tok", "username": "carol"}},
                            "active": {"platform": "default"}}
    no_secret(r, "signup-tok")


REFUSED = {"status": 401, "json": {"detail": "nope: bad credentials"}}

# (command, routes, message on stderr)
REFUSAL_CASES = {
    "token-me-refused": (
        ["login", "--token", "tok-bad"], {("GET", "/api/auth/me"): REFUSED},
        "Authentication failed: nope: bad credentials"),
    "login-refused": (
        ["login"], {("POST", "/api/auth/login"): REFUSED},
        "Login failed: nope: bad credentials"),
    "login-without-token": (
        ["login"], {("POST", "/api/auth/login"): {"json": {"token_type": "bearer"}}},
        "No access token in response"),
    "login-token-not-string": (
        ["login"], {("POST", "/api/auth/login"): {"json": {"access_token": 12345}}},
        "No access token in response"),
    "login-token-empty": (
        ["login"], {("POST", "/api/auth/login"): {"json": {"access_token": ""}}},
        "No access token in response"),
    "login-fresh-token-refused": (
        ["login"], {("POST", "/api/auth/login"): {"json": {"access_token": "fresh-tok"}},
                    ("GET", "/api/auth/me"): {"status": 403, "json": {"detail": {"message": "disabled"}}}},
        "Token verification failed: disabled"),
    "signup-refused": (
        ["signup"], {("POST", "/api/auth/signup"): {"status": 409, "json": {"detail": "Username taken"}}},
        "Signup failed: Username taken"),
    "signup-auto-login-refused": (
        ["signup"], {("POST", "/api/auth/signup"): {"json": {}}, ("POST", "/api/auth/login"): REFUSED},
        "Auto-login failed: nope: bad credentials"),
    "signup-without-token": (
        ["signup"], {("POST", "/api/auth/signup"): {"json": {}}, ("POST", "/api/auth/login"): {"json": {}}},
        "No access token in response"),
    "signup-fresh-token-refused": (
        ["signup"], {("POST", "/api/auth/signup"): {"json": {}},
                     ("POST", "/api/auth/login"): {"json": {"access_token": "fresh-tok"}},
                     ("GET", "/api/auth/me"): REFUSED},
        "Token verification failed: nope: bad credentials"),
}


@pytest.mark.parametrize("case", REFUSAL_CASES.values(), ids=REFUSAL_CASES.keys())
def test_refusals_print_their_message_and_save_nothing(cli, platform, case):
    command, routes, message = case
    for (method, path), answer in routes.items():
        platform.on(method, path, **answer)
    sub, *flags = command
    r = cli.run("auth", sub, platform.url, *flags, input="dave\ndave@example.com\npw\n")

    assert (r.code, r.err) == (1, message + "\n"), r
    assert "Authenticated" not in r.out
    assert cli.config() is None
    no_secret(r, "fresh-tok", "tok-bad")


def test_request_failure_goes_to_framework_and_saves_nothing(cli, platform):
    platform.on("POST", "/api/auth/login", body="<html>not json</html>")
    r = cli.run("auth", "login", platform.url, input="dave\npw\n")
    assert r.code == 1
    # A bad answer is not a mistake on the command line: one line, no usage after it.
    assert r.err == f"Error: POST {platform.url}/api/auth/login: expected JSON, got an HTML page (status 200)\n"
    assert cli.config() is None


# ---- whoami ----------------------------------------------------------------

@pytest.mark.parametrize("me, email_line, admin", [
    ({"username": "alice", "email": "alice@example.com", "is_admin": True}, "alice@example.com", True),
    ({"username": "alice"}, "n/a", False),
    ({"username": "alice", "email": "", "is_admin": "true"}, "n/a", False),
    ({"username": "alice", "email": 42, "is_admin": 1}, "n/a", False),
])
def test_whoami_prints_user_lines(cli, platform, me, email_line, admin):
    platform.on("GET", "/api/auth/me", json=me)
    cli.login(platform, token="who-tok", name="work")
    r = cli.run("auth", "whoami")

    want = (f"  User:     alice\n  Email:    {email_line}\n  Platform: {platform.url}\n  Config:   work\n"
            + ("  Role:     admin\n" if admin else ""))
    assert (r.code, r.out, r.err) == (0, want, "")
    [req] = platform.requests_to("GET", "/api/auth/me")
    assert bearer(req) == "Bearer who-tok"
    no_secret(r, "who-tok")


def test_whoami_with_environment_platform(cli, platform):
    platform.on("GET", "/api/auth/me", json={})
    r = cli.run("auth", "whoami", env={"SKELVO_TOKEN": "env-tok", "SKELVO_URL": platform.url})
    assert (r.code, r.err) == (0, ""), r
    assert r.out == f"  User:     \n  Email:    n/a\n  Platform: {platform.url}\n  Config:   env\n"
    assert bearer(platform.requests[0]) == "Bearer env-tok"


def test_whoami_failures(cli, platform):
    r = cli.run("auth", "whoami")
    assert (r.code, r.out, r.err) == (1, "", NOT_SIGNED_IN)

    platform.on("GET", "/api/auth/me", status=401, json={"detail": "Token expired"})
    cli.login(platform, token="old-tok")
    r = cli.run("auth", "whoami")
    assert (r.code, r.out) == (1, "")
    assert r.err == ("Token expired or invalid: Token expired\n"
                     "Run 'skelvo auth login <platform-url>' to re-authenticate.\n")


# ---- logout ----------------------------------------------------------------

def write_config(cli, active, names):
    directory = cli.home / ".skelvo"
    directory.mkdir(mode=0o700, exist_ok=True)
    text = f'[active]\nplatform = "{active}"\n'
    for name in names:
        text += f'\n[platforms.{name}]\nurl = "https://{name}.example"\ntoken = "tok-{name}"\nusername = "u"\n'
    (directory / "config.toml").write_text(text)


# (stored names, active, args, env, stdout, stderr, names left)
LOGOUT_CASES = {
    "active": (["work"], "work", [], {}, "Logged out from work\n", "", []),
    "named-not-active": (["work", "home"], "work", ["--name", "home"], {}, "Logged out from home\n", "", ["work"]),
    "unknown-name": (["work"], "work", ["-n", "other"], {}, "", "No platform config named 'other' found.\n", ["work"]),
    "nothing-active": ([], "", [], {}, "", "No active platform to log out from.\n", []),
    "environment": (["work"], "work", [], {"SKELVO_TOKEN": "t", "SKELVO_URL": "https://x.example"},
                    "", "No platform config named 'env' found.\n", ["work"]),
}


@pytest.mark.parametrize("case", LOGOUT_CASES.values(), ids=LOGOUT_CASES.keys())
def test_logout_outcomes_end_with_status_zero(cli, platform, case):
    names, active, args, env, out, err, left = case
    write_config(cli, active, names)
    r = cli.run("auth", "logout", *args, env=env)

    assert (r.code, r.out, r.err) == (0, out, err)
    assert sorted(cli.config().get("platforms", {})) == sorted(left)
    assert platform.requests == []


def test_logout_of_active_with_others_left_makes_one_active(cli):
    write_config(cli, "b", ["a", "b", "c"])
    r = cli.run("auth", "logout")
    assert (r.code, r.out) == (0, "Logged out from b\n")
    cfg = cli.config()
    assert sorted(cfg["platforms"]) == ["a", "c"]
    assert cfg["active"]["platform"] in ("a", "c")


NOBODY = 65534


@pytest.fixture
def readonly_config(cli):
    """A signed-in HOME whose ~/.skelvo cannot be written by the user running the binary.

    Root writes through any mode, so as root the binary runs as nobody, with a
    HOME that nobody can reach (pytest's own temporary tree is private to root).
    The checkout may lie under a directory nobody cannot enter either, so nobody
    runs a copy of the binary placed beside that HOME. Yields the binary to run
    and the keyword arguments that drop privileges."""
    as_root = os.geteuid() == 0
    binary = cli.binary
    if as_root:
        root = pathlib.Path(tempfile.mkdtemp(prefix="skelvo-ro-"))
        root.chmod(0o755)
        cli.home = root / "home"
        cli.home.mkdir(mode=0o755)
        try:
            binary = shutil.copy(cli.binary, root / "skelvo")
        except OSError as e:
            shutil.rmtree(root, ignore_errors=True)
            pytest.skip(f"cannot copy the binary where an unprivileged user can run it: {e}")
        os.chmod(binary, 0o755)
    write_config(cli, "work", ["work"])
    directory = cli.home / ".skelvo"
    if as_root:
        for p in (cli.home, directory, directory / "config.toml"):
            os.chown(p, NOBODY, NOBODY)
    directory.chmod(0o500)
    yield binary, ({"user": NOBODY, "group": NOBODY, "extra_groups": []} if as_root else {})
    directory.chmod(0o700)
    if as_root:
        shutil.rmtree(root, ignore_errors=True)


def test_logout_reports_config_that_cannot_be_written(cli, readonly_config):
    binary, run_as = readonly_config
    path = cli.home / ".skelvo" / "config.toml"
    before = path.read_text()
    environ = {k: v for k, v in os.environ.items() if not k.startswith("SKELVO_")}
    environ["HOME"] = str(cli.home)
    proc = subprocess.run([binary, "auth", "logout"], capture_output=True, cwd="/", env=environ,
                          timeout=30, **run_as)
    err = proc.stderr.decode()

    assert (proc.returncode, proc.stdout) == (1, b"")
    assert err.startswith("Failed to update config: ") and err.count("\n") == 1 and err.endswith("\n"), err
    assert path.read_text() == before


# ---- password at a console ---------------------------------------------------

class Console:
    """The binary on a pseudo-terminal, as a user at a keyboard would run it."""

    def __init__(self, cli, *args):
        import pty
        self.master, self.slave = pty.openpty()
        environ = {k: v for k, v in os.environ.items() if not k.startswith("SKELVO_")}
        environ["HOME"] = str(cli.home)
        environ["NO_COLOR"] = "1"  # colour on a console has tests of its own
        self.proc = subprocess.Popen([cli.binary, *args], stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                     cwd=str(cli.cwd), env=environ, start_new_session=True)
        self.output = b""

    def read_until(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.output:
            left = deadline - time.monotonic()
            assert left > 0, f"waited for {text!r}, got {self.output!r}"
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                assert chunk, f"output ended before {text!r}: {self.output!r}"
                self.output += chunk

    def echo_on(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def wait_for_echo(self, on, timeout=10):
        deadline = time.monotonic() + timeout
        while self.echo_on() != on:
            assert time.monotonic() < deadline, "echo state never changed"
            select.select([], [], [], 0.01)

    def type(self, text):
        os.write(self.master, text.encode())

    def finish(self, timeout=10):
        code = self.proc.wait(timeout=timeout)
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if not ready:
                break
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        return code

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def console_factory(cli):
    consoles = []

    def make(*args):
        consoles.append(Console(cli, *args))
        return consoles[-1]
    yield make
    for c in consoles:
        c.close()


def test_console_password_is_read_without_echo_and_kept_as_typed(cli, platform, console_factory):
    platform.on("POST", "/api/auth/login", json={"access_token": "pty-tok"})
    platform.on("GET", "/api/auth/me", json={"username": "alice"})
    con = console_factory("auth", "login", platform.url)
    con.read_until("Username: ")
    con.type("alice\n")
    con.read_until("Password: ")
    con.wait_for_echo(False)
    con.type("  sec ret  \n")
    assert con.finish() == 0, con.output

    out = con.output.decode()
    assert "sec ret" not in out
    assert out.endswith(f"Password: \r\nAuthenticated as alice on {platform.url}\r\n"), out
    assert out.count("Password: ") == 1
    [login] = platform.requests_to("POST", "/api/auth/login")
    assert login.json() == {"username": "alice", "password": "  sec ret  "}
    assert con.echo_on()
    assert "pty-tok" not in out


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["interrupt", "terminate"])
def test_signal_during_password_restores_echo(cli, platform, console_factory, sig):
    con = console_factory("auth", "signup", platform.url)
    con.read_until("Username: ")
    con.type("alice\n")
    con.read_until("Email: ")
    con.type("a@example.com\n")
    con.read_until("Password: ")
    con.wait_for_echo(False)
    con.proc.send_signal(sig)
    assert con.finish() == -sig
    assert con.echo_on()
    assert platform.requests == []
    assert cli.config() is None
