#!/usr/bin/python3
"""An independent reading of the tables `velmar group --output-format csv` writes.

Usage: check_response_tables.py SCHEMA.json RESPONSES.jsonl TABLES_DIR

Flattens the recorded responses by the documented rules (one spells row per
response, one episodes row per episode, one unbundled row per unbundled HRG,
one errors row per error; the columns of every method in schema order; lists
joined with ';'; the spell's "Id" as the key of JSON Lines input) and compares
them with the four CSV files, read once with Python's csv module and once with
pandas. Exits 1 and names the first difference when they disagree.
"""

import csv
import json
import sys
from pathlib import Path
from typing import Any, Dict, List

import pandas

Rows = List[List[str]]


def first(obj: Dict[str, Any], name: str) -> Any:
    """The member `name` of a response object (json keeps the last of a name; responses hold each once)."""
    return obj.get(name)


def cell(value: Any) -> str:
    """A response member as one table cell."""
    if isinstance(value, str):
        return value
    if isinstance(value, list):
        return ";".join(v for v in value if isinstance(v, str))
    return ""


def union(schema: Dict[str, Any], member: str) -> List[str]:
    """The output fields of every method, each once, in schema order, without the tables' own."""
    names: List[str] = []
    for mode in schema["SpellEpisode"]["Modes"]:
        for field in mode[member]:
            if field["Name"] not in ("Errors", "UnbundledHRG") and field["Name"] not in names:
                names.append(field["Name"])
    return names


def expected_tables(schema: Dict[str, Any], responses: List[Dict[str, Any]]) -> Dict[str, Rows]:
    """The four tables the responses flatten into, header first."""
    spell_fields = union(schema, "OutputSpellFields")
    episode_fields = union(schema, "OutputEpisodeFields")
    tables: Dict[str, Rows] = {
        "spells.csv": [["SpellId"] + spell_fields + ["Success", "ErrorCount"]],
        "episodes.csv": [["SpellId", "EpisodePosition"] + episode_fields + ["Success", "ErrorCount"]],
        "unbundled.csv": [["SpellId", "EpisodePosition", "Position", "UnbundledHRG"]],
        "errors.csv": [["SpellId", "EpisodePosition", "Field", "Message", "Value", "Index", "Section"]],
    }

    def record_rows(key: str, record: Dict[str, Any], position: str) -> None:
        for index, hrg in enumerate(record.get("UnbundledHRG") or [], start=1):
            tables["unbundled.csv"].append([key, position, str(index), hrg])
        for error in record.get("Errors") or []:
            tables["errors.csv"].append([key, position] + [cell(error.get(n)) for n in
                                                           ("Field", "Message", "Value", "Index", "Section")])

    for response in responses:
        key = cell(response.get("Id"))
        if not isinstance(response.get("Episodes"), list):
            tables["errors.csv"].append([key, "", "INPUT", None, None, "", ""])  # message and value not compared
            continue
        tables["spells.csv"].append([key] + [cell(response.get(n)) for n in spell_fields] +
                                    ["true" if response.get("Success") is True else "false",
                                     str(len(response.get("Errors") or []))])
        record_rows(key, response, "")
        for position, episode in enumerate(response["Episodes"], start=1):
            tables["episodes.csv"].append([key, str(position)] + [cell(episode.get(n)) for n in episode_fields] +
                                          ["true" if episode.get("Success") is True else "false",
                                           str(len(episode.get("Errors") or []))])
            record_rows(key, episode, str(position))
    return tables


def same(expected: Rows, got: Rows) -> bool:
    """Rows equal, a None cell matching anything."""
    return len(expected) == len(got) and all(
        len(e) == len(g) and all(x is None or x == y for x, y in zip(e, g)) for e, g in zip(expected, got))


def main() -> int:
    """Compares the tables in the directory with the responses flattened here."""
    schema = json.loads(Path(sys.argv[1]).read_text())
    responses = [json.loads(line) for line in Path(sys.argv[2]).read_text().splitlines() if line.strip()]
    directory = Path(sys.argv[3])
    for name, expected in expected_tables(schema, responses).items():
        with open(directory / name, newline="", encoding="utf-8") as text:
            by_csv = list(csv.reader(text, strict=True))
        frame = pandas.read_csv(directory / name, dtype=str, keep_default_na=False)
        by_pandas = [list(frame.columns)] + frame.values.tolist()
        for reader, got in (("csv", by_csv), ("pandas", by_pandas)):
            if not same(expected, got):
                for index, (e, g) in enumerate(zip(expected, got)):
                    if not same([e], [g]):
                        print(f"{name} row {index} read with {reader}: expected {e}, got {g}")
                        return 1
                print(f"{name} read with {reader}: {len(got)} rows, expected {len(expected)}")
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
