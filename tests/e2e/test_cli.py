"""The command line as a user meets it: help, version, and how errors end."""

import pytest


@pytest.mark.parametrize("args", [[], ["auth"], ["functions"], ["sdk"], ["templates"], ["help", "deploy"],
                                  ["deploy", "--help"]])
def test_help_goes_to_stdout_with_status_0(cli, args):
    r = cli.run(*args)
    assert r.code == 0, r
    assert r.err == ""
    assert "Usage:\n" in r.out


def test_root_help_lists_commands_without_completion(cli):
    r = cli.run()
    assert r.out.startswith("skelvo \u2014 CLI for Skelvo. Deploy FastAPI and FastHTML apps from your terminal.\n")
    assert "  deploy      Deploy the current project to the platform\n" in r.out
    assert "completion" not in r.out


def test_version(cli):
    r = cli.run("version")
    assert (r.code, r.out, r.err) == (0, "skelvo 0.1.0\n", "")


@pytest.mark.parametrize("args, first_line, usage", [
    (["delete"], "Error: accepts 1 arg(s), received 0", "  skelvo delete [name] [flags]\n"),
    (["rollback", "1", "2", "3"], "Error: accepts between 1 and 2 arg(s), received 3",
     "  skelvo rollback <index> [name] [flags]\n"),
    (["rollback", "-1", "app"], "Error: unknown shorthand flag: '1' in -1", "  skelvo rollback <index> [name] [flags]\n"),
    (["completion", "bash"], 'Error: unknown command "completion" for "skelvo"', "Run 'skelvo --help' for usage.\n"),
    (["logs", "--tail=many"], 'Error: invalid argument "many" for "-n, --tail" flag: not an integer',
     "  skelvo logs [name] [flags]\n"),
])
def test_framework_errors_end_with_status_1(cli, args, first_line, usage):
    r = cli.run(*args)
    assert r.code == 1, r
    assert r.out == ""
    assert r.err.splitlines()[0] == first_line
    assert usage in r.err
