"""velmar.pandas.group_frame: the four tables and the summary of `velmar group
--format csv` on the same extract, exactly; cells that are not text converted
as documented; input that cannot be grouped refused with a clear exception."""

from __future__ import annotations

import datetime
import json
import re
import subprocess
import sys
from pathlib import Path

import numpy
import pandas
import pytest

import velmar
import velmar.pandas

from conftest import ACC_DATES, EXAMPLES, build_directory, example_frame, example_pairs, read_lines, requests_to_rows, velmar_group

APC_EXTRACT = dict(method="APC", columns=str(EXAMPLES / "apc-extract.columns"), spell_key="PROVIDER_SPELL_ID",
                   episode_order="EPISODE_NO")


def host_tables(extract: Path, out_dir: Path, method=None, columns=None, spell_key=None, episode_order=None) -> dict:
    """The tables and summary `velmar group --format csv` writes for an extract file."""
    command = [str(build_directory() / "velmar"), "group", "--quiet", "--format", "csv", "--jobs", "1",
               "-o", str(out_dir)]
    for option, value in (("--method", method), ("--columns", columns), ("--spell-key", spell_key),
                          ("--episode-order", episode_order)):
        if value is not None:
            command += [option, value]
    subprocess.run(command + [str(extract)], check=True)
    tables = {name: pandas.read_csv(out_dir / f"{name}.csv", dtype=str, keep_default_na=False)
              for name in velmar.pandas.TABLES}
    tables["summary"] = json.loads((out_dir / "summary.json").read_text(encoding="utf-8"))
    return tables


def assert_same_tables(frames: velmar.pandas.FrameTables, expected: dict) -> None:
    for name in velmar.pandas.TABLES:
        got = getattr(frames, name)
        assert list(got.columns) == list(expected[name].columns), name
        pandas.testing.assert_frame_equal(got.reset_index(drop=True), expected[name], check_dtype=False,
                                      check_index_type=False, obj=name)
    summary, want = dict(frames.summary), dict(expected["summary"])
    summary.pop("inputs")
    want.pop("inputs")
    assert summary == want


def extract_cases():
    """(name, extract text, group_frame options) of every CSV example, and of
    every JSON example laid out as an extract, one row per episode."""
    yield "apc-extract", (EXAMPLES / "apc-extract.csv").read_bytes(), APC_EXTRACT
    for requests, _ in example_pairs():
        if requests.name.startswith("apc-extract"):
            continue  # the JSON Lines twin of the CSV example above
        lines = [line for line in read_lines(requests) if line.strip()]
        frame = pandas.DataFrame(requests_to_rows(lines)).fillna("")
        yield requests.name.split(".")[0], velmar.pandas.table_csv(frame), {}


@pytest.mark.parametrize("name, text, options", list(extract_cases()), ids=lambda value: value
                         if isinstance(value, str) else "")
def test_every_example_gives_the_tables_of_the_command_line(tmp_path, grouper, name, text, options):
    extract = tmp_path / f"{name}.csv"
    extract.write_bytes(text)
    expected = host_tables(extract, tmp_path / "tables", **options)
    frame = pandas.read_csv(extract, dtype=str, keep_default_na=False)
    for jobs in (1, 4):
        assert_same_tables(velmar.pandas.group_frame(frame, jobs=jobs, grouper=grouper, **options), expected)


def test_a_frame_of_many_pieces_gives_the_command_lines_tables_for_every_thread_count(tmp_path, grouper):
    # Several thousand rows, cut into pieces of whole spells for the grouping
    # threads, every spell of three rows or more (a cut inside one would
    # split it); cells that are not str (numbers, missing values) among them.
    frame = example_frame(copies=40)
    frame = frame.loc[frame.index.repeat(3)].reset_index(drop=True)
    assert len(frame) > 3 * 2048
    frame["Age"] = frame["Age"].astype(object)
    frame.loc[frame.index % 7 == 0, "Age"] = 45
    frame.loc[frame.index % 11 == 0, "Age"] = float("nan")
    extract = tmp_path / "many.csv"
    extract.write_bytes(velmar.pandas.table_csv(frame))
    expected = host_tables(extract, tmp_path / "tables")
    for jobs in (1, 3, 8):
        assert_same_tables(velmar.pandas.group_frame(frame, jobs=jobs, grouper=grouper), expected)
    # Every row a spell of its own, and spells gathered: the same for any number of threads.
    for options in (dict(spell_key=None), dict(gather_scattered=True)):
        one = velmar.pandas.group_frame(frame, jobs=1, grouper=grouper, **options)
        many = velmar.pandas.group_frame(frame, jobs=5, grouper=grouper, **options)
        for name in velmar.pandas.TABLES:
            pandas.testing.assert_frame_equal(getattr(one, name), getattr(many, name), obj=name)
        assert one.summary == many.summary


