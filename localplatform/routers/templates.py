"""The template catalogue (built-in and the account's own), export as template YAML, import."""

import json
import re

import yaml
from fastapi import APIRouter, Depends, File, HTTPException, Response, UploadFile

from .. import files as codefiles
from ..catalogue import BUILT_IN_TEMPLATES
from ..deps import current_account, get_platform

router = APIRouter(prefix="/api/templates", tags=["templates"], dependencies=[Depends(current_account)])


@router.get("")
def list_templates(platform=Depends(get_platform), user=Depends(current_account)):
    return [view(t) for t in all_templates(platform, user)]


@router.get("/{template_id}/export")
def export_template(template_id: str, platform=Depends(get_platform), user=Depends(current_account)):
    template = next((t for t in all_templates(platform, user) if t["id"] == template_id), None)
    if template is None:
        raise HTTPException(404, f"template '{template_id}' not found")
    document = {key: template[key] for key in
                ("name", "description", "framework", "complexity", "tags", "entrypoint", "files")}
    filename = re.sub(r"[^a-z0-9]+", "-", template["name"].lower()).strip("-") or "template"
    return Response(yaml.dump(document, Dumper=_BlockDumper, sort_keys=False, allow_unicode=True),
                    media_type="application/x-yaml",
                    headers={"Content-Disposition": f'attachment; filename="{filename}.yaml"'})


@router.post("/import", status_code=201)
async def import_template(file: UploadFile = File(...), platform=Depends(get_platform),
                          user=Depends(current_account)):
    template = parse_template(await file.read())
    template_id = platform.store.add_template(user["id"], template)
    return view({**template, "id": template_id, "is_global": False})


def all_templates(platform, user) -> list[dict]:
    own = [{"id": row["id"], "name": row["name"], "description": row["description"],
            "framework": row["framework"], "complexity": row["complexity"], "tags": json.loads(row["tags"]),
            "entrypoint": row["entrypoint"], "files": json.loads(row["files"]), "is_global": False}
           for row in platform.store.templates(user["id"])]
    return [{**t, "is_global": True} for t in BUILT_IN_TEMPLATES] + own


def view(template) -> dict:
    return {key: template[key] for key in ("id", "name", "description", "framework", "complexity",
                                           "is_global", "tags", "entrypoint", "files")}


def parse_template(data: bytes) -> dict:
    """A template YAML file: name, entrypoint, and files (or code, the single-file form). Every
    scalar is read as the text written, so a number in a file's place stays as typed."""
    try:
        document = yaml.load(data.decode("utf-8"), Loader=yaml.BaseLoader)
    except (UnicodeDecodeError, yaml.YAMLError) as e:
        raise HTTPException(400, f"invalid template YAML: {_first_line(e)}") from None
    if not isinstance(document, dict):
        raise HTTPException(400, "invalid template YAML: the top level must be a mapping")
    name = document.get("name")
    if not isinstance(name, str) or not name.strip():
        raise HTTPException(400, "invalid template YAML: 'name' must be a non-empty text")
    entrypoint = _text(document, "entrypoint") or "app.py"
    files = document.get("files") or {}
    if not isinstance(files, dict) or not all(isinstance(v, str) for v in files.values()):
        raise HTTPException(400, "invalid template YAML: 'files' must map file names to texts")
    code = _text(document, "code")
    if not files and code:
        files = {entrypoint: code}
    if not files:
        raise HTTPException(400, "invalid template YAML: it has neither 'files' nor 'code'")
    try:
        codefiles.check_files(files)
    except codefiles.BadFiles as e:
        raise HTTPException(400, f"invalid template YAML: {e}") from None
    tags = document.get("tags") or []
    return {
        "name": name, "entrypoint": entrypoint, "files": files,
        "description": _text(document, "description"),
        "framework": _text(document, "framework"),
        "complexity": _text(document, "complexity"),
        "tags": [t for t in tags if isinstance(t, str)] if isinstance(tags, list) else [],
    }


def _text(document, key) -> str:
    value = document.get(key, "")
    if not isinstance(value, str):
        raise HTTPException(400, f"invalid template YAML: '{key}' must be a text")
    return value


def _first_line(error) -> str:
    return str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__


class _BlockDumper(yaml.SafeDumper):
    """Writes file texts as literal blocks, so an exported template reads like the files it holds."""


def _represent_text(dumper, text):
    style = "|" if "\n" in text else None
    return dumper.represent_scalar("tag:yaml.org,2002:str", text, style=style)


_BlockDumper.add_representer(str, _represent_text)
