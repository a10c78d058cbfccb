"""Activity held in a database, grouped into tables of the same database.

:func:`group_table` reads an extract from a table or a query (one row per
episode, laid out as the CSV extracts that ``velmar group --format csv``
reads: the same column conventions and the same mapping files), groups it as
``velmar group`` groups such an extract, and writes five tables beside it,
named after the prefix ``into``:

* ``INTO_spells``, ``INTO_episodes``, ``INTO_unbundled`` and ``INTO_errors``,
  with the columns of ``spells.csv``, ``episodes.csv``, ``unbundled.csv`` and
  ``errors.csv``, every column text (an empty cell is the empty string, never
  NULL), and an index on the spell key, their first column;
* ``INTO_summary``, columns ``Name`` and ``Value``: one row per member of
  ``summary.json``, the value as JSON text (``rowsRead``, ``15``).

Reading. The rows are read as text, every value as the database writes it as
text: PostgreSQL writes them out with ``COPY ... TO STDOUT`` in CSV (a date as
``2023-04-01``, which ``dates="iso"`` turns into the eight digits the methods
read); SQLite's text and integers are taken as they are, a real number as
``velmar.pandas`` writes a float (``45.0`` gives ``45``), a BLOB's bytes as
text. NULL is an empty cell. That text is grouped by the run that ``velmar
group --format csv`` runs on an extract (the compiled extension
``velmar._host``): its CSV reader, its cutting into pieces of whole spells,
its column mapping, spell assembly and flattening on the grouping threads, its
bad-row rules and its figures. So the tables hold, row for row, what ``velmar
group --format csv -o DIR`` writes for the same rows exported as CSV, and a
rejected row names the source (the table, or "query") and its line as in such
an export: the header is line 1, the first row line 2.

A table is read ordered by the spell key, then by ``episode_order`` when it is
given, then by its primary key (SQLite: its rowid), so that a spell's episodes
come in a defined order; a table that offers none (a view, a PostgreSQL table
without a primary key) is refused when one of its spells has more than one row
and no ``episode_order`` is given. A query runs as it is written, its ORDER BY
the user's own: a spell key that comes back after other keys stops the run
with a message naming the key and both rows, as on the command line. The query
is read in a read-only transaction (SQLite: it is authorised to read and
nothing more) and must be a single statement.

All or nothing. The tables are written under temporary names in one
transaction, which at its end drops the tables being replaced, renames the
new ones into place and commits: a failure or an interrupt (Ctrl-C, SIGTERM,
even a killed process) leaves no table half-written and the earlier tables of
the prefix as they were. Tables of the prefix that exist already are replaced
only with ``replace=True``. Every table and column name is quoted as an
identifier, so a prefix or a column name can never change what a statement
does; a name longer than the database keeps (PostgreSQL: 63 bytes) is refused
rather than cut short.

Memory is bounded by the pieces the run has in flight and by the rows of
tables gathered before they are written (``chunk_rows``), plus the run's record
of the spell keys met (to tell one that comes back): 16 to 42 bytes a spell,
as on the command line. PostgreSQL is read, grouped and written at once, on a
connection for reading and one for writing; SQLite, whose one writer would
wait for its readers, reads and groups first, the tables spooled to a
temporary directory, then loads them.

Databases: SQLite (a file path, or ``sqlite:///file.db``) and PostgreSQL
through psycopg2 (``postgresql://user:password@host/database``). The URL's
password is never part of a message.
"""

from __future__ import annotations

import csv
import io
import itertools
import json
import os
import re
import signal
import sys
import threading
import time
import uuid
import warnings
from contextlib import contextmanager
from typing import Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Union
from urllib.parse import quote, quote_plus

from . import _arguments
from ._mapping import ColumnRules, column_rules
from ._native import extension, table_grouper
from .errors import DatabaseError, InputError, UsageError
from .grouper import Grouper

PathLike = Union[str, "os.PathLike[str]"]

#: The tables written, in the order of the command line's, and the summary's.
TABLES = ("episodes", "spells", "unbundled", "errors")
SUMMARY = "summary"

DEFAULT_CHUNK_ROWS = 100_000
#: Rows of a SQLite query fetched at a time.
_FETCH_ROWS = 4096

# Called after each part of the tables is written into the database, with
# the number of parts written so far: a test's way to stop a run at a
# known point.
_after_part: Optional[Callable[[int], None]] = None


def _part_written(parts: int) -> None:
    if _after_part is not None:
        _after_part(parts)


