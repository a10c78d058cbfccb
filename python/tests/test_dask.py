"""velmar.dask on a LocalCluster of two worker processes: the partitioned
tables equal a one-process run, whatever the partitioning, the order of the
rows, or a worker dying mid-run."""

from __future__ import annotations

import json
import os
import random
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import dask
import dask.dataframe as dd
import pandas
import pytest
from distributed import Client, LocalCluster

import velmar
import velmar.dask
import velmar.pandas

from conftest import ACC_DATES, AWKWARD, EXAMPLES, example_frame, velmar_group


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        with Client(cluster) as dask_client:
            yield dask_client


@pytest.fixture(scope="module")
def extract() -> pandas.DataFrame:
    """Every JSON example twenty times over: about 2,000 spells of every method,
    many of several episodes."""
    return example_frame(copies=20)


@pytest.fixture(scope="module")
def one_process(extract) -> velmar.pandas.FrameTables:
    return velmar.pandas.group_frame(extract, jobs=1)


def read_tables(out_dir: Path) -> dict:
    tables = {}
    for name in velmar.pandas.TABLES:
        parts = sorted((out_dir / name).glob("part-*.csv"))
        frames = [pandas.read_csv(part, dtype=str, keep_default_na=False) for part in parts]
        tables[name] = pandas.concat(frames, ignore_index=True)
    return tables


def assert_tables_equal(out_dir: Path, expected: velmar.pandas.FrameTables, in_order: bool = True) -> None:
    written = read_tables(out_dir)
    for name in velmar.pandas.TABLES:
        got, want = written[name], getattr(expected, name).astype(str)
        assert list(got.columns) == list(want.columns), name
        if not in_order:
            got = got.sort_values(list(got.columns), kind="stable").reset_index(drop=True)
            want = want.sort_values(list(want.columns), kind="stable").reset_index(drop=True)
        pandas.testing.assert_frame_equal(got, want.reset_index(drop=True), check_dtype=False, obj=name)


@pytest.mark.parametrize("partitions", [1, 7, 40])
def test_partitions_cut_through_spells_give_the_one_process_tables(client, extract, one_process, tmp_path, partitions):
    # from_pandas without sorting cuts at row counts, through multi-episode spells.
    ddf = dd.from_pandas(extract, npartitions=partitions, sort=False)
    summary = velmar.dask.group_frame(ddf, tmp_path / "out", client)
    assert_tables_equal(tmp_path / "out", one_process)
    for figure in ("rowsRead", "rowsGrouped", "spellsGrouped", "episodesGrouped", "episodesWithErrorHrg",
                   "groupingErrors", "tableRows"):
        assert summary[figure] == one_process.summary[figure], figure
    assert summary["rowsRead"] == len(extract)


def test_scattered_spells_are_shuffled_together(client, extract, tmp_path):
    rows = extract.to_dict("records")
    random.Random(7).shuffle(rows)
    scattered = pandas.DataFrame(rows, columns=extract.columns)
    expected = velmar.pandas.group_frame(scattered, gather_scattered=True, jobs=1)
    ddf = dd.from_pandas(scattered, npartitions=5, sort=False)
    summary = velmar.dask.group_frame(ddf, tmp_path / "out", client, sorted=False)
    assert_tables_equal(tmp_path / "out", expected, in_order=False)
    assert summary["spellsGrouped"] == expected.summary["spellsGrouped"]


def test_key_coming_back_in_a_later_partition_is_refused(client, extract, tmp_path):
    first = extract[extract["SpellId"] == extract["SpellId"].iloc[0]]
    again = pandas.concat([extract, first], ignore_index=True)
    ddf = dd.from_pandas(again, npartitions=4, sort=False)
    key = extract["SpellId"].iloc[0]
    with pytest.raises(velmar.InputError, match=re.escape(f"spell key {key!r} comes back after other keys")):
        velmar.dask.group_frame(ddf, tmp_path / "out", client)
    assert not (tmp_path / "out").exists()
    assert not [path for path in tmp_path.iterdir() if path.name.endswith(".partial")]


def _die_once(marker: str, staging_parent: str):
    def before(index: int) -> None:
        if index == 2:
            try:
                descriptor = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
            except FileExistsError:
                return
            os.close(descriptor)
            # The worker process dies in the middle of the run, half-way through writing a part file.
            staging = next(Path(staging_parent).glob(".out.*.partial"))
            (staging / "spells").mkdir(parents=True, exist_ok=True)
            (staging / "spells" / "part-00002.csv.dead.partial").write_text("SpellId\r\nhalf")
            os._exit(1)
    return before


