"""Output files that appear only when complete, without replacing what cannot be replaced."""

from __future__ import annotations

import os
import stat
from contextlib import contextmanager
from pathlib import Path
from typing import IO, Iterator, Union

PathLike = Union[str, "os.PathLike[str]"]


def _is_special(path: Path) -> bool:
    """True when ``path`` exists (through links) and is not a regular file: a
    device such as /dev/null, a FIFO, a socket."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


@contextmanager
def whole_file(path: PathLike, mode: str = "w", **open_arguments: object) -> Iterator[IO]:
    """Opens ``path`` for writing so that a reader never sees it half-written.

    A regular file, or one that does not exist yet, is written under a
    temporary name in the same directory and renamed into place when the
    block ends normally; when the block raises, the temporary file is removed
    and ``path`` is left as it was. A device, FIFO or socket (``/dev/null``,
    a pipe) cannot be replaced, so it is written in place.
    """
    final = Path(path)
    if _is_special(final):
        with open(final, mode, **open_arguments) as stream:  # type: ignore[call-overload]
            yield stream
        return
    partial = final.with_name(f".{final.name}.partial-{os.getpid()}")
    try:
        with open(partial, mode, **open_arguments) as stream:  # type: ignore[call-overload]
            yield stream
        os.replace(partial, final)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