def group_table(
    url: Union[PathLike, object],
    source: str,
    into: str,
    *,
    method: Optional[str] = None,
    columns: Optional[ColumnRules] = None,
    spell_key: Optional[str] = "SpellId",
    episode_order: Optional[str] = None,
    replace: bool = False,
    chunk_rows: int = DEFAULT_CHUNK_ROWS,
    progress: bool = False,
    dates: Optional[str] = None,
    jobs: Optional[int] = None,
    grouper: Optional[Grouper] = None,
    data_dir: Optional[PathLike] = None,
) -> dict:
    """Groups the activity of a table or query of a database into the tables
    ``INTO_spells``, ``INTO_episodes``, ``INTO_unbundled``, ``INTO_errors``
    and ``INTO_summary`` of the same database (see the module's description);
    returns the summary, the members of ``summary.json``.

    ``url`` is a SQLite file's path, ``sqlite:///file.db`` or a PostgreSQL URL
    (``postgresql://user:password@host:5432/database``). ``source`` is a
    table's name (``schema.table`` where the database has schemas) or a query
    (text starting with SELECT, WITH, VALUES or TABLE). ``into`` is the prefix
    of the tables written. ``method``, ``columns``, ``spell_key`` and
    ``episode_order`` are those of :func:`velmar.pandas.group_frame` and of
    ``velmar group --format csv``; ``dates`` that of ``--dates`` ("iso",
    "dmy", "mdy" or several joined by ","). ``replace`` allows tables of the
    prefix that exist to be replaced. ``chunk_rows`` is the rows of tables
    gathered before they are written; ``progress`` shows the rows read, the
    rate and the time on standard error. ``jobs`` is the number of grouping
    threads (default: the cores); ``grouper`` a prepared :class:`Grouper`
    (default: one on ``data_dir``, the bundled demo data when that is None).

    Raises :class:`UsageError` (tables that exist, a name the database
    cannot hold, a mapping rule naming a column the source lacks),
    :class:`InputError` (no such table, a spell key that comes back, a spell
    without an order), :class:`DatabaseError` (a database that cannot be
    reached, a query that does not run); in every case nothing was written.
    Columns that feed nothing and date values that are not eight digits are
    named in a warning.
    """
    return _group(url, source, into, _Options(
        method=_arguments.optional_text(method, "method"),
        columns=columns,
        spell_key=_arguments.optional_text(spell_key, "spell_key"),
        episode_order=_arguments.optional_text(episode_order, "episode_order"),
        replace=_arguments.flag(replace, "replace"),
        chunk_rows=_arguments.whole_number(chunk_rows, "chunk_rows", 1),
        progress=_arguments.flag(progress, "progress"),
        dates=_arguments.optional_text(dates, "dates"),
        jobs=_arguments.jobs(jobs),
        grouper=grouper,
        data_dir=data_dir,
    ))


class _Options(NamedTuple):
    method: Optional[str]
    columns: Optional[ColumnRules]
    spell_key: Optional[str]
    episode_order: Optional[str]
    replace: bool
    chunk_rows: int
    progress: bool
    dates: Optional[str]
    jobs: int
    grouper: Optional[Grouper]
    data_dir: Optional[PathLike]
    # How warnings name the conversion of dates ("--dates" on the command line).
    dates_option: str = "dates="


# --- the database and its URL ---------------------------------------------------------

def _sqlalchemy():
    try:
        import sqlalchemy
    except ImportError as error:  # pragma: no cover - an installation without it
        raise ImportError("velmar.sql needs SQLAlchemy (Debian: python3-sqlalchemy)") from error
    return sqlalchemy


class _Secrets:
    """What of a URL may never be shown: its password, in every spelling a
    message may hold it. Replaces them in any text with ***."""

    _IN_URL = re.compile(r"(://[^/?#@:]*:)[^/?#@]*@")

    def __init__(self, passwords: Sequence[str]) -> None:
        spellings = set()
        for password in passwords:
            if password:
                spellings.update({password, quote(password, safe=""), quote_plus(password)})
        # Longest first, so that no spelling is left half-replaced by a shorter one inside it.
        self._spellings = sorted(spellings, key=len, reverse=True)

    def hide(self, text: str) -> str:
        text = self._IN_URL.sub(r"\1***@", text)
        for spelling in self._spellings:
            text = text.replace(spelling, "***")
        return text


class _Database:
    """An engine on the database that ``url`` names, SQLite or PostgreSQL,
    and the URL as it may be shown."""

    def __init__(self, url: object) -> None:
        sqlalchemy = _sqlalchemy()
        from sqlalchemy.engine import make_url

        if isinstance(url, os.PathLike):
            url = os.fspath(url)
        given = url if isinstance(url, str) else None
        if given is not None:
            if not given:
                raise InputError("url is empty: give a SQLite file or a database URL")
            if "://" not in given:
                given = "sqlite:///" + given  # a SQLite file's path
        self.secrets = _Secrets([])
        try:
            parsed = make_url(given if given is not None else url)
        except Exception:
            shown = _Secrets([]).hide(given if given is not None else type(url).__name__)
            raise InputError(f"not a database URL: {shown}") from None
        self.secrets = _Secrets([parsed.password or "", *(value for name, value in parsed.query.items()
                                                           if name.lower() == "password" and isinstance(value, str))])
        self.shown = self.secrets.hide(parsed.render_as_string(hide_password=True))
        backend = parsed.get_backend_name()
        if backend == "sqlite":
            if parsed.drivername not in ("sqlite", "sqlite+pysqlite"):
                raise InputError(f"SQLite is read through Python's sqlite3, not {parsed.drivername}: {self.shown}")
            database = parsed.database or ""
            if database in ("", ":memory:") or database.startswith("file:"):
                raise InputError(f"{self.shown}: give the path of a SQLite database file")
            if not os.path.isfile(database):
                raise InputError(f"no SQLite database file {database}")
            self.kind = "sqlite"
            # The run's one connection reads the source on a thread of its own
            # (and only there while it does).
            engine = sqlalchemy.create_engine(parsed, future=True, hide_parameters=True,
                                              poolclass=sqlalchemy.pool.NullPool,
                                              connect_args={"check_same_thread": False})
            _sqlite_transactions(engine)
        elif backend == "postgresql":
            if parsed.drivername not in ("postgresql", "postgresql+psycopg2"):
                raise InputError(f"PostgreSQL is reached through psycopg2, not {parsed.drivername}: {self.shown}")
            self.kind = "postgresql"
            try:
                engine = sqlalchemy.create_engine(parsed, future=True, hide_parameters=True,
                                                  poolclass=sqlalchemy.pool.NullPool, client_encoding="utf8")
            except ImportError:
                raise DatabaseError("PostgreSQL needs psycopg2 (Debian: python3-psycopg2)") from None
        else:
            raise InputError(f"{self.shown}: velmar.sql reads and writes SQLite and PostgreSQL, "
                             f"not {backend}")
        self.engine = engine

    def connect(self):
        """A new connection (DatabaseError when the database cannot be reached)."""
        with self.failures("cannot connect to"):
            return self.engine.connect()

    @contextmanager
    def failures(self, doing: str) -> Iterator[None]:
        """Turns an error of the database or its driver into DatabaseError,
        "DOING URL: the database's own message", the password hidden."""
        try:
            yield
        except BaseException as error:
            message = _database_message(error)
            if message is None:
                raise
            raise DatabaseError(self.secrets.hide(f"{doing} {self.shown}: {message}")) from None

    def dispose(self) -> None:
        self.engine.dispose()


