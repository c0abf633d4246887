"""Writes the inputs of scripts/bench.sh into DIR (nothing here is committed):

    python3 bench/generate.py DIR [PROJECT_MIB]

    apps-1000.json, apps-10000.json   app listings as the platform sends them (compact JSON)
    project/                          a project of PROJECT_MIB MiB of source (default 100)
    deploy-body.json                  the exact body a deploy of that project must send
"""

import json
import os
import sys


def app(i):
    return {
        "app_id": f"{i:08x}-7d3f-4c1e-9b2a",
        "name": f"bench-app-{i:05d}",
        "status": "running" if i % 7 else "stopped",
        "entrypoint": "app.py",
        "created_at": "2024-05-01T10:00:00.123456",
        "last_deploy_at": "2024-06-01T12:34:56.654321" if i % 5 else None,
        "deployment_ready": True,
    }


def listing(count):
    return json.dumps([app(i) for i in range(count)], ensure_ascii=False, separators=(",", ":")).encode()


def source_file(index, size):
    """Python-looking text with what a JSON encoder must escape: quotes, backslashes, tabs, <>&."""
    patterns = [
        '    result_{i}_{n} = compute(value_{n}, "name", retries=3)\n',
        "    if result_{i}_{n} is None:\n        raise ValueError('missing value {n}')\n",
        '\tlogger.info("step %d of %d", {n}, total)  # caf\u00e9\n',
        '    html_{n} = "<b>{n}</b> & \\"quoted\\""\n',
        "\n",
        "def handler_{i}_{n}(request):\n    return {{\"ok\": True, \"n\": {n}}}\n",
    ]
    lines = []
    total = 0
    n = 0
    while total < size:
        line = patterns[n % len(patterns)].format(i=index, n=n)
        lines.append(line)
        total += len(line.encode())
        n += 1
    return "".join(lines).encode()[:size].decode("utf-8", "ignore")


def write_project(directory, mib):
    os.makedirs(directory, exist_ok=True)
    files = {"app.py": "from fastapi import FastAPI\n\napp = FastAPI()\n"}
    per_file = 1 << 20
    for i in range(mib):
        files[f"pkg{i // 10}/mod{i % 10}.py"] = source_file(i, per_file)
    for rel, text in files.items():
        path = os.path.join(directory, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
    with open(os.path.join(directory, ".skelvo.yaml"), "w") as f:
        f.write("name: bench\nentrypoint: app.py\n")
    return files


def request_body(files):
    """Compact, keys in byte order, <, > and & escaped: what the client's encoder writes."""
    text = json.dumps({"entrypoint": "app.py", "files": files, "name": "bench"},
                      ensure_ascii=False, separators=(",", ":"), sort_keys=True)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026").encode()


def main():
    out = sys.argv[1]
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    os.makedirs(out, exist_ok=True)
    for count in (1000, 10000):
        with open(os.path.join(out, f"apps-{count}.json"), "wb") as f:
            f.write(listing(count))
    files = write_project(os.path.join(out, "project"), mib)
    with open(os.path.join(out, "deploy-body.json"), "wb") as f:
        f.write(request_body(files))


if __name__ == "__main__":
    main()
