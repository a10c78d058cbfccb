"""Episode-per-row DataFrames in, the four output tables out.

:func:`group_frame` takes a DataFrame laid out as the CSV extracts that
``velmar group --format csv`` reads (one row per episode, a spell's rows
together, the same column conventions and the same mapping file format) and
returns the same four tables, ``episodes``, ``spells``, ``unbundled`` and
``errors``, as DataFrames of strings, with the summary figures as a dict.

The column mapping, the spell assembly, the grouping and the flattening into
tables are the host library's own (the compiled extension ``velmar._host``),
so a frame gives exactly the rows and values that the same extract gives on
the command line. Python only turns the frame's cells into text first:

* strings are taken as they are; a missing value (``None``, ``NaN``,
  ``pd.NA``, ``NaT``) is an empty cell, as an empty CSV field is;
* integers are written in decimal (``45``), and so are floats that hold a
  whole number (``45.0`` gives ``45``: a column of ages with a gap is read by
  pandas as floats); other floats as Python writes them (``45.5``);
* dates and times (``datetime64`` columns, ``Timestamp``, ``datetime.date``)
  as eight digits, year, month and day (``20230401``), the form every date
  item takes; the time of day is dropped;
* booleans as ``true`` and ``false``; anything else as ``str()`` gives it.

A spell key column holding missing values is refused (:class:`InputError`
naming the rows), since a spell without a key cannot be told apart from its
neighbours; an empty string there is what an empty CSV field is, and rejects
its spell as the command line does (an ``INPUT`` row in ``errors``).

A column of numbers is written back in digits, but what a reader took from
the text is lost: ``pandas.read_csv`` without ``dtype=str`` turns the code
"06" into the number 6, which no conversion can give back. Such columns are
named in a warning. :func:`read_extract` reads an extract as the command line
does, every cell as the text it is, and is the reader to use:

* it reads with the host's own reader, so that quoted line ends, blank lines,
  a byte-order mark and every fault are handled as by ``velmar group``: a
  NUL byte, a broken quote or a header naming a column twice is an
  :class:`InputError` naming the file and line, never a frame;
* a row with more or fewer fields than the header is kept, and grouping
  rejects its spell with an ``INPUT`` row naming its line, as the command
  line does (pandas would pad the row or fail);
* bytes that are not UTF-8 are kept as surrogate escapes and handed to the
  host as the bytes they were.

Its frames carry, beside the header's columns, where each row came from:
:data:`SOURCE_COLUMN` (the file), :data:`LINE_COLUMN` (the physical line the
row begins on) and :data:`FIELDS_COLUMN` (the field count of a row that does
not fit the header, missing otherwise). :func:`group_frame` takes these
columns as they are meant: messages name the file and line of each row, and a
row with a field count rejects its spell. They survive filtering, sorting and
concatenation; drop them to leave a frame of the header's columns only.
:func:`iter_extract` gives the same frames chunk by chunk, each ending with a
whole spell, for extracts larger than memory.
"""

from __future__ import annotations

import datetime
import json
import math
import numbers
import os
import warnings
from pathlib import Path
from typing import Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

import numpy
import pandas

from . import _arguments
from ._mapping import ColumnRules
from ._mapping import column_rules as _column_rules
from ._native import extension
from ._native import table_grouper as _table_grouper
from ._output import whole_file
from .errors import InputError
from .extract import DEFAULT_CHUNK_ROWS, ExtractReader, RowChunk  # noqa: F401 - RowChunk for the annotations
from .grouper import Grouper

PathLike = Union[str, os.PathLike]

#: The table names, in the order the command line writes them.
TABLES = ("episodes", "spells", "unbundled", "errors")

#: Where a row came from, in the frames of :func:`read_extract`: the
#: extract's name, the physical line the row begins on, and the field count
#: of a row that does not fit the header (missing for a row that does).
SOURCE_COLUMN = "velmar.source"
LINE_COLUMN = "velmar.line"
FIELDS_COLUMN = "velmar.fields"
ORIGIN_COLUMNS = (SOURCE_COLUMN, LINE_COLUMN, FIELDS_COLUMN)