def _database_message(error: BaseException) -> Optional[str]:
    """The first line of the database's own message for an error of the
    database or its driver (never the statement's parameters); None for
    any other error."""
    sqlalchemy = _sqlalchemy()
    original = error
    if isinstance(error, sqlalchemy.exc.StatementError) and error.orig is not None:
        original = error.orig
    elif not isinstance(error, sqlalchemy.exc.SQLAlchemyError):
        module = type(error).__module__ or ""
        if not (module.startswith("psycopg2") or module.startswith("sqlite3")):
            return None
    text = str(original).strip()
    if isinstance(original, sqlalchemy.exc.SQLAlchemyError):
        text = text.split("\n(Background on this error", 1)[0]
    return text.splitlines()[0] if text else type(original).__name__


def _sqlite_transactions(engine) -> None:
    """Python's sqlite3 begins no transaction before CREATE or DROP: the
    connection is left to autocommit and the transaction begun here, so that
    every statement of a run is in it (and the write lock is taken at once)."""
    from sqlalchemy import event

    @event.listens_for(engine, "connect")
    def _connect(dbapi_connection, record) -> None:
        dbapi_connection.isolation_level = None

    @event.listens_for(engine, "begin")
    def _begin(connection) -> None:
        connection.exec_driver_sql("BEGIN IMMEDIATE")


def _dbapi(connection):
    """The driver's own connection under a SQLAlchemy connection."""
    fairy = connection.connection
    return getattr(fairy, "dbapi_connection", None) or fairy.connection


def _quoted(name: str) -> str:
    """A name as an SQL identifier, in double quotes (a quote inside doubled),
    as SQLite and PostgreSQL read it: whatever it holds, it stays one name.
    The statements that hold it run without parameters, so no other
    character is special in them."""
    return '"' + name.replace('"', '""') + '"'


# --- the source ------------------------------------------------------------------------

_QUERY_START = re.compile(r"\s*(\(|(select|with|values|table)\b)", re.IGNORECASE)


class _Source(NamedTuple):
    name: str       # in messages and the summary's inputs: the table's name, or "query"
    sql: str        # what is read
    rows: Optional[int] = None  # the table's rows, when counted for the progress line


def _is_query(source: str) -> bool:
    return _QUERY_START.match(source) is not None


def _single_statement(text: str) -> str:
    """The query without what ends it (semicolons, space, comments), checked
    to be one statement that the parentheses of a statement around it cannot
    be closed by: outside its strings, quoted names and comments, read as
    PostgreSQL reads them, it holds no ';' before other text and no ')'
    without its '('. InputError otherwise."""
    depth = 0
    end = None  # where the first ';' at the top stands
    position, length = 0, len(text)

    def refuse(why: str) -> InputError:
        return InputError(f"the query {why}; give one SELECT, as it would run on its own")

    while position < length:
        char = text[position]
        if text.startswith("--", position):
            found = text.find("\n", position)
            position = length if found < 0 else found + 1
            continue
        if text.startswith("/*", position):
            level, position = 1, position + 2
            while position < length and level:
                if text.startswith("/*", position):
                    level, position = level + 1, position + 2
                elif text.startswith("*/", position):
                    level, position = level - 1, position + 2
                else:
                    position += 1
            if level:
                raise refuse("has a comment that is never closed")
            continue
        if end is not None and not char.isspace() and char != ";":
            raise refuse("holds more than one statement")
        if char in "'\"":
            escapes = char == "'" and position > 0 and text[position - 1] in "eE" and (
                position < 2 or not (text[position - 2].isalnum() or text[position - 2] in "_$"))
            position += 1
            while True:
                if position >= length:
                    raise refuse("has a quoted text or name that is never closed")
                if escapes and text[position] == "\\":
                    position += 2
                    continue
                if text[position] == char:
                    if text.startswith(char * 2, position):
                        position += 2
                        continue
                    position += 1
                    break
                position += 1
            continue
        if char == "$" and not (position > 0 and (text[position - 1].isalnum() or text[position - 1] in "_$")):
            tag = re.match(r"\$(?:[^\W\d]\w*)?\$", text[position:])
            if tag:
                closing = text.find(tag.group(0), position + len(tag.group(0)))
                if closing < 0:
                    raise refuse("has a dollar-quoted text that is never closed")
                position = closing + len(tag.group(0))
                continue
        if char == "(":
            depth += 1
        elif char == ")":
            depth -= 1
            if depth < 0:
                raise refuse("has a ')' that closes no '('")
        elif char == ";" and end is None:
            end = position
        position += 1
    if depth:
        raise refuse("has a '(' that is never closed")
    return (text if end is None else text[:end]).strip()


