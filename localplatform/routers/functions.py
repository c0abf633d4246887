"""Functions: deploy and update the code, run now, and the records of executions and requests."""

import ast
from typing import Optional

from fastapi import APIRouter, Depends, HTTPException, Query
from pydantic import BaseModel, StrictStr

from ..deps import current_account, get_platform
from ..functions_runtime import KEEP_RECORDS, valid_schedule
from ..settings import iso
from ..store import Conflict
from .apps import check_name

router = APIRouter(prefix="/api/functions", tags=["functions"], dependencies=[Depends(current_account)])


class FunctionIn(BaseModel):
    name: StrictStr
    code: StrictStr
    schedule: StrictStr = ""


class FunctionUpdate(BaseModel):
    code: StrictStr
    schedule: Optional[StrictStr] = None


def owned_function(app_id: str, platform=Depends(get_platform), user=Depends(current_account)):
    fn = platform.store.function(app_id, user["id"])
    if fn is None:
        raise HTTPException(404, f"function '{app_id}' not found")
    return fn


@router.get("")
def list_functions(platform=Depends(get_platform), user=Depends(current_account)):
    return [view(platform, fn) for fn in platform.store.functions(user["id"])]


@router.post("", status_code=201)
def create_function(body: FunctionIn, platform=Depends(get_platform), user=Depends(current_account)):
    check_name(body.name)
    check_code(body.code)
    schedule = check_schedule(body.schedule)
    try:
        fn_id = platform.store.create_function(user["id"], body.name, body.code, schedule)
    except Conflict as e:
        raise HTTPException(409, str(e)) from None
    return view(platform, platform.store.function(fn_id))


@router.put("/{app_id}")
def update_function(body: FunctionUpdate, fn=Depends(owned_function), platform=Depends(get_platform)):
    check_code(body.code)
    schedule = None if body.schedule is None else check_schedule(body.schedule)
    platform.store.update_function(fn["id"], body.code, schedule)
    return view(platform, platform.store.function(fn["id"]))


@router.post("/{app_id}/run")
def run_function(fn=Depends(owned_function), platform=Depends(get_platform)):
    execution_id = platform.functions.execute(fn, "manual")
    return {"execution_id": execution_id, "status": "running"}


@router.get("/{app_id}/executions")
def executions(limit: int = Query(20, ge=0), fn=Depends(owned_function), platform=Depends(get_platform)):
    rows = platform.store.executions(fn["id"], min(limit, KEEP_RECORDS))
    return {"app_id": fn["id"], "executions": [
        {"execution_id": r["id"], "started_at": r["started_at"], "finished_at": r["finished_at"] or "",
         "status": r["status"], "duration_ms": r["duration_ms"], "triggered_by": r["triggered_by"],
         "output": r["output"], "result": r["result"]} for r in rows]}


@router.get("/{app_id}/requests")
def requests(limit: int = Query(50, ge=0), fn=Depends(owned_function), platform=Depends(get_platform)):
    rows = platform.store.requests(fn["id"], min(limit, KEEP_RECORDS))
    return {"app_id": fn["id"], "requests": [
        {"timestamp": r["timestamp"], "method": r["method"], "path": r["path"],
         "status_code": r["status_code"], "duration_ms": r["duration_ms"]} for r in rows]}


def view(platform, fn) -> dict:
    next_run = platform.scheduler.next_run(fn["id"]) if fn["schedule"] else None
    return {"app_id": fn["id"], "name": fn["name"], "status": fn["status"], "schedule": fn["schedule"],
            "created_at": fn["created_at"], "last_deploy_at": fn["last_deploy_at"],
            "next_run_at": iso(next_run) if next_run else ""}


def check_code(code: str):
    try:
        tree = ast.parse(code, "handler.py")
    except SyntaxError as e:
        raise HTTPException(400, f"the code does not compile: line {e.lineno}: {e.msg}") from None
    except (ValueError, RecursionError, MemoryError) as e:
        raise HTTPException(400, f"the code does not compile: {e}") from None
    if not any(_defines_handle(node) for node in tree.body):
        raise HTTPException(400, "the code defines no handle() function")


def check_schedule(schedule: str) -> str:
    schedule = schedule.strip()
    if schedule and not valid_schedule(schedule):
        raise HTTPException(400, f"invalid cron expression '{schedule}' (five fields, such as '*/5 * * * *')")
    return schedule


def _defines_handle(node) -> bool:
    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
        return node.name == "handle"
    if isinstance(node, ast.Assign):
        return any(isinstance(t, ast.Name) and t.id == "handle" for t in node.targets)
    if isinstance(node, (ast.Import, ast.ImportFrom)):
        return any((a.asname or a.name) == "handle" for a in node.names)
    return False