class FrameTables(NamedTuple):
    """The four output tables (DataFrames of strings) and the summary figures."""

    episodes: pandas.DataFrame
    spells: pandas.DataFrame
    unbundled: pandas.DataFrame
    errors: pandas.DataFrame
    summary: dict

    def write(self, out_dir: PathLike) -> None:
        """Writes ``episodes.csv``, ``spells.csv``, ``unbundled.csv``,
        ``errors.csv`` and ``summary.json`` into ``out_dir`` (created when
        missing) with the host's table writer, as the command line writes
        them. Each file is written under a temporary name and renamed into
        place, so none is ever half-written."""
        directory = Path(out_dir)
        directory.mkdir(parents=True, exist_ok=True)
        for name in TABLES:
            _write_atomically(directory / f"{name}.csv", table_csv(getattr(self, name)))
        _write_atomically(directory / "summary.json",
                          (json.dumps(self.summary, indent=2, ensure_ascii=False) + "\n").encode("utf-8"))


def _native():
    return extension("velmar.pandas")


def _write_atomically(path: Path, content: bytes) -> None:
    with whole_file(path, "wb") as stream:
        stream.write(content)


def table_csv(frame: pandas.DataFrame, header: bool = True) -> bytes:
    """A table of strings as CSV text, written by the host's table writer
    (RFC 4180, CRLF line ends, quoted only where a cell needs it)."""
    columns = [_text_column(frame[name], str(name)) for name in frame.columns]
    return _native().table_csv([str(name) for name in frame.columns], columns, header)


# --- cells to text ---------------------------------------------------------------------

def _is_missing(value: object) -> bool:
    if value is None or value is pandas.NA or value is pandas.NaT:
        return True
    return isinstance(value, float) and math.isnan(value)


def _number_text(value: numbers.Number) -> str:
    if isinstance(value, (bool, numpy.bool_)):
        return "true" if value else "false"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    as_float = float(value)  # type: ignore[arg-type]
    if as_float.is_integer():
        return str(int(as_float))
    return repr(as_float)


def _cell_text(value: object) -> Optional[str]:
    """One cell as text, by the rules in the module's description; None for a missing value."""
    if isinstance(value, str):
        return value
    if _is_missing(value):
        return None
    if isinstance(value, (bool, numpy.bool_, numbers.Number)):
        return _number_text(value)  # type: ignore[arg-type]
    if isinstance(value, (datetime.date, numpy.datetime64)):
        return pandas.Timestamp(value).strftime("%Y%m%d")
    return str(value)


def _text_column(series: pandas.Series, name: str) -> List[Optional[str]]:
    """A column as a list of str (None for missing values), converted by
    whole columns where its type allows it."""
    dtype = series.dtype
    if isinstance(dtype, pandas.CategoricalDtype):
        series = series.astype(object)
        dtype = series.dtype
    if pandas.api.types.is_datetime64_any_dtype(dtype):
        texts = series.dt.strftime("%Y%m%d")
        return texts.where(series.notna(), None).tolist()
    if pandas.api.types.is_bool_dtype(dtype) and not pandas.api.types.is_object_dtype(dtype):
        missing = series.isna()
        texts = series.map({True: "true", False: "false"})
        return texts.where(~missing, None).tolist()
    if pandas.api.types.is_integer_dtype(dtype):
        missing = series.isna()
        texts = series.astype(object).where(~missing, None)
        return [None if value is None else str(int(value)) for value in texts.tolist()]
    if pandas.api.types.is_float_dtype(dtype):
        return [None if _is_missing(value) else _number_text(value) for value in series.tolist()]
    values = series.tolist()
    if pandas.api.types.infer_dtype(series, skipna=True) in ("string", "empty"):
        if not series.hasnans:
            return values  # text only, the common case: nothing to convert
        return [value if isinstance(value, str) else None for value in values]
    return [_cell_text(value) for value in values]


