"""The HTML report of a grouping run or of a comparison of two releases.

``python3 -m velmar report DIR -o report.html`` reads what ``velmar group``
wrote as tables (``summary.json``, ``episodes.csv``, ``errors.csv``) or what
``velmar compare`` wrote (``summary.json``, ``transitions.csv``) and writes one
self-contained HTML file: the run's figures, and charts drawn with matplotlib
and embedded as PNG images, so that the page reads offline and loads nothing
from anywhere.

Every figure the page takes from ``summary.json`` stands in an element with a
``data-figure`` attribute naming its path in the summary (``spellsChanged``,
``episodesWithErrorHrg.old``, ``methods.APC.spellsChanged``), with
``data-format="percent"`` where a share is shown as a percentage, so that a
reader (or a test) can tell which figure is which.
"""

from __future__ import annotations

import argparse
import base64
import csv
import html
import io
import json
from collections import Counter
from pathlib import Path
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

from ._output import whole_file
from .errors import InputError

TOP = 15  # bars per chart
MATRIX = 12  # old and new HRGs of the heat map

ERROR_HRG = "UZ01Z"


def register(commands: argparse._SubParsersAction) -> None:
    """Adds the ``report`` command."""
    command = commands.add_parser(
        "report", help="the HTML report of a grouping run or a comparison",
        description="Writes one self-contained HTML report (figures and charts, readable offline) of the "
                    "tables and summary.json that velmar group wrote, or of the results of velmar compare.")
    command.add_argument("directory", metavar="DIR", type=Path,
                         help="the output directory of velmar group (tables) or velmar compare")
    command.add_argument("-o", "--output", metavar="FILE", type=Path,
                         help="the HTML file to write (default: DIR/report.html)")
    command.add_argument("--method", metavar="NAME",
                         help="the method of a grouping run's spells, when they all had one (velmar group --method)")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    """Writes the report; returns the exit code."""
    output = arguments.output or arguments.directory / "report.html"
    write_report(arguments.directory, output, method=arguments.method)
    return 0


def write_report(directory: Path, output: Path, method: Optional[str] = None) -> Path:
    """Writes the report of ``directory`` into ``output`` and returns its path.

    ``directory`` holds either the results of ``velmar compare`` or the tables
    of ``velmar group``; ``method`` names the method of a grouping run's
    spells when they all had one. The file is written whole or not at all.
    Raises :class:`InputError` when the directory holds neither.
    """
    directory = Path(directory)
    output = Path(output)
    if (directory / "transitions.csv").is_file():
        page = comparison_page(directory)
    elif (directory / "episodes.csv").is_file():
        page = grouping_page(directory, method)
    else:
        raise InputError(f"{directory}: holds neither the results of velmar compare (transitions.csv) nor "
                         "the tables of velmar group (episodes.csv)")
    try:
        with whole_file(output, "w", encoding="utf-8") as stream:
            stream.write(page)
    except OSError as error:
        raise InputError(f"cannot write {output}: {error.strerror}") from error
    return output


# Reading the run's files.

def _summary(directory: Path) -> Dict[str, Any]:
    path = directory / "summary.json"
    try:
        with path.open(encoding="utf-8") as text:
            summary = json.load(text)
    except OSError as error:
        raise InputError(f"cannot read {path}: {error.strerror}") from error
    except json.JSONDecodeError as error:
        raise InputError(f"{path}:{error.lineno}: not JSON: {error.msg}") from error
    if not isinstance(summary, dict):
        raise InputError(f"{path}: not a summary (a JSON object)")
    return summary


def _rows(path: Path) -> List[Dict[str, str]]:
    """The rows of a CSV table as dicts; none when the table is absent."""
    if not path.is_file():
        return []
    try:
        with path.open(encoding="utf-8", newline="") as text:
            return list(csv.DictReader(text))
    except (OSError, csv.Error, UnicodeDecodeError) as error:
        raise InputError(f"cannot read {path}: {error}") from error


