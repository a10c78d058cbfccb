"""``python3 -m velmar group-sql``: a table or query of a database grouped into tables of the same database."""

from __future__ import annotations

import argparse
import sys
import warnings

from ._figures import grouping_lines


def register(commands: argparse._SubParsersAction) -> None:
    """Adds the ``group-sql`` command."""
    command = commands.add_parser(
        "group-sql", help="group activity held in a database into tables of it",
        description="Reads an extract (one row per episode, the column conventions of velmar group --format csv) "
                    "from a table or a query of a SQLite or PostgreSQL database, groups it and writes the tables "
                    "PREFIX_spells, PREFIX_episodes, PREFIX_unbundled, PREFIX_errors and PREFIX_summary into the "
                    "same database, in one transaction: all of them, or none.")
    command.add_argument("--url", required=True, metavar="URL",
                         help="a SQLite file, sqlite:///FILE, or postgresql://USER:PASSWORD@HOST/DATABASE")
    source = command.add_mutually_exclusive_group(required=True)
    source.add_argument("--table", metavar="NAME", help="read this table (or view), ordered by the spell key")
    source.add_argument("--query", metavar="SQL", help="read the rows of this query, as it is written")
    command.add_argument("--into", required=True, metavar="PREFIX", help="the prefix of the tables written")
    command.add_argument("--method", metavar="NAME", help='the "Group" of spells without a Group value')
    command.add_argument("--columns", metavar="FILE", help="column mapping file")
    command.add_argument("--spell-key", default="SpellId", metavar="COLUMN", help="spell key column (default SpellId)")
    command.add_argument("--episode-order", metavar="COLUMN", help="order a spell's episodes by this column")
    command.add_argument("--dates", metavar="LIST", help="turn iso, dmy or mdy dates into YYYYMMDD (iso,dmy)")
    command.add_argument("--replace", action="store_true", help="replace tables of the prefix that exist")
    command.add_argument("--chunk-rows", type=int, default=100_000, metavar="N",
                         help="rows read, grouped and written at a time (default 100000)")
    command.add_argument("--jobs", type=int, metavar="N", help="grouping threads (default: the number of cores)")
    command.add_argument("--data", metavar="DIR", help="reference data directory (default: the bundled demo data)")
    command.add_argument("--plugin", metavar="PATH", help="the plug-in library")
    command.add_argument("--progress", action="store_true", help="show rows, rate and time on standard error")
    command.add_argument("--quiet", action="store_true", help="no summary on standard error")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    """Groups the source into the tables; returns the exit code."""
    from .. import _arguments, sql
    from ..errors import InputError
    from ..grouper import Grouper

    try:
        _arguments.jobs(arguments.jobs, "--jobs")
        _arguments.whole_number(arguments.chunk_rows, "--chunk-rows", 1)
    except (InputError, TypeError) as error:
        print(f"velmar: {error}", file=sys.stderr)
        return 2
    grouper = Grouper(arguments.data, plugin=arguments.plugin)
    if arguments.method is not None and arguments.method not in grouper.methods():
        print(f"velmar: unknown method {arguments.method} for --method", file=sys.stderr)
        return 2
    options = sql._Options(
        method=arguments.method, columns=arguments.columns, spell_key=arguments.spell_key or None,
        episode_order=arguments.episode_order, replace=arguments.replace, chunk_rows=arguments.chunk_rows,
        progress=arguments.progress, dates=arguments.dates, jobs=_arguments.jobs(arguments.jobs),
        grouper=grouper, data_dir=None, dates_option="--dates")
    source = arguments.table if arguments.table is not None else arguments.query
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", UserWarning)
        summary = sql._group(arguments.url, source, arguments.into, options, is_query=arguments.query is not None)
    for warning in caught:
        if issubclass(warning.category, UserWarning):
            print(f"velmar: {warning.message}", file=sys.stderr)
    if not arguments.quiet:
        _print_summary(summary, arguments.into)
    return 0


def _print_summary(summary: dict, prefix: str) -> None:
    """The figures of the run, as velmar group prints them (the whole summary is in PREFIX_summary)."""
    rows = summary.get("tableRows", {})
    lines = [
        *grouping_lines(summary),
        "written: " + ", ".join(f"{prefix}_{name} ({rows.get(name, 0)} rows)"
                                for name in ("spells", "episodes", "unbundled", "errors")) + f", {prefix}_summary",
    ]
    sys.stderr.write("".join(f"velmar: {line}\n" for line in lines))