def _frame_column(series: pandas.Series, name: str) -> object:
    """A column as the extension reads it: the object array pandas keeps it
    in, taken as it is (a cell that is not a str or None is converted by
    :func:`_cell_text` as it is read), or, for a column of numbers, dates or
    booleans, a list of its cells as text, converted by whole columns."""
    dtype = series.dtype
    if isinstance(dtype, pandas.CategoricalDtype) or pandas.api.types.is_string_dtype(dtype):
        values = series.to_numpy(dtype=object, copy=False)
        if values.ndim == 1:
            return values
    return _text_column(series, name)


def _frame(table: dict) -> pandas.DataFrame:
    header = table["header"]
    return pandas.DataFrame(dict(zip(header, table["columns"])), columns=header, dtype=object)


# --- extracts read as velmar group reads them ---------------------------------------------

def _chunk_frame(reader: ExtractReader, chunks: List[RowChunk]) -> pandas.DataFrame:
    """Chunks of one reader, in order, as one frame of str cells, the origin
    columns after the header's. Each column is one array, taken as it is
    (pandas would otherwise copy every column into one block)."""
    rows = sum(len(chunk) for chunk in chunks)
    first = chunks[0].rows_before if chunks else 0
    data: Dict[str, object] = {}
    for position, name in enumerate(reader.header):
        parts = [chunk.columns[position] for chunk in chunks]
        data[name] = parts[0] if len(parts) == 1 else numpy.concatenate(parts) if parts else numpy.empty(0, object)
    data[SOURCE_COLUMN] = pandas.Categorical.from_codes(numpy.zeros(rows, dtype="int8"), categories=[reader.source])
    data[LINE_COLUMN] = numpy.concatenate([chunk.lines for chunk in chunks]) if chunks else numpy.empty(0, "int64")
    counts = numpy.zeros(rows, dtype="int64")
    misfit = numpy.zeros(rows, dtype=bool)
    offset = 0
    for chunk in chunks:
        for row, count in chunk.field_counts.items():
            counts[offset + row] = count
            misfit[offset + row] = True
        offset += len(chunk)
    data[FIELDS_COLUMN] = pandas.arrays.IntegerArray(counts, ~misfit)
    index = pandas.RangeIndex(first, first + rows)
    return pandas.DataFrame(data, index=index, copy=False)


class _ReadFindings:
    """What the rows read so far hold that grouping will reject or must judge."""

    def __init__(self, reader: ExtractReader) -> None:
        self.reader = reader
        self.misfits = 0
        self.first_misfit: Optional[Tuple[int, int]] = None
        self.not_utf8 = 0
        self.first_not_utf8: Optional[int] = None

    def add(self, chunk: RowChunk) -> None:
        if chunk.field_counts:
            self.misfits += len(chunk.field_counts)
            if self.first_misfit is None:
                row = min(chunk.field_counts)
                self.first_misfit = (chunk.lines[row], chunk.field_counts[row])
        if chunk.invalid_utf8_lines:
            self.not_utf8 += len(chunk.invalid_utf8_lines)
            if self.first_not_utf8 is None:
                self.first_not_utf8 = chunk.invalid_utf8_lines[0]

    def warn(self, stacklevel: int) -> None:
        source, width = self.reader.source, len(self.reader.header)
        if self.first_misfit is not None:
            line, count = self.first_misfit
            warnings.warn(f"{source}: {self.misfits} {'row does' if self.misfits == 1 else 'rows do'} not have the "
                          f"header's {width} fields (the first, {source}:{line}, has {count}); grouping rejects "
                          f"their spells as velmar group does ({FIELDS_COLUMN} holds each such row's count)",
                          stacklevel=stacklevel + 1)
        if self.first_not_utf8 is not None:
            warnings.warn(f"{source}: {self.not_utf8} {'row holds' if self.not_utf8 == 1 else 'rows hold'} bytes "
                          f"that are not UTF-8 (the first at {source}:{self.first_not_utf8}); their cells keep "
                          "those bytes as surrogate escapes, and grouping hands them on as they were",
                          stacklevel=stacklevel + 1)