def _count(value: Any) -> int:
    return value if isinstance(value, int) else 0


def _share(part: int, whole: int) -> float:
    return part / whole if whole else 0.0


# Charts.

def _png(figure) -> str:
    """The figure as a data URI of a PNG image."""
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=96, bbox_inches="tight")
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")


def _figure(width: float, height: float):
    from matplotlib.figure import Figure

    figure = Figure(figsize=(width, height))
    return figure, figure.subplots()


def _label(text: str, limit: int = 60) -> str:
    return text if len(text) <= limit else text[: limit - 1] + "…"


def _empty(axes, text: str) -> None:
    axes.text(0.5, 0.5, text, ha="center", va="center", transform=axes.transAxes, color="#666666")
    axes.set_xticks([])
    axes.set_yticks([])


def bar_chart(title: str, labels: Sequence[str], series: Sequence[Tuple[str, Sequence[float]]],
              unit: str, empty: str) -> str:
    """Horizontal bars, the first label on top, one bar per series and label."""
    figure, axes = _figure(8.5, max(2.2, 0.42 * len(labels) * max(1, len(series)) ** 0.5 + 1.2))
    axes.set_title(title, loc="left", fontsize=11)
    if not labels:
        _empty(axes, empty)
        return _png(figure)
    height = 0.8 / len(series)
    colours = ["#4c72b0", "#dd8452", "#55a868"]
    for index, (name, values) in enumerate(series):
        positions = [row + (index - (len(series) - 1) / 2) * height for row in range(len(labels))]
        bars = axes.barh(positions, values, height=height, label=name, color=colours[index % len(colours)])
        axes.bar_label(bars, fmt="%g", fontsize=8, padding=2)
    axes.set_yticks(range(len(labels)), [_label(label) for label in labels], fontsize=8)
    axes.invert_yaxis()
    axes.set_xlabel(unit)
    if not unit.startswith("%"):
        from matplotlib.ticker import MaxNLocator

        axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    if len(series) > 1:
        axes.legend(fontsize=8, loc="lower right")
    axes.spines[["top", "right"]].set_visible(False)
    return _png(figure)


def heat_map(title: str, movements: Sequence[Tuple[str, str, int]]) -> str:
    """The episodes moved from each old HRG (rows) to each new one (columns)."""
    figure, axes = _figure(8.5, 6.5)
    axes.set_title(title, loc="left", fontsize=11)
    if not movements:
        _empty(axes, "No HRG moved")
        return _png(figure)
    by_old: Counter = Counter()
    by_new: Counter = Counter()
    for old, new, episodes in movements:
        by_old[old] += episodes
        by_new[new] += episodes
    rows = [hrg for hrg, _ in by_old.most_common(MATRIX)]
    columns = [hrg for hrg, _ in by_new.most_common(MATRIX)]
    matrix = [[0] * len(columns) for _ in rows]
    for old, new, episodes in movements:
        if old in rows and new in columns:
            matrix[rows.index(old)][columns.index(new)] += episodes
    image = axes.imshow(matrix, cmap="Blues", aspect="auto")
    axes.set_xticks(range(len(columns)), [hrg or "(none)" for hrg in columns], rotation=45, ha="right", fontsize=8)
    axes.set_yticks(range(len(rows)), [hrg or "(none)" for hrg in rows], fontsize=8)
    axes.set_xlabel("new HRG")
    axes.set_ylabel("old HRG")
    peak = max(max(row) for row in matrix) or 1
    for row, values in enumerate(matrix):
        for column, value in enumerate(values):
            if value:
                axes.text(column, row, str(value), ha="center", va="center", fontsize=8,
                          color="white" if value > peak / 2 else "black")
    figure.colorbar(image, ax=axes, label="episodes")
    return _png(figure)


# The page.

