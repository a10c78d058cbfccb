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
    text = output.read_text(encoding="utf-8")
    page = Page(text)
    # The provider's chart when the extract the summary names is found from here.
    check_charts(page, 5 if "Per provider" in text else 4)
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
    assert page.figures["methods.APC.groupingErrors.old"] == "1"
    # The movement is listed; the unchanged HRG is not a movement.
    assert "<td>AA01A</td><td>AA01B</td>" in text and "<td>AA01A</td><td>AA01A</td>" not in text
    # Without reasons.json the reasons were not worked out.
    assert text.count("not worked out") == 2

    # With them, the movement names its samples and the changes that touch it.
    (results / "reasons.json").write_text(json.dumps({"Reread": True, "Movements": [
        {"Method": "APC", "OldHRG": "AA01A", "NewHRG": "AA01B", "Episodes": 2, "Spells": 1, "Samples": ["S1", "S<2>"],
         "Changes": [{"File": "Lists.csv.enc", "Table": "CC", "Change": "~ CC,E119: Value 1 -> 0", "Samples": 1}]}]}))
    text = write_report(results, tmp_path / "report.html").read_text(encoding="utf-8")
    row = text[text.index('data-movement="APC AA01A AA01B"'):]
    row = row[:row.index("</tr>")]
    assert '<td class="samples">S1<br>S&lt;2&gt;</td>' in row
    assert '<span class="change">~ CC,E119: Value 1 -&gt; 0</span>' in row and "(Lists.csv.enc; 1 of 2)" in row


def test_the_heat_map_counts_whole_episodes_and_says_how_many_hrgs_it_shows() -> None:
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    from velmar.report import heat_map_figure

    figure, rows, columns = heat_map_figure("moves", [("A", "B", 1), ("A", "C", 2), ("D", "B", 3)])
    FigureCanvasAgg(figure).draw()
    assert (rows, columns) == (2, 2)
    ticks = figure.axes[1].get_yticks()
    assert len(ticks) >= 2 and all(tick == int(tick) for tick in ticks)


def write_tables(directory: Path, spells: str, episodes: str, errors: str, summary: Dict) -> Path:
    directory.mkdir()
    (directory / "spells.csv").write_text(spells, newline="")
    (directory / "episodes.csv").write_text(episodes, newline="")
    (directory / "errors.csv").write_text(errors, newline="")
    (directory / "summary.json").write_text(json.dumps(summary))
    return directory


def cells(text: str, css: str) -> List[List[str]]:
    """The rows of the report's table of that class, as their cells' texts."""
    table = text[text.index(f'<table class="{css}">'):]
    table = table[:table.index("</table>")]
    rows = table.split("<tr>")[2:]
    return [[cell.split(">", 1)[1] for cell in row.split("</td>")[:-1]] for row in rows]


def test_the_grouping_report_ranks_the_causes_of_the_error_hrg_and_the_unknown_codes_per_provider(
        tmp_path: Path) -> None:
    tables = write_tables(
        tmp_path / "tables",
        "SpellId,Id,HRG,PROCODET,Success,ErrorCount\r\nS1,S1,UZ01Z,RA1,false,1\r\nS2,S2,AA01A,RB2,true,0\r\n"
        "S3,S3,UZ01Z,RB2,false,0\r\n",
        "SpellId,EpisodePosition,Id,HRG,Success,ErrorCount\r\nS1,1,1,UZ01Z,false,2\r\nS1,2,2,UZ01Z,false,0\r\n"
        "S2,1,1,AA01A,true,0\r\nS3,1,1,UZ01Z,true,0\r\n",
        "SpellId,EpisodePosition,Field,Message,Value,Index,Section\r\n"
        "S1,1,Diagnosis,is invalid,X999,0,\r\nS1,1,Age,is invalid,abc,,\r\nS1,,SEX,is inconsistent in spell,,,episode\r\n"
        "S2,1,Diagnosis,is invalid,X999,1,\r\n",
        {"inputs": [], "episodesGrouped": 4, "episodesWithErrorHrg": 3})
    text = write_report(tables, tmp_path / "report.html").read_text(encoding="utf-8")
    # Each UZ01Z episode counts under each of its own errors and its spell's;
    # S3's episode, grouped to UZ01Z with no error, under "(no grouping error)".
    assert sorted(cells(text, "causes")) == sorted([
        ["SEX: is inconsistent in spell", "2", "66.67%"], ["Diagnosis: is invalid", "1", "33.33%"],
        ["Age: is invalid", "1", "33.33%"], ["(no grouping error)", "1", "33.33%"]])
    assert cells(text, "unknown-codes") == [["Diagnosis", "X999", "2"], ["Age", "abc", "1"]]
    # The provider comes from the spells table's PROCODET.
    assert cells(text, "providers") == [["RA1", "2", "2", "100.00%", "SEX: is inconsistent in spell", "2"],
                                        ["RB2", "2", "1", "50.00%", "(no grouping error)", "1"]]
    assert ["RB2", "Diagnosis", "X999", "1"] in cells(text, "provider-codes")


def test_providers_come_from_the_input_when_the_tables_have_none(tmp_path: Path) -> None:
    requests = tmp_path / "requests.jsonl"
    requests.write_text("".join(json.dumps({"Group": "EM", "Spell": {"Id": spell, "Episodes": [{"PROCODET": code}]}}) + "\n"
                                for spell, code in (("S1", "RA1"), ("S2", "RB2"))))
    extract = tmp_path / "extract.csv"
    extract.write_text("KEY,PROVIDER_CODE,AGE\r\nK1,RC3,1\r\nK1,RC3,2\r\n", newline="")
    episodes = "SpellId,EpisodePosition,Id,HRG\r\nS1,1,1,UZ01Z\r\nS2,1,1,AA01A\r\n"
    tables = write_tables(tmp_path / "a", "SpellId,Id\r\n", episodes, "SpellId,EpisodePosition,Field,Message\r\n",
                          {"inputs": [str(requests)], "episodesGrouped": 2, "episodesWithErrorHrg": 1})
    text = write_report(tables, tmp_path / "a.html").read_text(encoding="utf-8")
    assert [row[:3] for row in cells(text, "providers")] == [["RA1", "1", "1"], ["RB2", "1", "0"]]
    tables = write_tables(tmp_path / "b", "KEY,Id\r\n", "KEY,EpisodePosition,Id,HRG\r\nK1,1,1,UZ01Z\r\nK1,2,2,X\r\n",
                          "KEY,EpisodePosition,Field,Message\r\n",
                          {"inputs": [str(extract)], "episodesGrouped": 2, "episodesWithErrorHrg": 1})
    text = write_report(tables, tmp_path / "b.html").read_text(encoding="utf-8")
    assert [row[:3] for row in cells(text, "providers")] == [["RC3", "2", "1"]]
    # No provider column anywhere: no provider section.
    tables = write_tables(tmp_path / "c", "SpellId,Id\r\n", episodes, "SpellId,EpisodePosition,Field,Message\r\n",
                          {"inputs": [], "episodesGrouped": 2, "episodesWithErrorHrg": 1})
    assert "Per provider" not in write_report(tables, tmp_path / "c.html").read_text(encoding="utf-8")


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
