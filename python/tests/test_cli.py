"""python3 -m velmar: the commands answer as the velmar host does, with its exit codes."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time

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


@pytest.mark.parametrize("number, ignored", [
    (signal.SIGTERM, False), (signal.SIGHUP, False), (signal.SIGUSR1, False), (signal.SIGHUP, True)])
def test_a_signal_stops_the_command_and_leaves_no_partial_output(tmp_path, number, ignored):
    """Signalled while it waits for more input, the command removes its hidden
    temporary and keeps the previous output; started ignoring the signal
    (nohup), it goes on and writes the whole output."""
    out = tmp_path / "responses.jsonl"
    out.write_text("old responses\n")
    requests = (EXAMPLES / "em.requests.jsonl").read_text()
    process = subprocess.Popen(
        [sys.executable, "-m", "velmar", "group", "-o", str(out), "-"], stdin=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True, env=os.environ,
        preexec_fn=(lambda: signal.signal(number, signal.SIG_IGN)) if ignored else None)
    process.stdin.write(requests)
    process.stdin.flush()
    deadline = time.monotonic() + 60
    while not any(path.name.startswith(".responses.jsonl.") for path in tmp_path.iterdir()):
        assert time.monotonic() < deadline, "no temporary output appeared"
        time.sleep(0.02)
    process.send_signal(number)
    if ignored:
        time.sleep(0.5)
    process.stdin.close()
    stderr = process.stderr.read()
    code = process.wait(timeout=60)
    assert sorted(path.name for path in tmp_path.iterdir()) == ["responses.jsonl"]
    if ignored:
        assert code == 0, stderr
        assert out.read_text().splitlines() == read_lines(EXAMPLES / "em.responses.jsonl")
    else:
        assert code == 128 + number, stderr
        assert f"interrupted by {signal.Signals(number).name}" in stderr
        assert out.read_text() == "old responses\n"
