"""A local platform for the demo in scripts/run.sh: one user, one app that rolls out in three polls.

Prints its URL on stdout, serves until stdin closes.
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from fake_platform import FakePlatform  # noqa: E402

app = {"app_id": "demo-1", "name": "demo", "status": "running", "last_deploy_at": "2026-12-16T09:00:00Z"}

fake = FakePlatform()
fake.on("GET", "/api/auth/me", json={"username": "demo", "email": "demo@example.com"})
fake.sequence("GET", "/api/apps", [{"json": []}, {"json": [app]}])
fake.on("POST", "/api/apps", json={"app_id": "demo-1"})
fake.on("PUT", "/api/apps/demo-1", json={"app_id": "demo-1"})
fake.sequence("GET", "/api/apps/demo-1/deploy-status", [
    {"json": {"status": "deploying", "deploy_stage": "pulling"}},
    {"json": {"status": "deploying", "deploy_stage": "starting"}},
    {"json": {"status": "running", "deploy_stage": "ready", "deployment_ready": True}},
])
fake.start()
print(fake.url, flush=True)
sys.stdin.read()
fake.stop()