def _table_source(database: _Database, connection, name: str, options: _Options) -> _Source:
    """A table (or view) read ordered by the spell key, the episode order and
    the primary key, checked for the columns that ordering names."""
    sqlalchemy = _sqlalchemy()
    inspector = sqlalchemy.inspect(connection)
    found = None
    views: Dict[Optional[str], List[str]] = {}

    def is_view(table: str, schema: Optional[str]) -> bool:
        if schema not in views:
            views[schema] = inspector.get_view_names(schema=schema)
        return table in views[schema]

    for schema, table in ((None, name), *([tuple(name.split(".", 1))] if "." in name else [])):
        with database.failures("cannot read the tables of"):
            if inspector.has_table(table, schema=schema) or is_view(table, schema):
                found = (schema, table)
                break
    if found is None:
        raise InputError(f"no table or view {name!r} in {database.shown}")
    schema, table = found
    with database.failures("cannot read the columns of"):
        names = [column["name"] for column in inspector.get_columns(table, schema=schema)]
        primary = [] if is_view(table, schema) else list(
            inspector.get_pk_constraint(table, schema=schema).get("constrained_columns") or [])
    quoted = (_quoted(schema) + "." if schema else "") + _quoted(table)

    def column(wanted: Optional[str], what: str, required: bool) -> Optional[str]:
        if wanted is None or wanted in names:
            return wanted
        if not required:
            return None
        near = [other for other in names if other.casefold() == wanted.casefold()]
        hint = f" (it has {near[0]!r}; names are matched exactly)" if near else ""
        raise InputError(f"the table {name!r} has no {what} column {wanted!r}{hint}")

    explicit_key = options.spell_key is not None and options.spell_key != "SpellId"
    key = column(options.spell_key, "spell key", explicit_key)
    order = column(options.episode_order, "episode order", True)
    by = [_quoted(part) for part in dict.fromkeys(
        part for part in (key, order, *primary) if part is not None)]
    if database.kind == "sqlite" and not primary and not is_view(table, schema):
        # A table of SQLite has its rows' order of insertion (its rowid),
        # unless a column took one of the names that reach it.
        alias = next((alias for alias in ("rowid", "_rowid_", "oid") if alias not in names), None)
        if alias is not None and not _without_rowid(connection, table):
            by.append(alias)
    if key is not None and order is None and len(by) == 1:
        # Nothing orders the rows of a spell: refused if any spell has several.
        quoted_key = _quoted(key)
        with database.failures("cannot read"):
            several = connection.exec_driver_sql(
                f"SELECT {quoted_key} FROM {quoted} GROUP BY {quoted_key} HAVING COUNT(*) > 1 LIMIT 1").first()
        if several is not None:
            raise InputError(f"the rows of a spell of {name!r} stand in no defined order (it has no primary key, and "
                             f"the spell {str(several[0])!r} has more than one row): give the episode order column "
                             "(episode_order, --episode-order), or a query whose ORDER BY orders them")
    sql = f"SELECT * FROM {quoted}" + (f" ORDER BY {', '.join(by)}" if by else "")
    rows = None
    if options.progress:
        with database.failures("cannot read"):
            rows = int(connection.exec_driver_sql(f"SELECT COUNT(*) FROM {quoted}").scalar())
    return _Source(name, sql, rows)


def _without_rowid(connection, table: str) -> bool:
    found = connection.exec_driver_sql(
        "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", (table,)).first()
    return bool(found and found[0] and re.search(r"without\s+rowid", found[0], re.IGNORECASE))


# --- the tables written ----------------------------------------------------------------

class _Names:
    """The names of the tables and indexes a run writes, checked to be names
    the database keeps as they are, and the temporary names written first."""

    def __init__(self, into: str, kind: str) -> None:
        _arguments.text(into, "into")
        if not into.strip():
            raise UsageError("into is empty: give the prefix of the tables to write")
        if "\x00" in into:
            raise UsageError("into holds a NUL character, which no table name may hold")
        limit = 63 if kind == "postgresql" else None
        self.final = {table: f"{into}_{table}" for table in (*TABLES, SUMMARY)}
        self.index = {table: f"{into}_{table}_spell_key" for table in TABLES}
        if limit is not None:
            for name in (*self.final.values(), *self.index.values()):
                if len(name.encode("utf-8")) > limit:
                    raise UsageError(f"the name {name!r} is longer than the {limit} bytes the database keeps "
                                     "(it would be cut short): give a shorter prefix")
        run = uuid.uuid4().hex[:12]
        self.staging = {table: f"velmar_{run}_{table}" for table in self.final}

    @staticmethod
    def quote(name: str) -> str:
        return _quoted(name)


