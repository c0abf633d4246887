"""Apps: create and update (each a new stored version, rolled out for real), inspect, draft,
versions and rollback, delete."""

import json
from typing import Dict, Optional, Union

from fastapi import APIRouter, Depends, HTTPException, Response
from pydantic import BaseModel, StrictBool, StrictFloat, StrictInt, StrictStr

from .. import files as codefiles
from ..deps import current_account, get_platform
from ..store import Conflict

router = APIRouter(prefix="/api/apps", tags=["apps"], dependencies=[Depends(current_account)])

EnvValue = Optional[Union[StrictStr, StrictBool, StrictInt, StrictFloat]]


class AppIn(BaseModel):
    name: StrictStr
    files: Dict[StrictStr, StrictStr]
    entrypoint: StrictStr = "app.py"
    env_vars: Optional[Dict[StrictStr, EnvValue]] = None


class AppUpdate(BaseModel):
    name: Optional[StrictStr] = None
    files: Optional[Dict[StrictStr, StrictStr]] = None
    entrypoint: Optional[StrictStr] = None
    env_vars: Optional[Dict[StrictStr, EnvValue]] = None


class DraftIn(BaseModel):
    files: Dict[StrictStr, StrictStr]


def owned_app(app_id: str, platform=Depends(get_platform), user=Depends(current_account)):
    app = platform.store.app(app_id, user["id"])
    if app is None:
        raise HTTPException(404, f"app '{app_id}' not found")
    return app


@router.get("")
def list_apps(platform=Depends(get_platform), user=Depends(current_account)):
    return [summary(app) for app in platform.store.apps(user["id"])]


@router.post("", status_code=201)
def create_app(body: AppIn, platform=Depends(get_platform), user=Depends(current_account)):
    check_name(body.name)
    check_code(body.files, body.entrypoint)
    check_env(body.env_vars)
    try:
        app_id = platform.store.create_app(user["id"], body.name, body.env_vars)
    except Conflict as e:
        raise HTTPException(409, str(e)) from None
    seq = platform.apps.store_version(app_id, body.files, body.entrypoint)
    platform.apps.deploy(app_id, seq, "first deploy")
    return details(platform, platform.store.app(app_id))


@router.get("/{app_id}")
def get_app(app=Depends(owned_app), platform=Depends(get_platform)):
    return details(platform, app)


@router.put("/{app_id}")
def update_app(body: AppUpdate, app=Depends(owned_app), platform=Depends(get_platform),
               user=Depends(current_account)):
    app_id = app["id"]
    current = platform.store.version(app_id, current_seq(app))
    entrypoint = body.entrypoint or (current["entrypoint"] if current else "app.py")
    # Everything is checked before anything changes.
    if body.name is not None:
        check_name(body.name)
    if body.files is not None:
        check_code(body.files, entrypoint)
    elif body.entrypoint is not None and current is not None:
        check_code(platform.apps.version_files(app_id, current["seq"]), entrypoint)
    check_env(body.env_vars)

    if body.name is not None and body.name != app["name"]:
        try:
            platform.store.rename_app(app_id, user["id"], body.name)
        except Conflict as e:
            raise HTTPException(409, str(e)) from None
    if body.env_vars is not None:
        platform.store.set_env(app_id, body.env_vars)

    if body.files is not None:
        platform.apps.deploy(app_id, platform.apps.store_version(app_id, body.files, entrypoint), "update")
    elif current is not None and entrypoint != current["entrypoint"]:
        files = platform.apps.version_files(app_id, current["seq"])
        platform.apps.deploy(app_id, platform.apps.store_version(app_id, files, entrypoint), "new entrypoint")
    elif body.env_vars is not None and current is not None:
        platform.apps.deploy(app_id, current["seq"], "environment changed")
    return details(platform, platform.store.app(app_id))


@router.delete("/{app_id}", status_code=204)
def delete_app(app=Depends(owned_app), platform=Depends(get_platform)):
    platform.apps.remove(app["id"])
    platform.store.delete_app(app["id"])
    platform.logs.drop(app["id"], "The app was deleted")
    return Response(status_code=204)


