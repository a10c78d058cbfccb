"""``python3 -m velmar group``: JSON Lines in, one response per line out, in input order."""

from __future__ import annotations

import argparse
import sys


def register(commands: argparse._SubParsersAction) -> None:
    """Adds the ``group`` command."""
    command = commands.add_parser(
        "group", help="group JSON Lines requests",
        description="Groups JSON Lines requests from the FILEs in order (standard input when none is given, "
                    "or for -) and writes one response per line, in input order. Blank lines are skipped.")
    command.add_argument("files", nargs="*", metavar="FILE")
    command.add_argument("--data", metavar="DIR", help="reference data directory (default: the bundled demo data)")
    command.add_argument("--method", metavar="NAME", help='the "Group" of requests that lack one')
    command.add_argument("--jobs", type=int, metavar="N", help="grouping threads (default: the number of cores)")
    command.add_argument("-o", "--output", metavar="FILE", help="write the responses to FILE")
    command.add_argument("--plugin", metavar="PATH", help="the plug-in library")
    command.set_defaults(run=run)


def _lines(files):
    for name in files or ["-"]:
        if name == "-":
            stream = sys.stdin
            yield from (line.rstrip("\n") for line in stream)
        else:
            with open(name, encoding="utf-8", errors="surrogateescape", newline="") as stream:
                yield from (line.rstrip("\n") for line in stream)


def run(arguments: argparse.Namespace) -> int:
    """Groups the input; returns the exit code."""
    from .. import _arguments
    from ..errors import InputError
    from ..grouper import Grouper

    try:
        _arguments.jobs(arguments.jobs, "--jobs")
    except (InputError, TypeError) as error:
        print(f"velmar: {error}", file=sys.stderr)
        return 2
    if arguments.output is not None:
        for name in arguments.files:
            if name != "-" and _arguments.same_file(name, arguments.output):
                print(f"velmar: the output {arguments.output} is the input {name}", file=sys.stderr)
                return 2
    grouper = Grouper(arguments.data, plugin=arguments.plugin)
    if arguments.method is not None and arguments.method not in grouper.methods():
        print(f"velmar: unknown method {arguments.method} for --method", file=sys.stderr)
        return 2
    responses = grouper.group_lines(_lines(arguments.files), jobs=arguments.jobs, method=arguments.method)
    if arguments.output is None:
        for response in responses:
            sys.stdout.write(response + "\n")
        sys.stdout.flush()
        return 0
    from velmar._output import whole_file

    with whole_file(arguments.output, "w", encoding="utf-8", errors="surrogateescape", newline="\n") as out:
        for response in responses:
            out.write(response + "\n")
    return 0
