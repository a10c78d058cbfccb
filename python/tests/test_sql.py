"""velmar.sql on SQLite and on a real PostgreSQL server: the tables written are
velmar group's, row for row, and a run that fails or is stopped writes nothing."""

from __future__ import annotations

import csv
import io
import itertools
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import threading
import traceback
from pathlib import Path
from typing import Dict, List, Optional, Sequence

import pytest

import velmar
import velmar.sql
from conftest import EXAMPLES, build_directory, example_pairs, read_lines, requests_to_rows

TABLES = ("spells", "episodes", "unbundled", "errors")
APC = dict(method="APC", columns=str(EXAMPLES / "apc-extract.columns"), spell_key="PROVIDER_SPELL_ID",
           episode_order="EPISODE_NO")


# --- the databases -----------------------------------------------------------------------

class Database:
    """A database under test, reached by the test's own driver (never by the code under test)."""

    kind = ""
    url = ""

    def load(self, name: str, header: Sequence[str], rows: Sequence[Sequence[str]],
             types: Optional[Dict[str, str]] = None, key: Optional[str] = None) -> None:
        types = types or {}
        columns = ", ".join(f'"{column}" {types.get(column, "TEXT")}' + (" PRIMARY KEY" if column == key else "")
                            for column in header)
        self.execute(f'CREATE TABLE "{name}" ({columns})')
        self.insert(name, header, rows)

    def tables(self) -> List[str]:
        raise NotImplementedError

    def rows(self, name: str) -> List[List[str]]:
        """The header and the rows of a table, in the order they were written."""
        raise NotImplementedError

    def summary(self, prefix: str) -> dict:
        return {name: json.loads(value) for name, value in self.rows(f"{prefix}_summary")[1:]}


class Sqlite(Database):
    kind = "sqlite"

    def __init__(self, path: Path) -> None:
        self.path = path
        self.url = str(path)
        sqlite3.connect(path).close()

    def execute(self, sql: str, parameters: Sequence = ()) -> list:
        with sqlite3.connect(self.path) as connection:
            return connection.execute(sql, parameters).fetchall()

    def insert(self, name, header, rows) -> None:
        with sqlite3.connect(self.path) as connection:
            connection.executemany(f'INSERT INTO "{name}" VALUES ({", ".join("?" * len(header))})', rows)

    def tables(self) -> List[str]:
        return sorted(row[0] for row in self.execute("SELECT name FROM sqlite_master WHERE type = 'table'"))

    def rows(self, name: str) -> List[List[str]]:
        with sqlite3.connect(self.path) as connection:
            cursor = connection.execute(f'SELECT * FROM "{name.replace(chr(34), chr(34) * 2)}" ORDER BY rowid')
            return [[column[0] for column in cursor.description]] + [list(row) for row in cursor]


class Postgres(Database):
    kind = "postgresql"

    def __init__(self, url: str) -> None:
        import psycopg2

        self.url = url
        self.connect = lambda: psycopg2.connect(url)

    def execute(self, sql: str, parameters: Sequence = ()) -> list:
        with self.connect() as connection, connection.cursor() as cursor:
            cursor.execute(sql, parameters or None)
            return cursor.fetchall() if cursor.description else []

    def insert(self, name, header, rows) -> None:
        text = io.StringIO()
        csv.writer(text).writerows(rows)
        text.seek(0)
        with self.connect() as connection, connection.cursor() as cursor:
            cursor.copy_expert(f'COPY "{name}" FROM STDIN WITH (FORMAT csv)', text)

    def tables(self) -> List[str]:
        return sorted(row[0] for row in self.execute("SELECT tablename FROM pg_tables WHERE schemaname = 'public'"))

    def rows(self, name: str) -> List[List[str]]:
        with self.connect() as connection, connection.cursor() as cursor:
            cursor.execute(f'SELECT * FROM "{name.replace(chr(34), chr(34) * 2)}" ORDER BY ctid')
            return [[column[0] for column in cursor.description]] + [list(row) for row in cursor]


