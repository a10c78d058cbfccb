"""Grouping partitioned extracts on a Dask cluster.

:func:`group_files` reads CSV extracts as a Dask DataFrame and
:func:`group_frame` takes one; both group every partition with
:func:`velmar.pandas.group_frame` on the cluster's workers and write the four
tables as partitioned CSV, with one combined summary::

    OUT_DIR/episodes/part-00000.csv, part-00001.csv, ...
    OUT_DIR/spells/part-00000.csv, ...
    OUT_DIR/unbundled/part-00000.csv, ...
    OUT_DIR/errors/part-00000.csv, ...
    OUT_DIR/summary.json

Every part file has its header, so ``dask.dataframe.read_csv(OUT_DIR +
"/episodes/*.csv", dtype=str, keep_default_na=False)`` reads a table back;
the part files in order, headers dropped, hold the rows a one-process run
writes, in the same order.

:func:`group_files` reads the extracts themselves with the host's own reader,
as ``velmar group`` does: the client cuts each file into parts of whole
spells (about ``blocksize`` bytes, quoted line ends and all) without parsing
them, and each worker groups its part straight from the file, through the
host's own tabular run, into its part files. So the bad-row rules are those
of the command line (a row with another field count than the header's
rejects its spell; a NUL byte, a broken quote or a header naming a column
twice stops the run with an :class:`InputError` naming the file and line),
every line is counted from the start of its file, and a worker's memory is
that of a ``velmar group`` run, whatever the size of its part.

Spells never straddle partitions. For an extract grouped by spell
(``sorted=True``, the default, as the command line expects it) a first pass
reads the spell keys at each partition's edges, and the rows of a spell that
runs on into the next partitions are moved to the partition where it began;
a spell key met again in a later partition is an :class:`InputError`, as on
the command line. Otherwise (``sorted=False``) the frame is shuffled on the
spell key, every spell gathered into one partition, its episodes in their
original order; spells then come out grouped by partition, not in input
order.

Each worker process prepares the plug-in once (a per-process cache, filled
at start-up by the worker plugin :class:`VelmarPreparation` when a
``distributed`` client is used) from a data directory that every worker must
be able to read under the same path. A worker that dies mid-run costs only
its partitions: Dask runs them again elsewhere, and since a part file is
written under a temporary name and renamed into place, each spell is in the
output exactly once. The output directory itself is filled only when the run
succeeds.
"""

from __future__ import annotations

import builtins
import glob as globbing
import json
import os
import shutil
import uuid
import warnings
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple, Union

import dask
import numpy
import dask.dataframe
import pandas

from . import _arguments
from ._native import extension
from .errors import InputError, PreparationError, VelmarError
from .extract import ExtractReader, FilePart, delimiter_argument
from .grouper import Grouper
from .pandas import (LINE_COLUMN, SOURCE_COLUMN, TABLES, ColumnRules, _column_rules, _table_grouper, date_warnings,
                     dates_argument, grouped_frame, merged_dates, table_csv)

PathLike = Union[str, os.PathLike]

_ROW_ORDER = "__velmar_row__"
# Put in the staging directory when a run has failed: partitions that start
# later group nothing and write nothing.
_ABANDONED = ".abandoned"

# --- one prepared plug-in per worker process ---------------------------------------------

_worker_groupers: Dict[Tuple[Optional[str], Optional[str]], Grouper] = {}


def worker_grouper(data_dir: Optional[str] = None, plugin: Optional[str] = None) -> Grouper:
    """The Grouper of this process for ``data_dir`` and ``plugin``, prepared
    on first use and kept for the life of the process."""
    key = (data_dir, plugin)
    grouper = _worker_groupers.get(key)
    if grouper is None:
        grouper = _worker_groupers[key] = Grouper(data_dir, plugin=plugin)
    return grouper


try:
    from distributed.diagnostics.plugin import WorkerPlugin as _WorkerPlugin
except ImportError:  # pragma: no cover - Dask without distributed
    _WorkerPlugin = object  # type: ignore[misc,assignment]


class VelmarPreparation(_WorkerPlugin):  # type: ignore[misc]
    """A worker plugin that prepares the plug-in on every worker as it joins,
    so that a data directory missing on some machine shows at once."""

    name = "velmar-preparation"

    def __init__(self, data_dir: Optional[str] = None, plugin: Optional[str] = None) -> None:
        self.data_dir = data_dir
        self.plugin = plugin

    def setup(self, worker) -> None:  # noqa: D102 - the WorkerPlugin hook
        worker_grouper(self.data_dir, self.plugin)