STYLE = """
body { font-family: sans-serif; margin: 2em auto; max-width: 62em; color: #222; line-height: 1.4; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; } h2 { font-size: 1.2em; margin-top: 2em; }
p.subtitle { color: #555; margin-top: 0; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border-bottom: 1px solid #ddd; padding: 0.25em 0.8em; text-align: left; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; }
figure { margin: 1.5em 0; } figure img { max-width: 100%; border: 1px solid #eee; }
figcaption { color: #555; font-size: 0.9em; }
"""


def _escape(value: Any) -> str:
    return html.escape(str(value), quote=True)


def _figure_cell(summary: Dict[str, Any], path: str, percent: bool = False) -> str:
    """A cell showing the summary's figure at ``path``, marked with that path."""
    value = figure_at(summary, path)
    if percent:
        return (f'<td class="number" data-figure="{_escape(path)}" data-format="percent">'
                f"{format_percent(value)}</td>")
    return f'<td class="number" data-figure="{_escape(path)}">{_escape(value)}</td>'


def figure_at(summary: Dict[str, Any], path: str) -> Any:
    """The value at a dotted path of the summary; ``methods.APC.x`` finds the method "APC"'s entry."""
    value: Any = summary
    for part in path.split("."):
        if isinstance(value, list):
            value = next((entry for entry in value if isinstance(entry, dict) and entry.get("method") == part), None)
        elif isinstance(value, dict):
            value = value.get(part)
        else:
            return None
    return value


def format_percent(value: Any) -> str:
    """A share (0.1935...) as the page shows it ("19.35%")."""
    return f"{100 * float(value or 0):.2f}%"


def _chart(title: str, source: str, caption: str) -> str:
    return (f'<figure><img class="chart" alt="{_escape(title)}" src="{source}">'
            f"<figcaption>{_escape(caption)}</figcaption></figure>")


def _page(title: str, subtitle: str, body: Iterable[str]) -> str:
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{_escape(title)}</title><style>{STYLE}</style></head><body>"
            f"<h1>{_escape(title)}</h1><p class=\"subtitle\">{_escape(subtitle)}</p>"
            + "".join(body) + "</body></html>\n")


def _figure_table(summary: Dict[str, Any], rows: Sequence[Tuple[str, str]]) -> str:
    cells = "".join(f"<tr><th>{_escape(label)}</th>{_figure_cell(summary, path)}</tr>" for label, path in rows)
    return f'<table class="figures">{cells}</table>'


def grouping_page(directory: Path, method: Optional[str] = None) -> str:
    """The report of a grouping run's tables."""
    summary = _summary(directory)
    episodes = _rows(directory / "episodes.csv")
    errors = _rows(directory / "errors.csv")
    inputs = ", ".join(str(name) for name in summary.get("inputs", []))

    hrgs = Counter(row.get("HRG", "") for row in episodes if row.get("HRG"))
    top_hrgs = hrgs.most_common(TOP)
    error_counts = Counter(f"{row.get('Field', '')}: {row.get('Message', '')}" for row in errors)
    top_errors = error_counts.most_common(TOP)
    grouped = _count(summary.get("episodesGrouped"))
    with_error_hrg = _count(summary.get("episodesWithErrorHrg"))
    share_label = method or "all methods"

    body = [
        "<h2>The run</h2>",
        _figure_table(summary, [("Rows read", "rowsRead"), ("Rows rejected", "rowsRejected"),
                                ("Spells rejected", "spellsRejected"), ("Requests", "requests"),
                                ("Spells grouped", "spellsGrouped"), ("Episodes grouped", "episodesGrouped"),
                                (f'Episodes with HRG "{ERROR_HRG}"', "episodesWithErrorHrg"),
                                ("Unparsable lines", "unparsableLines")]),
        f'<p>"{ERROR_HRG}" share of the episodes: <strong>{format_percent(_share(with_error_hrg, grouped))}'
        "</strong></p>",
        "<h2>Charts</h2>",
        _chart("Most frequent HRGs",
               bar_chart("Most frequent HRGs (episodes)", [hrg for hrg, _ in top_hrgs],
                         [("episodes", [count for _, count in top_hrgs])], "episodes", "No episode was grouped"),
               f"The {len(top_hrgs)} most frequent episode HRGs of {len(hrgs)}."),
        _chart("Grouping errors by field and message",
               bar_chart("Grouping errors by field and message", [label for label, _ in top_errors],
                         [("errors", [count for _, count in top_errors])], "errors", "No grouping errors"),
               f"The {len(top_errors)} most frequent of {len(error_counts)} field and message pairs "
               f"({sum(error_counts.values())} errors)."),
        _chart(f'"{ERROR_HRG}" share per method',
               bar_chart(f'"{ERROR_HRG}" share of the episodes per method', [share_label],
                         [("share", [round(100 * _share(with_error_hrg, grouped), 2)])], "% of episodes",
                         "No episode was grouped"),
               "The tables do not record each spell's method; the run's method is shown when it was given "
               "(--method), otherwise all methods together."),
    ]
    return _page("Velmar grouping report", f"Input: {inputs}", body)


