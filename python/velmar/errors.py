"""The exceptions the package raises. Every one derives from :class:`VelmarError`."""

from __future__ import annotations

from typing import Optional


class VelmarError(Exception):
    """Base class of every error this package raises."""


class PluginError(VelmarError):
    """The plug-in library cannot be found, loaded or used (a missing export,
    another interface version, no response where one was due)."""


class PreparationError(VelmarError):
    """Preparing the plug-in from a reference data directory failed.

    ``reason`` is the first cause found (a file that would not open, a row
    breaking a cross-reference, a method missing a table); ``data_dir`` is the
    directory as it was passed to the plug-in.
    """

    def __init__(self, message: str, data_dir: Optional[str], reason: Optional[str] = None) -> None:
        super().__init__(message)
        self.data_dir = data_dir
        self.reason = reason if reason is not None else message

    def __reduce__(self):
        # Travels intact between processes (a Dask worker's failure reaches the client).
        return (type(self), (str(self), self.data_dir, self.reason))


class InputError(VelmarError, ValueError):
    """The activity handed in cannot be grouped as it stands: a missing column,
    a spell key with nulls, a spell whose rows are not together, a mapping that
    names no data item."""


class UsageError(InputError):
    """What was asked cannot be done as it was asked, whatever the data holds:
    a mapping rule naming a column the source lacks, tables that exist already
    without leave to replace them, a name the database cannot hold."""


class DatabaseError(VelmarError):
    """The database could not be reached, or refused a statement (a query that
    does not run, a table that cannot be written); nothing was written."""
