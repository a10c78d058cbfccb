"""The figures of a run that wrote tables, in the words velmar group prints them."""

from __future__ import annotations

from typing import List


def grouping_lines(summary: dict) -> List[str]:
    """Rows read (grouped and rejected), spells and episodes grouped, the
    episodes given the error HRG and the most frequent grouping errors, one
    line each, from the members of summary.json."""
    rejected = summary["spellsRejected"]
    return [
        f"rows read: {summary['rowsRead']} ({summary['rowsGrouped']} grouped, {summary['rowsRejected']} rejected"
        + (f" in {rejected} spell{'s' if rejected != 1 else ''})" if rejected else ")"),
        f"spells grouped: {summary['spellsGrouped']}",
        f"episodes grouped: {summary['episodesGrouped']}",
        f"episodes with HRG UZ01Z: {summary['episodesWithErrorHrg']}",
        "most frequent grouping errors:" + ("" if summary["groupingErrors"] else " none"),
        *(f"  {entry['count']}  {entry['field'] + ': ' if entry['field'] else ''}{entry['message']}"
          for entry in summary["groupingErrors"][:10]),
    ]