def comparison_page(directory: Path) -> str:
    """The report of a comparison of two releases."""
    summary = _summary(directory)
    transitions = _rows(directory / "transitions.csv")
    movements = []
    new_hrgs: Counter = Counter()
    old_hrgs: Counter = Counter()
    for row in transitions:
        episodes = int(row.get("Episodes") or 0)
        spells = int(row.get("Spells") or 0)
        old_hrgs[row["OldHRG"]] += episodes
        new_hrgs[row["NewHRG"]] += episodes
        if row["OldHRG"] != row["NewHRG"]:
            movements.append((row["Method"], row["OldHRG"], row["NewHRG"], episodes, spells))
    movements.sort(key=lambda move: (-move[3], -move[4], move[:3]))
    top_moves = movements[:TOP]
    methods = [entry for entry in summary.get("methods", []) if isinstance(entry, dict)]
    errors = [entry for entry in summary.get("groupingErrorsByMessage", []) if isinstance(entry, dict)]
    errors.sort(key=lambda entry: (-max(_count(entry.get("old")), _count(entry.get("new"))),
                                   entry.get("field", ""), entry.get("message", "")))
    top_errors = errors[:TOP]
    top_new = [hrg for hrg, _ in new_hrgs.most_common(TOP) if hrg]

    method_rows = "".join(
        "<tr><th>{}</th>{}{}{}{}{}{}{}</tr>".format(
            _escape(entry.get("method") or "(none)"),
            *(_figure_cell(summary, f"methods.{entry.get('method')}.{name}", percent=name == "shareChanged")
              for name in ("spellsCompared", "spellsChanged", "shareChanged", "episodesMoved")),
            *(_figure_cell(summary, f"methods.{entry.get('method')}.episodesWithErrorHrg.{side}")
              for side in ("old", "new")),
            _figure_cell(summary, f"methods.{entry.get('method')}.groupingErrors.new"))
        for entry in methods)
    move_rows = "".join(
        f"<tr><td>{_escape(method)}</td><td>{_escape(old)}</td><td>{_escape(new)}</td>"
        f'<td class="number">{episodes}</td><td class="number">{spells}</td></tr>'
        for method, old, new, episodes, spells in top_moves)

    body = [
        "<h2>The comparison</h2>",
        '<table class="figures">',
        f"<tr><th>Spells compared</th>{_figure_cell(summary, 'spellsCompared')}</tr>",
        f"<tr><th>Spells changed</th>{_figure_cell(summary, 'spellsChanged')}</tr>",
        f"<tr><th>Share changed</th>{_figure_cell(summary, 'shareChanged', percent=True)}</tr>",
        f"<tr><th>Episodes compared</th>{_figure_cell(summary, 'episodesCompared')}</tr>",
        f"<tr><th>Episodes whose HRG moved</th>{_figure_cell(summary, 'episodesMoved')}</tr>",
        f'<tr><th>Episodes with HRG "{ERROR_HRG}", old</th>{_figure_cell(summary, "episodesWithErrorHrg.old")}</tr>',
        f'<tr><th>Episodes with HRG "{ERROR_HRG}", new</th>{_figure_cell(summary, "episodesWithErrorHrg.new")}</tr>',
        f"<tr><th>Grouping errors, old</th>{_figure_cell(summary, 'groupingErrors.old')}</tr>",
        f"<tr><th>Grouping errors, new</th>{_figure_cell(summary, 'groupingErrors.new')}</tr>",
        f"<tr><th>Spells rejected by the input</th>{_figure_cell(summary, 'spellsRejected')}</tr>",
        "</table>",
        "<h2>Per method</h2>",
        '<table class="methods"><tr><th>Method</th><th class="number">Spells</th><th class="number">Changed</th>'
        '<th class="number">Share</th><th class="number">Episodes moved</th>'
        f'<th class="number">"{ERROR_HRG}" old</th><th class="number">"{ERROR_HRG}" new</th>'
        '<th class="number">Errors new</th></tr>' + method_rows + "</table>",
        "<h2>Charts</h2>",
        _chart("The largest movements",
               heat_map("Episodes moved from each old HRG to each new one",
                        [(old, new, episodes) for _, old, new, episodes, _ in movements]),
               f"The {MATRIX} old and new HRGs that most episodes left and reached; unchanged HRGs are left out."),
        _chart("Top movements",
               bar_chart("Top movements", [f"{method} {old or '(none)'} → {new or '(none)'}"
                                           for method, old, new, _, _ in top_moves],
                         [("episodes", [move[3] for move in top_moves]), ("spells", [move[4] for move in top_moves])],
                         "count", "No HRG moved"),
               f"The {len(top_moves)} largest of {len(movements)} movements, by episodes."),
        _chart(f'"{ERROR_HRG}" share per method',
               bar_chart(f'"{ERROR_HRG}" share of the episodes per method',
                         [entry.get("method") or "(none)" for entry in methods],
                         [(side, [round(100 * _share(_count(entry.get("episodesWithErrorHrg", {}).get(key)),
                                                     _count(entry.get("episodesCompared"))), 2)
                                  for entry in methods])
                          for side, key in (("old release", "old"), ("new release", "new"))],
                         "% of episodes", "No spells compared"),
               "Episodes grouped to the error HRG under each release."),
        _chart("Most frequent HRGs",
               bar_chart("Most frequent HRGs (episodes)", top_new,
                         [("old release", [old_hrgs[hrg] for hrg in top_new]),
                          ("new release", [new_hrgs[hrg] for hrg in top_new])],
                         "episodes", "No episode was grouped"),
               f"The {len(top_new)} most frequent episode HRGs of the new release, and their counts under the old."),
        _chart("Grouping errors by field and message",
               bar_chart("Grouping errors by field and message",
                         [f"{entry.get('field', '')}: {entry.get('message', '')}" for entry in top_errors],
                         [("old release", [_count(entry.get("old")) for entry in top_errors]),
                          ("new release", [_count(entry.get("new")) for entry in top_errors])],
                         "errors", "No grouping errors"),
               f"The {len(top_errors)} most frequent of {len(errors)} field and message pairs."),
        "<h2>Top movements</h2>",
        '<table class="movements"><tr><th>Method</th><th>Old HRG</th><th>New HRG</th>'
        '<th class="number">Episodes</th><th class="number">Spells</th></tr>' + move_rows + "</table>",
    ]
    return _page("Velmar release comparison",
                 f"Old release: {summary.get('old', '')}; new release: {summary.get('new', '')}; "
                 f"input: {', '.join(str(name) for name in summary.get('inputs', []))}", body)