def _reader(path: PathLike, delimiter: str, spell_key: Optional[str], source: Optional[str]) -> ExtractReader:
    reader = ExtractReader(path, delimiter=delimiter, spell_key=spell_key, source=source)
    reserved = [name for name in reader.header if name in ORIGIN_COLUMNS]
    if reserved:
        reader.close()
        raise InputError(f"{reader.source}: the header names {', '.join(reserved)}, which the reader keeps "
                         "for where each row came from")
    return reader


def iter_extract(
    path: PathLike,
    rows: int = DEFAULT_CHUNK_ROWS,
    *,
    delimiter: str = ",",
    spell_key: Optional[str] = "SpellId",
    source: Optional[str] = None,
) -> Iterator[pandas.DataFrame]:
    """The frames of :func:`read_extract`, chunk by chunk: each of at least
    ``rows`` rows (fewer at the end, or where 64 MB of the file come first)
    and ending with a whole spell of ``spell_key``, so that each can be
    grouped on its own. Their index counts the rows of the file (the first
    row is 0), so the frames concatenated are :func:`read_extract`'s frame.
    Rows that grouping will reject are counted in a warning once the file
    has been read to its end."""
    reader = _reader(path, delimiter, spell_key, source)
    findings = _ReadFindings(reader)
    with reader:
        for chunk in reader.chunks(rows):
            findings.add(chunk)
            yield _chunk_frame(reader, [chunk])
    findings.warn(stacklevel=2)


def read_extract(
    path: PathLike,
    *,
    delimiter: str = ",",
    spell_key: Optional[str] = "SpellId",
    source: Optional[str] = None,
) -> pandas.DataFrame:
    """Reads a CSV extract into a frame as ``velmar group`` reads it: one row
    per record, every cell the text it is (None only past the end of a short
    row), then the columns :data:`SOURCE_COLUMN`, :data:`LINE_COLUMN` and
    :data:`FIELDS_COLUMN` (see the module's description).

    ``delimiter`` is that of ``--delimiter``; ``source`` names the extract
    in messages (default: the path); ``spell_key`` only matters to
    :func:`iter_extract`. Raises :class:`InputError` naming the file and line
    for whatever ``velmar group`` stops at; rows with another field count
    than the header's, and bytes that are not UTF-8, are kept and counted in
    a warning.
    """
    reader = _reader(path, delimiter, spell_key, source)
    findings = _ReadFindings(reader)
    chunks = []
    with reader:
        for chunk in reader.chunks():
            findings.add(chunk)
            chunks.append(chunk)
        frame = _chunk_frame(reader, chunks)
    findings.warn(stacklevel=2)
    return frame


class _Origin(NamedTuple):
    """Where the rows of a frame came from, for the extension."""

    sources: List[str]
    codes: Optional[List[int]]
    lines: Optional[List[int]]
    field_counts: Dict[int, int]


def _origin(df: pandas.DataFrame, source: str) -> _Origin:
    """The origin columns of a frame (those :func:`read_extract` adds) read
    for the extension; a frame without them is one source, its lines those
    of a CSV text of the frame."""
    sources, codes, lines, counts = [source], None, None, {}
    if SOURCE_COLUMN in df.columns:
        found, names = pandas.factorize(df[SOURCE_COLUMN].astype(object), use_na_sentinel=True)
        names = [str(name) for name in names]
        if (found < 0).any():
            found = numpy.where(found < 0, len(names), found)
            names.append(source)
        sources, codes = names or [source], found.tolist()
    if LINE_COLUMN in df.columns:
        column = df[LINE_COLUMN]
        if column.isna().any() or not pandas.api.types.is_integer_dtype(column.dtype):
            raise InputError(f"the column {LINE_COLUMN} must hold the whole-number line of every row")
        lines = column.astype("int64").tolist()
    if FIELDS_COLUMN in df.columns:
        column = pandas.to_numeric(df[FIELDS_COLUMN], errors="coerce").reset_index(drop=True)
        given = column[column.notna()]
        counts = {int(row): int(count) for row, count in given.items()}
    return _Origin(sources, codes, lines, counts)


