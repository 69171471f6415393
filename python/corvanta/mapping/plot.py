"""A picture of a mapping (matplotlib, headless): on the left, the share of
the workload's queries that read each target table next to the share of the
target benchmark's own queries, the target's tables by size (its heavy
tables first, their names in dark red); below it, how the workload's queries
spread over distances; on the right, which workload table went to which
target table and how firmly (`corvanta.mapping.plot_placements`)."""

from __future__ import annotations

import os
from collections import Counter

from corvanta.mapping.mapper import MappingResult
from corvanta.mapping.plot_placements import HEAVY_COLOR, draw_placements
from corvanta.mapping.sizes import HEAVY, tables_by_size, target_classes

__all__ = ["FIGURE_SIZE", "DPI", "plot_mapping"]

FIGURE_SIZE = (18.0, 10.0)
"""Inches; at DPI dots per inch the PNG is 1800 x 1000 pixels."""
DPI = 100
LEGEND_PAD = 32.0  # points between the shares panel and its title: the legend's two rows


def plot_mapping(result: MappingResult, path: str | os.PathLike[str], label: str | None = None) -> None:
    """Write the picture of `result` to `path` in the format its suffix names
    (.png, .svg, .pdf, ...; a PNG when it has none), FIGURE_SIZE at DPI dots
    per inch. Needs matplotlib: ``pip install "corvanta[plot]"``. Raises
    ValueError for a suffix matplotlib cannot write."""
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise ImportError('the picture needs matplotlib: pip install "corvanta[plot]"') from None

    target = result.target
    # by size, heavy tables first, so that weight landing on small tables shows
    names = tables_by_size(target)
    classes = target_classes(target)
    workload_share = Counter[str]()
    for row in result.scansets:
        for name in row.targets:
            workload_share[name] += row.count
    queries = result.summary.queries or 1
    target_share = Counter[str](target.table_name(t) for ids in target.scansets for t in set(ids))

    figure = Figure(figsize=FIGURE_SIZE, dpi=DPI, layout="constrained")
    FigureCanvasAgg(figure)
    panels = figure.subplot_mosaic([["shares", "mapping"], ["spread", "mapping"]], width_ratios=[1.25, 1])
    left, right = panels["shares"], panels["spread"]
    draw_placements(panels["mapping"], result)

    positions = range(len(names))
    width = 0.4
    left.bar(
        [p - width / 2 for p in positions],
        [workload_share[n] / queries for n in names],
        width,
        label=f"{label or 'workload'} (mapped)",
        color="tab:blue",
    )
    left.bar(
        [p + width / 2 for p in positions],
        [target_share[n] / max(len(target.scansets), 1) for n in names],
        width,
        label=f"{target.title} queries",
        color="tab:orange",
    )
    left.set_xticks(list(positions), names, rotation=60, ha="right", fontsize=8)
    heavy = sum(1 for n in names if classes.get(n) == HEAVY)
    if heavy:
        for tick in left.get_xticklabels()[:heavy]:
            tick.set_color(HEAVY_COLOR)
        left.axvline(heavy - 0.5, color="grey", linestyle=":", linewidth=1)
        left.text(heavy / 2 - 0.5, 1.06, "heavy tables", ha="center", fontsize=8, color=HEAVY_COLOR)
        left.text((heavy + len(names)) / 2 - 0.5, 1.06, "light tables (by size at scale factor 1)", ha="center",
                  fontsize=8, color="grey")
    left.set_ylabel("share of queries reading the table")
    left.set_ylim(0, 1.05)
    # The legend sits above the panel (over the bars it would hide some) and
    # below the title, lifted by the legend's two rows: beside the title a
    # long label would run into it.
    left.set_title(f"Where the workload lands on {target.title}", loc="left", pad=LEGEND_PAD)
    left.legend(loc="lower left", bbox_to_anchor=(0.0, 1.0), ncol=1, fontsize=8, frameon=False, borderaxespad=0.2)

    spread = Counter[float]()
    for row in result.scansets:
        spread[row.distance] += row.count
    distances = sorted(spread)
    right.bar([str(int(d)) if d == int(d) else f"{d:g}" for d in distances], [spread[d] / queries for d in distances],
              color="tab:green")
    right.set_xlabel("distance to the nearest target query")
    right.set_ylabel("share of the workload's queries")
    s = result.summary
    right.set_title(f"Distance per query: {s.mean_distance:.2g} (random: {s.baseline_mean_distance:.2g})")

    suffix = os.path.splitext(os.fspath(path))[1].lower().lstrip(".")
    kind = suffix or "png"
    if kind not in figure.canvas.get_supported_filetypes():
        known = ", ".join(sorted(figure.canvas.get_supported_filetypes()))
        raise ValueError(f"cannot write a picture as .{suffix}; name it with one of: {known}")
    figure.savefig(os.fspath(path), format=kind, dpi=DPI)
