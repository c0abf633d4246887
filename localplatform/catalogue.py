"""What the platform offers every account: the runner manifest and the built-in templates."""

import platform as _interpreter

SDK_MODULES = [
    ("platform_cache", "Key-value cache with expiry: Cache.get(key), Cache.set(key, value, ttl=60)"),
    ("platform_queue", "Background job queue: Queue.push(name, payload), Queue.pop(name)"),
    ("platform_storage", "File storage for uploads and generated files: Storage.put(path, data), Storage.get(path)"),
    ("platform_auth", "User accounts and sessions for your app: Auth.login(...), Auth.current_user(request)"),
    ("platform_db", "Document database (MongoDB) through PLATFORM_MONGO_URI: DB.collection(name)"),
    ("platform_kv", "Durable key-value store: KV.get(key), KV.put(key, value), KV.keys(prefix)"),
    ("platform_http", "Outgoing HTTP client with sensible time-outs: http.get(url), http.post(url, json=...)"),
]


def runner_manifest(python_version: str) -> dict:
    return {
        "python_version": python_version,
        "sdk_modules": [{"name": name, "description": text} for name, text in SDK_MODULES],
    }


def interpreter_version() -> str:
    return _interpreter.python_version()


_FASTAPI_APP = '''from fastapi import FastAPI

app = FastAPI()


@app.get("/")
def home():
    return {"message": "Hello from Skelvo!"}


@app.get("/health")
def health():
    return {"status": "ok"}
'''

_FASTHTML_APP = '''from fasthtml.common import *

app, rt = fast_app()


@rt("/")
def home():
    return Titled("Hello from Skelvo!", P("Edit app.py and deploy again."))
'''

_NOTES_APP = '''from fastapi import FastAPI, HTTPException
from pydantic import BaseModel

from notes_store import NoteStore

app = FastAPI(title="Personal Notes")
store = NoteStore()


class NoteIn(BaseModel):
    title: str
    body: str = ""


@app.get("/")
def index():
    return {"notes": store.all()}


@app.post("/notes")
def add(note: NoteIn):
    return store.add(note.title, note.body)


@app.delete("/notes/{note_id}")
def remove(note_id: int):
    if not store.remove(note_id):
        raise HTTPException(status_code=404, detail="No such note")
    return {"deleted": note_id}
'''

_NOTES_STORE = '''class NoteStore:
    """Notes in memory: they last as long as the app's process."""

    def __init__(self):
        self._notes = {}
        self._next = 1

    def all(self):
        return list(self._notes.values())

    def add(self, title, body):
        note = {"id": self._next, "title": title, "body": body}
        self._notes[self._next] = note
        self._next += 1
        return note

    def remove(self, note_id):
        return self._notes.pop(note_id, None) is not None
'''

BUILT_IN_TEMPLATES = [
    {
        "id": "fastapi-starter", "name": "FastAPI Starter", "framework": "fastapi", "complexity": "beginner",
        "description": "A JSON API with a home route and a health check.",
        "tags": ["api", "starter"], "entrypoint": "app.py", "files": {"app.py": _FASTAPI_APP},
    },
    {
        "id": "fasthtml-starter", "name": "FastHTML Starter", "framework": "fasthtml", "complexity": "beginner",
        "description": "A server-rendered HTML page with FastHTML (needs python-fasthtml where it runs).",
        "tags": ["html", "starter"], "entrypoint": "app.py", "files": {"app.py": _FASTHTML_APP},
    },
    {
        "id": "personal-notes", "name": "Personal Notes", "framework": "fastapi", "complexity": "medium",
        "description": "A small notes API over two modules: routes and an in-memory store.",
        "tags": ["api", "crud"], "entrypoint": "app.py",
        "files": {"app.py": _NOTES_APP, "notes_store.py": _NOTES_STORE},
    },
]