def _renamed_twin(name: str, header: List[str]) -> bool:
    """Whether ``name`` is "NAME.N" beside a column "NAME": pandas' name for
    the N-th repeat of a column of the header."""
    base, dot, number = name.rpartition(".")
    return bool(dot) and number.isdigit() and base in header


def _numeric_columns(df: pandas.DataFrame, names: List[str]) -> List[str]:
    """The columns among ``names`` that hold numbers rather than text."""
    found = []
    for name in names:
        series = df[name]
        dtype = series.dtype
        if pandas.api.types.is_bool_dtype(dtype) and not pandas.api.types.is_object_dtype(dtype):
            continue
        if pandas.api.types.is_numeric_dtype(dtype):
            if not series.isna().all():  # a column of nothing was read as nothing
                found.append(name)
        # (A column of text that is all missing is inferred "empty": not numbers.)
        elif pandas.api.types.is_object_dtype(dtype) and pandas.api.types.infer_dtype(series, skipna=True) in (
                "integer", "floating", "mixed-integer", "mixed-integer-float", "decimal"):
            found.append(name)
    return found


#: How group_frame's date warnings name the way to convert dates.
DATES_OPTION = "dates="


def dates_argument(dates: object) -> str:
    """``dates`` (None, "iso,dmy", or a list such as ["iso", "dmy"]) as the
    host's list of spellings; "" for none."""
    if dates is None:
        return ""
    if isinstance(dates, str):
        return dates
    if isinstance(dates, (list, tuple)) and all(isinstance(spelling, str) for spelling in dates):
        return ",".join(dates)
    raise TypeError("dates must be None, a text such as \"iso,dmy\" or a list of spellings")


class Findings(NamedTuple):
    """What grouping a frame found worth a word, beside its tables: each
    ``messages`` entry is one warning's text; ``dates`` counts, per date
    item, (values not of eight digits, where the first stood, values
    converted), to be merged over several frames before it is told."""

    messages: List[str]
    dates: Dict[str, Tuple[int, str, int]]


def merged_dates(counts: Iterable[Dict[str, Tuple[int, str, int]]]) -> Dict[str, Tuple[int, str, int]]:
    """The date counts of several runs, in input order, as one run's."""
    merged: Dict[str, Tuple[int, str, int]] = {}
    for run in counts:
        for item, (not_eight, first, converted) in run.items():
            total, where, done = merged.get(item, (0, "", 0))
            merged[item] = (total + not_eight, where or first, done + converted)
    return merged


def date_warnings(counts: Dict[str, Tuple[int, str, int]], option: str = DATES_OPTION) -> List[str]:
    """The warnings of date values that are not eight digits, as the host words them."""
    return list(_native().date_warnings(counts, option)) if counts else []


