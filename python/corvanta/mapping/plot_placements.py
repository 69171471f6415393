"""The picture of the mapping itself, one panel of `corvanta.mapping.plot`: which
workload table went to which target table, and how firmly.

Up to DIAGRAM_TABLES workload tables: a two-column diagram, the workload
tables on the left (grouped by their target), the target tables used on
the right, one line per placement. A firm placement is a solid line with
its margin written beside the table's name; a tie (margin 0) is a dashed
red line marked "tie"; a table that could swap at no cost with one read by
the same queries is a dotted orange line marked "swap". Beyond that, one
bar per target table used, split into firm and undecided placements, with
the first names written on it. The legend sits below the panel, never over
it."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any

from corvanta.mapping.firmness import mark
from corvanta.mapping.sizes import HEAVY, tables_by_size, target_classes

if TYPE_CHECKING:
    from corvanta.mapping.mapper import MappingResult

__all__ = ["DIAGRAM_TABLES", "HEAVY_COLOR", "draw_placements"]

HEAVY_COLOR = "darkred"
"""The colour of the target's heavy tables' names."""

DIAGRAM_TABLES = 60
"""Most workload tables drawn one by one; more are drawn grouped by target."""

_STYLES: dict[str, dict[str, Any]] = {
    "": dict(color="tab:blue", linestyle="-", linewidth=1.4),
    "*": dict(color="tab:red", linestyle="--", linewidth=1.2),
    "=": dict(color="tab:orange", linestyle=":", linewidth=1.8),
}
_WORDS = {"": "firm (margin: what moving it costs)", "*": "tie: moves at no cost", "=": "swaps at no cost"}


def _margin_text(result: MappingResult, table: str) -> str:
    symbol = mark(result, table)
    if symbol == "*":
        return "tie"
    margin = result.placements[table].margin if table in result.placements else None
    if margin is None:
        text = "pinned"
    elif math.isnan(margin):
        text = ""
    else:
        text = f"+{margin:,.0f}" if margin == int(margin) else f"+{margin:,.2f}"
    return f"swap, {text}" if symbol == "=" else text


def draw_placements(ax: Any, result: MappingResult) -> None:
    """Draws the mapping on the axes `ax`."""
    if len(result.tables) > DIAGRAM_TABLES:
        _draw_grouped(ax, result)
    else:
        _draw_diagram(ax, result)


def _draw_diagram(ax: Any, result: MappingResult) -> None:
    from matplotlib.lines import Line2D

    order = {name: k for k, name in enumerate(tables_by_size(result.target))}
    heavy = {name for name, cls in target_classes(result.target).items() if cls == HEAVY}
    tables = sorted(result.tables, key=lambda t: (order[result.tables[t]], t))
    used = sorted(set(result.tables.values()), key=order.__getitem__)
    n = max(len(tables), len(used))
    fontsize = 8 if n <= 30 else 6.5

    def spread(count: int, k: int) -> float:
        return 1.0 - (k + 0.5) / count

    left = {t: spread(len(tables), k) for k, t in enumerate(tables)}
    right = {t: spread(len(used), k) for k, t in enumerate(used)}
    for table in tables:
        symbol = mark(result, table)
        y0, y1 = left[table], right[result.tables[table]]
        ax.plot([0.0, 1.0], [y0, y1], **_STYLES[symbol])
        ax.text(-0.02, y0, table, ha="right", va="center", fontsize=fontsize)
        ax.text(0.01, y0 + 0.006, _margin_text(result, table), ha="left", va="bottom", fontsize=fontsize - 1.5,
                color=_STYLES[symbol]["color"])
    for target in used:
        ax.text(1.02, right[target], target, ha="left", va="center",
                fontsize=fontsize, fontweight="bold", color=HEAVY_COLOR if target in heavy else "black")
    ax.scatter([0.0] * len(tables), [left[t] for t in tables], s=10, color="black", zorder=3)
    ax.scatter([1.0] * len(used), [right[t] for t in used], s=18, color="black", zorder=3)
    ax.set_xlim(-0.45, 1.45)
    ax.set_ylim(0.0, 1.0)
    ax.axis("off")
    ax.set_title(f"Which workload table went where ({result.target.title} tables on the right"
                 + ("; heavy ones in dark red)" if heavy & set(used) else ")"))
    present = [s for s in _STYLES if any(mark(result, t) == s for t in tables)]
    handles = [Line2D([], [], **_STYLES[s], label=_WORDS[s]) for s in present]
    ax.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, 0.0), ncol=len(handles), fontsize=8,
              frameon=False)


def _draw_grouped(ax: Any, result: MappingResult) -> None:
    order = {name: k for k, name in enumerate(tables_by_size(result.target))}
    heavy = {name for name, cls in target_classes(result.target).items() if cls == HEAVY}
    groups: dict[str, list[str]] = {}
    for table, target in result.tables.items():
        groups.setdefault(target, []).append(table)
    used = sorted(groups, key=lambda t: (-len(groups[t]), order[t]))
    positions = range(len(used))
    firm = [sum(1 for t in groups[u] if not mark(result, t)) for u in used]
    loose = [len(groups[u]) - f for u, f in zip(used, firm)]
    ax.barh(list(positions), firm, color="tab:blue", label="decided by the distance")
    ax.barh(list(positions), loose, left=firm, color="tab:red", hatch="//", alpha=0.6,
            label="tied or swappable at no cost")
    for p, u in zip(positions, used):
        names = ", ".join(sorted(groups[u])[:4]) + (", ..." if len(groups[u]) > 4 else "")
        ax.text(len(groups[u]), p, f"  {names}", va="center", fontsize=7)
    ax.set_yticks(list(positions), used, fontsize=8)
    for tick, u in zip(ax.get_yticklabels(), used):
        if u in heavy:
            tick.set_color(HEAVY_COLOR)
    ax.invert_yaxis()
    ax.set_xlim(0, max(len(g) for g in groups.values()) * 1.6)
    ax.set_xlabel("workload tables")
    ax.set_title(f"Workload tables per {result.target.title} table"
                 + (" (heavy ones in dark red)" if heavy & set(used) else ""))
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.08), ncol=2, fontsize=8, frameon=False)
