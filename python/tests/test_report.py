"""velmar.report: the HTML report of velmar group's tables and of velmar compare's results."""

from __future__ import annotations

import base64
import json
import subprocess
from html.parser import HTMLParser
from pathlib import Path
from typing import Dict, List

import pytest

from conftest import EXAMPLES, build_directory
from velmar import InputError
from velmar.cli import main
from velmar.report import write_report

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Page(HTMLParser):
    """The chart images and the data-figure cells of a report."""

    def __init__(self, text: str) -> None:
        super().__init__()
        self.charts: List[Dict[str, str]] = []
        self.figures: Dict[str, str] = {}
        self.links: List[str] = []
        self._figure = None
        self.feed(text)

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "img":
            self.charts.append(attributes)
        if tag in ("script", "link") or (attributes.get("src") or "").startswith("http"):
            self.links.append(tag)
        self._figure = attributes.get("data-figure")

    def handle_data(self, data):
        if self._figure:
            self.figures[self._figure] = data
            self._figure = None


def check_charts(page: Page, count: int) -> None:
    assert len(page.charts) == count
    for chart in page.charts:
        assert chart["class"] == "chart" and chart["alt"]
        prefix = "data:image/png;base64,"
        assert chart["src"].startswith(prefix)
        image = base64.b64decode(chart["src"][len(prefix):])
        assert image.startswith(PNG_SIGNATURE) and len(image) > 2000
    assert page.links == []


def test_the_report_of_group_tables_shows_their_summary_and_charts(tmp_path: Path) -> None:
    tables = EXAMPLES / "apc-extract.tables"
    output = write_report(tables, tmp_path / "report.html", method="APC")
    page = Page(output.read_text(encoding="utf-8"))
    check_charts(page, 3)
    summary = json.loads((tables / "summary.json").read_text())
    assert page.figures["spellsGrouped"] == "13" == str(summary["spellsGrouped"])
    assert page.figures["episodesWithErrorHrg"] == str(summary["episodesWithErrorHrg"])
    assert set(page.figures) >= {"rowsRead", "requests", "episodesGrouped", "unparsableLines"}


def test_the_report_of_a_comparison_shows_each_method_and_the_movements(tmp_path: Path) -> None:
    results = tmp_path / "compare"
    results.mkdir()
    summary = {
        "old": "2324", "new": "2425", "inputs": ["a.jsonl"], "spellsRejected": 0,
        "spellsCompared": 4, "spellsChanged": 1, "shareChanged": 0.25, "episodesCompared": 5, "episodesMoved": 2,
        "episodesWithErrorHrg": {"old": 0, "new": 1}, "groupingErrors": {"old": 1, "new": 2},
        "methods": [{"method": "APC", "spellsCompared": 4, "spellsChanged": 1, "shareChanged": 0.25,
                     "episodesCompared": 5, "episodesMoved": 2, "episodesWithErrorHrg": {"old": 0, "new": 1},
                     "groupingErrors": {"old": 1, "new": 2}}],
        "groupingErrorsByMessage": [{"field": "Age", "message": "is invalid", "old": 1, "new": 2}],
    }
    (results / "summary.json").write_text(json.dumps(summary))
    (results / "transitions.csv").write_text(
        "Method,OldHRG,NewHRG,Episodes,Spells\r\nAPC,AA01A,AA01B,2,1\r\nAPC,AA01A,AA01A,3,3\r\n", newline="")
    text = write_report(results, tmp_path / "report.html").read_text(encoding="utf-8")
    page = Page(text)
    check_charts(page, 5)
    assert page.figures["shareChanged"] == "25.00%"
    assert page.figures["methods.APC.spellsChanged"] == "1"
    assert page.figures["methods.APC.episodesWithErrorHrg.new"] == "1"
    assert page.figures["groupingErrors.new"] == "2"
    # The movement is listed; the unchanged HRG is not a movement.
    assert "<td>AA01A</td><td>AA01B</td>" in text and "<td>AA01A</td><td>AA01A</td>" not in text


def test_a_directory_without_results_is_an_input_error_and_writes_nothing(tmp_path: Path, capsys) -> None:
    with pytest.raises(InputError, match="neither"):
        write_report(tmp_path, tmp_path / "report.html")
    (tmp_path / "episodes.csv").write_text("SpellId,HRG\r\n")
    (tmp_path / "summary.json").write_text("{not json")
    assert main(["report", str(tmp_path), "-o", str(tmp_path / "report.html")]) == 3
    assert "summary.json:1: not JSON" in capsys.readouterr().err
    assert sorted(path.name for path in tmp_path.iterdir()) == ["episodes.csv", "summary.json"]


def test_group_and_compare_write_their_report_with_report(tmp_path: Path) -> None:
    build = build_directory()
    velmar = str(build / "velmar")
    run = subprocess.run([velmar, "group", "--quiet", "--output-format", "csv", "-o", str(tmp_path / "tables"),
                          "--report", str(tmp_path / "group.html"), str(EXAMPLES / "em.requests.jsonl")],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert Page((tmp_path / "group.html").read_text(encoding="utf-8")).figures["requests"] == "7"

    run = subprocess.run([velmar, "compare", "--quiet", "--old", str(build / "data" / "demo"),
                          "--new", str(build / "data" / "demo-2425"), "-o", str(tmp_path / "compare"),
                          "--report", str(tmp_path / "compare.html"), str(EXAMPLES / "em.requests.jsonl")],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    page = Page((tmp_path / "compare.html").read_text(encoding="utf-8"))
    assert page.figures["spellsChanged"] == "1"  # EM-01: VB03Z becomes VB02Z

    # A report needs the tables.
    run = subprocess.run([velmar, "group", "--report", str(tmp_path / "x.html"), str(EXAMPLES / "em.requests.jsonl")],
                         capture_output=True, text=True)
    assert run.returncode == 2 and "--report" in run.stderr
    assert not (tmp_path / "x.html").exists()