def group_frame(
    df: pandas.DataFrame,
    method: Optional[str] = None,
    columns: Optional[ColumnRules] = None,
    spell_key: Optional[str] = "SpellId",
    jobs: Optional[int] = None,
    *,
    episode_order: Optional[str] = None,
    gather_scattered: bool = False,
    gather_limit: int = 1_000_000,
    grouper: Optional[Grouper] = None,
    data_dir: Optional[PathLike] = None,
    source: str = "DataFrame",
    dates: Optional[Union[str, Iterable[str]]] = None,
) -> FrameTables:
    """Groups an episode-per-row DataFrame as ``velmar group --format csv``
    groups an extract, and returns the four tables and the summary.

    ``method`` is the "Group" of spells without a ``Group`` column value;
    ``columns`` the column mapping: a mapping file's path (the format of
    ``--columns``), a dict ``{column: item}`` or ``(column, item)`` pairs
    (ranges such as ``"DIAG_01..DIAG_20"`` work in both). ``spell_key`` names
    the spell key column: rows with the same key standing together form one
    spell; None, or a frame without the default ``SpellId`` column, makes
    every row a spell of its own. ``jobs`` is the number of grouping threads
    (default: the number of cores). ``episode_order`` orders a spell's
    episodes numerically by that column; ``gather_scattered`` accepts spells
    whose rows are not together (held in memory, at most ``gather_limit``
    rows). ``grouper`` is a prepared :class:`Grouper` to use (default: one on
    ``data_dir``, the bundled demo data when that is None). ``source`` names
    the frame in the messages of rejected rows, whose line numbers count as
    a CSV text of the frame would (the header is line 1); a frame of
    :func:`read_extract` names the file and line of each row instead, and
    rejects the spell of a row that did not fit the header. ``dates``
    (``"iso,dmy"``, ``["iso", "mdy"]``: ``velmar group --dates``) turns
    dates of date items written 2023-10-01 (iso), 01/10/2023 (dmy) or
    10/01/2023 (mdy) into YYYYMMDD before grouping.

    Raises :class:`InputError` for a missing spell-key or episode-order
    column, a spell key with missing values, a mapping that names no data
    item or a column the frame lacks, and spell keys that come back after
    other keys (unless gathered). Columns that feed nothing, columns of
    numbers (whose leading zeros a reader may have lost), mapped columns of
    a range that the frame lacks, and each date item with values that are
    not eight digits (the methods read them wrongly; count and first line)
    are named in a warning. The summary has the members of the command
    line's ``summary.json``.
    """
    tables, findings = grouped_frame(df, method, columns, spell_key, jobs, episode_order=episode_order,
                                     gather_scattered=gather_scattered, gather_limit=gather_limit, grouper=grouper,
                                     data_dir=data_dir, source=source, dates=dates)
    for message in findings.messages + date_warnings(findings.dates):
        warnings.warn(message, stacklevel=2)
    return tables