def test_numbers_and_dates_are_read_as_the_csv_text_is(tmp_path, grouper):
    # pandas' own reading: codes stay text, ages and day counts become int64,
    # columns with gaps float64 (NaN), the episode start a datetime64 column.
    expected = host_tables(EXAMPLES / "apc-extract.csv", tmp_path / "tables", **APC_EXTRACT)
    typed = pandas.read_csv(EXAMPLES / "apc-extract.csv", parse_dates=["EPISODE_START"])
    assert typed["EPISODE_DURATION"].dtype.kind == "i" and typed["CRITICAL_CARE_DAYS"].dtype.kind == "f"
    assert pandas.api.types.is_datetime64_any_dtype(typed["EPISODE_START"])
    with pytest.warns(UserWarning, match="columns of numbers, not text: EPISODE_NO, SEX, PATIENT_CLASS, "):
        tables = velmar.pandas.group_frame(typed, grouper=grouper, **APC_EXTRACT)
    assert_same_tables(tables, expected)


def test_a_column_read_as_numbers_is_named_as_its_leading_zeros_are_lost(tmp_path, grouper):
    extract = tmp_path / "em.csv"
    extract.write_text("SpellId,Group,Age,Invest_1,Treat_1\nS1,EM,30,05,12\n")
    typed = pandas.read_csv(extract)  # "05" becomes the number 5
    with pytest.warns(UserWarning, match=r"columns of numbers, not text: Age, Invest_1, Treat_1; .*\"06\" read as 6"):
        lost = velmar.pandas.group_frame(typed, grouper=grouper)
    kept = velmar.pandas.group_frame(velmar.pandas.read_extract(extract), grouper=grouper)
    assert lost.errors[["Field", "Message", "Value"]].values.tolist() == [["Invest", "is invalid", "5"]]
    assert (lost.episodes["HRG"].tolist(), kept.episodes["HRG"].tolist()) == (["UZ01Z"], ["VB03Z"])


@pytest.mark.parametrize("series, texts", [
    (pandas.Series([45, 7]), ["45", "7"]),
    (pandas.Series([45.0, numpy.nan, 2.5]), ["45", None, "2.5"]),
    (pandas.Series([1, None], dtype="Int64"), ["1", None]),
    (pandas.to_datetime(pandas.Series(["2023-04-01 13:45", None])), ["20230401", None]),
    (pandas.Series([datetime.date(2024, 1, 31), pandas.NaT, "X1"], dtype=object), ["20240131", None, "X1"]),
    (pandas.Series([True, False]), ["true", "false"]),
    (pandas.Series(["A01", pandas.NA, None, ""], dtype=object), ["A01", None, None, ""]),
    (pandas.Series(["I21", "I21", "K80"], dtype="category"), ["I21", "I21", "K80"]),
    (pandas.Series([3, "4", 5.0], dtype=object), ["3", "4", "5"]),
])
def test_cells_to_text(series, texts):
    assert velmar.pandas._text_column(series, "column") == texts


def small_frame() -> pandas.DataFrame:
    lines = [line for line in read_lines(EXAMPLES / "apc.requests.jsonl") if line.strip()][:5]
    return pandas.DataFrame(requests_to_rows(lines)).fillna("")


@pytest.mark.parametrize("change, options, message", [
    (lambda frame: frame, dict(spell_key="PROVIDER_SPELL_ID"), "no spell key column 'PROVIDER_SPELL_ID'"),
    (lambda frame: frame, dict(episode_order="EPISODE_NO"), "no episode order column 'EPISODE_NO'"),
    (lambda frame: frame.assign(SpellId=[None] + list(frame["SpellId"].iloc[1:])), {},
     r"'SpellId' has 1 missing values \(rows 0\)"),
    (lambda frame: frame.rename(columns=lambda name: "X" + name), {}, "feeds a data item"),
    (lambda frame: frame, dict(method="XYZ"), "unknown method 'XYZ'"),
    (lambda frame: frame.set_axis(["Age"] * len(frame.columns), axis=1), {}, "names a column twice: Age"),
])
def test_input_that_cannot_be_grouped_is_refused(grouper, change, options, message):
    with pytest.raises(velmar.InputError, match=message):
        velmar.pandas.group_frame(change(small_frame()), grouper=grouper, **options)


