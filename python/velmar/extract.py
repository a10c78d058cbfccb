"""CSV extracts read as ``velmar group`` reads them, for every route of the package.

:class:`ExtractReader` gives the header of an extract and then its rows in
chunks that each end with a whole spell, through the host library's own
reader (the compiled extension ``velmar._host``): the same dialect (RFC 4180,
quoted fields with delimiters, quotes and line ends, CRLF or LF, a UTF-8
byte-order mark, blank lines skipped), the same faults and the same cutting
into pieces of whole spells as the command line. Every place is the file's
own: a row's line counts physical lines from the start of the file, however
many quoted line ends and blank lines stand before it.

What a reader meets is handled as ``velmar group`` handles it:

* a fault of the text itself (a NUL byte, a quote inside an unquoted field,
  text after a closing quote, a quoted field still open at the end), a header
  naming a column twice, an empty file, a file that cannot be read:
  :class:`~velmar.InputError` naming the file and line, and nothing more is
  read;
* a row with more or fewer fields than the header: kept, with the count of
  fields it had (:attr:`RowChunk.field_counts`), so that grouping rejects its
  spell with an ``INPUT`` row naming the line, as the command line does;
* bytes that are not UTF-8 (a Latin-1 extract): kept exactly, as surrogate
  escapes in the cells' str (``"\\udce9"`` for the byte E9), with the lines
  that hold them (:attr:`RowChunk.invalid_utf8_lines`); grouping hands the
  same bytes to the host, which applies its own rule to them.

The chunks are the unit for anything that groups or loads an extract piece
by piece (a frame per chunk, a partition of a Dask run, rows bound for a
database): a spell never straddles two chunks, so each can be grouped on its
own and the outputs of the chunks, in order, are those of the whole file.
"""

from __future__ import annotations

import os
from typing import Dict, Iterator, List, NamedTuple, Optional, Union

from . import _arguments
from ._native import extension
from .errors import InputError

PathLike = Union[str, "os.PathLike[str]"]

#: Rows per chunk unless asked otherwise, and the bytes after which a chunk
#: ends at the next spell even with fewer rows.
DEFAULT_CHUNK_ROWS = 100_000
DEFAULT_CHUNK_BYTES = 64 * 1024 * 1024


class RowChunk(NamedTuple):
    """Rows of an extract that end with a whole spell.

    ``columns`` holds one numpy array of objects per header column, each
    cell a str as it stands in the file (unquoted; equal texts of a column
    are mostly one object), or None for a cell past the end of a row shorter
    than the header. ``lines[i]`` (an int64 array) is the physical line row
    ``i`` begins on. ``field_counts`` maps the index of each row whose field count
    is not the header's to the count it had (its extra fields are not kept).
    ``invalid_utf8_lines`` lists the lines of the rows holding bytes that are
    not UTF-8. ``rows_before`` counts the rows of the file before the chunk.
    """

    columns: List["numpy.ndarray"]
    lines: "numpy.ndarray"
    field_counts: Dict[int, int]
    invalid_utf8_lines: List[int]
    rows_before: int

    def __len__(self) -> int:  # type: ignore[override]
        return len(self.lines)


class FilePart(NamedTuple):
    """Where a run of whole spells lies in an extract: ``length`` bytes from
    ``offset`` (a record boundary after the header), after ``lines_before``
    physical lines and ``rows_before`` rows; ``rows`` rows."""

    offset: int
    length: int
    lines_before: int
    rows_before: int
    rows: int


def _native():
    return extension("reading extracts")


def delimiter_argument(delimiter: object) -> str:
    """``delimiter`` checked: one character other than the quote and line ends."""
    delimiter = _arguments.text(delimiter, "delimiter")
    if len(delimiter) != 1 or delimiter in "\"\r\n" or ord(delimiter) > 127:
        raise InputError(f"the delimiter must be one ASCII character other than a quote or a line end, "
                         f"not {delimiter!r}")
    return delimiter


class ExtractReader:
    """A CSV extract opened for reading as ``velmar group`` reads it.

    ``spell_key`` names the column whose changes may end a chunk (default
    ``SpellId``; a header without it, or None, lets any row end one, as
    every row is then a spell of its own). ``source`` is the extract's name in
    messages (default: the path as given). The header is read at once:
    :class:`InputError` for a file that cannot be opened or read, an empty
    one, or a header naming a column twice.

    With ``part`` (one of :meth:`parts` of an earlier reader of the same
    file), the header is read from the start of the file and the rows from
    that part only, with their lines and rows counted from the start.

    Use it as a context manager, or let it go; it holds one open file.
    """

    def __init__(self, path: PathLike, *, delimiter: str = ",", spell_key: Optional[str] = "SpellId",
                 source: Optional[str] = None, part: Optional["FilePart"] = None) -> None:
        _arguments.path(path, "path")
        self.path = os.fspath(path)
        self.delimiter = delimiter_argument(delimiter)
        self.spell_key = _arguments.optional_text(spell_key, "spell_key")
        self.source = _arguments.optional_text(source, "source") or self.path
        native = _native()
        try:
            self._reader = native.ExtractReader(
                self.path, self.source, self.delimiter, self.spell_key or "",
                None if part is None else (part.offset, part.length, part.lines_before, part.rows_before))
        except (native.InputOutputError, native.UsageError) as error:
            raise InputError(str(error)) from None
        #: The header's column names, in order.
        self.header: List[str] = list(self._reader.header)

    def __enter__(self) -> "ExtractReader":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def close(self) -> None:
        """Closes the file; the reader reads no more."""
        self._reader = None

    @property
    def spell_key_column(self) -> Optional[int]:
        """The position of the spell-key column in the header; None when the header has none."""
        return self._open_reader().spell_key_column

    def _open_reader(self):
        if self._reader is None:
            raise InputError(f"the reader of {self.source} was closed")
        return self._reader

    def chunks(self, rows: int = DEFAULT_CHUNK_ROWS, bytes: int = DEFAULT_CHUNK_BYTES) -> Iterator[RowChunk]:
        """The rows that follow, in chunks of at least ``rows`` rows (or
        ``bytes`` bytes of the file, whichever comes first), each running on
        to the end of the spell in hand. Raises :class:`InputError` naming
        the file and line at a fault of the text; the chunks before it were
        whole."""
        rows = _arguments.whole_number(rows, "rows", 1)
        bytes = _arguments.whole_number(bytes, "bytes", 1)
        native = _native()
        while True:
            try:
                chunk = self._open_reader().next_rows(rows, bytes)
            except (native.InputOutputError, native.UsageError) as error:
                raise InputError(str(error)) from None
            if chunk is None:
                return
            yield RowChunk(chunk["columns"], chunk["lines"], chunk["field_counts"], chunk["invalid_utf8_lines"],
                           chunk["rows_before"])

    def parts(self, bytes: int) -> Iterator[FilePart]:
        """Where the rows that follow lie, in parts of whole spells of about
        ``bytes`` bytes, without reading their fields (the plan of a
        distributed run)."""
        bytes = _arguments.whole_number(bytes, "bytes", 1)
        native = _native()
        while True:
            try:
                part = self._open_reader().next_part(bytes)
            except (native.InputOutputError, native.UsageError) as error:
                raise InputError(str(error)) from None
            if part is None:
                return
            yield FilePart(*part)
