"""Runs one function call in a process of its own: `python3 -I function_runner.py handler.py
request.json result.json`. The handler's `handle(**request)` result, or its error, is written to
result.json; everything the handler prints stays on standard output and error for the platform."""

import asyncio
import inspect
import json
import sys
import traceback


def main():
    handler_path, request_path, result_path = sys.argv[1:4]
    with open(request_path, encoding="utf-8") as f:
        kwargs = json.load(f)
    try:
        with open(handler_path, encoding="utf-8") as f:
            source = f.read()
        namespace = {"__name__": "handler", "__file__": handler_path}
        exec(compile(source, "handler.py", "exec"), namespace)
        handle = namespace.get("handle")
        if not callable(handle):
            raise TypeError("handler.py defines no handle() function")
        value = handle(**kwargs)
        if inspect.iscoroutine(value):
            value = asyncio.run(value)
        result = {"ok": True, "result": value}
    except BaseException as e:  # SystemExit and KeyboardInterrupt in a handler are its failure too
        traceback.print_exc()
        result = {"ok": False, "error": f"{type(e).__name__}: {e}"}
    sys.stdout.flush()
    sys.stderr.flush()
    with open(result_path, "w", encoding="utf-8") as f:
        f.write(json.dumps(result, default=str))
    sys.exit(0 if result["ok"] else 1)


if __name__ == "__main__":
    main()