def test_a_worker_dying_mid_run_loses_and_doubles_nothing(client, extract, one_process, tmp_path):
    marker = tmp_path / "died"
    ddf = dd.from_pandas(extract, npartitions=6, sort=False)
    velmar.dask.group_frame(ddf, tmp_path / "out", client, _before_partition=_die_once(str(marker), str(tmp_path)))
    assert marker.exists()
    assert_tables_equal(tmp_path / "out", one_process)
    spells = read_tables(tmp_path / "out")["spells"]
    assert spells["SpellId"].is_unique
    assert not list((tmp_path / "out").rglob("*.partial"))


def test_group_files_reads_extracts_in_blocks(client, extract, tmp_path):
    half = len(extract) // 2
    # Cut between two spells, so that no spell runs on from one file to the next.
    while extract["SpellId"].iat[half] == extract["SpellId"].iat[half - 1]:
        half += 1
    paths = []
    for number, part in enumerate((extract.iloc[:half], extract.iloc[half:])):
        path = tmp_path / f"extract-{number}.csv"
        path.write_bytes(velmar.pandas.table_csv(part))
        paths.append(path)
    expected = velmar.pandas.group_frame(extract, jobs=1)
    # Small blocks: each file is read in several partitions.
    summary = velmar.dask.group_files(str(tmp_path / "extract-*.csv"), tmp_path / "out", client, blocksize=20_000)
    assert summary["partitions"] > 2
    assert_tables_equal(tmp_path / "out", expected)


def part_files_as_one(out_dir: Path, name: str) -> bytes:
    """A table's part files joined as one file: the first header, then every part's rows."""
    parts = sorted((out_dir / name).glob("part-*.csv"))
    head, _, _ = parts[0].read_bytes().partition(b"\r\n")
    return head + b"\r\n" + b"".join(part.read_bytes().partition(b"\r\n")[2] for part in parts)


def test_group_files_reads_each_file_as_velmar_group_reads_it(client, tmp_path):
    # Quoted line ends, blank lines, bad rows and a Latin-1 byte, the file
    # cut into a part a spell: the command line's tables, byte for byte.
    extract = tmp_path / "awkward.csv"
    extract.write_bytes(AWKWARD * 1)
    assert velmar_group(extract, tmp_path / "host").returncode == 0
    with pytest.warns(UserWarning) as caught:
        summary = velmar.dask.group_files(extract, tmp_path / "out", client, blocksize=1)
    assert summary["partitions"] == 7
    for name in velmar.pandas.TABLES:
        assert part_files_as_one(tmp_path / "out", name) == (tmp_path / "host" / f"{name}.csv").read_bytes(), name
    host_summary = json.loads((tmp_path / "host" / "summary.json").read_text())
    for figure in ("rowsRead", "rowsGrouped", "rowsRejected", "spellsRejected", "inputs", "tableRows"):
        assert summary[figure] == host_summary[figure], figure
    # The Latin-1 byte of line 11 rejects its spell, named at its line.
    errors = (tmp_path / "host" / "errors.csv").read_text(encoding="utf-8")
    assert "the cell of Age is not UTF-8 text (byte 0xE9 at position 2)" in errors
    assert f"{extract}:11" in errors


@pytest.mark.parametrize("text", [
    b"SpellId,Age,Group\nS1,30,EM\nS2,40,EM\nS3,4\x000,EM\n",
    b"SpellId,Age,Group\nS1,30,EM\nS2,40,EM\nS3,\"50,EM\n",
    b"SpellId,DIAG_04,Age,DIAG_04\nS1,A01,30,B02\n",
])
def test_group_files_stops_where_velmar_group_stops_with_its_message(client, tmp_path, text):
    extract = tmp_path / "bad.csv"
    extract.write_bytes(text)
    host = velmar_group(extract, tmp_path / "host")
    assert host.returncode == 3
    with pytest.raises(velmar.InputError) as raised:
        velmar.dask.group_files(extract, tmp_path / "out", client, blocksize=1)
    assert f"velmar: {raised.value}" == host.stderr.decode().strip()
    assert sorted(path.name for path in tmp_path.iterdir()) == ["bad.csv", "host"]


