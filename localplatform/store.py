"""Records: every SQL statement of the platform, each parameterised, grouped by resource."""

import json
import re
import secrets
import sqlite3

from .db import Database
from .settings import iso


class Conflict(ValueError):
    pass


def new_id(name: str) -> str:
    """An id that is also a DNS label, so app-<id>.<host> routes: a slug of the name and 6 hex digits."""
    slug = re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")[:24].strip("-")
    return f"{slug or 'x'}-{secrets.token_hex(3)}"


class Store:
    def __init__(self, db: Database, clock):
        self.db = db
        self.clock = clock

    def now(self) -> str:
        return iso(self.clock.now())

    # Accounts and tokens

    def create_user(self, username, email, password_hash) -> int:
        with self.db.transaction() as c:
            first = c.execute("SELECT COUNT(*) FROM users").fetchone()[0] == 0
            try:
                cur = c.execute("INSERT INTO users (username, email, password_hash, is_admin, created_at) "
                                "VALUES (?, ?, ?, ?, ?)", (username, email, password_hash, int(first), self.now()))
            except sqlite3.IntegrityError:
                raise Conflict(f"username '{username}' is already taken") from None
            return cur.lastrowid

    def user_by_name(self, username):
        return self.db.one("SELECT * FROM users WHERE username = ?", (username,))

    def add_token(self, user_id, token_hash):
        with self.db.transaction() as c:
            c.execute("INSERT INTO tokens (token_hash, user_id, created_at) VALUES (?, ?, ?)",
                      (token_hash, user_id, self.now()))

    def user_by_token(self, token_hash):
        return self.db.one("SELECT users.* FROM tokens JOIN users ON users.id = tokens.user_id "
                           "WHERE tokens.token_hash = ?", (token_hash,))

    # Apps and their versions

    def create_app(self, owner_id, name, env_vars) -> str:
        with self.db.transaction() as c:
            if c.execute("SELECT 1 FROM apps WHERE owner_id = ? AND name = ?", (owner_id, name)).fetchone():
                raise Conflict(f"an app named '{name}' already exists")
            app_id = new_id(name)
            c.execute("INSERT INTO apps (id, owner_id, name, env_vars, status, deploy_stage, created_at) "
                      "VALUES (?, ?, ?, ?, 'deploying', 'validating', ?)",
                      (app_id, owner_id, name, json.dumps(env_vars or {}), self.now()))
            return app_id

    def app(self, app_id, owner_id=None):
        if owner_id is None:
            return self.db.one("SELECT * FROM apps WHERE id = ?", (app_id,))
        return self.db.one("SELECT * FROM apps WHERE id = ? AND owner_id = ?", (app_id, owner_id))

    def apps(self, owner_id=None) -> list:
        if owner_id is None:
            return self.db.all("SELECT * FROM apps ORDER BY created_at, id")
        return self.db.all("SELECT * FROM apps WHERE owner_id = ? ORDER BY created_at, id", (owner_id,))

    def rename_app(self, app_id, owner_id, name):
        with self.db.transaction() as c:
            other = c.execute("SELECT id FROM apps WHERE owner_id = ? AND name = ?", (owner_id, name)).fetchone()
            if other and other["id"] != app_id:
                raise Conflict(f"an app named '{name}' already exists")
            c.execute("UPDATE apps SET name = ? WHERE id = ?", (name, app_id))

    def set_env(self, app_id, env_vars):
        with self.db.transaction() as c:
            c.execute("UPDATE apps SET env_vars = ? WHERE id = ?", (json.dumps(env_vars), app_id))

    def set_draft(self, app_id, files):
        with self.db.transaction() as c:
            c.execute("UPDATE apps SET draft_files = ? WHERE id = ?", (json.dumps(files), app_id))

    def add_version(self, app_id, code_hash, entrypoint, names) -> int:
        with self.db.transaction() as c:
            seq = c.execute("SELECT COALESCE(MAX(seq), -1) + 1 FROM versions WHERE app_id = ?",
                            (app_id,)).fetchone()[0]
            c.execute("INSERT INTO versions (app_id, seq, code_hash, entrypoint, file_names, deployed_at) "
                      "VALUES (?, ?, ?, ?, ?, ?)", (app_id, seq, code_hash, entrypoint, json.dumps(names), self.now()))
            return seq

    def version(self, app_id, seq):
        return self.db.one("SELECT * FROM versions WHERE app_id = ? AND seq = ?", (app_id, seq))

    def versions(self, app_id) -> list:
        """Newest first: index 0 is the latest deploy, which is what a rollback index counts from."""
        return self.db.all("SELECT * FROM versions WHERE app_id = ? ORDER BY seq DESC", (app_id,))

    def start_rollout(self, app_id, seq):
        """Marks a rollout as begun before the request that asked for it is answered, so a poll
        that follows never sees the previous rollout's outcome."""
        with self.db.transaction() as c:
            c.execute("UPDATE apps SET target_seq = ?, status = 'deploying', deploy_stage = 'validating', "
                      "last_error = '', last_deploy_at = ? WHERE id = ?", (seq, self.now(), app_id))

    def set_state(self, app_id, status, stage, last_error="", deployed_seq=None):
        with self.db.transaction() as c:
            if deployed_seq is None:
                c.execute("UPDATE apps SET status = ?, deploy_stage = ?, last_error = ? WHERE id = ?",
                          (status, stage, last_error, app_id))
            else:
                c.execute("UPDATE apps SET status = ?, deploy_stage = ?, last_error = ?, deployed_seq = ? "
                          "WHERE id = ?", (status, stage, last_error, deployed_seq, app_id))

    def delete_app(self, app_id):
        with self.db.transaction() as c:
            c.execute("DELETE FROM apps WHERE id = ?", (app_id,))

    # Functions, their executions and requests

    def create_function(self, owner_id, name, code, schedule) -> str:
        with self.db.transaction() as c:
            if c.execute("SELECT 1 FROM functions WHERE owner_id = ? AND name = ?", (owner_id, name)).fetchone():
                raise Conflict(f"a function named '{name}' already exists")
            fn_id = new_id(name)
            now = self.now()
            c.execute("INSERT INTO functions (id, owner_id, name, code, schedule, status, created_at, last_deploy_at) "
                      "VALUES (?, ?, ?, ?, ?, 'active', ?, ?)", (fn_id, owner_id, name, code, schedule, now, now))
            return fn_id

    def update_function(self, fn_id, code, schedule):
        with self.db.transaction() as c:
            if schedule is None:
                c.execute("UPDATE functions SET code = ?, last_deploy_at = ? WHERE id = ?", (code, self.now(), fn_id))
            else:
                c.execute("UPDATE functions SET code = ?, schedule = ?, last_deploy_at = ? WHERE id = ?",
                          (code, schedule, self.now(), fn_id))

    def function(self, fn_id, owner_id=None):
        if owner_id is None:
            return self.db.one("SELECT * FROM functions WHERE id = ?", (fn_id,))
        return self.db.one("SELECT * FROM functions WHERE id = ? AND owner_id = ?", (fn_id, owner_id))

    def functions(self, owner_id) -> list:
        return self.db.all("SELECT * FROM functions WHERE owner_id = ? ORDER BY created_at, id", (owner_id,))

    def scheduled_functions(self) -> list:
        return self.db.all("SELECT * FROM functions WHERE schedule != ''")

    def start_execution(self, fn_id, triggered_by, keep) -> str:
        exec_id = "ex-" + secrets.token_hex(8)
        with self.db.transaction() as c:
            seq = c.execute("SELECT COALESCE(MAX(seq), 0) + 1 FROM executions WHERE function_id = ?",
                            (fn_id,)).fetchone()[0]
            c.execute("INSERT INTO executions (id, function_id, seq, started_at, status, triggered_by) "
                      "VALUES (?, ?, ?, ?, 'running', ?)", (exec_id, fn_id, seq, self.now(), triggered_by))
            c.execute("DELETE FROM executions WHERE function_id = ? AND seq <= ?", (fn_id, seq - keep))
        return exec_id

    def finish_execution(self, exec_id, status, duration_ms, output, result):
        with self.db.transaction() as c:
            c.execute("UPDATE executions SET status = ?, duration_ms = ?, output = ?, result = ?, finished_at = ? "
                      "WHERE id = ?", (status, duration_ms, output, result, self.now(), exec_id))

    def executions(self, fn_id, limit) -> list:
        return self.db.all("SELECT * FROM executions WHERE function_id = ? ORDER BY seq DESC LIMIT ?", (fn_id, limit))

    def add_request(self, fn_id, timestamp, method, path, status_code, duration_ms, keep):
        with self.db.transaction() as c:
            cur = c.execute("INSERT INTO requests (function_id, timestamp, method, path, status_code, duration_ms) "
                            "VALUES (?, ?, ?, ?, ?, ?)", (fn_id, timestamp, method, path, status_code, duration_ms))
            c.execute("DELETE FROM requests WHERE function_id = ? AND seq <= ?", (fn_id, cur.lastrowid - keep))

    def requests(self, fn_id, limit) -> list:
        return self.db.all("SELECT * FROM requests WHERE function_id = ? ORDER BY seq DESC LIMIT ?", (fn_id, limit))

    # Templates of accounts (the built-in ones live in the catalogue module)

    def add_template(self, owner_id, t) -> str:
        tpl_id = "tpl-" + secrets.token_hex(6)
        with self.db.transaction() as c:
            c.execute("INSERT INTO templates (id, owner_id, name, description, framework, complexity, tags, "
                      "entrypoint, files, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      (tpl_id, owner_id, t["name"], t["description"], t["framework"], t["complexity"],
                       json.dumps(t["tags"]), t["entrypoint"], json.dumps(t["files"]), self.now()))
        return tpl_id

    def templates(self, owner_id) -> list:
        return self.db.all("SELECT * FROM templates WHERE owner_id = ? ORDER BY created_at, id", (owner_id,))

    def template(self, tpl_id, owner_id):
        return self.db.one("SELECT * FROM templates WHERE id = ? AND owner_id = ?", (tpl_id, owner_id))

    def fail_interrupted_executions(self):
        """Executions the platform was running when it stopped will never finish."""
        with self.db.transaction() as c:
            c.execute("UPDATE executions SET status = 'failed', finished_at = ?, "
                      "output = output || '[platform] The platform stopped during this execution.\n' "
                      "WHERE status = 'running'", (self.now(),))