def _prepare_workers(client, data_dir: Optional[str], plugin: Optional[str]) -> None:
    """Prepares every worker, and every worker that joins later; raises
    PreparationError when one cannot prepare (the plugin is then withdrawn,
    so that no worker joining later tries again)."""
    try:
        client.register_worker_plugin(VelmarPreparation(data_dir, plugin), name=VelmarPreparation.name)
    except Exception as error:
        try:
            client.unregister_worker_plugin(VelmarPreparation.name)
        except Exception:  # noqa: BLE001 - the preparation's failure is the one to report
            pass
        if isinstance(error, PreparationError):
            raise
        raise PreparationError(f"a worker cannot prepare the plug-in: {error}", data_dir) from error


# --- partitions whose spells are whole ---------------------------------------------------

def _edges(frame: pandas.DataFrame, spell_key: str) -> Tuple[int, object, int, object, object]:
    """(rows, first key, rows of the leading run of that key, last key, source) of one partition."""
    rows = len(frame)
    if rows == 0:
        return 0, None, 0, None, None
    keys = frame[spell_key]
    first = keys.iat[0]
    different = (keys != first).to_numpy().nonzero()[0]
    lead = int(different[0]) if len(different) else rows
    # Rows read from several files: no spell runs on from one into the next.
    source = frame[SOURCE_COLUMN].iat[0] if SOURCE_COLUMN in frame.columns else None
    return rows, first, lead, keys.iat[-1], source


def _plan(edges: Sequence[Tuple[int, object, int, object, object]]) -> Tuple[List[int], List[List[Tuple[int, int]]]]:
    """For each partition, the rows it gives away at its start (they continue
    a spell of an earlier partition) and the leading rows of later partitions
    it takes, as (partition, rows)."""
    skip = [0] * len(edges)
    takes: List[List[Tuple[int, int]]] = [[] for _ in edges]
    owner: Optional[int] = None  # the partition whose last spell is still open
    open_key: object = None
    open_source: object = None
    for index, (rows, first, lead, last, source) in enumerate(edges):
        if rows == 0:
            continue
        if owner is not None and first == open_key and source == open_source:
            takes[owner].append((index, lead))
            skip[index] = lead
            if lead == rows:
                continue  # the whole partition is the open spell
        owner, open_key, open_source = index, last, source
    return skip, takes


def _whole_spells(frame: pandas.DataFrame, skip: int, *following: pandas.DataFrame) -> pandas.DataFrame:
    parts = [frame.iloc[skip:]] + list(following)
    return pandas.concat(parts) if len(parts) > 1 else parts[0]


def _head(frame: pandas.DataFrame, rows: int) -> pandas.DataFrame:
    return frame.iloc[:rows]


# --- grouping and writing one partition --------------------------------------------------

def _abandoned(staging: str, index: int, before: Optional[Callable[[int], None]]) -> bool:
    """Runs the test hook, then tells whether the run has failed meanwhile."""
    if before is not None:
        before(index)
    return (Path(staging) / _ABANDONED).exists()


def _publish_part(staging: str, index: int, written: Dict[str, Path]) -> None:
    """Moves a partition's four tables into place, each under its final name in one step."""
    name = f"part-{index:05d}.csv"
    for table in TABLES:
        # The client made the table directories; a task never makes them, so
        # that one ending after the client removed a failed run's staging
        # directory cannot bring it back.
        os.replace(written[table], Path(staging) / table / name)


