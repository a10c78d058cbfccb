#!/usr/bin/python3
"""Spells per second of the Python package's table paths, side by side with
the command line in one run, printed as FIGURE lines for scripts/bench:

* Grouper.group_lines on eight threads against one, on the same requests;
* velmar.pandas.group_frame in one process (one grouping thread) against
  ``velmar group --format csv --jobs 1`` on the same extract;
* velmar.dask.group_files on a LocalCluster of 1, 2 and 4 worker processes
  (one thread each) on the same extract, cut into the same partitions.

Start-up and preparation are taken off every figure: the host's on an
extract of its header alone, the frame's and the cluster's by preparing the
plug-in (and, for Dask, running a small warm-up) before the clock starts.

    VELMAR_BUILD_DIR=build/release PYTHONPATH=python \\
        bench/python-bench.py --requests batch.jsonl --spells 50000 --data DIR --work DIR
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, List

REPOSITORY = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPOSITORY / "python"))
sys.path.insert(0, str(REPOSITORY / "python" / "tests"))

import pandas  # noqa: E402

import velmar  # noqa: E402
import velmar.dask  # noqa: E402
import velmar.pandas  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402
from conftest import requests_to_rows  # noqa: E402  (the tests' extract layout of JSON requests)


def best_of(runs: int, action: Callable[[], None]) -> float:
    """The fastest of a few runs, in seconds: one run on a shared machine varies by more than the code."""
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def figure(name: str, ratio: float, target: str, met: bool) -> None:
    print(f"FIGURE\t{name}\t{ratio:.2f}\t{target}\t{'met' if met else 'MISSED'}", flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--requests", required=True, type=Path, help="JSON Lines requests to lay out as an extract")
    parser.add_argument("--spells", type=int, default=50_000, help="spells of the extract (default 50000)")
    parser.add_argument("--data", type=Path, help="reference data directory (default: the demo data)")
    parser.add_argument("--work", required=True, type=Path, help="a directory for the extract and the tables")
    parser.add_argument("--workers", default="1,2,4", help="Dask worker counts (default 1,2,4)")
    parser.add_argument("--partitions", type=int, default=16, help="partitions of the Dask runs (default 16)")
    arguments = parser.parse_args()
    build = Path(os.environ.get("VELMAR_BUILD_DIR", REPOSITORY / "build" / "release"))
    work = arguments.work
    work.mkdir(parents=True, exist_ok=True)
    data = str(arguments.data) if arguments.data else None

    lines: List[str] = []
    with open(arguments.requests, encoding="utf-8") as stream:
        for line in stream:
            if line.strip():
                lines.append(line)
            if len(lines) == arguments.spells:
                break
    frame = pandas.DataFrame(requests_to_rows(lines)).fillna("")
    spells = len(lines)
    extract = work / "extract.csv"
    extract.write_bytes(velmar.pandas.table_csv(frame))
    header_only = work / "header.csv"
    header_only.write_bytes(velmar.pandas.table_csv(frame.head(0)))
    print(f"python: an extract of {spells} spells, {len(frame)} rows, {extract.stat().st_size >> 20} MB", flush=True)

    host = [str(build / "velmar"), "group", "--format", "csv", "--jobs", "1", "--quiet"]
    if data:
        host += ["--data", data]

    def run_host(path: Path) -> None:
        out = work / "host-tables"
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run(host + ["-o", str(out), str(path)], check=True)

    # group_lines on one thread against eight, the threads the extension's.
    grouper = velmar.Grouper(data)
    requests = [line.rstrip("\n") for line in lines]
    rates = {}
    for jobs in (1, 8):
        seconds = best_of(3, lambda: sum(1 for _ in grouper.group_lines(requests, jobs=jobs)))
        rates[jobs] = len(requests) / seconds
        print(f"python: group_lines, {jobs} thread{'s' if jobs > 1 else ''}: {seconds:.3f} s "
              f"({rates[jobs]:.0f} requests/s)", flush=True)
    scaling = rates[8] / rates[1]
    figure("python: group_lines requests/s, jobs=8 / jobs=1", scaling, ">= 6", scaling >= 6)

    startup = best_of(2, lambda: run_host(header_only))
    host_seconds = best_of(2, lambda: run_host(extract)) - startup
    frame_seconds = best_of(2, lambda: velmar.pandas.group_frame(frame, jobs=1, grouper=grouper))
    print(f"python: velmar group --format csv --jobs 1 {host_seconds:.2f} s ({spells / host_seconds:.0f} spells/s, "
          f"start-up {startup:.2f} s taken off); group_frame, one thread, {frame_seconds:.2f} s "
          f"({spells / frame_seconds:.0f} spells/s)", flush=True)
    ratio = host_seconds / frame_seconds
    figure("python: group_frame spells/s / velmar group --format csv --jobs 1", ratio, ">= 0.5", ratio >= 0.5)

    block = max(1, extract.stat().st_size // arguments.partitions + 1)
    rates = {}
    for workers in (int(count) for count in arguments.workers.split(",")):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            def run_dask(path: Path = extract, blocksize: object = block) -> None:
                out = work / "dask-tables"
                shutil.rmtree(out, ignore_errors=True)
                velmar.dask.group_files(str(path), out, client, blocksize=blocksize, data_dir=data)

            # Every worker prepared and warmed before the clock starts.
            run_dask()
            seconds = best_of(2, run_dask)
        rates[workers] = spells / seconds
        print(f"python: Dask, {workers} worker processes, {arguments.partitions} partitions: {seconds:.2f} s "
              f"({rates[workers]:.0f} spells/s)", flush=True)
    if 1 in rates and 4 in rates:
        scaling = rates[4] / rates[1]
        figure("python: Dask spells/s, 4 worker processes / 1", scaling, ">= 3", scaling >= 3)
    return 0


if __name__ == "__main__":
    sys.exit(main())