def test_a_returning_spell_key_is_refused_as_on_the_command_line_unless_gathered(tmp_path, grouper):
    frame = small_frame()
    first = frame[frame["SpellId"] == frame["SpellId"].iat[0]]
    returning = pandas.concat([frame, first], ignore_index=True)
    extract = tmp_path / "returning.csv"
    extract.write_bytes(velmar.pandas.table_csv(returning))
    host = subprocess.run([str(build_directory() / "velmar"), "group", "-o", str(tmp_path / "tables"), str(extract)],
                          stderr=subprocess.PIPE, text=True)
    assert host.returncode == 3 and "comes back after other keys" in host.stderr
    line = f":{len(frame) + 2}: the spell key"
    with pytest.raises(velmar.InputError, match="DataFrame" + line + ".* comes back after other keys"):
        velmar.pandas.group_frame(returning, grouper=grouper)
    gathered = velmar.pandas.group_frame(returning, grouper=grouper, gather_scattered=True)
    assert gathered.summary["spellsRejected"] == 0
    assert len(gathered.spells) == frame["SpellId"].nunique()


def test_a_bad_data_directory_and_a_column_that_feeds_nothing(tmp_path, grouper):
    with pytest.raises(velmar.PreparationError, match="no such directory"):
        velmar.pandas.group_frame(small_frame(), data_dir=tmp_path / "nowhere")
    with pytest.warns(UserWarning, match="feed no data item: WARD"):
        tables = velmar.pandas.group_frame(small_frame().assign(WARD="7"), grouper=grouper)
    assert len(tables.spells) == small_frame()["SpellId"].nunique()


def test_written_tables_are_the_command_lines_files(tmp_path, grouper):
    expected = tmp_path / "tables"
    host_tables(EXAMPLES / "apc-extract.csv", expected, **APC_EXTRACT)
    frame = pandas.read_csv(EXAMPLES / "apc-extract.csv", dtype=str, keep_default_na=False)
    velmar.pandas.group_frame(frame, grouper=grouper, **APC_EXTRACT).write(tmp_path / "written")
    for name in velmar.pandas.TABLES:
        assert (tmp_path / "written" / f"{name}.csv").read_bytes() == (expected / f"{name}.csv").read_bytes()
    assert not list((tmp_path / "written").glob("*.partial"))


