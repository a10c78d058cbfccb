"""Checks of the arguments the public functions take, made before any data is touched.

A message names the argument and, for a number, the value given; it never
holds the repr of anything else, so that no frame, row or request (patient
data) reaches a log through an argument error.
"""

from __future__ import annotations

import numbers
import os
from pathlib import Path
from typing import Optional, Union

from .errors import InputError

try:
    from ._host import MAX_JOBS  # type: ignore[attr-defined]
except ImportError:  # pragma: no cover - a build without the extension: the host's figure
    MAX_JOBS = 1024
"""The most grouping threads a call may ask for, as ``velmar group --jobs``."""


def _given(value: object) -> str:
    """What was given, safe to show: a number or a short text as it is, anything else by its type."""
    if isinstance(value, bool) or (isinstance(value, numbers.Number) and not isinstance(value, complex)):
        return repr(value)
    if isinstance(value, str) and len(value) <= 40:
        return repr(value)
    return f"a {type(value).__name__}"


def whole_number(value: object, name: str, smallest: int, largest: Optional[int] = None) -> int:
    """``value`` as an int from ``smallest`` to ``largest``: TypeError for a value
    that is not a whole number, InputError for one out of range."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {_given(value)}")
    number = int(value)
    if number < smallest or (largest is not None and number > largest):
        bound = f"from {smallest} to {largest}" if largest is not None else f"at least {smallest}"
        raise InputError(f"{name} must be {bound}, not {number}")
    return number


def jobs(value: Optional[object], name: str = "jobs") -> int:
    """The number of grouping threads: ``value`` (default: the number of cores,
    at most MAX_JOBS) checked as ``velmar group --jobs`` checks it."""
    if value is None:
        return min(os.cpu_count() or 1, MAX_JOBS)
    return whole_number(value, name, 1, MAX_JOBS)


def optional_text(value: object, name: str) -> Optional[str]:
    """``value`` when it is None or a str; TypeError otherwise."""
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} must be a str or None, not {_given(value)}")
    return value


def text(value: object, name: str) -> str:
    """``value`` when it is a str; TypeError otherwise."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {_given(value)}")
    return value


def flag(value: object, name: str) -> bool:
    """``value`` when it is a bool; TypeError otherwise (a frame or a string is no flag)."""
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {_given(value)}")
    return value


def path(value: object, name: str) -> Union[str, "os.PathLike[str]"]:
    """``value`` when it is a non-empty path (str or os.PathLike); TypeError or InputError otherwise."""
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{name} must be a path, not {_given(value)}")
    if os.fspath(value) == "":
        raise InputError(f"{name} is an empty path, which names no file or directory")
    return value


def same_file(first: Union[str, "os.PathLike[str]"], second: Union[str, "os.PathLike[str]"]) -> bool:
    """Whether the two paths name one existing file (through links and other spellings)."""
    try:
        return os.path.samefile(first, second)
    except OSError:
        return Path(first).resolve() == Path(second).resolve()