def test_a_spell_key_coming_back_in_a_later_part_names_the_parts(client, tmp_path):
    extract = tmp_path / "returning.csv"
    extract.write_text("SpellId,Age,Group\nS1,30,EM\nS2,40,EM\nS1,50,EM\n")
    with pytest.raises(velmar.InputError, match=f"'S1' comes back after other keys \\(in the parts {extract} from "
                                                f"line 2 and {extract} from line 4\\)"):
        velmar.dask.group_files(extract, tmp_path / "out", client, blocksize=1)


def test_lines_of_a_partitioned_frame_count_from_the_start_of_the_frame(client, tmp_path, extract):
    frame = extract.head(300).copy()
    frame.loc[frame.index[250], "SpellId"] = ""  # rejects its spell with an INPUT row naming the line
    expected = velmar.pandas.group_frame(frame, jobs=1)
    assert "DataFrame:252" in expected.errors["Value"].tolist()
    velmar.dask.group_frame(dd.from_pandas(frame, npartitions=4, sort=False), tmp_path / "out", client)
    assert_tables_equal(tmp_path / "out", expected)


def test_workers_that_cannot_prepare(client, tmp_path, extract):
    ddf = dd.from_pandas(extract.head(10), npartitions=1)
    with pytest.raises(velmar.PreparationError, match="no such directory"):
        velmar.dask.group_frame(ddf, tmp_path / "out", client, data_dir=tmp_path / "nowhere")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("change, options, message", [
    (lambda frame: frame.assign(SpellId=frame["SpellId"].where(frame.index != 5)), {}, "'SpellId' has 1 missing values"),
    (lambda frame: frame, dict(spell_key="PROVIDER_SPELL_ID"), "no spell key column 'PROVIDER_SPELL_ID'"),
    (lambda frame: frame, dict(episode_order="EPISODE_NO"), "no episode order column 'EPISODE_NO'"),
])
def test_input_refused_on_the_workers_reaches_the_caller(client, extract, tmp_path, change, options, message):
    frame = change(extract.head(200)).assign(LOCAL_PATIENT_ID="PATIENT-4711")
    ddf = dd.from_pandas(frame, npartitions=3, sort=False)
    with pytest.raises(velmar.InputError, match=message):
        velmar.dask.group_frame(ddf, tmp_path / "out", client, **options)
    assert not (tmp_path / "out").exists()
    assert not [path for path in tmp_path.iterdir() if path.name.endswith(".partial")]
    # A failed task is logged with its arguments, a partition's rows among them: none is logged.
    logs = " ".join(message for worker in client.get_worker_logs().values() for _, message in worker)
    assert "PATIENT-4711" not in logs


def _wait_until_given_up(staging_parent: str):
    def before(index: int) -> None:
        if index == 0:
            return
        # The other partitions start once the run has failed on the first:
        # its staging directory removed, or marked as given up.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            staging = list(Path(staging_parent).glob(".out.*.partial"))
            if not staging or (staging[0] / velmar.dask._ABANDONED).exists():
                return
            time.sleep(0.01)
    return before


def test_partitions_still_running_when_another_is_refused_write_nothing_after_the_call(client, extract, tmp_path):
    frame = extract.head(200)
    frame = frame.assign(SpellId=frame["SpellId"].where(frame.index != 5))
    ddf = dd.from_pandas(frame, npartitions=2, sort=False)
    with pytest.raises(velmar.InputError, match="'SpellId' has 1 missing values"):
        velmar.dask.group_frame(ddf, tmp_path / "out", client, _before_partition=_wait_until_given_up(str(tmp_path)))
    # Each worker runs one task at a time: these run once what the call left running has ended.
    workers = list(client.scheduler_info()["workers"])
    client.gather([client.submit(os.getpid, workers=[address], pure=False) for address in workers])
    assert [path.name for path in tmp_path.iterdir()] == []


