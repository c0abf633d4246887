"""Uploaded code on disk: the one check for file names, the code hash, and the stored versions."""

import hashlib
import os
import posixpath
import shutil
import tempfile
from pathlib import Path


class BadFiles(ValueError):
    pass


def check_name(name: str) -> None:
    """A file name must stay inside the app's directory: relative, plain '/' steps, no '..'."""
    if not name or "\0" in name or "\\" in name:
        raise BadFiles(f"invalid file name {name!r}")
    if name.startswith("/"):
        raise BadFiles(f"file name {name!r} is absolute")
    parts = name.split("/")
    if any(p in ("", ".", "..") for p in parts):
        raise BadFiles(f"file name {name!r} leaves the app's directory or is not a plain path")


def check_files(files: dict) -> None:
    names = set(files)
    for name in sorted(names):
        check_name(name)
        # "a" and "a/b" cannot both be files.
        parent = posixpath.dirname(name)
        while parent:
            if parent in names:
                raise BadFiles(f"{parent!r} is both a file and a directory")
            parent = posixpath.dirname(parent)


def code_hash(files: dict) -> str:
    """SHA-256 over the sorted names and contents, each length-prefixed so no two sets collide."""
    h = hashlib.sha256()
    for name in sorted(files):
        for part in (name.encode(), files[name].encode()):
            h.update(len(part).to_bytes(8, "big"))
            h.update(part)
    return h.hexdigest()


def write_tree(directory: Path, files: dict) -> None:
    """Writes the files below a directory that does not exist yet, through a temporary sibling
    and a rename, so a half-written tree is never seen under its name."""
    directory.parent.mkdir(parents=True, exist_ok=True)
    tmp = Path(tempfile.mkdtemp(dir=directory.parent, prefix=".tmp-"))
    try:
        for name, text in files.items():
            path = tmp / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        os.rename(tmp, directory)
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise


def read_tree(directory: Path, names: list) -> dict:
    return {name: (directory / name).read_text(encoding="utf-8") for name in names}


def copy_tree(source: Path, target: Path) -> None:
    if target.exists():
        shutil.rmtree(target)
    shutil.copytree(source, target)


def module_of(entrypoint: str) -> str:
    """The module uvicorn imports, as `dev` derives it: app.py -> app:app, src/main.py -> src.main:app."""
    module = entrypoint[:-3] if entrypoint.endswith(".py") else entrypoint
    return module.replace("/", ".") + ":app"
