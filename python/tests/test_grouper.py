"""The ctypes layer and the Grouper: every example answered as recorded, the
buffer rule, ordered parallel grouping, and every failure with its reason."""

from __future__ import annotations

import json
import os
import stat
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import velmar
from velmar import _preparation
from velmar.plugin import grown_buffer_size

from conftest import build_directory, example_pairs, read_lines


@pytest.mark.parametrize("size, result, grown", [
    (256, 300, 512),        # cut: at least double
    (256, 256, 512),        # equal to the size: fitted exactly or lost a byte
    (1000, 5000, 5002),     # far too small: the full length plus two
    (2**31, 2**32 - 10, 2**32 - 1),  # never beyond what a 32-bit size can say
])
def test_buffer_growth(size, result, grown):
    assert grown_buffer_size(size, result) == grown


@pytest.mark.parametrize("requests, responses", example_pairs(), ids=lambda path: path.name)
def test_examples_answered_as_recorded_with_growing_buffers(requests, responses):
    # A 256-byte first buffer makes most responses grow it, some of them
    # through the ambiguous result equal to the size.
    plugin = velmar.Plugin(initial_buffer=256)
    grouper = velmar.Grouper(plugin=plugin)
    assert [grouper.group_text(line) for line in read_lines(requests) if line.strip()] == read_lines(responses)


@pytest.mark.parametrize("jobs", [1, 3, 8])
def test_group_lines_in_input_order_on_threads(grouper, jobs):
    requests, expected = [], []
    for request_file, response_file in example_pairs():
        requests += read_lines(request_file)
        expected += read_lines(response_file)
    # Many batches, so that threads finish out of order.
    requests, expected = requests * 20, expected * 20
    assert list(grouper.group_lines(iter(requests), jobs=jobs)) == expected


def odd_and_plain_lines():
    """The examples' requests with their "Group" taken out, among lines of every
    kind group_lines treats apart, enough of them for several chunks."""
    lines = []
    for request_file, _ in example_pairs():
        for line in read_lines(request_file):
            request = json.loads(line)
            request.pop("Group")
            lines.append(json.dumps(request))
    odd = ["", " \t\r", "not json", "[1,2]", '{"Group":"EM","Spell":{"Id":"caf\udce9"}}',
           '{"Spell":{"Id":"nul"}}\x00{"Group":"NAC"}', "[" * 5000 + "]" * 5000,
           '{"Group":"EM","Spell":{"Id":"e","Episodes":[{"Id":"1","Age":45}]}}']
    return [line for copy in range(60) for line in lines + odd[copy % len(odd):][:2]]


def test_group_lines_gives_what_velmar_group_gives_for_every_thread_count(grouper, tmp_path, monkeypatch):
    lines = odd_and_plain_lines()
    source = tmp_path / "requests.jsonl"
    source.write_bytes("".join(line + "\n" for line in lines).encode("utf-8", "surrogateescape"))
    for method in (None, "APC"):
        command = [str(build_directory() / "velmar"), "group", "--quiet", str(source)]
        host = subprocess.run(command + (["--method", method] if method else []), check=True,
                              stdout=subprocess.PIPE).stdout.decode("utf-8", "surrogateescape").splitlines()
        for jobs in (1, 2, 7):
            assert list(grouper.group_lines(iter(lines), jobs=jobs, method=method)) == host, (method, jobs)
    # Without the compiled extension the plain path, through ctypes, answers alike.
    monkeypatch.setattr(velmar.Grouper, "_line_grouper", lambda self, jobs, method: None)
    host = subprocess.run([str(build_directory() / "velmar"), "group", "--quiet", str(source)], check=True,
                          stdout=subprocess.PIPE).stdout.decode("utf-8", "surrogateescape").splitlines()
    assert list(grouper.group_lines(lines, jobs=3)) == host


def test_group_lines_stopped_early_leaves_no_thread_behind(grouper):
    lines = [line for request_file, _ in example_pairs() for line in read_lines(request_file)] * 200
    # The process's threads, those of earlier tests that are still ending among them.
    threads_before = len(os.listdir("/proc/self/task"))
    responses = grouper.group_lines(lines, jobs=4)
    first = [next(responses) for _ in range(10)]
    assert len(os.listdir("/proc/self/task")) > threads_before
    responses.close()
    assert first == list(grouper.group_lines(lines[:10], jobs=1))
    assert len(os.listdir("/proc/self/task")) <= threads_before