@pytest.fixture(scope="session")
def postgresql_server():
    """A PostgreSQL server of its own for the session, started by Debian's
    pg_virtualenv (which runs one command against a fresh cluster, as root
    too; -t keeps the cluster in a directory of its own, beside any other):
    its command hands the URL over and waits for the end of the session."""
    if shutil.which("pg_virtualenv") is None:
        if os.environ.get("CI") == "true":
            pytest.fail("PostgreSQL is not installed on this CI machine (scripts/setup installs postgresql)")
        pytest.skip("PostgreSQL is not installed (no pg_virtualenv; Debian's postgresql package provides it)")
    server = subprocess.Popen(
        ["pg_virtualenv", "-t", "sh", "-c",
         'echo "URL postgresql://$PGUSER:$PGPASSWORD@$PGHOST:$PGPORT/$PGDATABASE"; read _ || true'],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    said: List[str] = []

    def listen() -> None:
        for line in server.stdout:
            said.append(line.rstrip("\n"))
            if line.startswith("URL "):
                return

    listening = threading.Thread(target=listen, daemon=True)
    listening.start()
    listening.join(180)
    if not said or not said[-1].startswith("URL "):
        server.terminate()  # pg_virtualenv drops its cluster on SIGTERM
        server.wait(120)
        pytest.fail("pg_virtualenv did not start a PostgreSQL server: " + " / ".join(said[-5:]))
    yield said[-1][4:]
    server.communicate("", timeout=120)  # the end of its input ends the command, and the server with it


DATABASES = itertools.count(1)


@pytest.fixture(params=["sqlite", "postgresql"])
def database(request, tmp_path) -> Database:
    if request.param == "sqlite":
        return Sqlite(tmp_path / "activity.db")
    server = Postgres(request.getfixturevalue("postgresql_server"))
    name = f"t{next(DATABASES)}"
    connection = server.connect()
    try:
        connection.autocommit = True
        with connection.cursor() as cursor:
            cursor.execute(f'CREATE DATABASE "{name}"')
    finally:
        connection.close()
    return Postgres(server.url.rsplit("/", 1)[0] + "/" + name)


# --- the activity ------------------------------------------------------------------------

def read_csv(path: Path) -> List[List[str]]:
    with open(path, encoding="utf-8", newline="") as stream:
        return list(csv.reader(stream))


def example_extract():
    rows = read_csv(EXAMPLES / "apc-extract.csv")
    return rows[0], rows[1:]


def generated_extract(episodes: int):
    """Every JSON example as extract rows, copied under new spell keys (in
    the keys' order) until ``episodes`` rows: ages moved by the copy, every
    97th copy's first spell with an episode order that is no number (it is
    rejected), and now and then a note with a comma, quotes and a line end,
    in a column that feeds nothing. "Row" numbers the rows."""
    requests = [line for path, _ in example_pairs() for line in read_lines(path) if line.strip()]
    spells: Dict[str, List[dict]] = {}
    for row in requests_to_rows(requests):
        spells.setdefault(row["SpellId"], []).append(row)
    header = ["Row", "SpellId", "EpisodeNo", "Note"]
    for rows in spells.values():
        for row in rows:
            header += [name for name in row if name not in header]
    out: List[List[str]] = []
    copy = 0
    while len(out) < episodes:
        for index, rows in enumerate(spells.values()):
            for position, row in enumerate(rows, start=1):
                if len(out) == episodes:
                    break
                cells = dict(row, SpellId=f"S{copy:05d}-{index:03d}", EpisodeNo=str(position))
                if cells.get("Age", "").isdigit():
                    cells["Age"] = str((int(cells["Age"]) + copy) % 110)
                if copy % 97 == 5 and index == 0:
                    cells["EpisodeNo"] = "x"
                if copy % 50 == 3 and position == 1:
                    cells["Note"] = 'ward 7, "east"\nannex'
                cells["Row"] = str(len(out) + 1)
                out.append([cells.get(name, "") for name in header])
        copy += 1
    return header, out


def host_tables(tmp_path: Path, name: str, header, rows, **options) -> dict:
    """What velmar group --format csv writes for the rows as a CSV extract
    named ``name`` (so that its messages name the source as the database's
    do); cells of bytes are written as the bytes they are."""
    directory = tmp_path / f"host-{name}"
    directory.mkdir()
    extract = directory / name
    text = io.StringIO()
    csv.writer(text).writerows([header, *([cell.decode("latin-1") if isinstance(cell, bytes) else cell
                                           for cell in row] for row in rows)])
    raw = [row for row in rows if any(isinstance(cell, bytes) for cell in row)]
    extract.write_bytes(text.getvalue().encode("latin-1" if raw else "utf-8"))
    command = [str(build_directory() / "velmar"), "group", "--quiet", "--format", "csv", "-o", "tables"]
    for option in ("method", "columns", "spell_key", "episode_order", "dates"):
        if options.get(option) is not None:
            command += [f"--{option.replace('_', '-')}", options[option]]
    subprocess.run(command + [name], cwd=directory, check=True, stderr=subprocess.DEVNULL)
    tables = {table: read_csv(directory / "tables" / f"{table}.csv") for table in TABLES}
    tables["summary"] = json.loads((directory / "tables" / "summary.json").read_text(encoding="utf-8"))
    return tables


def assert_tables_are(database: Database, prefix: str, expected: dict) -> None:
    for table in TABLES:
        got = database.rows(f"{prefix}_{table}")
        assert got[0] == expected[table][0], table
        assert len(got) == len(expected[table]), table
        assert got == expected[table], table
    assert database.summary(prefix) == expected["summary"]


def contents(database: Database) -> dict:
    return {table: database.rows(table) for table in database.tables()}


def assert_unchanged(database: Database, before: dict) -> None:
    assert database.tables() == sorted(before)
    for table, rows in before.items():
        now = database.rows(table)
        assert len(now) == len(rows) and now == rows, table


# --- the tables are velmar group's ---------------------------------------------------------

def test_the_example_extract_as_a_table(database, tmp_path):
    header, rows = example_extract()
    database.load("extract", header, rows)
    summary = velmar.sql.group_table(database.url, "extract", "apc", **APC)
    expected = host_tables(tmp_path, "extract", header, rows, **APC)
    assert_tables_are(database, "apc", expected)
    assert summary == expected["summary"]
    assert database.tables() == ["apc_episodes", "apc_errors", "apc_spells", "apc_summary", "apc_unbundled",
                                 "extract"]


def test_a_generated_extract_of_100000_episodes_through_a_query(database, tmp_path):
    header, rows = generated_extract(100_000)
    database.load("activity", header, rows, types={"Row": "INTEGER"}, key="Row")
    with pytest.warns(UserWarning, match="columns that feed no data item"):
        velmar.sql.group_table(database.url, 'SELECT * FROM activity ORDER BY "Row"', "mixed",
                               episode_order="EpisodeNo", chunk_rows=7_000)
    expected = host_tables(tmp_path, "query", header, rows, episode_order="EpisodeNo")
    assert expected["summary"]["rowsRejected"] > 0 and expected["summary"]["tableRows"]["unbundled"] > 0
    assert_tables_are(database, "mixed", expected)


def test_typed_columns_are_read_as_the_database_writes_them(database, tmp_path):
    """Numbers and NULL as the text an extract holds; PostgreSQL's dates as
    it writes them, which dates="iso" turns into YYYYMMDD."""
    header = ["SpellId", "Group", "ACC_CCUF", "CCL2D", "CCL3D", "RSD", "CC_Start_Date", "CC_Discharge_Date", "Note"]
    text_rows = [["1", "ACC", "01", "1", "3", "3", "20230401", "20230404", ""],
                 ["2", "ACC", "01", "2", "0", "2", "20230501", "20230503", ""]]
    if database.kind == "postgresql":
        types = {"SpellId": "INTEGER", "CCL2D": "SMALLINT", "CCL3D": "NUMERIC(3)", "RSD": "DOUBLE PRECISION",
                 "CC_Start_Date": "DATE", "CC_Discharge_Date": "DATE"}
        typed = [[*row[:6], f"{row[6][:4]}-{row[6][4:6]}-{row[6][6:]}", f"{row[7][:4]}-{row[7][4:6]}-{row[7][6:]}",
                  None] for row in text_rows]
    else:
        types = {"SpellId": "INTEGER", "CCL2D": "INTEGER", "CCL3D": "REAL", "RSD": "REAL"}
        typed = [[int(row[0]), *row[1:3], int(row[3]), float(row[4]), float(row[5]), *row[6:8], None]
                 for row in text_rows]
    database.load("typed", header, typed, types=types)
    velmar.sql.group_table(database.url, "typed", "acc", dates="iso")
    assert_tables_are(database, "acc", host_tables(tmp_path, "typed", header, text_rows))
    if database.kind == "postgresql":
        with pytest.warns(UserWarning, match=r"CC_Start_Date: 2 values are not a date .* typed:2; .* dates= iso"):
            velmar.sql.group_table(database.url, "typed", "unconverted")


def test_text_that_is_not_utf8_rejects_its_spell_as_in_a_file(tmp_path):
    """A Latin-1 byte in an item's text: the spell is rejected naming the
    line and column, and the others are grouped (PostgreSQL holds UTF-8 only)."""
    database = Sqlite(tmp_path / "latin.db")
    header = ["SpellId", "Group", "Age", "SEX", "Invest_1", "Treat_1"]
    rows = [["S1", "EM", "30", "1", "05", "12"], ["S2", "EM", b"8\xe95", "1", "05", "12"],
            ["S3", "EM", "41", "2", "05", "12"]]
    database.load("latin", header, [[cell.decode("latin-1") if isinstance(cell, bytes) else cell for cell in row]
                                    for row in rows])
    database.execute("UPDATE latin SET Age = CAST(x'38e935' AS TEXT) WHERE SpellId = 'S2'")
    velmar.sql.group_table(database.url, "latin", "em")
    expected = host_tables(tmp_path, "latin", header, rows)
    assert [row[0] for row in expected["errors"] if "latin:3" in row] == ["S2"]
    assert_tables_are(database, "em", expected)


# --- all or nothing ----------------------------------------------------------------------

def run_module(*arguments: str, hook: str = "") -> subprocess.CompletedProcess:
    """python3 -m velmar with ``hook`` run after the second part of the tables is
    written (a run that hangs ends after two minutes with its threads' stacks)."""
    program = ("import faulthandler, os, signal, sys\nimport velmar.sql\n"
               "faulthandler.dump_traceback_later(120, exit=True)\n"
               "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
               "signal.signal(signal.SIGTERM, signal.SIG_DFL)\n"
               f"velmar.sql._after_part = lambda parts: ({hook}) if parts == 2 else None\n"
               "from velmar.cli import main\nsys.exit(main(sys.argv[1:]))\n")
    return subprocess.run([sys.executable, "-c", program, *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, env=os.environ, timeout=600)


FAILURES = {
    # name: (source, options, exception, words of the message)
    "a spell key that comes back": ('SELECT * FROM activity ORDER BY "EpisodeNo", "Row"', {}, velmar.InputError,
                                    "comes back after other keys"),
    "a query that does not run": ("SELECT * FROM activity ORDER BY nothing_of_the_kind", {}, velmar.DatabaseError,
                                  "nothing_of_the_kind"),
    "a mapped column that is missing": ("activity", {"columns": {"AGE_ON_ADMISSION": "Age"}}, velmar.UsageError,
                                        "AGE_ON_ADMISSION"),
}


@pytest.mark.parametrize("failure", FAILURES)
def test_a_failed_run_leaves_the_tables_as_they_were(database, failure):
    header, rows = generated_extract(20_000)
    database.load("activity", header, rows, types={"Row": "INTEGER"}, key="Row")
    with pytest.warns(UserWarning):
        velmar.sql.group_table(database.url, "activity", "out", episode_order="EpisodeNo")
    before = contents(database)
    source, options, error, words = FAILURES[failure]
    written = []
    velmar.sql._after_part = written.append
    try:
        with pytest.raises(error, match=words):
            velmar.sql.group_table(database.url, source, "out", episode_order="EpisodeNo", replace=True,
                                   chunk_rows=1_000, **options)
    finally:
        velmar.sql._after_part = None
    if failure == "a spell key that comes back" and database.kind == "postgresql":
        assert written, "the run failed before it wrote anything"
    assert_unchanged(database, before)


@pytest.mark.parametrize("stop, code", [("os.kill(os.getpid(), signal.SIGINT)", 130),
                                        ("os.kill(os.getpid(), signal.SIGTERM)", 143),
                                        ("os.kill(os.getpid(), signal.SIGKILL)", -signal.SIGKILL)])
def test_a_run_stopped_midway_leaves_the_tables_as_they_were(database, stop, code):
    header, rows = generated_extract(20_000)
    database.load("activity", header, rows, types={"Row": "INTEGER"}, key="Row")
    command = ["group-sql", "--url", database.url, "--table", "activity", "--into", "out",
               "--episode-order", "EpisodeNo", "--quiet"]
    assert run_module(*command).returncode == 0
    before = contents(database)
    stopped = run_module(*command, "--replace", "--chunk-rows", "1000", hook=stop)
    assert stopped.returncode == code, stopped.stderr
    assert_unchanged(database, before)


def test_tables_of_the_prefix_are_replaced_only_when_asked(database, tmp_path):
    header, rows = example_extract()
    database.load("extract", header, rows)
    velmar.sql.group_table(database.url, "extract", "apc", **APC)
    with pytest.raises(velmar.UsageError, match="apc_episodes, apc_spells, apc_unbundled, apc_errors, apc_summary"):
        velmar.sql.group_table(database.url, "extract", "apc", **APC)
    refused = run_module("group-sql", "--url", database.url, "--table", "extract", "--into", "apc", "--method", "APC",
                         "--columns", APC["columns"], "--spell-key", "PROVIDER_SPELL_ID")
    assert refused.returncode == 2 and "exist already" in refused.stderr
    database.execute('DELETE FROM extract WHERE "PROVIDER_SPELL_ID" <> \'SP1001\'')
    velmar.sql.group_table(database.url, "extract", "apc", replace=True, **APC)
    assert [row[0] for row in database.rows("apc_spells")[1:]] == ["SP1001"]


# --- names and queries -------------------------------------------------------------------

def test_a_prefix_or_column_holding_sql_is_only_a_name(database, tmp_path):
    header, rows = example_extract()
    database.load("extract", header, rows)
    prefix = 'x"; DROP TABLE extract; -- %s'
    key = 'k"); DROP TABLE extract; --'
    query = f'SELECT "PROVIDER_SPELL_ID" AS "{key.replace(chr(34), chr(34) * 2)}", * FROM extract'
    velmar.sql.group_table(database.url, query, prefix, method="APC", columns=APC["columns"], spell_key=key,
                           episode_order="EPISODE_NO")
    assert "extract" in database.tables()
    spells = database.rows(f"{prefix}_spells")
    assert spells[0][0] == key and len(spells) == 14


@pytest.mark.parametrize("into, words", [("", "empty"), ("a\x00b", "NUL"), ("p" * 60, "63 bytes")])
def test_names_the_database_cannot_keep_are_refused(database, into, words):
    if words == "63 bytes" and database.kind == "sqlite":
        pytest.skip("SQLite keeps names of any length")
    header, rows = example_extract()
    database.load("extract", header, rows)
    with pytest.raises(velmar.UsageError, match=words):
        velmar.sql.group_table(database.url, "extract", into, **APC)
    assert database.tables() == ["extract"]


@pytest.mark.parametrize("query", [
    "SELECT 1) TO PROGRAM 'touch /tmp/velmar-breakout'; COPY (SELECT 1",
    "SELECT * FROM extract; DROP TABLE extract",
    "SELECT * FROM extract /* never closed",
    "SELECT ')' FROM extract WHERE (1 = 1",
])
def test_a_query_cannot_reach_out_of_the_statement_around_it(query):
    with pytest.raises(velmar.InputError, match="the query"):
        velmar.sql._single_statement(query)


@pytest.mark.parametrize("query, kept", [
    ("SELECT * FROM extract;  ", "SELECT * FROM extract"),
    ("SELECT ')' AS a, \"(\" FROM t -- a comment ) ;\n", "SELECT ')' AS a, \"(\" FROM t -- a comment ) ;"),
    ("SELECT $q$);$q$, E'\\')' /* a /* nested */ comment ) */ FROM t; -- done", "SELECT $q$);$q$, E'\\')' "
     "/* a /* nested */ comment ) */ FROM t"),
])
def test_a_single_query_runs_as_it_is_written(query, kept):
    assert velmar.sql._single_statement(query) == kept


def test_the_source_is_only_read(database):
    header, rows = example_extract()
    database.load("extract", header, rows)
    writing = ("WITH w AS (SELECT 1) DELETE FROM extract RETURNING *" if database.kind == "sqlite"
               else "WITH gone AS (DELETE FROM extract RETURNING *) SELECT * FROM gone")
    with pytest.raises((velmar.InputError, velmar.DatabaseError), match="read"):
        velmar.sql.group_table(database.url, writing, "apc", **APC)
    assert len(database.rows("extract")) == len(rows) + 1
    assert database.tables() == ["extract"]


def test_a_table_whose_spells_have_no_order_is_refused(database, tmp_path):
    header, rows = example_extract()
    database.load("extract", header, rows)
    database.execute("CREATE VIEW unordered AS SELECT * FROM extract")
    options = dict(APC, episode_order=None)
    with pytest.raises(velmar.InputError, match="no defined order.*SP100[78]"):
        velmar.sql.group_table(database.url, "unordered", "apc", **options)
    velmar.sql.group_table(database.url, "unordered", "apc", **APC)
    assert_tables_are(database, "apc", host_tables(tmp_path, "unordered", header, rows, **APC))


# --- the command line and the URL --------------------------------------------------------

def test_the_password_is_never_shown(database):
    if database.kind == "sqlite":
        pytest.skip("a SQLite file has no password")
    header, rows = example_extract()
    database.load("extract", header, rows)
    password = database.url.split(":")[2].split("@")[0]
    wrong = database.url.replace(f":{password}@", ":not-the-Pa55word@")
    command = ["group-sql", "--table", "extract", "--into", "apc", "--method", "APC", "--columns", APC["columns"],
               "--spell-key", "PROVIDER_SPELL_ID", "--episode-order", "EPISODE_NO", "--progress"]
    refused = run_module(command[0], "--url", wrong, *command[1:])
    assert refused.returncode == 3 and "password authentication failed" in refused.stderr
    assert "not-the-Pa55word" not in refused.stderr and "***" in refused.stderr
    done = run_module(command[0], "--url", database.url, *command[1:])
    assert done.returncode == 0, done.stderr
    assert "rows read" in done.stderr and password not in done.stderr + done.stdout
    for url in (wrong, wrong.replace(":5", ":port5")):
        with pytest.raises(velmar.VelmarError) as raised:
            velmar.sql.group_table(url, "extract", "other", **APC)
        shown = "".join(traceback.format_exception(raised.type, raised.value, raised.tb))
        assert "not-the-Pa55word" not in shown


def test_a_sqlite_file_that_is_not_there_is_not_made(tmp_path):
    missing = tmp_path / "missing.db"
    for url in (str(missing), f"sqlite:///{missing}"):
        with pytest.raises(velmar.InputError, match="no SQLite database file"):
            velmar.sql.group_table(url, "extract", "apc")
    assert not missing.exists()