def grouped_frame(
    df: pandas.DataFrame,
    method: Optional[str] = None,
    columns: Optional[ColumnRules] = None,
    spell_key: Optional[str] = "SpellId",
    jobs: Optional[int] = None,
    *,
    episode_order: Optional[str] = None,
    gather_scattered: bool = False,
    gather_limit: int = 1_000_000,
    grouper: Optional[Grouper] = None,
    data_dir: Optional[PathLike] = None,
    source: str = "DataFrame",
    dates: Optional[Union[str, Iterable[str]]] = None,
) -> Tuple[FrameTables, Findings]:
    """:func:`group_frame`, with what it would warn of given back instead
    (for a caller that groups a frame in parts and tells the findings once)."""
    if not isinstance(df, pandas.DataFrame):
        raise TypeError("group_frame takes a pandas DataFrame")
    method = _arguments.optional_text(method, "method")
    spell_key = _arguments.optional_text(spell_key, "spell_key")
    episode_order = _arguments.optional_text(episode_order, "episode_order")
    jobs = _arguments.jobs(jobs)
    gather_scattered = _arguments.flag(gather_scattered, "gather_scattered")
    gather_limit = _arguments.whole_number(gather_limit, "gather_limit", 1)
    source = _arguments.text(source, "source")
    dates = dates_argument(dates)
    if grouper is not None and not isinstance(grouper, Grouper):
        raise TypeError("grouper must be a velmar.Grouper or None")
    if data_dir is not None:
        _arguments.path(data_dir, "data_dir")
    origin = _origin(df, source)
    data_columns = [name for name in df.columns if name not in ORIGIN_COLUMNS]
    header = [str(name) for name in data_columns]
    if len(set(header)) != len(header):
        duplicates = sorted({name for name in header if header.count(name) > 1})
        raise InputError(f"the frame names a column twice: {', '.join(duplicates)}")
    explicit_key = spell_key is not None and spell_key != "SpellId"
    if explicit_key and spell_key not in header:
        raise InputError(f"the frame has no spell key column {spell_key!r}")
    if episode_order is not None and episode_order not in header:
        raise InputError(f"the frame has no episode order column {episode_order!r}")
    if spell_key is not None and spell_key in header:
        missing = df[spell_key].isna().to_numpy()
        # A row shorter than the header may lack its key: it rejects its spell.
        for row in origin.field_counts:
            missing[row] = False
        if missing.any():
            at = numpy.nonzero(missing)[0][:5]
            if origin.lines is not None:
                labels = [f"{origin.sources[origin.codes[row] if origin.codes else 0]}:{origin.lines[row]}"
                          for row in at]
            else:
                labels = [str(label) for label in df.index[at]]
            raise InputError(f"the spell key column {spell_key!r} has {int(missing.sum())} missing values "
                             f"(rows {', '.join(labels)}{', ...' if missing.sum() > 5 else ''}); "
                             "every row needs its spell's key")
    if grouper is None:
        grouper = Grouper(data_dir)
    if method is not None and method not in grouper.methods():
        raise InputError(f"unknown method {method!r}; this plug-in offers {', '.join(grouper.methods())}")
    rules, rules_source = _column_rules(columns)
    cells = [_frame_column(df[name], str(name)) for name in data_columns]
    native = _native()
    try:
        tables = _table_grouper(grouper).group(
            header, cells, _cell_text, rules, rules_source, spell_key or "", explicit_key, episode_order or "", method,
            gather_scattered, gather_limit, jobs, origin.sources, origin.lines, origin.codes, origin.field_counts,
            dates)
    except (native.UsageError, native.InputOutputError) as error:
        raise InputError(str(error)) from None
    except TypeError as error:
        # The extension's own message lists every argument's repr, the
        # frame's cells among them: none of it may reach a log.
        raise TypeError("group_frame: an argument the extension cannot take "
                        f"({str(error).splitlines()[0][:80]})") from None
    messages = []
    if tables["unknown_columns"]:
        messages.append("columns that feed no data item: " + ", ".join(tables["unknown_columns"]))
        renamed = [name for name in tables["unknown_columns"] if _renamed_twin(name, header)]
        if renamed:
            # pandas.read_csv renames the second of two columns of one name "NAME.1": its values are lost.
            messages.append(f"{', '.join(renamed)}: named as pandas.read_csv renames a column whose name the "
                            "header gives twice; that column's values feed nothing: read the extract with "
                            "velmar.pandas.read_extract, which refuses such a header")
    if tables["absent_columns"]:
        messages.append("mapped columns not in the frame: " + ", ".join(tables["absent_columns"]))
    # A column of text whose every cell was a str or missing holds no number:
    # only the others are looked over.
    converted = set(tables["converted_columns"])
    numeric = _numeric_columns(df, [name for position, name in enumerate(data_columns)
                                    if position in converted or not pandas.api.types.is_object_dtype(df[name].dtype)])
    if numeric:
        messages.append(f"columns of numbers, not text: {', '.join(str(name) for name in numeric)}; they are "
                        "written back in digits, but a leading zero the reader dropped (\"06\" read as 6) is lost "
                        "and changes the answer: read the extract with velmar.pandas.read_extract, or "
                        "pandas.read_csv(..., dtype=str, keep_default_na=False)")
    if tables["fewer_threads"]:
        messages.append(tables["fewer_threads"])
    summary = json.loads(tables["summary_json"].decode("utf-8", "surrogateescape"))
    frames = FrameTables(*(_frame(tables[name]) for name in TABLES), summary)
    return frames, Findings(messages, dict(tables["dates"]))