def _group_partition(
    frame: pandas.DataFrame,
    index: int,
    first_row: int,
    staging: str,
    options: dict,
    before: Optional[Callable[[int], None]],
) -> dict:
    """Groups one partition of whole spells on a worker, writes its four part
    files into the staging directory and returns its summary and spell keys.
    ``first_row`` counts the rows of the frame before the partition's first."""
    if _abandoned(staging, index, before):
        return {"partition": index, "abandoned": True}
    grouper = worker_grouper(options["data_dir"], options["plugin"])
    if _ROW_ORDER in frame.columns:
        frame = frame.sort_values(_ROW_ORDER, kind="stable")
        lines = frame[_ROW_ORDER].to_numpy() + 2
    else:
        lines = numpy.arange(first_row + 2, first_row + 2 + len(frame))
    if LINE_COLUMN not in frame.columns:
        # Lines as in a CSV text of the whole frame (its header is line 1),
        # not of the partition.
        frame = frame.assign(**{LINE_COLUMN: lines.astype("int64")})
    columns = [name for name in frame.columns if name != _ROW_ORDER]
    # The findings (columns that feed nothing, dates) are told once by the client, not by every task.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tables, findings = grouped_frame(
            frame[columns].reset_index(drop=True),
            method=options["method"],
            columns=options["columns"],
            spell_key=options["spell_key"],
            jobs=options["jobs"],
            episode_order=options["episode_order"],
            gather_scattered=not options["sorted"],
            gather_limit=max(options["gather_limit"], len(frame) + 1),
            grouper=grouper,
            source=options["source"],
            dates=options["dates"],
        )
    written = {}
    for table in TABLES:
        partial = Path(staging) / table / f"part-{index:05d}.csv.{uuid.uuid4().hex}.partial"
        partial.write_bytes(table_csv(getattr(tables, table)))
        written[table] = partial
    _publish_part(staging, index, written)
    summary = dict(tables.summary)
    summary["partition"] = index
    summary["messages"] = findings.messages + [str(warning.message) for warning in caught]
    summary["dates"] = findings.dates
    key_column = options["spell_key"]
    spells = tables.spells
    # The keys travel to the client as 64-bit hashes, 8 bytes a spell however
    # long the keys; the client confirms a shared hash from the part files.
    keys = spells[spells.columns[0]] if key_column else spells.iloc[:0, 0]
    summary["spell_hashes"] = _key_hashes(keys)
    return summary


def _group_file_part(
    index: int,
    name: str,
    path: str,
    part: FilePart,
    rows_before: int,
    keyed: bool,
    staging: str,
    options: dict,
    before: Optional[Callable[[int], None]],
) -> dict:
    """Groups one part of an extract on a worker, straight from the file,
    through the host's own tabular run; writes its four part files into the
    staging directory and returns its summary, warnings and spell keys."""
    if _abandoned(staging, index, before):
        return {"partition": index, "abandoned": True}
    grouper = worker_grouper(options["data_dir"], options["plugin"])
    rules, rules_source = options["column_rules"]
    spell_key = options["spell_key"]
    # The run writes its tables and summary here, each appearing only once
    # complete; made here (not by the run), inside the staging directory,
    # which a task never makes.
    own = Path(staging) / f".part-{index:05d}.{uuid.uuid4().hex}"
    own.mkdir()
    native = _host_module()
    try:
        result = _table_grouper(grouper).group_files(
            [(name, path, (part.offset, part.length, part.lines_before))], str(own), options["delimiter"],
            rules, rules_source, spell_key or "", spell_key is not None and spell_key != "SpellId",
            options["episode_order"] or "", options["method"], options["jobs"], rows_before + part.rows_before,
            options["dates"])
        summary = json.loads((own / "summary.json").read_text(encoding="utf-8"))
        _publish_part(staging, index, {table: own / f"{table}.csv" for table in TABLES})
        hashes = numpy.zeros(0, dtype="uint64")
        if keyed:
            # Read back in chunks, so that the keys of a large part never stand in memory at once.
            spells = Path(staging) / "spells" / f"part-{index:05d}.csv"
            with pandas.read_csv(spells, dtype=str, keep_default_na=False, usecols=[0], chunksize=100_000) as chunks:
                hashes = numpy.concatenate([hashes] + [_key_hashes(chunk.iloc[:, 0]) for chunk in chunks])
    except (native.InputOutputError, native.UsageError) as error:
        raise InputError(str(error)) from None
    finally:
        shutil.rmtree(own, ignore_errors=True)
    summary["partition"] = index
    summary["line_warnings"] = result["warnings"]
    summary["dates"] = dict(result["dates"])
    # The warnings counted over lines are merged over the parts by the
    # client; the part's other notices (columns that feed nothing, fewer
    # threads) are told as they are.
    counted = set(_host_module().warning_text(result["warnings"]).splitlines())
    counted.update(f"velmar: warning: {line}" for line in date_warnings(summary["dates"], "--dates"))
    summary["messages"] = [line.removeprefix("velmar: ") for line in result["notices"].splitlines()
                           if line not in counted]
    summary["spell_hashes"] = hashes
    summary["part"] = (name, part.lines_before + 1)
    return summary


