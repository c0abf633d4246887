"""Each app's output lines with their timestamps: the newest `bound` kept in memory and in a
file per app (so they survive a restart), and pushed to live stream subscribers."""

import asyncio
import collections
import json
import os
import threading
from datetime import timedelta
from pathlib import Path

from .settings import iso

PLATFORM_PREFIX = "[platform] "
_FOREVER = 10**9  # seconds; a longer window is no window (and would not fit a date)


class Subscription:
    def __init__(self, app_id, loop, limit=1000):
        self.app_id = app_id
        self.loop = loop
        self.queue = asyncio.Queue(maxsize=limit)

    def push(self, event):
        def put():
            try:
                self.queue.put_nowait(event)
            except asyncio.QueueFull:
                pass  # a reader that cannot keep up loses lines, never the platform's memory
        try:
            self.loop.call_soon_threadsafe(put)
        except RuntimeError:
            pass  # its loop has gone


class LogStore:
    def __init__(self, directory: Path, bound: int, clock):
        self._dir = directory
        self._dir.mkdir(parents=True, exist_ok=True)
        self._bound = bound
        self._clock = clock
        self._lock = threading.Lock()
        self._entries = {}
        self._files = {}
        self._written = {}
        self._subs = collections.defaultdict(set)

    def append(self, app_id: str, message: str) -> None:
        """One line of the app's own output."""
        self._add(app_id, message, {"type": "log"})

    def platform(self, app_id: str, message: str) -> None:
        """A rollout or restart event: a log line, and a "status" message on live streams."""
        self._add(app_id, PLATFORM_PREFIX + message, {"type": "status", "message": message})

    def tail(self, app_id: str, lines: int, since_seconds: int | None = None) -> list[dict]:
        with self._lock:
            entries = list(self._load(app_id))
        if since_seconds is not None and since_seconds < _FOREVER:
            cutoff = iso(self._clock.now() - timedelta(seconds=since_seconds))
            entries = [e for e in entries if e["timestamp"] >= cutoff]
        return entries[-lines:] if lines > 0 else []

    def subscribe(self, app_id: str, loop, backlog: int) -> tuple[Subscription, list[dict]]:
        """A live subscription and the lines before it, taken at one instant so none is lost or doubled."""
        sub = Subscription(app_id, loop)
        with self._lock:
            entries = list(self._load(app_id))
            self._subs[app_id].add(sub)
        return sub, entries[-backlog:]

    def unsubscribe(self, sub: Subscription) -> None:
        with self._lock:
            self._subs[sub.app_id].discard(sub)

    def drop(self, app_id: str, reason: str) -> None:
        """The app is gone: its streams get an error and end, its lines are removed."""
        with self._lock:
            subs = self._subs.pop(app_id, set())
            self._entries.pop(app_id, None)
            handle = self._files.pop(app_id, None)
            self._written.pop(app_id, None)
            if handle:
                handle.close()
            self._path(app_id).unlink(missing_ok=True)
        for sub in subs:
            sub.push({"type": "error", "message": reason})
            sub.push(None)

    def close(self) -> None:
        with self._lock:
            subs = [s for group in self._subs.values() for s in group]
            self._subs.clear()
            for handle in self._files.values():
                handle.close()
            self._files.clear()
        for sub in subs:
            sub.push(None)

    def _add(self, app_id, message, event):
        entry = {"timestamp": iso(self._clock.now()), "message": message}
        with self._lock:
            entries = self._load(app_id)
            self._persist(app_id, entry)  # first: a compaction writes what was there before
            entries.append(entry)
            subs = list(self._subs.get(app_id, ()))
        if event["type"] == "log":
            event = {"type": "log", **entry}
        for sub in subs:
            sub.push(event)

    def _path(self, app_id) -> Path:
        return self._dir / f"{app_id}.jsonl"

    def _load(self, app_id):
        entries = self._entries.get(app_id)
        if entries is None:
            entries = collections.deque(maxlen=self._bound)
            try:
                with self._path(app_id).open(encoding="utf-8") as f:
                    for line in f:
                        try:
                            entries.append(json.loads(line))
                        except ValueError:
                            continue  # a line torn by a crash
            except FileNotFoundError:
                pass
            self._entries[app_id] = entries
            self._written[app_id] = len(entries)
        return entries

    def _persist(self, app_id, entry):
        if self._written[app_id] >= 2 * self._bound:
            self._compact(app_id)
        handle = self._files.get(app_id)
        if handle is None:
            handle = self._files[app_id] = self._path(app_id).open("a", encoding="utf-8")
        handle.write(json.dumps(entry) + "\n")
        handle.flush()
        self._written[app_id] += 1

    def _compact(self, app_id):
        handle = self._files.pop(app_id, None)
        if handle:
            handle.close()
        tmp = self._path(app_id).with_suffix(".tmp")
        with tmp.open("w", encoding="utf-8") as f:
            for entry in self._entries[app_id]:
                f.write(json.dumps(entry) + "\n")
        os.replace(tmp, self._path(app_id))
        self._written[app_id] = len(self._entries[app_id])