def _check_columns(header: Sequence[str], table: str, kind: str) -> None:
    """A table's columns must be names the database keeps apart."""
    seen: Dict[str, str] = {}
    for name in header:
        if "\x00" in name:
            raise UsageError(f"the column {name!r} of the {table} table holds a NUL character")
        if kind == "postgresql" and len(name.encode("utf-8")) > 63:
            raise UsageError(f"the column {name!r} of the {table} table is longer than the 63 bytes PostgreSQL keeps")
        folded = name.casefold() if kind == "sqlite" else name
        if folded in seen:
            raise UsageError(f"the {table} table would have two columns named {name!r} (the spell key column is "
                             "named as an output field): name the spell key otherwise, in a query "
                             f"(SELECT {name} AS SpellKey, ...) with spell_key 'SpellKey'")
        seen[folded] = name


#: The tables in the order a run hands them over.
_RUN_ORDER = ("spells", "episodes", "unbundled", "errors")


class _Writer:
    """Writes the tables of a run under their temporary names, then puts them
    in place: COPY on PostgreSQL, prepared inserts on SQLite, all on the
    run's connection inside its transaction."""

    def __init__(self, connection, names: _Names, kind: str) -> None:
        self.connection = connection
        self.names = names
        self.kind = kind
        self.headers: Dict[str, List[str]] = {}
        self.statements: Dict[str, str] = {}
        self.cursor = _dbapi(connection).cursor()

    def create(self, headers: Dict[str, List[str]]) -> None:
        """Creates the tables (every column text, none NULL) under their temporary names."""
        self.headers = dict(headers)
        self.headers[SUMMARY] = ["Name", "Value"]
        quote = self.names.quote
        for table, header in self.headers.items():
            _check_columns(header, table, self.kind)
            columns = ", ".join(quote(column) for column in header)
            staging = quote(self.names.staging[table])
            self.cursor.execute(f"CREATE TABLE {staging} "
                                f"({', '.join(quote(column) + ' TEXT NOT NULL' for column in header)})")
            if self.kind == "postgresql":
                self.statements[table] = (f"COPY {staging} ({columns}) FROM STDIN "
                                          f"WITH (FORMAT csv, FORCE_NOT_NULL ({columns}))")
            else:
                self.statements[table] = f"INSERT INTO {staging} ({columns}) VALUES ({', '.join('?' * len(header))})"

    def copy(self, table: str, text: bytes) -> None:
        """PostgreSQL: appends rows given as CSV text."""
        self.cursor.copy_expert(self.statements[table], io.BytesIO(text), size=1 << 20)

    def insert(self, table: str, rows: Sequence[Sequence[str]]) -> None:
        """SQLite: appends rows."""
        self.cursor.executemany(self.statements[table], rows)

    def publish(self, summary: dict, replace: Sequence[str]) -> None:
        """Writes the summary, drops the tables being replaced, renames the new
        tables into place and indexes them on the spell key."""
        rows = [(name, str(value) if isinstance(value, int) else json.dumps(value, ensure_ascii=False))
                for name, value in summary.items()]
        if self.kind == "postgresql":
            text = io.StringIO()
            csv.writer(text, lineterminator="\n").writerows(rows)
            self.copy(SUMMARY, text.getvalue().encode("utf-8"))
        else:
            self.insert(SUMMARY, rows)
        quote = self.names.quote
        for table in replace:
            self.cursor.execute(f"DROP TABLE {quote(table)}")
        for table, final in self.names.final.items():
            self.cursor.execute(f"ALTER TABLE {quote(self.names.staging[table])} RENAME TO {quote(final)}")
        for table in TABLES:
            key = self.headers[table][0]
            self.cursor.execute(f"CREATE INDEX {quote(self.names.index[table])} "
                                f"ON {quote(self.names.final[table])} ({quote(key)})")


def _existing(connection, names: _Names) -> List[str]:
    sqlalchemy = _sqlalchemy()
    inspector = sqlalchemy.inspect(connection)
    views = set(inspector.get_view_names())
    return [name for name in names.final.values() if inspector.has_table(name) or name in views]


class _Stopped(Exception):
    """The run is being stopped: the thread that meets this ends."""


class _CopySink:
    """PostgreSQL: the tables as the run groups them, gathered up to about
    ``chunk_rows`` rows and then written with COPY, on the run's writing
    thread while the next rows are grouped and read."""

    def __init__(self, writer: _Writer, chunk_rows: int, stopping: threading.Event) -> None:
        self.writer = writer
        self.chunk_rows = chunk_rows
        self.stopping = stopping
        self.parts: Dict[str, List[bytes]] = {table: [] for table in TABLES}
        self.rows = 0
        self.written = 0

    def begin(self, headers: Sequence[List[str]]) -> None:
        self.writer.create(dict(zip(_RUN_ORDER, headers)))

    def write(self, texts: Sequence[bytes], counts: Sequence[int]) -> None:
        if self.stopping.is_set():
            raise _Stopped()
        for table, text in zip(_RUN_ORDER, texts):
            if text:
                self.parts[table].append(text)
        self.rows += sum(counts)
        if self.rows >= self.chunk_rows:
            self.flush()

    def flush(self) -> None:
        for table, parts in self.parts.items():
            if parts:
                self.writer.copy(table, b"".join(parts))
                parts.clear()
        self.rows = 0
        self.written += 1
        _part_written(self.written)


