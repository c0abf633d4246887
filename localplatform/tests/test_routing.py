"""Which Host goes where: an app, a function, or the platform's own API."""

from localplatform.routing import route_of


def test_host_decides_the_route():
    cases = [
        ("app-notes-1a2b3c.localhost", ("app", "notes-1a2b3c")),
        ("app-notes-1a2b3c.localhost:8080", ("app", "notes-1a2b3c")),
        ("APP-Notes-1.Example.com", ("app", "notes-1")),
        ("fn-tick-9f8e7d.localhost", ("fn", "tick-9f8e7d")),
        ("fn-tick.skelvo.dev:443", ("fn", "tick")),
        ("localhost", None),
        ("localhost:8080", None),
        ("127.0.0.1:8080", None),
        ("[::1]:8080", None),
        ("app-.localhost", None),
        ("app-x", None),
        ("platform.skelvo.dev", None),
        ("", None),
    ]
    for host, want in cases:
        assert route_of(host) == want, host
