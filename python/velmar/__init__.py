"""Velmar from Python: group hospital activity with the Velmar plug-in.

* :class:`Plugin`: the plug-in's exported C functions through ctypes (works
  with any build, the Windows DLL included);
* :class:`Grouper`: a prepared plug-in grouping dicts, JSON texts and JSON
  Lines in parallel;
* :mod:`velmar.extract`: CSV extracts read as ``velmar group`` reads them, in
  chunks of whole spells, for every route of the package;
* :mod:`velmar.pandas`: extracts read into DataFrames (``read_extract``), and
  episode-per-row DataFrames in, the four output tables out, exactly as
  ``velmar group --format csv`` writes them;
* :mod:`velmar.dask`: the same on a Dask cluster, across processes and machines;
* :mod:`velmar.sql`: a table or query of a database grouped into tables in
  the same database (SQLite, PostgreSQL).
"""

from __future__ import annotations

from . import _layout

# Beside the package's own directory, the build tree's: its compiled extension
# lives there when the package is used straight from the source tree.
for _directory in _layout.native_directories():
    if _directory.is_dir() and str(_directory) not in __path__:
        __path__.append(str(_directory))

from .errors import DatabaseError, InputError, PluginError, PreparationError, UsageError, VelmarError  # noqa: E402
from .grouper import Grouper  # noqa: E402
from .plugin import Plugin  # noqa: E402

__version__ = "1.0.0"

__all__ = [
    "DatabaseError",
    "Grouper",
    "InputError",
    "Plugin",
    "PluginError",
    "PreparationError",
    "UsageError",
    "VelmarError",
    "__version__",
]
