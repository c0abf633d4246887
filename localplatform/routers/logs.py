"""An app's log: recent lines over HTTP, and the live stream over a WebSocket."""

import asyncio
from typing import Optional

from fastapi import APIRouter, Depends, Query, WebSocket
from starlette.concurrency import run_in_threadpool
from starlette.websockets import WebSocketDisconnect
from websockets.exceptions import ConnectionClosed

from ..deps import account_for_token, current_account, get_platform
from .apps import owned_app

router = APIRouter(prefix="/api/apps", tags=["logs"])

STREAM_BACKLOG = 100
POLICY_VIOLATION = 1008


@router.get("/{app_id}/logs", dependencies=[Depends(current_account)])
def get_logs(tail_lines: int = Query(100, ge=0), since_seconds: Optional[int] = Query(None, ge=0),
             app=Depends(owned_app), platform=Depends(get_platform)):
    return {"app_id": app["id"], "logs": platform.logs.tail(app["id"], tail_lines, since_seconds)}


@router.websocket("/{app_id}/logs/stream")
async def stream_logs(websocket: WebSocket, app_id: str, token: str = ""):
    platform = websocket.app.state.platform
    account = await run_in_threadpool(account_for_token, platform, token)
    app = await run_in_threadpool(platform.store.app, app_id, account["id"]) if account else None
    await websocket.accept()
    if account is None or app is None:
        message = "Invalid or expired token" if account is None else f"app '{app_id}' not found"
        await websocket.send_json({"type": "error", "message": message})
        await websocket.close(code=POLICY_VIOLATION)
        return

    sub, backlog = platform.logs.subscribe(app_id, asyncio.get_running_loop(), STREAM_BACKLOG)
    listener = asyncio.ensure_future(websocket.receive())
    try:
        await websocket.send_json({"type": "connected", "pod_name": platform.apps.pod_name(app_id)})
        for entry in backlog:
            await websocket.send_json({"type": "log", **entry})
        while True:
            getter = asyncio.ensure_future(sub.queue.get())
            done, _ = await asyncio.wait({getter, listener}, return_when=asyncio.FIRST_COMPLETED)
            if listener in done:
                getter.cancel()
                if listener.result()["type"] == "websocket.disconnect":
                    return
                listener = asyncio.ensure_future(websocket.receive())  # the client said something; ignore it
                continue
            event = getter.result()
            if event is None:  # the app was deleted, or the platform is stopping
                await websocket.close()
                return
            await websocket.send_json(event)
    except (WebSocketDisconnect, ConnectionClosed, RuntimeError, OSError):  # the client went away
        return
    finally:
        listener.cancel()
        platform.logs.unsubscribe(sub)
