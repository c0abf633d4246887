"""Fixtures for running the skelvo binary against the fake platform."""

import json
import os
import pathlib
import subprocess
import sys
import tomllib

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from fake_platform import FakePlatform  # noqa: E402

# Variables that would change which platform or proxy the binary uses.
_SCRUBBED = ("SKELVO_TOKEN", "SKELVO_URL", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR")


class Result:
    def __init__(self, code, out, err):
        self.code = code
        self.out = out
        self.err = err

    def json(self):
        return json.loads(self.out)

    def __repr__(self):
        return f"Result(code={self.code}, out={self.out!r}, err={self.err!r})"


class Cli:
    def __init__(self, binary, root):
        self.binary = binary
        self.home = root / "home"
        self.cwd = root / "work"
        self.home.mkdir()
        self.cwd.mkdir()

    def run(self, *args, input=None, cwd=None, env=None, timeout=60):
        environ = {k: v for k, v in os.environ.items() if k not in _SCRUBBED}
        environ["HOME"] = str(self.home)
        for name, value in (env or {}).items():
            if value is None:
                environ.pop(name, None)
            else:
                environ[name] = value
        proc = subprocess.run([self.binary, *map(str, args)], input=(input or "").encode(),
                              capture_output=True, cwd=str(cwd or self.cwd), env=environ, timeout=timeout)
        return Result(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                      proc.stderr.decode("utf-8", "replace"))

    def login(self, platform, token="tok-123", name="default", username="alice"):
        """Writes a config.toml with one platform entry, made active."""
        url = platform if isinstance(platform, str) else platform.url
        q = lambda s: json.dumps(s, ensure_ascii=False)  # a JSON string is a valid TOML basic string
        directory = self.home / ".skelvo"
        directory.mkdir(mode=0o700, exist_ok=True)
        path = directory / "config.toml"
        path.write_text(f"[active]\nplatform = {q(name)}\n\n[platforms.{q(name)}]\n"
                        f"token = {q(token)}\nurl = {q(url)}\nusername = {q(username)}\n")
        path.chmod(0o600)

    def config(self):
        path = self.home / ".skelvo" / "config.toml"
        if not path.exists():
            return None
        with path.open("rb") as f:
            return tomllib.load(f)


@pytest.fixture
def platform():
    fake = FakePlatform().start()
    yield fake
    fake.stop()


@pytest.fixture
def cli(tmp_path):
    binary = os.environ.get("SKELVO_BIN")
    if not binary:
        pytest.fail("SKELVO_BIN is not set; point it at the built skelvo binary (ctest sets it)")
    if not os.access(binary, os.X_OK):
        pytest.fail(f"SKELVO_BIN={binary} is not an executable file")
    return Cli(binary, tmp_path)
