"""The compiled extension velmar._host, for the modules that need it."""

from __future__ import annotations


def extension(needed_by: str):
    """The extension module; ImportError saying what needs it when this
    installation lacks it."""
    try:
        from . import _host  # type: ignore[attr-defined]
    except ImportError as error:  # pragma: no cover - a build without the extension
        raise ImportError(
            f"{needed_by} needs the compiled extension velmar._host, which this installation lacks "
            "(build the default preset, or install the package from a built tree)"
        ) from error
    return _host


def table_grouper(grouper):
    """The extension's grouper over the prepared plug-in of ``grouper`` (a
    :class:`velmar.Grouper`), one per Grouper."""
    found = getattr(grouper, "_table_grouper", None)
    if found is None:
        found = extension("grouping tables").TableGrouper(str(grouper.plugin.path), grouper.plugin.schema_text())
        grouper._table_grouper = found
    return found