def _host_module():
    return extension("velmar.dask")


def _merged_line_warnings(summaries: List[dict]) -> List[str]:
    """The warnings of the parts' runs, counts added and first places in
    input order, as velmar group words them."""
    merged: Dict[str, Tuple[int, list]] = {}
    for summary in summaries:
        for kind, (count, first) in summary.get("line_warnings", {}).items():
            total, places = merged.get(kind, (0, []))
            merged[kind] = (total + count, (places + list(first))[:5])
    if not any(count for count, _ in merged.values()):
        return []
    text = _host_module().warning_text(merged)
    return [line.removeprefix("velmar: ").removeprefix("warning: ") for line in text.splitlines()]


def _combine(summaries: List[dict]) -> dict:
    """One summary for the run, in the form of summary.json: the counts added
    up, the grouping errors merged (most frequent first), the inputs listed once."""
    combined: dict = {}
    errors: Dict[Tuple[str, str], int] = {}
    for summary in summaries:
        for name, value in summary.items():
            if name in ("partition", "spell_hashes", "messages", "line_warnings", "part", "dates"):
                continue
            if name == "groupingErrors":
                for entry in value:
                    kind = (entry["field"], entry["message"])
                    errors[kind] = errors.get(kind, 0) + entry["count"]
            elif name == "tableRows":
                rows = combined.setdefault(name, {})
                for table, count in value.items():
                    rows[table] = rows.get(table, 0) + count
            elif isinstance(value, list):
                listed = combined.setdefault(name, [])
                listed.extend(item for item in value if item not in listed)
            elif isinstance(value, int):
                combined[name] = combined.get(name, 0) + value
    ordered = sorted(errors.items(), key=lambda entry: entry[0])
    ordered.sort(key=lambda entry: -entry[1])
    combined["groupingErrors"] = [{"field": field, "message": message, "count": count}
                                  for (field, message), count in ordered]
    combined["partitions"] = len(summaries)
    return combined


def _key_hashes(keys: pandas.Series) -> numpy.ndarray:
    """The spell keys' 64-bit hashes, the same in every process."""
    return pandas.util.hash_pandas_object(keys.reset_index(drop=True), index=False).to_numpy()


def _repeated_key(summaries: List[dict], staging: Path) -> Optional[Tuple[str, List[int]]]:
    """A spell key that stands in the spells of two partitions, and those
    partitions; None when every key is in one partition only."""
    hashes = [summary["spell_hashes"] for summary in summaries]
    if not hashes:
        return None
    partitions = numpy.repeat([summary["partition"] for summary in summaries], [len(h) for h in hashes])
    every = numpy.concatenate(hashes)
    order = numpy.argsort(every, kind="stable")
    every, partitions = every[order], partitions[order]
    shared = numpy.nonzero(every[1:] == every[:-1])[0]
    for position in shared:
        pair = sorted({int(partitions[position]), int(partitions[position + 1])})
        if len(pair) < 2:
            continue
        wanted = every[position]
        found: Dict[str, List[int]] = {}
        for partition in pair:
            part = pandas.read_csv(staging / "spells" / f"part-{partition:05d}.csv", dtype=str, keep_default_na=False)
            keys = part[part.columns[0]]
            for key in keys[_key_hashes(keys) == wanted]:
                found.setdefault(key, []).append(partition)
        for key, where in found.items():
            if len(where) > 1:
                return key, where
    return None


def _checked_options(options: dict) -> dict:
    """The grouping options of a run, checked on the client before anything is read."""
    return {
        "method": _arguments.optional_text(options["method"], "method"),
        "columns": _portable(options["columns"]),
        "spell_key": _arguments.optional_text(options["spell_key"], "spell_key"),
        "sorted": _arguments.flag(options["sorted"], "sorted"),
        "episode_order": _arguments.optional_text(options["episode_order"], "episode_order"),
        "data_dir": os.fspath(_arguments.path(options["data_dir"], "data_dir"))
        if options["data_dir"] is not None else None,
        "plugin": os.fspath(_arguments.path(options["plugin"], "plugin")) if options["plugin"] is not None else None,
        "jobs": _arguments.jobs(options["jobs"]),
        "gather_limit": _arguments.whole_number(options["gather_limit"], "gather_limit", 1),
        "source": _arguments.text(options["source"], "source"),
        "progress": _arguments.flag(options["progress"], "progress"),
        "dates": dates_argument(options["dates"]),
        "dates_option": options.get("dates_option", "dates="),
    }


