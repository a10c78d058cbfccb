"""Column mapping rules as the routes of the package take them, turned into the text of a mapping file."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Iterable, Mapping, Optional, Tuple, Union

from . import _arguments
from .errors import InputError

PathLike = Union[str, "os.PathLike[str]"]
ColumnRules = Union[PathLike, Mapping[str, str], Iterable[Tuple[str, str]]]


def column_rules(columns: Optional[ColumnRules]) -> Tuple[Optional[bytes], str]:
    """The mapping rules as the bytes of a mapping file, and the name messages give it."""
    if columns is None:
        return None, ""
    if isinstance(columns, (str, os.PathLike)):
        _arguments.path(columns, "columns")
        try:
            return Path(columns).read_bytes(), os.fspath(columns)
        except OSError as error:
            raise InputError(f"cannot read the column mapping {os.fspath(columns)}: {error.strerror}") from None
    if isinstance(columns, Mapping):
        pairs = list(columns.items())
    elif isinstance(columns, (list, tuple)):
        pairs = list(columns)
    else:
        raise TypeError("columns must be a mapping file's path, a dict {column: item} or (column, item) pairs, "
                        f"not a {type(columns).__name__}")
    lines = []
    for pair in pairs:
        if not (isinstance(pair, (tuple, list)) and len(pair) == 2 and all(isinstance(name, str) for name in pair)):
            raise TypeError("columns: every rule is a (column, item) pair of str")
        column, item = pair
        if "," in column or "\n" in column or "\n" in item:
            raise InputError(f"the column {column!r} cannot be mapped: names hold no commas or line ends")
        lines.append(f"{column},{item}")
    return ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"), "columns"
