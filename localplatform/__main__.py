"""python3 -m localplatform [--state-dir DIR] [--host HOST] [--port PORT]

Serves until SIGINT or SIGTERM, then stops every process it started. Without --port it takes
port 80 when it may (app URLs then need no port), else 8080, else any free port.
"""

import argparse
import logging
import os
import socket
import sys
import threading
from pathlib import Path

import uvicorn

from .app import StateDirBusy, create_app
from .settings import Settings

FALLBACK_PORTS = (80, 8080, 0)
FORCED_EXIT_AFTER = 10.0  # seconds a stop waits for open connections before closing them anyway


def default_state_dir() -> Path:
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return Path(base) / "skelvo-local-platform"


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="python3 -m localplatform",
                                     description="A local platform that runs what skelvo deploys.")
    parser.add_argument("--state-dir", type=Path, default=default_state_dir(),
                        help="where accounts, apps and logs are kept (default: %(default)s)")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default: %(default)s)")
    parser.add_argument("--port", type=int, default=None,
                        help="port to listen on; 0 for any free port (default: 80, else 8080, else any)")
    return parser.parse_args(argv)


def bind(host: str, port):
    """A bound socket and its port; without a port, the first of FALLBACK_PORTS that can be had."""
    family, kind, proto, _, address = socket.getaddrinfo(host, 0, type=socket.SOCK_STREAM)[0]
    last_error = None
    for candidate in ([port] if port is not None else FALLBACK_PORTS):
        sock = socket.socket(family, kind, proto)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind((address[0], candidate) + tuple(address[2:]))
        except OSError as e:
            sock.close()
            last_error = e
            continue
        return sock, sock.getsockname()[1]
    raise last_error


def public_url(host: str, port: int) -> str:
    name = "localhost" if host in ("127.0.0.1", "localhost", "0.0.0.0", "::", "::1") else host
    return f"http://{name}" if port == 80 else f"http://{name}:{port}"


class Server(uvicorn.Server):
    def __init__(self, config, notice):
        super().__init__(config)
        self.notice = notice
        self._force_timer = None

    async def startup(self, sockets=None):
        await super().startup(sockets=sockets)
        if not self.should_exit:
            print(self.notice, flush=True)

    def handle_exit(self, sig, frame):
        super().handle_exit(sig, frame)
        if self._force_timer is None:
            # A client that keeps a connection open must not keep the platform (and its apps) up.
            self._force_timer = threading.Timer(FORCED_EXIT_AFTER, lambda: setattr(self, "force_exit", True))
            self._force_timer.daemon = True
            self._force_timer.start()


def notice(url: str, port: int, state_dir: Path) -> str:
    host = url.split("://", 1)[1].split(":")[0]
    lines = [f"Local platform ready at {url}",
             f"  State:    {state_dir}",
             f"  Sign up:  skelvo auth signup {url}"]
    if port == 80:
        lines.append(f"  Apps:     http://app-<id>.{host}   functions: http://fn-<id>.{host}")
    else:
        lines.append("  Apps:     skelvo prints app URLs without a port; reach one with")
        lines.append(f"            curl -H 'Host: app-<id>.{host}' {url}/")
    lines.append("Stop with Ctrl+C.")
    return "\n".join(lines)


def main(argv=None) -> int:
    args = parse_args(argv)
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr, format="%(levelname)s: %(message)s")
    try:
        sock, port = bind(args.host, args.port)
    except OSError as e:
        wanted = args.port if args.port is not None else "80, 8080 or any"
        print(f"Cannot listen on {args.host} port {wanted}: {e.strerror or e}", file=sys.stderr)
        return 1
    url = public_url(args.host, port)
    settings = Settings(state_dir=args.state_dir)
    try:
        app = create_app(settings)
    except (StateDirBusy, OSError) as e:
        print(f"Cannot start: {e}", file=sys.stderr)
        sock.close()
        return 1
    config = uvicorn.Config(app, log_level="warning", access_log=False, lifespan="on", ws="websockets")
    server = Server(config, notice(url, port, settings.state_dir))
    try:
        server.run(sockets=[sock])
    finally:
        app.state.platform.close()
        sock.close()
    print("Local platform stopped.", file=sys.stderr, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