def test_the_example_script_writes_the_recorded_tables(tmp_path):
    script = EXAMPLES / "python" / "group_extract.py"
    completed = subprocess.run([sys.executable, str(script), str(tmp_path / "tables")], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    assert completed.returncode == 0, completed.stderr
    assert "13 spells" in completed.stdout
    for name in velmar.pandas.TABLES:
        written = (tmp_path / "tables" / f"{name}.csv").read_bytes()
        assert written == (EXAMPLES / "apc-extract.tables" / f"{name}.csv").read_bytes(), name


@pytest.mark.parametrize("options, error, message", [
    (dict(jobs=-3), velmar.InputError, "jobs must be from 1 to 1024, not -3"),
    (dict(jobs="8"), TypeError, "jobs must be a whole number, not '8'"),
    (dict(gather_limit=0), velmar.InputError, "gather_limit must be at least 1, not 0"),
    (dict(spell_key=["SpellId"]), TypeError, "spell_key must be a str or None, not a list"),
    (dict(method=pandas.DataFrame({"Group": ["EM"]})), TypeError, "method must be a str or None, not a DataFrame"),
    (dict(gather_scattered="yes"), TypeError, "gather_scattered must be True or False, not 'yes'"),
    (dict(columns=pandas.Series(["Age"])), TypeError, "columns must be a mapping file's path"),
    (dict(columns=[("AGE", "Age", "x")]), TypeError, r"every rule is a \(column, item\) pair"),
    (dict(data_dir=""), velmar.InputError, "data_dir is an empty path"),
])
def test_argument_errors_name_the_argument_and_never_hold_the_frame(grouper, options, error, message):
    frame = small_frame().assign(LOCAL_PATIENT_ID="PATIENT-4711")
    with pytest.raises(error, match=message) as raised:
        velmar.pandas.group_frame(frame, grouper=None if "data_dir" in options else grouper, **options)
    assert "PATIENT-4711" not in str(raised.value) and len(str(raised.value)) < 200
    # No chained exception that would print the frame in a traceback either.
    assert raised.value.__cause__ is None and (raised.value.__context__ is None or raised.value.__suppress_context__)


def test_a_mapping_rule_whose_column_is_missing_is_refused_naming_file_line_and_column(tmp_path, grouper):
    extract = tmp_path / "age.csv"
    extract.write_text("SpellId,Group,AGE ,Invest_1,Treat_1\nS1,EM,30,05,12\n")
    rules = tmp_path / "age.columns"
    rules.write_text("# ages\nAGE,Age\n")
    frame = velmar.pandas.read_extract(extract)
    for columns, where in ((rules, f"{rules}:2"), ({"AGE": "Age"}, "columns:1")):
        with pytest.raises(velmar.InputError, match=f'^{re.escape(where)}: the column "AGE" is not in the header '
                                                    f'of {re.escape(str(extract))} \\(the header has "AGE "'):
            velmar.pandas.group_frame(frame, columns=columns, grouper=grouper)
    # A range of which only part is there feeds what is, and names the rest.
    with pytest.warns(UserWarning, match="mapped columns not in the frame: Invest_2"):
        velmar.pandas.group_frame(frame.rename(columns={"AGE ": "Age"}), columns={"Invest_1..Invest_2": "Invest"},
                                  grouper=grouper)


def test_dates_not_of_eight_digits_are_counted_and_converted_on_request(tmp_path, grouper):
    extract = tmp_path / "acc.csv"
    extract.write_text(ACC_DATES)
    frame = velmar.pandas.read_extract(extract)
    with pytest.warns(UserWarning) as caught:
        as_they_stand = velmar.pandas.group_frame(frame, grouper=grouper)
    told = [str(warning.message) for warning in caught]
    assert told == [f"{item}: 2 values are not a date of eight digits (YYYYMMDD), the first at {extract}:3; the "
                    "methods read such a date wrongly (critical-care days, for one): write dates as YYYYMMDD, or "
                    "give dates= iso, dmy or mdy to convert 2023-10-01, 01/10/2023 or 10/01/2023 before grouping"
                    for item in ("CC_Discharge_Date", "CC_Start_Date")]
    converted = velmar.pandas.group_frame(frame, grouper=grouper, dates=["iso", "dmy"])
    days = converted.episodes["Calc_CC_Days"].tolist()
    assert days == ["4", "4", "4"] and as_they_stand.episodes["Calc_CC_Days"].tolist() != days
    assert velmar_group(extract, tmp_path / "host", "--dates", "iso,dmy").returncode == 0
    converted.write(tmp_path / "frame")
    for name in ("episodes.csv", "spells.csv", "errors.csv"):
        assert (tmp_path / "frame" / name).read_bytes() == (tmp_path / "host" / name).read_bytes(), name
    with pytest.raises(velmar.InputError, match="dmy and mdy"):
        velmar.pandas.group_frame(frame, grouper=grouper, dates="dmy,mdy")


# Room for the prepared plug-in and a little work, not for a thousand threads.
FRAME_THREADS_BEYOND_MEMORY = """
import resource, warnings, pandas, velmar, velmar.pandas
grouper = velmar.Grouper()
frame = pandas.DataFrame({"SpellId": [str(n) for n in range(2000)], "Group": "EM", "Age": "30", "Invest": "05"})
size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + 200 * 2**20, resource.RLIM_INFINITY))
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    spells = len(velmar.pandas.group_frame(frame, jobs=1000, grouper=grouper).spells)
print(spells, [str(warning.message) for warning in caught])
"""


def test_grouping_threads_that_cannot_start_leave_fewer_not_a_dead_interpreter():
    completed = subprocess.run([sys.executable, "-c", FRAME_THREADS_BEYOND_MEMORY], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.startswith("2000 ") and "of 1000 grouping threads could start" in completed.stdout


def test_what_pandas_read_csv_lets_through_is_refused_or_named(tmp_path, grouper):
    extract = tmp_path / "twice.csv"
    extract.write_bytes(b"SpellId,Group,Age,Invest_1,Treat_1,Treat_1\nS1,EM,30,05,12,13\nS2,EM,4\x000,05,12,13\n")
    # pandas' Python engine keeps the NUL byte (its C engine cuts "4\x000" to "4"); both make up "Treat_1.1".
    frame = pandas.read_csv(extract, dtype=str, keep_default_na=False, engine="python")
    assert list(frame.columns)[-1] == "Treat_1.1" and frame["Age"].iat[1] == "4\x000"
    with pytest.raises(velmar.InputError, match=r"^DataFrame:3: the cell of Age holds a NUL byte"):
        velmar.pandas.group_frame(frame, grouper=grouper)
    with pytest.warns(UserWarning, match=r"Treat_1\.1: named as pandas.read_csv renames a column whose name"):
        velmar.pandas.group_frame(frame.iloc[:1], grouper=grouper)
