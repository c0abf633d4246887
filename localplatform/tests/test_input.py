"""Bad input gets a 4xx with a one-line "detail" and changes nothing."""

BROKEN = {"app.py": "def broken(:\n"}  # stays in the error stage, so no process is started
HANDLER = "def handle(**kwargs):\n    return 1\n"


def snapshot(api, app_id):
    return (api.get("/api/apps").json(), api.get(f"/api/apps/{app_id}/versions").json(),
            api.get(f"/api/apps/{app_id}").json()["env_vars"], api.get("/api/functions").json(),
            [t["id"] for t in api.get("/api/templates").json()])


def test_bad_input_is_refused_and_changes_nothing(make_client):
    client = make_client(max_body_bytes=64 * 1024)
    from .conftest import signup
    api = signup(client)
    app_id = api.deploy("web", BROKEN)
    fn_id = api.post("/api/functions", json={"name": "f", "code": HANDLER}).json()["app_id"]
    api.settled(app_id)
    before = snapshot(api, app_id)

    app = lambda **over: {"name": "new", "files": {"app.py": "x = 1\n"}, **over}  # noqa: E731
    cases = [  # (method, path, keyword arguments, status)
        ("post", "/api/apps", {"json": app(files=["app.py"])}, 422),
        ("post", "/api/apps", {"json": app(name=5)}, 422),
        ("post", "/api/apps", {"json": app(name="")}, 400),
        ("post", "/api/apps", {"json": app(files={})}, 400),
        ("post", "/api/apps", {"json": app(files={"/etc/passwd": "x"}, entrypoint="/etc/passwd")}, 400),
        ("post", "/api/apps", {"json": app(files={"app.py": "", "../evil.py": "x"})}, 400),
        ("post", "/api/apps", {"json": app(files={"app.py": "", "a/../../evil.py": "x"})}, 400),
        ("post", "/api/apps", {"json": app(files={"app.py": "", "a": "x", "a/b.py": "y"})}, 400),
        ("post", "/api/apps", {"json": app(entrypoint="main.py")}, 400),
        ("post", "/api/apps", {"json": app(env_vars={"A=B": "x"})}, 400),
        ("post", "/api/apps", {"json": app(env_vars={"A": {"nested": 1}})}, 422),
        ("post", "/api/apps", {"json": app(name="web")}, 409),
        ("post", "/api/apps", {"content": b"{not json", "headers": {"Content-Type": "application/json"}}, 422),
        ("post", "/api/apps", {"json": app(files={"app.py": "x" * 70 * 1024})}, 413),
        ("put", f"/api/apps/{app_id}", {"json": {"files": {"../x.py": ""}}}, 400),
        ("put", f"/api/apps/{app_id}", {"json": {"env_vars": {"OK": "1"}, "files": {"app.py": ""},
                                                 "entrypoint": "missing.py"}}, 400),
        ("put", f"/api/apps/{app_id}/draft", {"json": {"files": {"/abs.py": ""}}}, 400),
        ("put", "/api/apps/no-such-app", {"json": {"env_vars": {}}}, 404),
        ("get", "/api/apps/no-such-app/deploy-status", {}, 404),
        ("post", f"/api/apps/{app_id}/rollback/1", {}, 404),
        ("post", f"/api/apps/{app_id}/rollback/-1", {}, 404),
        ("get", f"/api/apps/{app_id}/logs?tail_lines=-1", {}, 422),
        ("get", f"/api/apps/{app_id}/logs?since_seconds=-5", {}, 422),
        ("post", "/api/functions", {"json": {"name": "g", "code": "x = 1\n"}}, 400),
        ("post", "/api/functions", {"json": {"name": "g", "code": "def handle(:\n"}}, 400),
        ("post", "/api/functions", {"json": {"name": "g", "code": HANDLER, "schedule": "every minute"}}, 400),
        ("post", "/api/functions", {"json": {"name": "g", "code": HANDLER, "schedule": "* * * *"}}, 400),
        ("post", "/api/functions", {"json": {"name": "f", "code": HANDLER}}, 409),
        ("put", f"/api/functions/{fn_id}", {"json": {"code": HANDLER, "schedule": "61 * * * *"}}, 400),
        ("post", "/api/functions/no-such-fn/run", {}, 404),
        ("get", "/api/templates/no-such-template/export", {}, 404),
        ("post", "/api/templates/import", {"files": {"file": ("t.yaml", b"name: [unclosed\n")}}, 400),
        ("post", "/api/templates/import", {"files": {"file": ("t.yaml", b"- a list\n")}}, 400),
        ("post", "/api/templates/import", {"files": {"file": ("t.yaml", b"name: T\n")}}, 400),
        ("post", "/api/templates/import", {"files": {"file": ("t.yaml", b"name: T\nfiles:\n  a.py: {x: 1}\n")}}, 400),
        ("post", "/api/templates/import", {"files": {"file": ("t.yaml", b"name: T\nfiles:\n  ../a.py: x\n")}}, 400),
        ("post", "/api/templates/import", {"files": {"file": ("t.yaml", b"\xff\xfe")}}, 400),
        ("post", "/api/templates/import", {}, 422),
    ]
    for method, path, kwargs, status in cases:
        response = getattr(api, method)(path, **kwargs)
        assert response.status_code == status, (method, path, kwargs, response.text)
        assert isinstance(response.json()["detail"], str), response.text
    assert snapshot(api, app_id) == before
