"""What a platform instance is built from; tests build one per test with short bounds."""

import sys
import threading
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from pathlib import Path


class SystemClock:
    def now(self) -> datetime:
        return datetime.now(timezone.utc)


class ManualClock:
    """A clock that moves only when told to, so a test of a cron schedule never waits a minute."""

    def __init__(self, start: datetime):
        self._now = start
        self._lock = threading.Lock()

    def now(self) -> datetime:
        with self._lock:
            return self._now

    def advance(self, seconds: float) -> datetime:
        with self._lock:
            self._now += timedelta(seconds=seconds)
            return self._now


@dataclass
class Settings:
    state_dir: Path
    # The interpreter that runs apps and functions; it needs uvicorn and FastAPI.
    python: str = sys.executable
    clock: object = field(default_factory=SystemClock)
    ready_timeout: float = 60.0       # a new version must answer HTTP within this
    stop_timeout: float = 5.0         # SIGTERM, then SIGKILL after this
    function_timeout: float = 30.0    # one function call
    function_output_limit: int = 64 * 1024
    log_lines: int = 2000             # kept per app
    max_body_bytes: int = 10 * 1024 * 1024
    restart_limit: int = 5            # restarts of a crashed app before it is left down
    scheduler_interval: float = 1.0

    def __post_init__(self):
        self.state_dir = Path(self.state_dir).resolve()


def iso(moment: datetime) -> str:
    """UTC timestamp as the API shows it: 2026-05-01T12:30:45.123Z."""
    return moment.astimezone(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def parse_iso(text: str) -> datetime:
    return datetime.fromisoformat(text.replace("Z", "+00:00"))
