"""``python3 -m velmar schema``: the prepared plug-in's schema."""

from __future__ import annotations

import argparse
import json


def register(commands: argparse._SubParsersAction) -> None:
    """Adds the ``schema`` command."""
    command = commands.add_parser("schema", help="the methods' input and output fields",
                                  description="Prints the schema of the plug-in prepared with the data.")
    command.add_argument("--data", metavar="DIR", help="reference data directory (default: the bundled demo data)")
    command.add_argument("--compact", action="store_true", help="the plug-in's own one-line text")
    command.add_argument("--plugin", metavar="PATH", help="the plug-in library")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    """Prints the schema; returns the exit code."""
    from ..grouper import Grouper

    grouper = Grouper(arguments.data, plugin=arguments.plugin)
    if arguments.compact:
        print(grouper.plugin.schema_text())
    else:
        print(json.dumps(grouper.schema(), indent=2, ensure_ascii=False))
    return 0