def _current_client(client):
    if client is not None:
        return client
    try:
        from distributed import default_client

        return default_client()
    except (ImportError, ValueError):
        return None


def _run(out_dir: PathLike, client, options: dict, tasks: Callable[[Path], list], where: Callable[[List[dict], List[int]], str]) -> dict:
    """Runs the tasks that ``tasks(staging)`` gives (one a partition, each
    returning its summary), checks that no spell key stands in two
    partitions, and publishes the staging directory as ``out_dir``;
    returns the combined summary. ``where`` describes partitions in the
    message of a key that comes back."""
    out = Path(out_dir)
    if out.exists() and any(out.iterdir()):
        raise InputError(f"the output directory {out} is not empty")
    client = _current_client(client)
    if client is not None:
        _prepare_workers(client, options["data_dir"], options["plugin"])
    out.parent.mkdir(parents=True, exist_ok=True)
    staging = out.parent / f".{out.name}.{uuid.uuid4().hex}.partial"
    staging.mkdir()
    try:
        for table in TABLES:
            (staging / table).mkdir()
        summaries = _compute(client, tasks(staging), options["progress"],
                             abandon=lambda: (staging / _ABANDONED).touch())
        repeated = _repeated_key(summaries, staging) if options["spell_key"] else None
        if repeated:
            key, partitions = repeated
            raise InputError(f"the spell key {key!r} comes back after other keys ({where(summaries, partitions)}): "
                             "the rows are not grouped by spell; sort them by spell key, or pass sorted=False to "
                             "shuffle on the key")
        for message in dict.fromkeys(message for summary in summaries for message in summary["messages"]):
            warnings.warn(message, stacklevel=3)
        for message in _merged_line_warnings(summaries):
            warnings.warn(message, stacklevel=3)
        for message in date_warnings(merged_dates(summary.get("dates", {}) for summary in summaries),
                                     options["dates_option"]):
            warnings.warn(message, stacklevel=3)
        summary = _combine(summaries)
        (staging / "summary.json").write_text(json.dumps(summary, indent=2, ensure_ascii=False) + "\n",
                                              encoding="utf-8")
        for leftover in staging.glob(".part-*"):
            # What a worker that died while grouping a file's part left behind.
            shutil.rmtree(leftover, ignore_errors=True)
        for table in TABLES:
            # What a worker that died while writing left behind; its partition was written again.
            for partial in (staging / table).glob("*.partial"):
                partial.unlink()
        if out.exists():
            out.rmdir()
        os.replace(staging, out)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    return summary


