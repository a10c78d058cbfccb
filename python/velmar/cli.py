"""The package's command line: ``python3 -m velmar COMMAND [options]``.

Each command is a module of :mod:`velmar.commands` with a function
``register(commands)`` that adds its sub-parser to ``commands`` (an
:mod:`argparse` sub-parsers object) and sets ``run`` on it: a function taking
the parsed arguments and returning the exit code. A command imports what it
needs (pandas, Dask, matplotlib) inside ``run``, so that one command's missing
dependency does not break the others. To add a command, add its module's name
to :data:`COMMANDS`.

Exit codes, as for ``velmar``: 0 done, 1 preparation failed, 2 usage, 3 input
or output error.
"""

from __future__ import annotations

import argparse
import importlib
import sys
from typing import List, Optional

from .errors import InputError, PluginError, PreparationError, VelmarError

COMMANDS = (
    "velmar.commands.group",
    "velmar.commands.group_dask",
    "velmar.commands.info",
    "velmar.commands.schema",
    "velmar.report",
)

EXIT_DONE = 0
EXIT_PREPARATION_FAILED = 1
EXIT_USAGE = 2
EXIT_INPUT_OUTPUT = 3


def parser() -> argparse.ArgumentParser:
    """The whole command line, every command registered."""
    top = argparse.ArgumentParser(prog="python3 -m velmar", description="Velmar grouping from Python.")
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for name in COMMANDS:
        importlib.import_module(name).register(commands)
    return top


def main(arguments: Optional[List[str]] = None) -> int:
    """Runs one command; returns its exit code. Errors are printed as one line."""
    parsed = parser().parse_args(arguments)
    try:
        return int(parsed.run(parsed))
    except PreparationError as error:
        print(f"velmar: {error}", file=sys.stderr)
        return EXIT_PREPARATION_FAILED
    except InputError as error:
        print(f"velmar: {error}", file=sys.stderr)
        return EXIT_INPUT_OUTPUT
    except (PluginError, VelmarError, OSError) as error:
        print(f"velmar: {error}", file=sys.stderr)
        return EXIT_INPUT_OUTPUT
    except KeyboardInterrupt:
        return 130
