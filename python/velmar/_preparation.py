"""Finding why a preparation failed.

``CS_Prepare`` answers only true or false. The reason is found the way the
``velmar`` host finds it, by reading the same files with the plug-in's own
loaders, through the first of these that is available:

1. the package's compiled extension, which links the host library's
   reference check (``velmar._host.preparation_failure``);
2. the ``velmar`` host program beside the plug-in (or in ``../bin``), run as
   ``velmar refdata check DIR``: its last line names the first failure;
3. a check of the directory itself: the reference files that are missing or
   cannot be read.

Only when none of them finds anything does the message say no more than that
the plug-in refused the files.
"""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Optional

from ._layout import REFERENCE_FILES, host_program_candidates

_FAILURE_LINE = "Preparation would FAIL: "


def _from_extension(data_dir: str) -> Optional[str]:
    try:
        from . import _host  # type: ignore[attr-defined]
    except ImportError:
        return None
    reason = _host.preparation_failure(data_dir)
    return reason or None


def _from_host_program(data_dir: str, plugin_path: Path) -> Optional[str]:
    for program in host_program_candidates(plugin_path):
        if not program.is_file():
            continue
        try:
            completed = subprocess.run(
                [str(program), "refdata", "check", data_dir],
                stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL,
                timeout=300,
                check=False,
            )
        except (OSError, subprocess.SubprocessError):
            continue
        for line in completed.stdout.decode("utf-8", "replace").splitlines():
            if line.startswith(_FAILURE_LINE):
                return line[len(_FAILURE_LINE):].strip()
    return None


def _from_files(data_dir: str) -> Optional[str]:
    unreadable = [name for name in REFERENCE_FILES if not os.access(os.path.join(data_dir, name), os.R_OK)]
    if unreadable:
        return "cannot read " + ", ".join(unreadable)
    return None


def preparation_failure(data_dir: str, plugin_path: Path) -> str:
    """The first reason preparation from ``data_dir`` fails, in one line."""
    for find in (
        lambda: _from_extension(data_dir),
        lambda: _from_host_program(data_dir, plugin_path),
        lambda: _from_files(data_dir),
    ):
        reason = find()
        if reason:
            return reason
    return "the plug-in refused the reference files (velmar refdata check DIR shows the details)"