def group_frame(
    ddf: dask.dataframe.DataFrame,
    out_dir: PathLike,
    client=None,
    *,
    method: Optional[str] = None,
    columns: Optional[ColumnRules] = None,
    spell_key: Optional[str] = "SpellId",
    sorted: bool = True,
    episode_order: Optional[str] = None,
    data_dir: Optional[PathLike] = None,
    plugin: Optional[PathLike] = None,
    jobs: int = 1,
    gather_limit: int = 1_000_000,
    source: str = "DataFrame",
    progress: bool = False,
    dates: Optional[Union[str, Sequence[str]]] = None,
    _before_partition: Optional[Callable[[int], None]] = None,
) -> dict:
    """Groups a Dask DataFrame laid out as an extract (one row per episode)
    and writes the four tables as partitioned CSV in ``out_dir``, with
    ``summary.json``; returns the summary.

    ``client`` is a ``distributed.Client`` (default: the current one, else
    Dask's default scheduler); ``data_dir`` and ``plugin`` must name paths
    that every worker can read (default: each worker's bundled demo data and
    plug-in). ``sorted`` says the rows of each spell stand together (see the
    module's description); ``jobs`` is the number of grouping threads inside
    each task (keep 1 when each worker runs one task per core). The other
    arguments are those of :func:`velmar.pandas.group_frame`. ``progress``
    shows a bar of the partitions done while the cluster groups.

    Messages name the line of a row as in a CSV text of the whole frame (its
    header is line 1), or, for a frame made from those of
    :func:`velmar.pandas.read_extract`, the file and line it came from.

    Raises :class:`InputError` for input the command line would refuse (a
    spell key met again after other keys, a missing column) and
    :class:`PreparationError` when a worker cannot prepare the plug-in.
    ``out_dir`` must be empty or absent; it is filled only when the run
    succeeds.
    """
    options = _checked_options(dict(method=method, columns=columns, spell_key=spell_key, sorted=sorted,
                                    episode_order=episode_order, data_dir=data_dir, plugin=plugin, jobs=jobs,
                                    gather_limit=gather_limit, source=source, progress=progress, dates=dates))
    spell_key = options["spell_key"]
    if spell_key is not None and spell_key not in ddf.columns:
        if spell_key != "SpellId" or not options["sorted"]:
            raise InputError(f"the frame has no spell key column {spell_key!r}")
        options["spell_key"] = spell_key = None
    client = _current_client(client)

    def tasks(staging: Path) -> list:
        partitions = _whole_spell_partitions(ddf, spell_key, options["sorted"], client)
        return [_task(_group_partition, partition, index, first_row, str(staging), options, _before_partition)
                for index, (partition, first_row) in enumerate(partitions)]

    def where(summaries: List[dict], partitions: List[int]) -> str:
        return "partitions " + ", ".join(str(index) for index in partitions)

    return _run(out_dir, client, options, tasks, where)


def _portable(columns: Optional[ColumnRules]):
    """Column rules in a form that travels to workers: a path stays a path
    (every worker must read it), pairs become a list."""
    if columns is None or isinstance(columns, (str, os.PathLike)):
        return os.fspath(columns) if columns is not None else None
    return list(columns.items()) if hasattr(columns, "items") else list(columns)


def _reported(function: Callable, *arguments):
    """Runs one task's function on a worker. A failure comes back as a value
    ({"failed": the exception}) rather than raised: a worker logs a raised
    exception with the repr of the task's arguments, and a partition's
    arguments are rows of patient data."""
    try:
        return function(*arguments)
    except Exception as error:  # noqa: BLE001 - every failure is handed to the client
        return {"failed": error}


def _task(function: Callable, *arguments):
    """A delayed call of ``function`` whose failure comes back as a value (see _reported)."""
    return dask.delayed(_reported, pure=False)(function, *arguments)


def _raise_failure(result) -> None:
    if isinstance(result, dict) and "failed" in result:
        raise result["failed"]


def _compute(client, tasks, progress: bool = False, abandon: Optional[Callable[[], None]] = None):
    """The results of ``tasks``, on the cluster of ``client`` (else on Dask's
    scheduler), in order. When one fails (raising, or returning the failure
    as _reported does), ``abandon`` is called, so that the tasks yet to start
    do nothing, and on a cluster the call returns (raising) only once no task
    runs any more: none writes after the caller cleans up."""
    if client is not None:
        futures = client.compute(tasks)
        if progress:
            import contextlib
            import sys

            from distributed import progress as show_progress

            # A text bar of the partitions done, on standard error, until the last is.
            with contextlib.redirect_stdout(sys.stderr):
                show_progress(futures)
                print(flush=True)
        from distributed import KilledWorker, as_completed

        try:
            try:
                results = {}
                for future, result in as_completed(futures, with_results=True):
                    _raise_failure(result)
                    results[future.key] = result
                return [results[future.key] for future in futures]
            except Exception:
                # The first failure arrives while other partitions may still
                # run on other workers.
                if abandon is not None:
                    abandon()
                _settle(futures)
                raise
        except KilledWorker as error:
            # Dask ran the partition again on other workers and each of them died with it.
            raise VelmarError(f"every worker that grouped the partition {error.task} died "
                              f"({error.allowed_failures} tries); nothing was written: {error}") from error
    try:
        results = list(dask.compute(*tasks))
        for result in results:
            _raise_failure(result)
        return results
    except Exception:
        if abandon is not None:
            abandon()
        raise


def _settle(futures) -> None:
    """Returns once every future has finished, failed or been cancelled."""
    from distributed import CancelledError, wait

    try:
        wait(futures)
    except CancelledError:
        pass


