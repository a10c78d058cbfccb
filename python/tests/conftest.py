"""Shared fixtures: the repository's examples and one prepared Grouper on the demo data."""

from __future__ import annotations

import os
import shutil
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
