"""The catalogue and the runner manifest as skelvo reads them; export and import round trip."""

import yaml


def test_catalogue_export_and_import_round_trip(alice):
    listed = {t["name"]: t for t in alice.get("/api/templates").json()}
    assert {"FastAPI Starter", "FastHTML Starter"} <= set(listed)
    assert all(t["is_global"] is True and t["entrypoint"] == "app.py" for t in listed.values())

    exported = alice.get(f"/api/templates/{listed['Personal Notes']['id']}/export")
    assert exported.headers["content-disposition"] == 'attachment; filename="personal-notes.yaml"'
    document = yaml.safe_load(exported.content)
    assert (document["name"], document["files"]) == ("Personal Notes", listed["Personal Notes"]["files"])
    assert b"app.py: |" in exported.content  # files read as the texts they are

    imported = alice.post("/api/templates/import", files={"file": ("notes.yaml", exported.content)}).json()
    assert (imported["name"], imported["is_global"], imported["files"]) == \
        ("Personal Notes", False, listed["Personal Notes"]["files"])
    again = alice.get(f"/api/templates/{imported['id']}/export")
    assert yaml.safe_load(again.content) == document


def test_import_reads_the_single_file_form_and_scalars_as_written(alice):
    cases = [  # (YAML, files stored)
        (b"name: One\ncode: |\n  print(1)\n", {"app.py": "print(1)\n"}),
        (b"name: One\nentrypoint: main.py\nfiles: {}\ncode: x = 1\n", {"main.py": "x = 1"}),
        (b"name: Numbers\nfiles:\n  a.txt: 1.50\n  b.txt: yes\n", {"a.txt": "1.50", "b.txt": "yes"}),
    ]
    for text, files in cases:
        response = alice.post("/api/templates/import", files={"file": ("t.yaml", text)})
        assert (response.status_code, response.json()["files"]) == (201, files), text


def test_runner_manifest_lists_the_sdk_modules(alice):
    manifest = alice.get("/api/runner-manifest").json()
    names = [m["name"] for m in manifest["sdk_modules"]]
    assert names == ["platform_cache", "platform_queue", "platform_storage", "platform_auth", "platform_db",
                     "platform_kv", "platform_http"]
    assert all(m["description"] for m in manifest["sdk_modules"])
    assert manifest["python_version"].count(".") == 2
