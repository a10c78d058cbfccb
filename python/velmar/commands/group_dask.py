"""``python3 -m velmar group-dask``: CSV extracts grouped on a Dask cluster into partitioned tables."""

from __future__ import annotations

import argparse
import sys
import warnings

from ._figures import grouping_lines


def register(commands: argparse._SubParsersAction) -> None:
    """Adds the ``group-dask`` command."""
    command = commands.add_parser(
        "group-dask", help="group CSV extracts on a Dask cluster",
        description="Groups CSV extracts (one row per episode, the column conventions of velmar group "
                    "--format csv) on a Dask cluster and writes the four tables as partitioned CSV, "
                    "OUT_DIR/<table>/part-NNNNN.csv, with OUT_DIR/summary.json. Without --scheduler a "
                    "cluster of --workers local processes is started for the run.")
    command.add_argument("files", nargs="+", metavar="FILE", help="extracts, or glob patterns")
    command.add_argument("-o", "--output", required=True, metavar="OUT_DIR", help="new or empty output directory")
    command.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, e.g. tcp://host:8786")
    command.add_argument("--workers", type=int, metavar="N", help="local worker processes (default: the cores)")
    command.add_argument("--data", metavar="DIR",
                         help="reference data directory, the same path on every worker (default: bundled demo data)")
    command.add_argument("--plugin", metavar="PATH", help="the plug-in library, the same path on every worker")
    command.add_argument("--method", metavar="NAME", help='the "Group" of spells without a Group value')
    command.add_argument("--columns", metavar="FILE", help="column mapping file (every worker reads it)")
    command.add_argument("--spell-key", default="SpellId", metavar="COLUMN", help="spell key column (default SpellId)")
    command.add_argument("--episode-order", metavar="COLUMN", help="order a spell's episodes by this column")
    command.add_argument("--not-sorted", action="store_true",
                         help="the rows of a spell need not stand together: shuffle on the spell key")
    command.add_argument("--delimiter", default=",", help="field delimiter (default ,)")
    command.add_argument("--dates", metavar="SPELLINGS",
                         help="turn dates of date items written iso (2023-10-01), dmy (01/10/2023) or mdy "
                              "(10/01/2023) into YYYYMMDD before grouping, e.g. --dates iso,dmy")
    command.add_argument("--blocksize", default="64MB", help="bytes per partition, or 'file' for one per file")
    command.add_argument("--quiet", action="store_true",
                         help="no progress bar (shown on a terminal) and no summary on standard error")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    """Starts or joins the cluster and groups; returns the exit code."""
    from distributed import Client, LocalCluster

    from ..dask import group_files

    delimiter = "\t" if arguments.delimiter in ("\\t", "tab") else arguments.delimiter
    blocksize = None if arguments.blocksize == "file" else arguments.blocksize
    if isinstance(blocksize, str) and blocksize.isdigit():
        blocksize = int(blocksize)
    options = dict(delimiter=delimiter, blocksize=blocksize, method=arguments.method, columns=arguments.columns,
                   spell_key=arguments.spell_key, sorted=not arguments.not_sorted,
                   episode_order=arguments.episode_order, data_dir=arguments.data, plugin=arguments.plugin,
                   progress=not arguments.quiet and sys.stderr.isatty(), dates=arguments.dates, _dates_option="--dates")
    files = arguments.files if len(arguments.files) > 1 else arguments.files[0]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", UserWarning)
        if arguments.scheduler:
            with Client(arguments.scheduler) as client:
                summary = group_files(files, arguments.output, client, **options)
        else:
            with LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                              dashboard_address=":0") as cluster, Client(cluster) as client:
                summary = group_files(files, arguments.output, client, **options)
    for warning in caught:
        if issubclass(warning.category, UserWarning):
            print(f"velmar: {warning.message}", file=sys.stderr)
    if not arguments.quiet:
        _print_summary(summary, arguments.output)
    return 0


def _print_summary(summary: dict, out_dir: str) -> None:
    """The figures of the run, as velmar group prints them (the whole summary is OUT_DIR/summary.json)."""
    rows = summary.get("tableRows", {})
    lines = [
        *grouping_lines(summary),
        f"written to {out_dir} ({summary['partitions']} partitions): "
        "spells.csv, episodes.csv, unbundled.csv, errors.csv, summary.json",
        "table rows: "
        + ", ".join(f"{name} {rows.get(name, 0)}" for name in ("spells", "episodes", "unbundled", "errors")),
    ]
    sys.stderr.write("".join(f"velmar: {line}\n" for line in lines))
