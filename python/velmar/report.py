"""The HTML report of a grouping run or of a comparison of two releases.

``python3 -m velmar report DIR -o report.html`` reads what ``velmar group``
wrote as tables (``summary.json``, ``episodes.csv``, ``errors.csv``) or what
``velmar compare`` wrote (``summary.json``, ``transitions.csv``,
``changed.jsonl``, ``reasons.json``) and writes one self-contained HTML file:
the run's figures, and charts drawn with matplotlib and embedded as PNG
images, so that the page reads offline and loads nothing from anywhere.

A grouping run's report is a data-quality view: why episodes got "UZ01Z"
(the error field and message that raised it), the codes the classification
does not know, and both per provider when the tables or the run's input
extract hold a provider column. A comparison's report says, for each of the
largest movements, the changed reference rows its sample spells read and
those samples.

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
UNKNOWN_CODES = 20  # codes the classification does not know, listed
PER_PROVIDER = 5  # causes and codes listed for each provider

# The columns that name a provider, in the tables or the run's input.
PROVIDER_COLUMNS = ("PROCODET", "PROVIDER_CODE", "ProviderCode", "PROVIDER", "Provider")
NO_ERROR = "(no grouping error)"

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
    command.add_argument("--provider", metavar="COLUMN",
                         help="the column of the tables or the input extract that names each spell's provider "
                              f"(default: the first of {', '.join(PROVIDER_COLUMNS)} there is)")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    """Writes the report; returns the exit code."""
    output = arguments.output or arguments.directory / "report.html"
    write_report(arguments.directory, output, method=arguments.method, provider=arguments.provider)
    return 0


def write_report(directory: Path, output: Path, method: Optional[str] = None,
                 provider: Optional[str] = None) -> Path:
    """Writes the report of ``directory`` into ``output`` and returns its path.

    ``directory`` holds either the results of ``velmar compare`` or the tables
    of ``velmar group``; ``method`` names the method of a grouping run's
    spells when they all had one; ``provider`` the column naming each spell's
    provider (by default the first of ``PROVIDER_COLUMNS`` the tables or the
    input extract have). The file is written whole or not at all. Raises
    :class:`InputError` when the directory holds neither.
    """
    directory = Path(directory)
    output = Path(output)
    if (directory / "transitions.csv").is_file():
        page = comparison_page(directory)
    elif (directory / "episodes.csv").is_file():
        page = grouping_page(directory, method, provider)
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


def heat_map_figure(title: str, movements: Sequence[Tuple[str, str, int]]):
    """The figure of the episodes moved from each old HRG (rows) to each new
    one (columns), with the numbers of old and new HRGs it shows."""
    from matplotlib.ticker import MaxNLocator

    figure, axes = _figure(8.5, 6.5)
    axes.set_title(title, loc="left", fontsize=11)
    if not movements:
        _empty(axes, "No HRG moved")
        return figure, 0, 0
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
    # Episodes are whole: the bar's ticks are whole numbers.
    figure.colorbar(image, ax=axes, label="episodes", ticks=MaxNLocator(integer=True))
    return figure, len(rows), len(columns)


def heat_map(title: str, movements: Sequence[Tuple[str, str, int]]) -> Tuple[str, int, int]:
    """The heat map as a PNG data URI, with the numbers of old and new HRGs it shows."""
    figure, rows, columns = heat_map_figure(title, movements)
    return _png(figure), rows, columns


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
td.changes, td.samples { font-size: 0.85em; } .change { font-family: monospace; } .note, .none { color: #666; }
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


def _table(css: str, headers: Sequence[str], rows: Iterable[Sequence[Any]], numbers: Sequence[int] = ()) -> str:
    """An HTML table; the columns at ``numbers`` hold figures."""
    head = "".join(f'<th class="number">{_escape(name)}</th>' if index in numbers else f"<th>{_escape(name)}</th>"
                   for index, name in enumerate(headers))
    body = "".join("<tr>" + "".join(f'<td class="number">{_escape(cell)}</td>' if index in numbers
                                    else f"<td>{_escape(cell)}</td>" for index, cell in enumerate(row)) + "</tr>"
                   for row in rows)
    return f'<table class="{css}"><tr>{head}</tr>{body}</table>'


def _records(episodes: List[Dict[str, str]], errors: List[Dict[str, str]], key: str):
    """Each episode's HRG and the errors that concern it: its own and its spell's."""
    own: Dict[Tuple[str, str], List[str]] = {}
    spell: Dict[str, List[str]] = {}
    for error in errors:
        cause = f"{error.get('Field', '')}: {error.get('Message', '')}"
        if error.get("EpisodePosition"):
            own.setdefault((error.get(key, ""), error["EpisodePosition"]), []).append(cause)
        else:
            spell.setdefault(error.get(key, ""), []).append(cause)
    for episode in episodes:
        spell_key = episode.get(key, "")
        yield spell_key, episode.get("HRG", ""), own.get((spell_key, episode.get("EpisodePosition", "")), []) + \
            spell.get(spell_key, [])


def error_hrg_causes(episodes: List[Dict[str, str]], errors: List[Dict[str, str]], key: str,
                     providers: Optional[Dict[str, str]] = None) -> Dict[str, Counter]:
    """The episodes with the error HRG counted by the error field and message
    that raised it (an episode with several errors counts under each; one with
    none under NO_ERROR), in all (under "") and, given ``providers`` (spell key
    to provider), per provider."""
    counts: Dict[str, Counter] = {"": Counter()}
    for spell_key, hrg, causes in _records(episodes, errors, key):
        if hrg != ERROR_HRG:
            continue
        for cause in dict.fromkeys(causes or [NO_ERROR]):
            counts[""][cause] += 1
            if providers is not None:
                counts.setdefault(providers.get(spell_key, "(unknown)"), Counter())[cause] += 1
    return counts


def unknown_codes(errors: List[Dict[str, str]], key: str,
                  providers: Optional[Dict[str, str]] = None) -> Dict[str, Counter]:
    """The values the reference data's validation lists do not hold (errors
    "is invalid"), counted by field and value, in all and per provider."""
    counts: Dict[str, Counter] = {"": Counter()}
    for error in errors:
        if error.get("Message") != "is invalid":
            continue
        code = (error.get("Field", ""), error.get("Value", ""))
        counts[""][code] += 1
        if providers is not None:
            counts.setdefault(providers.get(error.get(key, ""), "(unknown)"), Counter())[code] += 1
    return counts


def _csv_providers(path: Path, key: str, column: Optional[str]) -> Optional[Dict[str, str]]:
    """Spell key to provider from a CSV extract whose header has the key column
    and a provider column; None when it has not."""
    delimiter = "\t" if path.suffix.lower() == ".tsv" else ","
    try:
        with path.open(encoding="utf-8", newline="") as text:
            rows = csv.reader(text, delimiter=delimiter)
            header = next(rows, [])
            names = [column] if column else list(PROVIDER_COLUMNS)
            found = next((name for name in names if name in header), None)
            if key not in header or found is None:
                return None
            key_at, provider_at = header.index(key), header.index(found)
            providers: Dict[str, str] = {}
            for row in rows:
                if len(row) > max(key_at, provider_at):
                    providers.setdefault(row[key_at], row[provider_at])
            return providers
    except (OSError, UnicodeDecodeError, csv.Error):
        return None


def _jsonl_providers(path: Path, column: Optional[str]) -> Optional[Dict[str, str]]:
    """Spell "Id" to provider from JSON Lines requests whose episodes carry one."""
    names = [column] if column else list(PROVIDER_COLUMNS)
    providers: Dict[str, str] = {}
    try:
        with path.open(encoding="utf-8") as text:
            for line in text:
                try:
                    spell = json.loads(line).get("Spell", {})
                except (ValueError, AttributeError):
                    continue
                episodes = spell.get("Episodes") if isinstance(spell, dict) else None
                first = episodes[0] if isinstance(episodes, list) and episodes and isinstance(episodes[0], dict) else {}
                value = next((first[name] for name in names if isinstance(first.get(name), str)), None)
                if value is not None and isinstance(spell.get("Id"), str):
                    providers.setdefault(spell["Id"], value)
    except (OSError, UnicodeDecodeError):
        return None
    return providers or None


def spell_providers(directory: Path, summary: Dict[str, Any], key: str, spells: List[Dict[str, str]],
                    column: Optional[str] = None) -> Optional[Tuple[str, Dict[str, str]]]:
    """Where each spell's provider comes from and the providers by spell key:
    a provider column of the spells table, else of the run's inputs (CSV
    extracts with the key column, or JSON requests). None when there is none."""
    names = [column] if column else list(PROVIDER_COLUMNS)
    if spells:
        found = next((name for name in names if name in spells[0]), None)
        if found:
            return f"the column {found} of spells.csv", {row.get(key, ""): row.get(found, "") for row in spells}
    providers: Dict[str, str] = {}
    sources = []
    for name in summary.get("inputs", []):
        path = Path(str(name))
        if not path.is_absolute() and not path.exists():
            path = directory / path
        if not path.is_file():
            continue
        found = _jsonl_providers(path, column) if path.suffix.lower() in (".jsonl", ".json", ".ndjson") \
            else _csv_providers(path, key, column)
        if found:
            providers.update(found)
            sources.append(str(name))
    if not providers:
        return None
    return f"the input {', '.join(sources)}", providers


def grouping_page(directory: Path, method: Optional[str] = None, provider: Optional[str] = None) -> str:
    """The report of a grouping run's tables: its figures and charts, and a
    data-quality view (why episodes got the error HRG, the codes the
    classification does not know, and both per provider)."""
    summary = _summary(directory)
    episodes = _rows(directory / "episodes.csv")
    errors = _rows(directory / "errors.csv")
    spells = _rows(directory / "spells.csv")
    inputs = ", ".join(str(name) for name in summary.get("inputs", []))
    header = (directory / "episodes.csv").read_text(encoding="utf-8").split("\n", 1)[0].split(",")
    key = header[0].strip() if header and header[0] else "SpellId"

    hrgs = Counter(row.get("HRG", "") for row in episodes if row.get("HRG"))
    top_hrgs = hrgs.most_common(TOP)
    error_counts = Counter(f"{row.get('Field', '')}: {row.get('Message', '')}" for row in errors)
    top_errors = error_counts.most_common(TOP)
    grouped = _count(summary.get("episodesGrouped"))
    with_error_hrg = _count(summary.get("episodesWithErrorHrg"))
    share_label = method or "all methods"

    found = spell_providers(directory, summary, key, spells, provider)
    providers = found[1] if found else None
    causes = error_hrg_causes(episodes, errors, key, providers)
    codes = unknown_codes(errors, key, providers)
    top_causes = causes[""].most_common()
    error_hrg_episodes = sum(1 for _, hrg, _ in _records(episodes, errors, key) if hrg == ERROR_HRG)

    body = [
        "<h2>The run</h2>",
        _figure_table(summary, [("Rows read", "rowsRead"), ("Rows rejected", "rowsRejected"),
                                ("Spells rejected", "spellsRejected"), ("Requests", "requests"),
                                ("Spells grouped", "spellsGrouped"), ("Episodes grouped", "episodesGrouped"),
                                (f'Episodes with HRG "{ERROR_HRG}"', "episodesWithErrorHrg"),
                                ("Unparsable lines", "unparsableLines")]),
        f'<p>"{ERROR_HRG}" share of the episodes: <strong>{format_percent(_share(with_error_hrg, grouped))}'
        "</strong></p>",
        f'<h2>Why episodes got "{ERROR_HRG}"</h2>',
        f"<p>The {error_hrg_episodes} episodes with HRG \"{ERROR_HRG}\", by the error field and message that "
        "raised it (the episode's own errors and its spell's; an episode with several counts under each). "
        f"{NO_ERROR} means the method found no HRG without raising an error.</p>",
        _table("causes", ["Field: message", "Episodes", f'Share of "{ERROR_HRG}"'],
               [(cause, count, format_percent(_share(count, error_hrg_episodes))) for cause, count in top_causes],
               numbers=(1, 2)),
        "<h2>Codes the classification does not know</h2>",
        f"<p>The {min(UNKNOWN_CODES, len(codes['']))} most frequent of {len(codes[''])} values that the reference "
        "data's validation lists do not hold (errors \"is invalid\"), by field.</p>",
        _table("unknown-codes", ["Field", "Value", "Errors"],
               [(field, value, count) for (field, value), count in codes[""].most_common(UNKNOWN_CODES)], numbers=(2,)),
    ]
    if providers is not None:
        names = sorted(name for name in set(providers.values()) | set(causes) | set(codes) if name)
        per_episode: Counter = Counter()
        per_error_hrg: Counter = Counter()
        for spell_key, hrg, _ in _records(episodes, errors, key):
            name = providers.get(spell_key, "(unknown)")
            per_episode[name] += 1
            if hrg == ERROR_HRG:
                per_error_hrg[name] += 1
        overview = [(name, per_episode[name], per_error_hrg[name],
                     format_percent(_share(per_error_hrg[name], per_episode[name])),
                     (causes.get(name) or Counter()).most_common(1)[0][0] if causes.get(name) else "",
                     sum((codes.get(name) or Counter()).values()))
                    for name in names if per_episode[name] or name in causes or name in codes]
        body += [
            "<h2>Per provider</h2>",
            f"<p>Each spell's provider, from {_escape(found[0])}.</p>",
            _table("providers", ["Provider", "Episodes", f'"{ERROR_HRG}"', "Share", "Most frequent cause",
                                 "Unknown codes"], overview, numbers=(1, 2, 3, 5)),
            _chart(f'"{ERROR_HRG}" share per provider',
                   bar_chart(f'"{ERROR_HRG}" share of the episodes per provider', [row[0] for row in overview],
                             [("share", [round(100 * _share(row[2], row[1]), 2) for row in overview])],
                             "% of episodes", "No provider"),
               "Each provider's episodes grouped to the error HRG."),
            f'<h3>Why episodes got "{ERROR_HRG}", per provider</h3>',
            _table("provider-causes", ["Provider", "Field: message", "Episodes"],
                   [(name, cause, count) for name in names
                    for cause, count in (causes.get(name) or Counter()).most_common(PER_PROVIDER)], numbers=(2,)),
            "<h3>Codes the classification does not know, per provider</h3>",
            _table("provider-codes", ["Provider", "Field", "Value", "Errors"],
                   [(name, field, value, count) for name in names
                    for (field, value), count in (codes.get(name) or Counter()).most_common(PER_PROVIDER)],
                   numbers=(3,)),
        ]
    body += [
        "<h2>Charts</h2>",
        _chart(f'Why episodes got "{ERROR_HRG}"',
               bar_chart(f'Episodes with "{ERROR_HRG}" by the error that raised it',
                         [cause for cause, _ in top_causes[:TOP]],
                         [("episodes", [count for _, count in top_causes[:TOP]])], "episodes",
                         f'No episode got "{ERROR_HRG}"'),
               f"The {min(TOP, len(top_causes))} most frequent of {len(top_causes)} causes."),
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


def movement_reasons(directory: Path) -> Dict[Tuple[str, str, str], Dict[str, Any]]:
    """The reasons of the largest movements that velmar compare worked out
    (reasons.json), by method, old and new HRG; none when it is absent."""
    path = directory / "reasons.json"
    if not path.is_file():
        return {}
    try:
        reasons = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise InputError(f"cannot read {path}: {error}") from error
    found = {}
    for movement in reasons.get("Movements", []) if isinstance(reasons, dict) else []:
        if isinstance(movement, dict):
            movement["_reread"] = bool(reasons.get("Reread", True))
            found[(movement.get("Method", ""), movement.get("OldHRG", ""), movement.get("NewHRG", ""))] = movement
    return found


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
        "<tr><th>{}</th>{}{}{}{}{}{}{}{}</tr>".format(
            _escape(entry.get("method") or "(none)"),
            *(_figure_cell(summary, f"methods.{entry.get('method')}.{name}", percent=name == "shareChanged")
              for name in ("spellsCompared", "spellsChanged", "shareChanged", "episodesMoved")),
            *(_figure_cell(summary, f"methods.{entry.get('method')}.episodesWithErrorHrg.{side}")
              for side in ("old", "new")),
            *(_figure_cell(summary, f"methods.{entry.get('method')}.groupingErrors.{side}")
              for side in ("old", "new")))
        for entry in methods)
    reasons = movement_reasons(directory)

    def reason_cells(method: str, old: str, new: str) -> str:
        reason = reasons.get((method, old, new))
        if reason is None:
            return '<td class="none">not worked out</td><td class="none">not worked out</td>'
        samples = "<br>".join(_escape(sample) for sample in reason.get("Samples", []))
        total = len(reason.get("Samples", []))
        changes = "<br>".join(
            f'<span class="change">{_escape(change.get("Change", ""))}</span>'
            f' <span class="note">({_escape(change.get("File", ""))}; {change.get("Samples", 0)} of {total})</span>'
            for change in reason.get("Changes", []))
        if not changes:
            changes = ('<span class="none">the input could not be read again</span>' if not reasons_reread
                       else '<span class="none">no changed row read</span>')
        return f'<td class="samples">{samples}</td><td class="changes">{changes}</td>'

    reasons_reread = all(reason.get("_reread", True) for reason in reasons.values())
    move_rows = "".join(
        f'<tr data-movement="{_escape(method)} {_escape(old)} {_escape(new)}"><td>{_escape(method)}</td>'
        f"<td>{_escape(old)}</td><td>{_escape(new)}</td>"
        f'<td class="number">{episodes}</td><td class="number">{spells}</td>{reason_cells(method, old, new)}</tr>'
        for method, old, new, episodes, spells in top_moves)
    heat, heat_rows, heat_columns = heat_map("Episodes moved from each old HRG to each new one",
                                             [(old, new, episodes) for _, old, new, episodes, _ in movements])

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
        '<th class="number">Errors old</th><th class="number">Errors new</th></tr>' + method_rows + "</table>",
        "<h2>Charts</h2>",
        _chart("The largest movements", heat,
               f"The {heat_rows} old HRGs and {heat_columns} new HRGs that most episodes left and reached "
               f"(at most {MATRIX} of each); unchanged HRGs are left out."),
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
        "<p>For each movement, up to three of its spells and the reference rows that changed between the "
        "releases (as velmar refdata diff shows them) and that those spells' grouping read under either "
        "release: the trigger entries found, the rules whose outcome changed, the list codes read, the "
        "validation values refused; with how many of the samples read each.</p>",
        '<table class="movements"><tr><th>Method</th><th>Old HRG</th><th>New HRG</th>'
        '<th class="number">Episodes</th><th class="number">Spells</th><th>Sample spells</th>'
        "<th>Changed reference rows that touch it</th></tr>" + move_rows + "</table>",
    ]
    return _page("Velmar release comparison",
                 f"Old release: {summary.get('old', '')}; new release: {summary.get('new', '')}; "
                 f"input: {', '.join(str(name) for name in summary.get('inputs', []))}", body)