class _SpoolSink:
    """SQLite: the tables as the run groups them, spooled to files that have
    no name (none is left behind, even by a killed process) and loaded once
    the source has been read: SQLite's one connection reads the source
    meanwhile, and its one writer would wait for its readers."""

    def __init__(self, stopping: threading.Event) -> None:
        import tempfile

        self.stopping = stopping
        self.headers: Dict[str, List[str]] = {}
        self.files = {table: tempfile.TemporaryFile(prefix="velmar-sql-") for table in TABLES}

    def begin(self, headers: Sequence[List[str]]) -> None:
        self.headers = dict(zip(_RUN_ORDER, headers))

    def write(self, texts: Sequence[bytes], counts: Sequence[int]) -> None:
        if self.stopping.is_set():
            raise _Stopped()
        for table, text in zip(_RUN_ORDER, texts):
            if text:
                self.files[table].write(text)

    def load(self, writer: _Writer, chunk_rows: int) -> None:
        writer.create(self.headers)
        written = 0
        for table, spooled in self.files.items():
            spooled.seek(0)
            text = io.TextIOWrapper(spooled, encoding="utf-8", errors="surrogateescape", newline="")
            rows = csv.reader(text)
            while True:
                part = list(itertools.islice(rows, chunk_rows))
                if not part:
                    break
                writer.insert(table, part)
                written += 1
                _part_written(written)
            text.detach()

    def close(self) -> None:
        for spooled in self.files.values():
            spooled.close()


# --- reading ---------------------------------------------------------------------------

class _RowCount:
    """A file that counts the rows written through it (one write a row, as
    psycopg2 writes the rows of a COPY)."""

    def __init__(self, out) -> None:
        self.out = out
        self.rows = -1  # the header is no row

    def write(self, row: bytes) -> int:
        self.rows += 1
        return self.out.write(row)


class _SqliteRows:
    """The rows of a SQLite query, written out as CSV text. The query is
    authorised to read and nothing more, and runs on the run's connection
    (SQLite's one writer would wait for readers on others)."""

    def __init__(self, dbapi, sql: str, chunk_rows: int) -> None:
        import sqlite3

        self.dbapi = dbapi
        self.piece_rows = min(chunk_rows, _FETCH_ROWS)
        self.rows = 0
        self.cursor = dbapi.cursor()
        # Text that is not UTF-8 (a Latin-1 import) is read as the bytes it
        # is, for the host to judge as it judges such a file: its spell is
        # rejected, naming the line and column, and the run goes on.
        dbapi.text_factory = _lenient_text
        dbapi.set_authorizer(_read_only_authorizer(sqlite3))
        try:
            self.cursor.execute(sql)
        except sqlite3.DatabaseError as error:
            if "not authorized" not in str(error):
                raise
            raise InputError("the query may only read: SQLite refused it as it would change the database, "
                             "or reach beyond its tables") from None
        finally:
            dbapi.set_authorizer(None)
        if self.cursor.description is None:
            raise InputError("the query gives no rows (it is not a SELECT)")

    def write(self, out) -> None:
        out.write(_csv_text([[str(column[0]) for column in self.cursor.description]]))
        while True:
            rows = self.cursor.fetchmany(self.piece_rows)
            if not rows:
                return
            out.write(_csv_text(rows))
            self.rows += len(rows)

    def close(self) -> None:
        self.cursor.close()
        self.dbapi.text_factory = str


