"""Requests by Host: app-<id>.<host> goes to the app's serving process, fn-<id>.<host> calls the
function, anything else is the platform's API (with a bound on request bodies)."""

import json
import time

import httpx
from starlette.concurrency import run_in_threadpool

from .functions_runtime import KEEP_RECORDS
from .settings import iso

# Headers that belong to one connection, never forwarded.
_HOP_BY_HOP = {b"connection", b"keep-alive", b"proxy-authenticate", b"proxy-authorization", b"te",
               b"trailer", b"transfer-encoding", b"upgrade", b"proxy-connection"}


def route_of(host: str):
    """("app", id), ("fn", id) or None for the platform itself."""
    if not host.startswith("["):
        host = host.rsplit(":", 1)[0]
    label, dot, rest = host.lower().partition(".")
    if not dot or not rest:
        return None
    for prefix, kind in (("app-", "app"), ("fn-", "fn")):
        if label.startswith(prefix) and len(label) > len(prefix):
            return kind, label[len(prefix):]
    return None


class HostRouter:
    def __init__(self, app, platform):
        self.app = app
        self.platform = platform

    async def __call__(self, scope, receive, send):
        if scope["type"] not in ("http", "websocket"):
            return await self.app(scope, receive, send)
        host = next((v.decode("latin-1") for k, v in scope["headers"] if k == b"host"), "")
        route = route_of(host)
        if route is None:
            if scope["type"] == "http":
                body = await read_body(scope, receive, send, self.platform.settings.max_body_bytes)
                if body is None:
                    return
                receive = _replay(body, receive)
            return await self.app(scope, receive, send)
        if scope["type"] == "websocket":
            await send({"type": "websocket.close", "code": 1003})
            return
        kind, ident = route
        if kind == "app":
            await self._proxy(scope, receive, send, ident)
        else:
            await self._call_function(scope, receive, send, ident)

    async def _proxy(self, scope, receive, send, app_id):
        port = self.platform.apps.serving_port(app_id)
        if port is None:
            app = await run_in_threadpool(self.platform.store.app, app_id)
            if app is None:
                return await send_json(send, 404, {"detail": f"no app '{app_id}' on this platform"})
            return await send_json(send, 503, {"detail": f"app '{app['name']}' is not running (status: {app['status']})"})
        client = self.platform.http
        path = scope.get("raw_path") or scope["path"].encode()
        url = f"http://127.0.0.1:{port}{path.decode('latin-1')}"
        if scope.get("query_string"):
            url += "?" + scope["query_string"].decode("latin-1")
        headers = [(k, v) for k, v in scope["headers"] if k.lower() not in _HOP_BY_HOP]
        headers.append((b"x-forwarded-proto", b"http"))
        names = {k.lower() for k, _ in scope["headers"]}
        has_body = b"transfer-encoding" in names or dict(scope["headers"]).get(b"content-length", b"0") != b"0"
        request = client.build_request(scope["method"], url, headers=headers,
                                       content=_body_stream(receive) if has_body else None)
        try:
            response = await client.send(request, stream=True)
        except httpx.HTTPError as e:
            return await send_json(send, 502, {"detail": f"the app did not answer: {e}"})
        try:
            await send({"type": "http.response.start", "status": response.status_code,
                        "headers": [(k, v) for k, v in response.headers.raw if k.lower() not in _HOP_BY_HOP]})
            async for chunk in response.aiter_raw():
                await send({"type": "http.response.body", "body": chunk, "more_body": True})
            await send({"type": "http.response.body", "body": b"", "more_body": False})
        except httpx.HTTPError:
            pass  # the app broke off mid-answer; the client sees a short body
        finally:
            await response.aclose()

    async def _call_function(self, scope, receive, send, fn_id):
        platform = self.platform
        fn = await run_in_threadpool(platform.store.function, fn_id)
        if fn is None:
            return await send_json(send, 404, {"detail": f"no function '{fn_id}' on this platform"})
        received = iso(platform.settings.clock.now())
        started = time.monotonic()
        body = await read_body(scope, receive, send, platform.settings.max_body_bytes)
        if body is None:
            return
        status, payload = await run_in_threadpool(self._answer, fn, scope["method"], body)
        duration_ms = round((time.monotonic() - started) * 1000, 1)
        await run_in_threadpool(platform.store.add_request, fn["id"], received, scope["method"], scope["path"],
                                status, duration_ms, KEEP_RECORDS)
        await send_json(send, status, payload)

    def _answer(self, fn, method, body: bytes):
        if method != "POST":
            return 405, {"detail": "a function answers POST requests"}
        try:
            kwargs = json.loads(body) if body.strip() else {}
        except ValueError:
            return 400, {"detail": "the request body must be a JSON object"}
        if not isinstance(kwargs, dict):
            return 400, {"detail": "the request body must be a JSON object"}
        outcome = self.platform.functions.call(fn, kwargs)
        if outcome.ok:
            return 200, outcome.result
        if outcome.timed_out:
            return 504, {"detail": f"the function timed out after {self.platform.settings.function_timeout:g} s"}
        return 500, {"detail": f"the function failed: {outcome.error}"}


async def read_body(scope, receive, send, limit):
    """The whole request body, or None after answering 413 (or when the client went away)."""
    declared = next((v for k, v in scope["headers"] if k == b"content-length"), None)
    if declared is not None and declared.isdigit() and int(declared) > limit:
        await send_json(send, 413, {"detail": f"request body too large (limit {limit} bytes)"})
        return None
    chunks, size = [], 0
    while True:
        message = await receive()
        if message["type"] == "http.disconnect":
            return None
        chunk = message.get("body", b"")
        size += len(chunk)
        if size > limit:
            await send_json(send, 413, {"detail": f"request body too large (limit {limit} bytes)"})
            return None
        chunks.append(chunk)
        if not message.get("more_body"):
            return b"".join(chunks)


def _replay(body, receive):
    sent = False

    async def replay():
        nonlocal sent
        if not sent:
            sent = True
            return {"type": "http.request", "body": body, "more_body": False}
        return await receive()
    return replay


async def _body_stream(receive):
    while True:
        message = await receive()
        if message["type"] != "http.request":
            return
        yield message.get("body", b"")
        if not message.get("more_body"):
            return


async def send_json(send, status, payload):
    body = json.dumps(payload).encode()
    await send({"type": "http.response.start", "status": status,
                "headers": [(b"content-type", b"application/json"), (b"content-length", str(len(body)).encode())]})
    await send({"type": "http.response.body", "body": body})
