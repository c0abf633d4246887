"""The one SQLite database: the schema in one place, one connection behind one lock, explicit
transactions, parameterised queries only."""

import sqlite3
import threading
from contextlib import contextmanager
from pathlib import Path

SCHEMA = """
CREATE TABLE IF NOT EXISTS users (
    id            INTEGER PRIMARY KEY,
    username      TEXT NOT NULL UNIQUE,
    email         TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    is_admin      INTEGER NOT NULL DEFAULT 0,
    created_at    TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
    token_hash TEXT PRIMARY KEY,
    user_id    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS apps (
    id             TEXT PRIMARY KEY,
    owner_id       INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name           TEXT NOT NULL,
    env_vars       TEXT NOT NULL DEFAULT '{}',
    draft_files    TEXT,
    status         TEXT NOT NULL,
    deploy_stage   TEXT NOT NULL DEFAULT '',
    last_error     TEXT NOT NULL DEFAULT '',
    target_seq     INTEGER,
    deployed_seq   INTEGER,
    created_at     TEXT NOT NULL,
    last_deploy_at TEXT,
    UNIQUE (owner_id, name)
);
CREATE TABLE IF NOT EXISTS versions (
    app_id      TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
    seq         INTEGER NOT NULL,
    code_hash   TEXT NOT NULL,
    entrypoint  TEXT NOT NULL,
    file_names  TEXT NOT NULL,
    deployed_at TEXT NOT NULL,
    PRIMARY KEY (app_id, seq)
);
CREATE TABLE IF NOT EXISTS functions (
    id             TEXT PRIMARY KEY,
    owner_id       INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name           TEXT NOT NULL,
    code           TEXT NOT NULL,
    schedule       TEXT NOT NULL DEFAULT '',
    status         TEXT NOT NULL,
    created_at     TEXT NOT NULL,
    last_deploy_at TEXT NOT NULL,
    UNIQUE (owner_id, name)
);
CREATE TABLE IF NOT EXISTS executions (
    id           TEXT PRIMARY KEY,
    function_id  TEXT NOT NULL REFERENCES functions(id) ON DELETE CASCADE,
    seq          INTEGER NOT NULL,
    started_at   TEXT NOT NULL,
    finished_at  TEXT,
    status       TEXT NOT NULL,
    duration_ms  REAL NOT NULL DEFAULT 0,
    triggered_by TEXT NOT NULL,
    output       TEXT NOT NULL DEFAULT '',
    result       TEXT
);
CREATE INDEX IF NOT EXISTS executions_newest ON executions (function_id, seq);
CREATE TABLE IF NOT EXISTS requests (
    seq         INTEGER PRIMARY KEY AUTOINCREMENT,
    function_id TEXT NOT NULL REFERENCES functions(id) ON DELETE CASCADE,
    timestamp   TEXT NOT NULL,
    method      TEXT NOT NULL,
    path        TEXT NOT NULL,
    status_code INTEGER NOT NULL,
    duration_ms REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS requests_newest ON requests (function_id, seq);
CREATE TABLE IF NOT EXISTS templates (
    id          TEXT PRIMARY KEY,
    owner_id    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name        TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    framework   TEXT NOT NULL DEFAULT '',
    complexity  TEXT NOT NULL DEFAULT '',
    tags        TEXT NOT NULL DEFAULT '[]',
    entrypoint  TEXT NOT NULL,
    files       TEXT NOT NULL,
    created_at  TEXT NOT NULL
);
"""


class Database:
    """Every read and write goes through one connection under one lock, so there is exactly one
    writer; `transaction()` makes a group of statements all-or-nothing."""

    def __init__(self, path: Path):
        self._lock = threading.RLock()
        self._conn = sqlite3.connect(str(path), check_same_thread=False, isolation_level=None)
        self._conn.row_factory = sqlite3.Row
        self._conn.execute("PRAGMA journal_mode=WAL")
        self._conn.execute("PRAGMA foreign_keys=ON")
        self._conn.executescript(SCHEMA)

    @contextmanager
    def transaction(self):
        with self._lock:
            self._conn.execute("BEGIN IMMEDIATE")
            try:
                yield self._conn
            except BaseException:
                self._conn.execute("ROLLBACK")
                raise
            self._conn.execute("COMMIT")

    def all(self, sql: str, params=()) -> list:
        with self._lock:
            return self._conn.execute(sql, params).fetchall()

    def one(self, sql: str, params=()):
        with self._lock:
            return self._conn.execute(sql, params).fetchone()

    def close(self):
        with self._lock:
            self._conn.close()