def test_blank_lines_skipped_and_non_requests_answered_with_empty_object(grouper):
    lines = ["", "   \t\r", "not json", "[1,2]", '{"Spell":{}}', '{"Group":"EM","Spell":{"Id":"a"}}']
    responses = list(grouper.group_lines(lines, jobs=2))
    assert responses[:3] == ["{}", "{}", "{}"]
    assert json.loads(responses[3]) == {"Success": True, "Id": "a", "Episodes": []}


def test_method_supplied_as_velmar_group_supplies_it(grouper, tmp_path):
    requests, _ = example_pairs()[0]
    stripped = []
    for line in read_lines(requests):
        request = json.loads(line)
        method = request.pop("Group")
        stripped.append(json.dumps(request))
    source = tmp_path / "requests.jsonl"
    source.write_text("\n".join(stripped) + "\n")
    host = subprocess.run(
        [str(build_directory() / "velmar"), "group", "--quiet", "--method", method, str(source)],
        check=True, stdout=subprocess.PIPE, text=True,
    ).stdout.splitlines()
    assert list(grouper.group_lines(stripped, jobs=2, method=method)) == host
    assert grouper.group(json.loads(stripped[0]), method=method) == json.loads(host[0])


def test_group_dict_and_unknown_method(grouper):
    request = {"Spell": {"Id": "1", "Episodes": [{"Id": "1", "Age": "30", "Invest": ["05"], "Treat": ["12"]}]}}
    response = grouper.group(request, method="EM")
    assert response["Success"] is True and response["Episodes"][0]["HRG"]
    unknown = grouper.group({"Group": "XYZ", **request})
    assert unknown["Errors"][0]["Field"] == "PLUGIN" and unknown["Success"] is False
    with pytest.raises(velmar.InputError, match="unknown method 'XYZ'"):
        grouper.group(request, method="XYZ")


def test_group_file_writes_all_or_nothing(grouper, tmp_path):
    requests, responses = example_pairs()[0]
    out = tmp_path / "out.jsonl"
    assert grouper.group_file(requests, out, jobs=2) == len(read_lines(responses))
    assert read_lines(out) == read_lines(responses)
    with pytest.raises(FileNotFoundError):
        grouper.group_file(tmp_path / "missing.jsonl", tmp_path / "never.jsonl")
    assert not list(tmp_path.glob("never*"))