@router.get("/{app_id}/deploy-status")
def deploy_status(app=Depends(owned_app), platform=Depends(get_platform)):
    deployed = platform.store.version(app["id"], app["deployed_seq"]) if app["deployed_seq"] is not None else None
    return {
        "app_id": app["id"],
        "status": app["status"],
        "deploy_stage": app["deploy_stage"],
        "deployment_ready": app["status"] == "running",
        "last_error": app["last_error"],
        "stages": platform.apps.stage_history(app["id"]),
        "current_deployed_hash": deployed["code_hash"] if deployed else "",
    }


@router.put("/{app_id}/draft")
def save_draft(body: DraftIn, app=Depends(owned_app), platform=Depends(get_platform)):
    check_files(body.files)
    platform.store.set_draft(app["id"], body.files)
    return {"app_id": app["id"], "draft_files": len(body.files)}


@router.get("/{app_id}/versions")
def versions(app=Depends(owned_app), platform=Depends(get_platform)):
    rows = platform.store.versions(app["id"])
    deployed = next((v for v in rows if v["seq"] == app["deployed_seq"]), None)
    return {
        "app_id": app["id"],
        "current_deployed_hash": deployed["code_hash"] if deployed else "",
        "versions": [{"index": i, "code_hash": v["code_hash"], "deployed_at": v["deployed_at"],
                      "entrypoint": v["entrypoint"], "files": json.loads(v["file_names"])}
                     for i, v in enumerate(rows)],
    }


@router.post("/{app_id}/rollback/{index}")
def rollback(index: int, app=Depends(owned_app), platform=Depends(get_platform)):
    rows = platform.store.versions(app["id"])
    if not 0 <= index < len(rows):
        raise HTTPException(404, f"no version {index}; the app has {len(rows)} "
                                 f"(index 0 is the newest; see 'skelvo versions')")
    version = rows[index]
    platform.apps.deploy(app["id"], version["seq"], f"rollback to version {index}")
    return {"app_id": app["id"], "status": "deploying", "version": index, "code_hash": version["code_hash"]}


def current_seq(app):
    """The code an environment change redeploys: what serves, else what was last sent."""
    return app["deployed_seq"] if app["deployed_seq"] is not None else app["target_seq"]


def summary(app) -> dict:
    return {"app_id": app["id"], "name": app["name"], "status": app["status"],
            "deploy_stage": app["deploy_stage"], "created_at": app["created_at"],
            "last_deploy_at": app["last_deploy_at"] or ""}


def details(platform, app) -> dict:
    result = summary(app)
    result["env_vars"] = json.loads(app["env_vars"])
    result["last_error"] = app["last_error"]
    latest = platform.store.version(app["id"], app["target_seq"]) if app["target_seq"] is not None else None
    deployed = platform.store.version(app["id"], app["deployed_seq"]) if app["deployed_seq"] is not None else None
    result["entrypoint"] = (deployed or latest)["entrypoint"] if (deployed or latest) else "app.py"
    result["files"] = platform.apps.version_files(app["id"], latest["seq"]) if latest else {}
    if deployed:
        result["deployed_files"] = platform.apps.version_files(app["id"], deployed["seq"])
        result["current_deployed_hash"] = deployed["code_hash"]
    if app["draft_files"] is not None:
        result["draft_files"] = json.loads(app["draft_files"])
    return result


def check_name(name: str):
    if not name.strip() or len(name) > 100 or any(ord(ch) < 32 for ch in name):
        raise HTTPException(400, "name must be 1 to 100 printable characters")


def check_files(files: dict):
    try:
        codefiles.check_files(files)
    except codefiles.BadFiles as e:
        raise HTTPException(400, str(e)) from None


def check_code(files: dict, entrypoint: str):
    if not files:
        raise HTTPException(400, "no files to deploy")
    check_files(files)
    if entrypoint not in files:
        raise HTTPException(400, f"entrypoint '{entrypoint}' is not among the files")


def check_env(env_vars):
    for name, value in (env_vars or {}).items():
        if not name or "=" in name or "\0" in name:
            raise HTTPException(400, f"invalid environment variable name {name!r}")
        if isinstance(value, str) and "\0" in value:
            raise HTTPException(400, f"the value of {name} holds a NUL character")
