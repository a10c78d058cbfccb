"""python3 -m velmar: the commands answer as the velmar host does, with its exit codes."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from conftest import EXAMPLES, build_directory, read_lines


def velmar_module(*arguments, stdin=None):
    return subprocess.run([sys.executable, "-m", "velmar", *arguments], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, env=os.environ)


def test_group_and_info_as_the_host(tmp_path):
    requests = [str(path) for path in sorted(EXAMPLES.glob("*.requests.jsonl"))]
    host = subprocess.run([str(build_directory() / "velmar"), "group", "--quiet", *requests],
                          check=True, stdout=subprocess.PIPE, text=True).stdout
    out = tmp_path / "responses.jsonl"
    completed = velmar_module("group", "--jobs", "3", "-o", str(out), *requests)
    assert completed.returncode == 0, completed.stderr
    assert out.read_text() == host
    piped = velmar_module("group", "-", stdin=(EXAMPLES / "em.requests.jsonl").read_text())
    assert piped.stdout.splitlines() == read_lines(EXAMPLES / "em.responses.jsonl")
    info = subprocess.run([str(build_directory() / "velmar"), "info"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    # The identity the plug-in reports; the host goes on with the release of
    # its reference data, which the module does not show.
    identity = "".join(info.splitlines(keepends=True)[:6])
    assert identity.startswith("Interface version: ") and identity.endswith("\n")
    assert velmar_module("info").stdout == identity


@pytest.mark.parametrize("arguments, code, message", [
    (["group", "--data", "/nonexistent"], 1, "no such directory"),
    (["group", "--method", "XYZ", "-"], 2, "unknown method XYZ"),
    (["group", "/nonexistent.jsonl"], 3, "/nonexistent.jsonl"),
    (["frobnicate"], 2, "invalid choice"),
])
def test_failures_exit_with_the_host_codes(arguments, code, message):
    completed = velmar_module(*arguments, stdin="")
    assert completed.returncode == code
    assert message in completed.stderr
