"""Shared fixtures: the repository's examples and one prepared Grouper on the demo data."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

import velmar
from velmar import _layout

REPOSITORY = Path(__file__).resolve().parents[2]
EXAMPLES = REPOSITORY / "examples"


def build_directory() -> Path:
    build = _layout.build_directory()
    if build is None:
        pytest.fail("no build directory: set VELMAR_BUILD_DIR or build the default preset")
    return build


@pytest.fixture(scope="session")
def grouper() -> velmar.Grouper:
    return velmar.Grouper()


@pytest.fixture(scope="session")
def demo_data() -> Path:
    return _layout.locate_demo_data()


@pytest.fixture()
def damaged_data(tmp_path: Path, demo_data: Path):
    """A copy of the demo data from which one file can be removed or replaced."""

    def make(remove: str = "", replace: str = "", content: bytes = b"") -> Path:
        directory = tmp_path / "data"
        shutil.copytree(demo_data, directory)
        if remove:
            os.remove(directory / remove)
        if replace:
            (directory / replace).write_bytes(content)
        return directory

    return make


def example_pairs():
    """(requests file, recorded responses file) of every JSON example."""
    return sorted(
        (path, path.with_name(path.name.replace(".requests.", ".responses.")))
        for path in EXAMPLES.glob("*.requests.jsonl")
    )


def read_lines(path: Path):
    with open(path, encoding="utf-8", newline="") as stream:
        return [line.rstrip("\n") for line in stream]


def requests_to_rows(requests, copies: int = 1):
    """Episode-per-row records of JSON requests, laid out as an extract:
    "SpellId" (the spell's Id, made unique per copy), "Group", the spell's
    items as "spell.NAME", the episodes' items by name and list items as
    numbered columns NAME_1, NAME_2, ..."""
    import json

    rows = []
    for copy in range(copies):
        for number, line in enumerate(requests):
            request = json.loads(line)
            spell = dict(request.get("Spell", {}))
            episodes = spell.pop("Episodes", [])
            key = f"{copy}-{number}-{spell.pop('Id', '')}"
            spell_items = {}
            for name, value in spell.items():
                if isinstance(value, str):
                    spell_items[f"spell.{name}"] = value
            for episode in episodes or [{}]:
                row = {"SpellId": key, "Group": request.get("Group", ""), **spell_items}
                for name, value in episode.items():
                    if isinstance(value, str):
                        row[name] = value
                    elif isinstance(value, list):
                        for position, element in enumerate(value, start=1):
                            if isinstance(element, str):
                                row[f"{name}_{position}"] = element
                rows.append(row)
    return rows


def example_frame(copies: int = 1):
    """Every JSON example as one extract frame of strings ("" where a row has no value)."""
    import pandas

    requests = []
    for request_file, _ in example_pairs():
        requests += [line for line in read_lines(request_file) if line.strip()]
    return pandas.DataFrame(requests_to_rows(requests, copies)).fillna("")


# Quoted fields with a delimiter, doubled quotes and a line end, a blank
# line, CRLF line ends and a byte-order mark; then a row one field short, a
# row with two fields too many, a row so short it lacks even its spell key
# (it joins the spell in hand on the command line), and a Latin-1 byte in
# an age.
AWKWARD = (
    "\ufeffSpellId,Group,Age,SEX,Invest_1,Treat_1,Note\r\n"
    'S1,EM,30,1,05,12,"ward 7, east"\r\n'
    'S1,EM,30,1,05,12,"said ""fine""\r\nthen left"\r\n'
    "\r\n"
    "S2,EM,41,1,05\r\n"
    "S3,EM,52,2,05,12,x,y,z\r\n"
    "S4,EM,63,1,05,12,ok\r\n"
    "S4\r\n"
    "S5,EM,74,1,05,12,ok\r\n"
).encode("utf-8") + b"S6,EM,8\xe95,1,05,12,ok\r\nS7,EM,96,1,05,12,last\r\n"


def velmar_group(extract: Path, out_dir: Path, *options: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(build_directory() / "velmar"), "group", "--quiet", "--jobs", "2", "-o", str(out_dir),
                           *options, str(extract)], stderr=subprocess.PIPE)


# Critical-care periods with their dates written three ways: YYYYMMDD, ISO
# (as a database exports it) and day first; the methods read only the first.
ACC_DATES = (
    "SpellId,Group,ACC_CCUF,CCL2D,CCL3D,RSD,CC_Start_Date,CC_Discharge_Date\n"
    "A1,ACC,01,1,3,3,20230401,20230404\n"
    "A2,ACC,01,1,3,3,2023-04-01,2023-04-04 00:00:00\n"
    "A3,ACC,01,1,3,3,01/04/2023,04/04/2023\n"
)
