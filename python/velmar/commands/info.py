"""``python3 -m velmar info``: the identity the plug-in reports."""

from __future__ import annotations

import argparse


def register(commands: argparse._SubParsersAction) -> None:
    """Adds the ``info`` command."""
    command = commands.add_parser("info", help="the plug-in's identity",
                                  description="Prints the identity the plug-in reports. Needs no reference data.")
    command.add_argument("--plugin", metavar="PATH", help="the plug-in library")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    """Prints the identity; returns the exit code."""
    from ..plugin import Plugin

    info = Plugin(arguments.plugin).info()
    print(f"Interface version: {info['interface_version']}")
    print(f"Name:              {info['name']}")
    print(f"Type:              {info['type']}")
    print(f"Protocol format:   {info['protocol_format']}")
    print(f"Description:       {info['description']}")
    print(f"Version:           {info['version_major']}.{info['version_minor']}")
    return 0