def test_identity_and_schema(grouper):
    info = grouper.info()
    assert (info["interface_version"], info["name"], info["type"], info["protocol_format"]) == (
        11, "Velmar_2324", "Processor", "JSON")
    assert info["exports"]["CS_PluginName"] == info["name"]
    assert (info["version_major"], info["version_minor"]) == (1, 0)
    host_schema = subprocess.run([str(build_directory() / "velmar"), "schema", "--compact"],
                                 check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    assert grouper.plugin.schema_text() == host_schema
    assert grouper.methods() == ["APC", "NAC", "EM", "ACC", "NCC", "PCC", "NRD"]


def test_groups_on_many_threads_at_once(grouper):
    requests, responses = example_pairs()[0]
    lines = [line for line in read_lines(requests) if line.strip()]
    expected = read_lines(responses)
    failures = []

    def work():
        for _ in range(20):
            if [grouper.group_text(line) for line in lines] != expected:
                failures.append(threading.current_thread().name)

    threads = [threading.Thread(target=work) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# --- failures -------------------------------------------------------------------------

def test_missing_directory(tmp_path):
    with pytest.raises(velmar.PreparationError, match="no such directory") as raised:
        velmar.Grouper(tmp_path / "nowhere", plugin=velmar.Plugin())
    assert raised.value.data_dir.endswith("nowhere/")


@pytest.mark.parametrize("finder", ["_from_extension", "_from_host_program", "_from_files"])
def test_each_reason_finder_names_the_missing_file(damaged_data, finder):
    directory = str(damaged_data(remove="Code.csv.enc")) + "/"
    finders = {
        "_from_extension": lambda: _preparation._from_extension(directory),
        "_from_host_program": lambda: _preparation._from_host_program(directory, velmar.Plugin().path),
        "_from_files": lambda: _preparation._from_files(directory),
    }
    assert "Code.csv.enc" in finders[finder]()


def test_preparation_failure_carries_the_loaders_reason(damaged_data, grouper):
    grouper.close()
    try:
        # Rules that decipher to nothing: the triggers then name missing rules.
        directory = damaged_data(replace="RuleDefs.csv.enc", content=b"\x01" * 64)
        with pytest.raises(velmar.PreparationError) as raised:
            velmar.Grouper(directory)
        assert "TriggerAndRulesToHrg.csv.enc row 2" in raised.value.reason
        assert "Rule missing from table" in raised.value.reason
        assert raised.value.reason == _preparation._from_host_program(str(directory) + "/", velmar.Plugin().path)
        assert str(directory) in str(raised.value)
    finally:
        grouper.prepare()
    assert grouper.group_text("{}") == "{}"


def test_one_prepared_directory_per_process(grouper, damaged_data):
    other = damaged_data()
    with pytest.raises(velmar.PreparationError, match="prepared with .* by another Grouper"):
        velmar.Grouper(other)
    # The same directory shares the preparation.
    assert velmar.Grouper(grouper.data_dir).data_dir == grouper.data_dir
    grouper.close()
    with pytest.raises(velmar.PluginError, match="closed"):
        grouper.group_text("{}")
    try:
        with velmar.Grouper(other) as second:
            assert second.group({"Group": "XYZ", "Spell": {}})["Success"] is False
    finally:
        grouper.prepare()


@pytest.mark.parametrize("make, message", [
    (lambda directory: directory / "absent.so", "cannot find the plug-in"),
    (lambda directory: _write(directory / "Velmar_2324.so", b"not a library"), "cannot load the plug-in"),
    (lambda directory: Path(_ctypes_library()), "does not export GetVersion"),
])
def test_plugin_that_cannot_be_used(tmp_path, make, message):
    with pytest.raises(velmar.PluginError, match=message):
        velmar.Plugin(make(tmp_path))


def _write(path: Path, content: bytes) -> Path:
    path.write_bytes(content)
    return path


def _ctypes_library() -> str:
    # A genuine shared library without the plug-in's exports.
    import _ctypes
    return _ctypes.__file__


def test_explain_gives_the_response_and_the_trace_of_its_grouping(grouper):
    requests, _ = next(pair for pair in example_pairs() if pair[0].name == "apc.requests.jsonl")
    line = next(line for line in read_lines(requests) if '"APC-10 ' in line)
    explanation = grouper.explain(json.loads(line))
    assert explanation["Response"] == json.loads(grouper.group_text(line))
    trace = explanation["Trace"]
    assert trace["Grouped"] is True and trace["Method"] == "APC"
    steps = [event.get("Record") for event in trace["Events"] if event["Kind"] == "step"]
    assert steps == ["episode 1", "episode 2", "spell"]
    assert 'dominant episode: episode 2 (Id "2"): the highest procedure' in explanation["Tree"]
    assert 'trigger search Core1 / OPCS, code "H011"' in explanation["Tree"]


def test_explain_takes_text_and_a_method_for_a_request_without_group(grouper):
    explanation = grouper.explain('{"Spell":{"Id":"S1","Episodes":[{"Id":"1","Age":"61","RenalMod":"HD"}]}}', "NRD")
    assert explanation["Trace"]["Method"] == "NRD"
    assert explanation["Response"]["Id"] == "S1"
    with pytest.raises(velmar.InputError):
        grouper.explain({"Spell": {}}, "XYZ")
    assert grouper.explain("not json")["Trace"] == {"Grouped": False, "Events": []}


def test_group_file_writes_into_a_fifo_in_place_and_keeps_a_file_on_failure(grouper, tmp_path):
    # A device or FIFO named as the output (/dev/null, a pipe) is written in
    # place: renaming a finished file over it would replace the device.
    requests, responses = example_pairs()[0]
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    grouper.group_file(requests, fifo)
    reader.join(timeout=30)
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert received == [responses.read_bytes()]
    assert sorted(path.name for path in tmp_path.iterdir()) == ["pipe"]

    kept = tmp_path / "kept.jsonl"
    kept.write_text("before\n")
    with pytest.raises(FileNotFoundError):
        grouper.group_file(tmp_path / "missing.jsonl", kept)
    assert kept.read_text() == "before\n"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["kept.jsonl", "pipe"]


# --- edges that used to change answers or lose data -------------------------------------

EM_REQUEST = {"Group": "EM", "Spell": {"Id": "1", "Episodes": [{"Id": "1", "Age": "30", "Invest": ["05"],
                                                                  "Treat": ["12"]}]}}


@pytest.mark.parametrize("path, value", [
    (("Age",), float("nan")),
    (("Age",), float("inf")),
    (("Invest",), ["05", float("-inf")]),
    (("Treat",), [float("nan"), "12"]),
])
def test_a_nan_or_infinite_value_is_ignored_as_other_non_string_values_are(grouper, path, value):
    def with_value(replacement):
        request = json.loads(json.dumps(EM_REQUEST))
        request["Spell"]["Episodes"][0][path[0]] = replacement
        return request

    ignored = value if not isinstance(value, list) else [None if isinstance(item, float) else item for item in value]
    expected = grouper.group(with_value(None if not isinstance(value, list) else ignored))
    assert expected != {}
    assert grouper.group(with_value(value)) == expected
    assert grouper.explain(with_value(value))["Response"] == expected


def test_group_file_refuses_to_write_over_its_input(grouper, tmp_path):
    requests, _ = example_pairs()[0]
    source = tmp_path / "requests.jsonl"
    source.write_bytes(requests.read_bytes())
    (tmp_path / "alias.jsonl").symlink_to(source)
    for output in (source, tmp_path / "alias.jsonl", tmp_path / "." / "requests.jsonl"):
        with pytest.raises(velmar.InputError, match="is the input"):
            grouper.group_file(source, output)
    assert source.read_bytes() == requests.read_bytes()
    command = subprocess.run([sys.executable, "-m", "velmar", "group", "-o", str(source), str(source)],
                             stderr=subprocess.PIPE, text=True)
    assert command.returncode == 2 and "is the input" in command.stderr
    assert source.read_bytes() == requests.read_bytes()


def test_a_closed_grouper_explains_nothing_and_an_empty_directory_is_refused(grouper):
    grouper.close()
    try:
        with pytest.raises(velmar.PluginError, match="closed"):
            grouper.explain(EM_REQUEST)
    finally:
        grouper.prepare()
    assert grouper.explain(EM_REQUEST)["Response"]["Success"] is True
    with pytest.raises(velmar.PreparationError, match="empty path"):
        velmar.Grouper("")


@pytest.mark.parametrize("jobs, error, message", [
    (0, velmar.InputError, "jobs must be from 1 to 1024, not 0"),
    (5000, velmar.InputError, "jobs must be from 1 to 1024, not 5000"),
    (2.5, TypeError, "jobs must be a whole number, not 2.5"),
    ("4", TypeError, "jobs must be a whole number, not '4'"),
])
def test_group_lines_checks_jobs_as_the_command_line_does(grouper, jobs, error, message):
    with pytest.raises(error, match=message):
        list(grouper.group_lines(['{"Group":"EM","Spell":{}}'], jobs=jobs))


# Run in a process of its own whose address space is capped just above what it
# holds once prepared: room for the work, not for a thousand thread stacks.
THREADS_BEYOND_MEMORY = """
import resource, sys, velmar
grouper = velmar.Grouper()
size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + 200 * 2**20, resource.RLIM_INFINITY))
try:
    list(grouper.group_lines(['{"Group":"EM","Spell":{}}'] * 100000, jobs=1000))
except velmar.InputError as error:
    print(error)
"""


def test_threads_that_cannot_start_are_an_input_error_not_a_dead_interpreter():
    completed = subprocess.run([sys.executable, "-c", THREADS_BEYOND_MEMORY], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    assert completed.returncode == 0, completed.stderr
    assert "cannot start a grouping thread" in completed.stdout