def test_group_dask_command_writes_the_tables_of_velmar_group(tmp_path):
    extract = EXAMPLES / "apc-extract.csv"
    options = ["--method", "APC", "--columns", str(EXAMPLES / "apc-extract.columns"),
               "--spell-key", "PROVIDER_SPELL_ID", "--episode-order", "EPISODE_NO"]
    # Blocks of 1,000 bytes: several partitions, cut through spells.
    completed = subprocess.run([sys.executable, "-m", "velmar", "group-dask", "--workers", "2", "--blocksize", "1000",
                                *options, "-o", str(tmp_path / "out"), str(extract)],
                               stderr=subprocess.PIPE, text=True)
    assert completed.returncode == 0, completed.stderr
    # The command line's notice, as the host's own reader gives it.
    assert f"velmar: {extract}: columns that feed no data item (ignored): LOCAL_PATIENT_ID, WARD_NAME" \
        in completed.stderr
    assert "velmar: spells grouped: 13" in completed.stderr
    written = read_tables(tmp_path / "out")
    assert len(list((tmp_path / "out" / "spells").glob("part-*.csv"))) > 2
    for name in velmar.pandas.TABLES:
        recorded = pandas.read_csv(EXAMPLES / "apc-extract.tables" / f"{name}.csv", dtype=str, keep_default_na=False)
        pandas.testing.assert_frame_equal(written[name], recorded, check_index_type=False, obj=name)
    failed = subprocess.run([sys.executable, "-m", "velmar", "group-dask", "--workers", "1", "--data",
                             str(tmp_path / "nowhere"), "-o", str(tmp_path / "out2"), str(extract)],
                            stderr=subprocess.PIPE, text=True)
    assert failed.returncode == 1 and "no such directory" in failed.stderr


def _always_die(index: int) -> None:
    if index == 1:
        os._exit(1)


def test_a_partition_that_kills_every_worker_is_an_error_and_writes_nothing(extract, tmp_path):
    # A cluster of its own, as its workers are killed; Dask gives up after the second death.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster, \
                Client(cluster) as own_client:
            ddf = dd.from_pandas(extract.head(300), npartitions=3, sort=False)
            with pytest.raises(velmar.VelmarError, match="every worker that grouped the partition .* died"):
                velmar.dask.group_frame(ddf, tmp_path / "out", own_client, _before_partition=_always_die)
    assert not (tmp_path / "out").exists()
    assert not [path for path in tmp_path.iterdir() if path.name.endswith(".partial")]


def both_routes(extract: Path):
    """The Dask routes over one extract, a spell a partition: its file, and its frame."""
    frame = velmar.pandas.read_extract(extract)
    return {
        "files": lambda out, **options: velmar.dask.group_files(extract, out, blocksize=1, **options),
        "frame": lambda out, **options: velmar.dask.group_frame(dd.from_pandas(frame, npartitions=3, sort=False),
                                                                out, **options),
    }


@pytest.mark.parametrize("route", ["files", "frame"])
def test_dask_refuses_a_mapping_rule_whose_column_is_missing(client, tmp_path, route):
    extract = tmp_path / "age.csv"
    extract.write_text("SpellId,Group,AGE ,Invest_1,Treat_1\nS1,EM,30,05,12\nS2,EM,40,05,12\nS3,EM,50,05,12\n")
    rules = tmp_path / "age.columns"
    rules.write_text("AGE,Age\n")
    host = velmar_group(extract, tmp_path / "host", "--columns", str(rules))
    assert host.returncode == 2
    with pytest.raises(velmar.InputError) as raised:
        both_routes(extract)[route](tmp_path / "out", client=client, columns=rules)
    assert f"velmar: {raised.value} (velmar group --help describes the usage)" == host.stderr.decode().strip()
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("route", ["files", "frame"])
def test_dask_counts_dates_over_every_partition_and_converts_on_request(client, tmp_path, route):
    extract = tmp_path / "acc.csv"
    extract.write_text(ACC_DATES)
    with pytest.warns(UserWarning) as caught:
        both_routes(extract)[route](tmp_path / "out", client=client)
    told = [str(warning.message) for warning in caught if "date of eight digits" in str(warning.message)]
    assert [message.split(";")[0] for message in told] == [
        f"{item}: 2 values are not a date of eight digits (YYYYMMDD), the first at {extract}:3"
        for item in ("CC_Discharge_Date", "CC_Start_Date")]
    both_routes(extract)[route](tmp_path / "converted", client=client, dates="iso,dmy")
    assert velmar_group(extract, tmp_path / "host", "--dates", "iso,dmy").returncode == 0
    assert part_files_as_one(tmp_path / "converted", "episodes") == (tmp_path / "host" / "episodes.csv").read_bytes()
