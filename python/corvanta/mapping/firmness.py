"""Words for how much of a mapping the distance decides: the tables whose
placement it leaves open (a tie, or a table read by the same queries as
another), the groups of interchangeable tables, what names did to break
ties; and the words that fit what was done (the advice after each method,
queries or weight)."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING

from corvanta.mapping.placements import Placement, together

if TYPE_CHECKING:
    from corvanta.mapping.mapper import MappingResult, Summary

__all__ = [
    "MARK_LEGEND",
    "amount_text",
    "exact_share_text",
    "firmness_lines",
    "firmness_section",
    "interchangeable_text",
    "mark",
    "more_work_advice",
    "per_unit_text",
]

MARK_LEGEND = {
    "*": "tied: this table alone can move to another target at no cost",
    "=": "read by the same queries as a table on another target: the two can swap at no cost",
}
"""What the marks after a table name in the terminal's mapping mean."""

SUMMARY_GROUPS = 5
"""Groups of interchangeable tables named in the terminal summary."""


def mark(result: MappingResult, table: str) -> str:
    """"*" for a tied placement, "=" for one the table could swap with an
    interchangeable table on another target, "" when the distance decides
    it (a tie is named first)."""
    placement = result.placements.get(table)
    if placement is None:
        return ""
    if placement.tied:
        return "*"
    if any(result.tables[other] != placement.target for other in placement.interchangeable_with):
        return "="
    return ""


def interchangeable_text(group: list[str]) -> str:
    """The sentence for one group of tables read by the same queries."""
    pin = "pin one" if len(group) == 2 else "pin all but one"
    return (
        f"{together(group)} are read by the same queries: the distance cannot tell them apart; "
        f"{pin} with --fix to choose"
    )


def _undecided(result: MappingResult) -> list[str]:
    return [table for table in result.tables if mark(result, table)]


def firmness_lines(result: MappingResult) -> list[str]:
    """Terminal lines: how many placements the distance leaves open, each
    group of interchangeable tables (the first few), what names did."""
    if not result.placements:
        return []
    s = result.summary
    open_ = _undecided(result)
    lines = []
    if open_:
        shown = ", ".join(open_[:8]) + (f", ... ({len(open_) - 8} more)" if len(open_) > 8 else "")
        lines.append(
            f"firmness: the distance does not decide {len(open_)} of {len(result.tables)} placements "
            f"(marked below): {shown}"
        )
    else:
        lines.append("firmness: every placement is decided: each other target costs more")
    for group in s.interchangeable[:SUMMARY_GROUPS]:
        lines.append(f"interchangeable: {interchangeable_text(group)}")
    if len(s.interchangeable) > SUMMARY_GROUPS:
        rest = len(s.interchangeable) - SUMMARY_GROUPS
        lines.append(f"interchangeable: {rest} more {'group' if rest == 1 else 'groups'} (see the report or the JSON)")
    lines.append(f"names: {_names_text(s)}")
    return lines


def _names_text(s: Summary) -> str:
    n = s.name_ties
    if not n.on:
        return "did not break ties (off)"
    stopped = "; the time limit stopped it before it had tried every table" if n.stopped else ""
    if not n.moves and not n.swaps:
        if n.stopped:
            return "broke no tie before the time limit stopped it"
        return "broke no tie: no move at the same distance brings closer names"
    parts = []
    if n.moves:
        parts.append(f"{n.moves} {'move' if n.moves == 1 else 'moves'}")
    if n.swaps:
        parts.append(f"{n.swaps} {'swap' if n.swaps == 1 else 'swaps'}")
    return f"broke ties with {' and '.join(parts)} at the same distance (--no-name-ties to turn off){stopped}"


def _margin(placement: Placement) -> str:
    if placement.margin is None:
        return "no other target allowed"
    if math.isnan(placement.margin):
        return "nan"
    value = placement.margin
    return f"{value:,.0f}" if value == int(value) else f"{value:,.2f}"


def firmness_section(result: MappingResult, rows: int = 200) -> list[str]:
    """The report's section on the firmness of the placements, least firm
    first; `rows` caps its table."""
    if not result.placements:
        return []
    s = result.summary
    out = [
        "## How firm each placement is",
        "",
        "A placement's margin is how much the total rises when that table alone moves to its cheapest",
        "other allowed target; a margin of 0 is a tie, which the distance does not decide. Tables read",
        "by exactly the same queries can swap targets at no cost whatever their margins.",
        "",
    ]
    out += [f"- {interchangeable_text(group)}." for group in s.interchangeable]
    out += [f"- Names {_names_text(s)}.", ""]
    order = sorted(
        result.placements.items(),
        key=lambda item: (not mark(result, item[0]), math.inf if item[1].margin is None else item[1].margin),
    )
    out += [
        "| workload table | target table | margin | cheapest other targets | interchangeable with |",
        "|---|---|---:|---|---|",
    ]
    for table, p in order[:rows]:
        symbol = mark(result, table)
        alternatives = ", ".join(p.alternatives[:6]) + (" ..." if len(p.alternatives) > 6 else "")
        out.append(
            f"| {table}{f' `{symbol}`' if symbol else ''} | {p.target} | {_margin(p)} | {alternatives} | "
            f"{', '.join(p.interchangeable_with)} |"
        )
    if len(order) > rows:
        out.append(f"| ... {len(order) - rows} more | | | | |")
    out += ["", *[f"`{symbol}` {meaning}.  " for symbol, meaning in MARK_LEGEND.items()], ""]
    return out


def amount_text(s: Summary) -> str:
    """'1,234 queries', or the total weight and its column."""
    if s.weight_name:
        return f"total weight {s.queries:,} ({s.weight_name})"
    return f"{s.queries:,} queries"


def per_unit_text(s: Summary) -> str:
    return f"per unit of {s.weight_name}" if s.weight_name else "per query"


def exact_share_text(s: Summary) -> str:
    """How the share landing exactly on a target query is said."""
    return f"{s.exact_share:.1%} of the weight lands" if s.weight_name else f"{s.exact_share:.1%} of queries land"


def more_work_advice(s: Summary) -> str:
    """What to raise for a lower distance, after the method that ran."""
    if s.proven_optimal:
        return "nothing to raise: the distance is proven optimal"
    if s.method == "restarts":
        return "raise the restarts (`--restarts`, `restarts=`) until the best stops falling"
    if s.method == "exact":
        return "give the proof a longer time limit (`--time-limit`, `time_limit=`)"
    return (
        "give a longer time limit (`--time-limit`, `time_limit=`) or more iterations "
        "(`--iterations`, `iterations=`) until the best stops falling"
    )