def _whole_spell_partitions(ddf: dask.dataframe.DataFrame, spell_key: Optional[str], sorted_input: bool, client):
    """The partitions as delayed frames, each holding whole spells, with the
    number of rows of the frame before each one's first (0 when shuffled:
    the rows then carry their own numbers)."""
    if spell_key is not None and not sorted_input:
        # Every row keeps its place in the input, so that a spell's episodes
        # stay in their order once the shuffle has brought them together.
        numbered = ddf.map_partitions(_number_rows, dask.delayed(_partition_offsets)(ddf.map_partitions(len)),
                                      meta=_with_row_order(ddf._meta))
        return [(part, 0) for part in numbered.shuffle(spell_key).to_delayed()]
    parts = ddf.to_delayed()
    if spell_key is None:
        lengths = _compute(client, [dask.delayed(len)(part) for part in parts])
        return list(zip(parts, _partition_offsets(lengths)))
    edges = _compute(client, [dask.delayed(_edges)(part, spell_key) for part in parts])
    skip, takes = _plan(edges)
    offsets = _partition_offsets([rows for rows, *_ in edges])
    partitions = []
    for index, part in enumerate(parts):
        following = [dask.delayed(_head)(parts[other], rows) for other, rows in takes[index]]
        partitions.append((dask.delayed(_whole_spells)(part, skip[index], *following), offsets[index] + skip[index]))
    return partitions


def _with_row_order(meta: pandas.DataFrame) -> pandas.DataFrame:
    frame = meta.copy()
    frame[_ROW_ORDER] = pandas.Series(dtype="int64")
    return frame


def _partition_offsets(lengths) -> List[int]:
    offsets, total = [], 0
    for length in lengths:
        offsets.append(total)
        total += int(length)
    return offsets


def _number_rows(frame: pandas.DataFrame, offsets: List[int], partition_info=None) -> pandas.DataFrame:
    number = partition_info["number"] if partition_info else 0
    frame = frame.copy()
    frame[_ROW_ORDER] = range(offsets[number], offsets[number] + len(frame))
    return frame


def group_files(
    paths_or_glob: Union[PathLike, Sequence[PathLike]],
    out_dir: PathLike,
    client=None,
    *,
    delimiter: str = ",",
    blocksize: Optional[Union[int, str]] = "64MB",
    method: Optional[str] = None,
    columns: Optional[ColumnRules] = None,
    spell_key: Optional[str] = "SpellId",
    sorted: bool = True,
    episode_order: Optional[str] = None,
    data_dir: Optional[PathLike] = None,
    plugin: Optional[PathLike] = None,
    jobs: int = 1,
    gather_limit: int = 1_000_000,
    progress: bool = False,
    dates: Optional[Union[str, Sequence[str]]] = None,
    _before_partition: Optional[Callable[[int], None]] = None,
    _dates_option: str = "dates=",
) -> dict:
    """Groups CSV extracts (a glob pattern, a path or a list of paths) on the
    cluster into ``out_dir`` as :func:`group_frame` does, reading them with
    the host's own reader as ``velmar group`` reads them; returns the summary.

    The client cuts each file into parts of whole spells of about
    ``blocksize`` bytes (an int, or a text such as "64MB"; None: one part per
    file) in one pass that parses only the spell keys where a part may end;
    each worker then groups its part from the file, holding no more of it at
    once than ``velmar group`` does. Each file is a source of its own, as on
    the command line: no spell runs on from one file into the next, and a
    spell key met again in a later part or file is refused. ``delimiter`` is
    that of ``--delimiter``. With ``sorted=False`` the parts are read into
    frames and shuffled on the spell key (held in memory, as gathering
    spells is). The other options are those of :func:`group_frame`.

    Raises :class:`InputError` naming the file and line for what ``velmar
    group`` stops at (a NUL byte, a broken quote, a header naming a column
    twice, an empty file); rows with another field count than the header's
    reject their spells with an ``INPUT`` row, as on the command line.
    """
    options = _checked_options(dict(method=method, columns=columns, spell_key=spell_key, sorted=sorted,
                                    episode_order=episode_order, data_dir=data_dir, plugin=plugin, jobs=jobs,
                                    gather_limit=gather_limit, source="DataFrame", progress=progress, dates=dates,
                                    dates_option=_dates_option))
    options["delimiter"] = delimiter_argument(delimiter)
    part_bytes = _block_bytes(blocksize)
    if isinstance(paths_or_glob, (str, os.PathLike)):
        pattern = os.fspath(paths_or_glob)
        paths = builtins.sorted(globbing.glob(pattern)) if globbing.has_magic(pattern) else [pattern]
    else:
        paths = [os.fspath(path) for path in paths_or_glob]
    if not paths:
        raise InputError(f"no extract matches {os.fspath(paths_or_glob) if isinstance(paths_or_glob, (str, os.PathLike)) else 'the list'}")
    for path in paths:
        if not os.path.isfile(path):
            raise InputError(f"cannot open {path}")
    # The plan: every file's parts, read here once, before any worker starts.
    plan: List[Tuple[str, FilePart, int, bool]] = []
    rows_before = 0  # of the earlier files: they number the spells of extracts without spell keys
    for path in paths:
        with ExtractReader(path, delimiter=options["delimiter"], spell_key=options["spell_key"]) as reader:
            keyed = reader.spell_key_column is not None
            if not keyed and options["spell_key"] not in (None, "SpellId"):
                raise InputError(f"{path}: the header has no spell-key column \"{options['spell_key']}\"")
            rows = 0
            for part in reader.parts(part_bytes):
                plan.append((path, part, rows_before, keyed))
                rows += part.rows
            rows_before += rows
    # The mapping is read once, here, and travels to the workers as text.
    options["column_rules"] = _column_rules(columns)
    if not plan:
        raise InputError(f"no rows to group in {', '.join(paths)}")
    client = _current_client(client)
    if not options["sorted"]:
        return _group_parts_shuffled(plan, out_dir, client, options, _before_partition)

    def tasks(staging: Path) -> list:
        return [_task(_group_file_part, index, path, path, part, before, keyed, str(staging), options,
                      _before_partition)
                for index, (path, part, before, keyed) in enumerate(plan)]

    def where(summaries: List[dict], partitions: List[int]) -> str:
        parts = {summary["partition"]: summary["part"] for summary in summaries}
        return "in the parts " + " and ".join(f"{parts[index][0]} from line {parts[index][1]}" for index in partitions)

    return _run(out_dir, client, options, tasks, where)


