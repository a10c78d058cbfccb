#!/usr/bin/python3
"""Writes the same admitted-care activity twice, as a CSV extract and as JSON Lines.

Usage: csv-activity.py EPISODES CSV_OUT JSONL_OUT

The spells of examples/apc-extract.csv (and the requests of its JSON Lines
twin, examples/apc-extract.requests.jsonl) are repeated under new spell keys
until EPISODES episodes are written: the two files hold the same requests, so
`velmar group` on either does the same grouping work.
"""

import sys
from pathlib import Path
from typing import List, Tuple

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def spells_of_extract() -> Tuple[str, List[Tuple[str, List[str]]]]:
    """The extract's header line and its spells as (key, row lines), in file order."""
    lines = (EXAMPLES / "apc-extract.csv").read_text(encoding="utf-8").splitlines(keepends=True)
    spells: List[Tuple[str, List[str]]] = []
    for line in lines[1:]:
        key = line.split(",", 1)[0]
        if spells and spells[-1][0] == key:
            spells[-1][1].append(line)
        else:
            spells.append((key, [line]))
    return lines[0], spells


def main() -> None:
    """Writes both files."""
    episodes, csv_path, jsonl_path = int(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    header, spells = spells_of_extract()
    requests = (EXAMPLES / "apc-extract.requests.jsonl").read_text(encoding="utf-8").splitlines()
    assert len(requests) == len(spells)
    written = 0
    copy = 0
    with open(csv_path, "w", encoding="utf-8", newline="") as csv_out, \
            open(jsonl_path, "w", encoding="utf-8") as jsonl_out:
        csv_out.write(header)
        while written < episodes:
            for (key, rows), request in zip(spells, requests):
                if written >= episodes:
                    break
                new_key = f"B{copy:07d}{key}"
                csv_out.writelines(new_key + row[len(key):] for row in rows)
                jsonl_out.write(request.replace(f'"Id":"{key}"', f'"Id":"{new_key}"', 1) + "\n")
                written += len(rows)
            copy += 1


if __name__ == "__main__":
    main()
