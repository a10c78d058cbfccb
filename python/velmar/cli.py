"""The package's command line: ``python3 -m velmar COMMAND [options]``.

Each command is a module of :mod:`velmar.commands` with a function
``register(commands)`` that adds its sub-parser to ``commands`` (an
:mod:`argparse` sub-parsers object) and sets ``run`` on it: a function taking
the parsed arguments and returning the exit code. A command imports what it
needs (pandas, Dask, matplotlib) inside ``run``, so that one command's missing
dependency does not break the others. To add a command, add its module's name
to :data:`COMMANDS`.

Exit codes, as for ``velmar``: 0 done, 1 preparation failed, 2 usage, 3 input
or output error; 130, 143, 129 and 138 stopped by SIGINT, SIGTERM, SIGHUP or
SIGUSR1, with unfinished output files removed.
"""

from __future__ import annotations

import argparse
import importlib
import signal
import sys
import threading
from types import FrameType
from typing import List, Optional

from .errors import InputError, PluginError, PreparationError, UsageError, VelmarError

COMMANDS = (
    "velmar.commands.group",
    "velmar.commands.group_dask",
    "velmar.commands.group_sql",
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


class Stopped(BaseException):
    """A signal asked the command to stop. Raised in the main thread as Ctrl-C
    raises KeyboardInterrupt, so that unfinished output files remove
    themselves on the way out (:func:`velmar._output.whole_file`)."""

    def __init__(self, number: int) -> None:
        super().__init__(signal.Signals(number).name)
        self.number = number


def _raise_stopped(number: int, frame: Optional[FrameType]) -> None:
    raise Stopped(number)


def _stop_on_signals() -> None:
    """SIGTERM, SIGHUP (a closed terminal or SSH session) and SIGUSR1 stop the
    command as SIGINT does; left alone, they would end the interpreter at once
    and leave the hidden temporary of an output behind. A signal the program
    was started ignoring (nohup) stays ignored."""
    if threading.current_thread() is not threading.main_thread():
        return
    for name in ("SIGTERM", "SIGHUP", "SIGUSR1"):
        number = getattr(signal, name, None)
        if number is not None and signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, _raise_stopped)


def main(arguments: Optional[List[str]] = None) -> int:
    """Runs one command; returns its exit code. Errors are printed as one line."""
    parsed = parser().parse_args(arguments)
    _stop_on_signals()
    try:
        return int(parsed.run(parsed))
    except PreparationError as error:
        print(f"velmar: {error}", file=sys.stderr)
        return EXIT_PREPARATION_FAILED
    except UsageError as error:
        print(f"velmar: {error}", file=sys.stderr)
        return EXIT_USAGE
    except InputError as error:
        print(f"velmar: {error}", file=sys.stderr)
        return EXIT_INPUT_OUTPUT
    except (PluginError, VelmarError, OSError) as error:
        print(f"velmar: {error}", file=sys.stderr)
        return EXIT_INPUT_OUTPUT
    except KeyboardInterrupt:
        return 130
    except Stopped as stop:
        print(f"velmar: interrupted by {stop}; stopped without finishing, unfinished output removed",
              file=sys.stderr)
        return 128 + stop.number