def _block_bytes(blocksize: Optional[Union[int, str]]) -> int:
    """``blocksize`` in bytes: an int, a text as Dask writes sizes ("64MB", "1 GiB"), or None (no limit)."""
    if blocksize is None:
        return 2**62
    if isinstance(blocksize, str):
        from dask.utils import parse_bytes

        try:
            blocksize = parse_bytes(blocksize)
        except ValueError:
            raise InputError(f"blocksize must be a number of bytes such as 64MB, not {blocksize!r}") from None
    return _arguments.whole_number(blocksize, "blocksize", 1)


def _read_part(path: str, part: FilePart, delimiter: str, spell_key: Optional[str]) -> pandas.DataFrame:
    """One part of an extract as the frame velmar.pandas.read_extract gives for its rows."""
    from .pandas import _chunk_frame

    with ExtractReader(path, delimiter=delimiter, spell_key=spell_key, part=part) as reader:
        return _chunk_frame(reader, list(reader.chunks()))


def _group_parts_shuffled(plan, out_dir: PathLike, client, options: dict, before) -> dict:
    """Groups files whose spells may be scattered: their parts read into
    frames on the workers, shuffled on the spell key."""
    first_path, first_part, _, _ = plan[0]
    with ExtractReader(first_path, delimiter=options["delimiter"], spell_key=options["spell_key"]) as reader:
        meta = _read_meta(reader)
    frames = [dask.delayed(_read_part, pure=False)(path, part, options["delimiter"], options["spell_key"])
              for path, part, _, _ in plan]
    ddf = dask.dataframe.from_delayed(frames, meta=meta, verify_meta=False)
    return group_frame(ddf, out_dir, client, method=options["method"], columns=options["columns"],
                       spell_key=options["spell_key"], sorted=False, episode_order=options["episode_order"],
                       data_dir=options["data_dir"], plugin=options["plugin"], jobs=options["jobs"],
                       gather_limit=options["gather_limit"], progress=options["progress"], dates=options["dates"],
                       _before_partition=before)


def _read_meta(reader: ExtractReader) -> pandas.DataFrame:
    from .pandas import _chunk_frame

    return _chunk_frame(reader, [])