def _lenient_text(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def _read_only_authorizer(sqlite3):
    allowed = {sqlite3.SQLITE_SELECT, sqlite3.SQLITE_READ, sqlite3.SQLITE_FUNCTION,
               getattr(sqlite3, "SQLITE_RECURSIVE", 33)}

    def authorize(action: int, *arguments: object) -> int:
        return sqlite3.SQLITE_OK if action in allowed else sqlite3.SQLITE_DENY

    return authorize


def _sqlite_cell(value: object) -> object:
    """A SQLite value that CSV cannot take as it is, as text: a real number
    as velmar.pandas writes a float, a BLOB's bytes as they are."""
    if isinstance(value, float):
        return str(int(value)) if value.is_integer() else repr(value)
    if isinstance(value, bytes):
        return value.decode("utf-8", "surrogateescape")
    return value


_PLAIN = {str, int, type(None)}


def _csv_text(rows: Sequence[Sequence[object]]) -> bytes:
    """Rows as CSV text (RFC 4180, CRLF), bytes that were not UTF-8 given back as they were."""
    if not set(map(type, itertools.chain.from_iterable(rows))) <= _PLAIN:
        rows = [[_sqlite_cell(value) for value in row] for row in rows]
    text = io.StringIO()
    csv.writer(text).writerows(rows)
    return text.getvalue().encode("utf-8", "surrogateescape")


# --- grouping --------------------------------------------------------------------------

def _host_module():
    return extension("velmar.sql")


@contextmanager
def _host_errors() -> Iterator[None]:
    """The extension's errors as the package's: a usage error (a mapping rule
    naming a column the source lacks) apart from the input's faults."""
    native = _host_module()
    try:
        yield
    except native.UsageError as error:
        raise UsageError(str(error)) from None
    except native.InputOutputError as error:
        message = str(error)
        # The remedy of a file is not that of a query, which is read in the
        # order it gives.
        remedy = "sort them by spell key, or gather scattered spells in memory"
        if "comes back after other keys" in message and message.endswith(remedy):
            message = message[:-len(remedy)] + "order the query by the spell key (ORDER BY)"
        raise InputError(message) from None


def _block_stop_signals():
    """Blocks SIGINT, SIGTERM, SIGHUP and SIGUSR1 in this thread (on the main
    thread, where they are handled); returns the mask to restore, or None."""
    if threading.current_thread() is not threading.main_thread() or not hasattr(signal, "pthread_sigmask"):
        return None
    numbers = {getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP", "SIGUSR1") if hasattr(signal, name)}
    return signal.pthread_sigmask(signal.SIG_BLOCK, numbers)


def _unblock(previous) -> None:
    """Restores the mask _block_stop_signals replaced: a signal that came meanwhile is handled now."""
    if previous is not None:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def _widened(descriptor: int) -> None:
    """A pipe of 1 MiB where the system allows it: fewer switches between its two ends."""
    try:
        import fcntl

        fcntl.fcntl(descriptor, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
    except (ImportError, OSError):
        pass


# --- the progress line -----------------------------------------------------------------

class _Progress:
    """Rows grouped, the rate, the time taken and, when the rows are known,
    the share and the time left, on standard error: one line rewritten on a
    terminal, a line every ten seconds elsewhere."""

    def __init__(self, total: Optional[int]) -> None:
        self.total = total
        self.started = time.monotonic()
        self.shown = 0.0
        self.terminal = sys.stderr.isatty()
        self.rows = 0

    def update(self, rows: int, last: bool = False) -> None:
        now = time.monotonic()
        if not last and now - self.shown < (0.5 if self.terminal else 10.0):
            return
        if last and not self.terminal and rows == self.rows and self.shown:
            return  # the last line shown says it already
        self.shown = now
        self.rows = rows
        elapsed = now - self.started
        rate = rows / elapsed if elapsed > 0 else 0.0
        line = f"velmar: {rows:,} rows read"
        if self.total:
            share = min(rows / self.total, 1.0)
            line = f"velmar: {rows:,} of {self.total:,} rows read ({share:.0%})"
        line += f", {rate:,.0f} rows/s, {_duration(elapsed)} elapsed"
        if self.total and 0 < rate and rows < self.total:
            line += f", {_duration((self.total - rows) / rate)} left"
        if self.terminal:
            sys.stderr.write("\r\x1b[K" + line + ("\n" if last else ""))
        else:
            sys.stderr.write(line + "\n")
        sys.stderr.flush()


def _duration(seconds: float) -> str:
    seconds = int(seconds)
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}" if seconds >= 3600 else \
        f"{seconds // 60}:{seconds % 60:02d}"


# --- the run ---------------------------------------------------------------------------


def _group(url: object, source: object, into: object, options: _Options, is_query: Optional[bool] = None) -> dict:
    """The run of group_table; ``is_query`` says what ``source`` is (None:
    a query when it begins with SELECT, WITH, VALUES, TABLE or a parenthesis)."""
    source = _arguments.text(source, "source")
    if not source.strip():
        raise InputError("source is empty: give a table's name or a query")
    _arguments.text(into, "into")
    if options.grouper is not None and not isinstance(options.grouper, Grouper):
        raise TypeError("grouper must be a velmar.Grouper or None")
    if options.data_dir is not None:
        _arguments.path(options.data_dir, "data_dir")
    rules, rules_source = column_rules(options.columns)
    database = _Database(url)
    try:
        grouper = options.grouper or Grouper(options.data_dir)
        if options.method is not None and options.method not in grouper.methods():
            raise UsageError(f"unknown method {options.method!r}; this plug-in offers {', '.join(grouper.methods())}")
        connection = database.connect()
        try:
            query = _is_query(source) if is_query is None else is_query
            return _run(database, connection, source, query, into, options, grouper, rules, rules_source)
        finally:
            with database.failures("cannot close the connection to"):
                connection.close()
    finally:
        database.dispose()


def _run(database: _Database, connection, source: str, query: bool, into: str, options: _Options,
         grouper: Grouper, rules: Optional[bytes], rules_source: str) -> dict:
    with database.failures("cannot begin a transaction on"):
        transaction = connection.begin()
    try:
        names = _Names(into, database.kind)
        with database.failures("cannot read the tables of"):
            existing = _existing(connection, names)
        if existing and not options.replace:
            raise UsageError(f"the tables {', '.join(existing)} exist already in {database.shown}; "
                             "replace=True (--replace) replaces them")
        if query:
            if database.kind == "postgresql":
                read = _Source("query", _single_statement(source))
            else:
                read = _Source("query", source)
        else:
            read = _table_source(database, connection, source, options)
        run = _TableRun(database, connection, read, names, options, grouper, rules, rules_source)
        summary = run.group()
        with database.failures("cannot write the tables into"):
            run.writer.publish(summary, existing)
        with database.failures("cannot commit the tables into"):
            transaction.commit()
        return summary
    except BaseException:
        if transaction.is_active:
            try:
                transaction.rollback()
            except Exception:
                pass  # the connection is gone: the database rolls back what it had
        raise



class _TableRun:
    """One run: the source read into a pipe by one thread, grouped from the
    pipe by the host's own run of CSV extracts (velmar group --format csv,
    its reading, grouping and writing threads) on another, the tables handed
    to the database's sink, while the calling thread waits, ready to stop
    both at an interrupt."""

    def __init__(self, database: _Database, connection, source: _Source, names: _Names, options: _Options,
                 grouper: Grouper, rules: Optional[bytes], rules_source: str) -> None:
        self.database = database
        self.connection = connection
        self.source = source
        self.options = options
        self.grouper = grouper
        self.rules = rules
        self.rules_source = rules_source
        self.writer = _Writer(connection, names, database.kind)
        self.stopping = threading.Event()

    def group(self) -> dict:
        if self.database.kind == "postgresql":
            result = self._postgresql()
        else:
            result = self._sqlite()
        native = _host_module()
        # The run's notes (columns that feed nothing) as it words them; its
        # warnings worded again, the conversion of dates named as this
        # caller asks for it.
        said = [line.removeprefix("velmar: ") for line in result["notices"].splitlines()
                if not line.startswith("velmar: warning: ")]
        said += [line.removeprefix("velmar: ").removeprefix("warning: ")
                 for line in native.warning_text(result["warnings"]).splitlines()]
        said += list(native.date_warnings(result["dates"], self.options.dates_option))
        for message in said:
            if message:
                warnings.warn(message, stacklevel=5)
        return json.loads(result["summary_json"].decode("utf-8"))

    def _sqlite(self) -> dict:
        dbapi = _dbapi(self.connection)
        with self.database.failures("cannot run the query on"):
            rows = _SqliteRows(dbapi, self.source.sql, self.options.chunk_rows)
        sink = _SpoolSink(self.stopping)
        try:
            try:
                with self.database.failures("cannot read the rows from"):
                    result = self._through_pipe(rows.write, dbapi.interrupt, sink, lambda: rows.rows)
            finally:
                rows.close()
            with self.database.failures("cannot write the tables into"):
                sink.load(self.writer, self.options.chunk_rows)
        finally:
            sink.close()
        return result

    def _postgresql(self) -> dict:
        reading = self.database.connect()
        try:
            dbapi = _dbapi(reading)
            with self.database.failures("cannot run the query on"):
                cursor = dbapi.cursor()
                cursor.execute("SET TRANSACTION READ ONLY")
                cursor.execute("SET LOCAL DateStyle TO ISO")
                cursor.execute("SET LOCAL standard_conforming_strings TO on")
            statement = f"COPY (\n{self.source.sql}\n) TO STDOUT WITH (FORMAT csv, HEADER)"
            counted: List[_RowCount] = []

            def read(out) -> None:
                if self.options.progress:
                    out = _RowCount(out)
                    counted.append(out)
                cursor.copy_expert(statement, out)

            sink = _CopySink(self.writer, self.options.chunk_rows, self.stopping)
            with self.database.failures("cannot read the rows from"):
                result = self._through_pipe(read, dbapi.cancel, sink, lambda: counted[0].rows if counted else 0)
            with self.database.failures("cannot write the tables into"):
                sink.flush()
            return result
        finally:
            # Before the tables are put in place: the reading transaction
            # holds its locks on what it read until it ends.
            try:
                reading.close()
            except Exception:
                pass

    def _through_pipe(self, write_source: Callable[[object], None], cancel: Callable[[], None], sink,
                      rows_read: Callable[[], int]) -> dict:
        """Writes the source into a pipe on one thread and groups it from the
        pipe on another; returns the run's result, or raises what stopped it:
        an interrupt of the calling thread, else a fault of the reading (a
        source that failed is no whole input), else the grouping's."""
        options = self.options
        explicit_key = options.spell_key is not None and options.spell_key != "SpellId"
        native = table_grouper(self.grouper)
        readable, writable = os.pipe()
        _widened(writable)
        stopped = threading.Event()  # from here on, a fault of the reading is the stop's doing
        # The end of the run, waited for on this event: a thread's join() with
        # a timeout that a signal interrupts takes the thread for ended on
        # this interpreter (3.11), and a later join() would not wait.
        grouped = threading.Event()
        faults: Dict[str, BaseException] = {}
        result: Dict[str, dict] = {}

        def read() -> None:
            try:
                with open(writable, "wb", buffering=1 << 20) as out:
                    write_source(out)
            except BaseException as error:  # raised on the calling thread
                if not stopped.is_set():
                    faults["read"] = error

        def group() -> None:
            try:
                with _host_errors():
                    result["run"] = native.group_into(
                        self.source.name, f"/dev/fd/{readable}", ",", self.rules, self.rules_source,
                        options.spell_key or "", explicit_key, options.episode_order or "", options.method,
                        options.jobs, options.dates or "", sink.begin, sink.write)
            except BaseException as error:  # raised on the calling thread
                faults["group"] = error
            finally:
                grouped.set()

        def stop() -> None:
            stopped.set()
            self.stopping.set()
            try:
                cancel()
            except Exception:
                pass

        reader = threading.Thread(target=read, name="velmar-sql-read", daemon=True)
        runner = threading.Thread(target=group, name="velmar-sql-group", daemon=True)
        progress = _Progress(self.source.rows) if options.progress else None
        # The threads start with the signals that stop a command blocked, and
        # keep them so (as do the run's own threads, started from them): a
        # signal reaches only this thread, and only once both threads are
        # running and in the hands of the block below that stops them.
        blocked = _block_stop_signals()
        reader.start()
        runner.start()
        try:
            _unblock(blocked)
            while not grouped.wait(0.2):
                if progress is not None:
                    progress.update(rows_read())
        except BaseException:
            stop()
            raise
        finally:
            # The pipe's end is closed only once the run that opened it by
            # its name has ended; a reader still writing then meets its end.
            grouped.wait()
            runner.join()
            if "group" in faults and "read" not in faults:
                stop()
            os.close(readable)
            reader.join()
        if progress is not None:
            progress.update(rows_read(), last=True)
        if "read" in faults:
            raise faults["read"]
        if "group" in faults:
            raise faults["group"]
        return result["run"]
