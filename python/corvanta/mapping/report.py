"""Words for a mapping: the summary as terminal lines, the table mapping
grouped by target table, and a Markdown report a person can read and share."""

from __future__ import annotations

import math
import textwrap

from corvanta.mapping.firmness import (
    MARK_LEGEND,
    amount_text,
    exact_share_text,
    firmness_lines,
    firmness_section,
    mark,
    more_work_advice,
    per_unit_text,
)
from corvanta.mapping.mapper import MappingResult, ScansetMapping, Summary
from corvanta.mapping.size_report import size_lines, size_section

__all__ = ["constraint_lines", "judge_restarts", "mapping_lines", "markdown_report", "summary_lines"]


def _number(value: float) -> str:
    if math.isinf(value) or math.isnan(value):
        return str(value)
    return f"{value:,.0f}" if value == int(value) else f"{value:,.2f}"


def judge_restarts(result: MappingResult) -> str:
    """Whether more restarts are likely to find a lower distance, from how
    many workers reached the best: a best that one worker of many found is a
    rare find, and rarer, lower ones may exist; a best that most workers
    reached on their own is most likely the lowest the search can reach."""
    s = result.summary
    if s.proven_optimal and s.best_distance == 0:
        return "a distance of 0 is optimal: no assignment costs less, there is nothing to raise"
    if s.proven_optimal:
        return "the exact method proved this distance optimal: no assignment costs less, there is nothing to raise"
    if s.stop_reason == "agreed":
        return "the workers agreed on this best and it stood long after: more iterations are unlikely to find a lower distance"
    if s.method == "ils" and s.workers >= 2:
        # ILS workers share their bests: how many hold it says how often it
        # was passed on, not how often it was found.
        if s.stop_reason == "time limit":
            return "the time limit ended the search before the workers agreed on a best: a longer time limit may find a lower distance"
        return "the workers share their bests, so how many hold it says little: run again with twice the iterations and see whether the best falls"
    work = {"restarts": "restarts", "exact": "time for the proof"}.get(s.method, "iterations or a longer time limit")
    bound = ""
    if s.lower_bound is not None:
        bound = f" (the exact method's lower bound: {_number(s.lower_bound)})"
    if s.workers < 4:
        return f"fewer than 4 workers say little: run again with twice the {work} and see whether the best falls{bound}"
    if s.workers_at_best == 1:
        return f"only one worker reached the best, a rare find: more {work} may well find a lower distance{bound}"
    if 2 * s.workers_at_best < s.workers:
        return f"a few workers reached the best: more {work} might find a lower distance{bound}"
    are = "is" if s.method == "exact" else "are"
    return f"most workers reached the best: more {work} {are} unlikely to find a lower distance{bound}"


def search_line(s: Summary) -> str:
    """What the search did, in a few words."""
    unit = "restarts" if s.method == "restarts" else "ILS iterations"
    until = {"agreed": " until the workers agreed", "time limit": " until the time limit"}.get(s.stop_reason, "")
    if s.stop_reason == "proof" and s.method != "exact":
        until = " until one reached 0"
    work = f"{s.work_per_worker} {unit}" if s.work_per_worker else f"{unit}{until}"
    exact = " then branch and bound" if s.method == "exact" else ""
    return f"{s.method}: {s.workers} workers x {work}{exact}"


def _allowed(targets: list[str]) -> str:
    return targets[0] if len(targets) == 1 else "{" + ", ".join(targets) + "}"


def constraint_cost_text(result: MappingResult) -> str:
    """The distance with and without the constraints, in one sentence."""
    s = result.summary
    if s.unconstrained_distance is None:
        return f"distance {_number(s.best_distance)} with them; no run without them was made"
    cost = s.constraint_cost
    assert cost is not None
    text = (
        f"distance {_number(s.best_distance)} with them, {_number(s.unconstrained_distance)} without "
        f"(the same search): "
    )
    proven = " (both proven optimal)" if s.proven_optimal and s.unconstrained_proven_optimal else ""
    if cost > 0:
        return text + f"they cost {_number(cost)}{proven}"
    if cost == 0:
        return text + f"they cost nothing{proven}"
    return text + "the search without them found no better map (run both with more restarts)"


def constraint_lines(result: MappingResult) -> list[str]:
    """The constrained tables and what the constraints cost, as terminal
    lines; none without constraints."""
    s = result.summary
    skipped = []
    if s.skipped_constraints:
        n = len(s.skipped_constraints)
        skipped = [f"constraints: {n} named {'table is' if n == 1 else 'tables are'} not read here and skipped"]
    if not s.constraints:
        return skipped
    shown = "; ".join(f"{table} -> {_allowed(targets)}" for table, targets in s.constraints.items())
    count = len(s.constraints)
    if len(shown) > 160:
        # a long list is the report's, the summary counts
        pinned = sum(1 for targets in s.constraints.values() if len(targets) == 1)
        shown = f"{pinned} pinned, {count - pinned} held to allowed sets (listed in the report)"
    return [
        f"constraints: {count} {'table' if count == 1 else 'tables'} constrained: {shown}",
        *skipped,
        f"constraints: {constraint_cost_text(result)}",
    ]


def summary_lines(result: MappingResult, label: str | None = None) -> list[str]:
    """The summary in a few terminal lines."""
    s, w, t = result.summary, result.workload, result.target
    named = f" ({label})" if label else ""
    used = sum(1 for n in s.tables_per_target.values() if n)
    top = sorted(s.tables_per_target.items(), key=lambda item: (-item[1], list(s.tables_per_target).index(item[0])))
    shown = ", ".join(f"{name} {n}" for name, n in top[:6] if n)
    more = f", ... ({used} of {t.n_tables} used)" if used > 6 else f" ({used} of {t.n_tables} used)"
    return [
        f"workload{named}: {w.n_tables} tables, {s.scansets} distinct scansets, {amount_text(s)}",
        f"target: {t.title} ({t.name}), {t.n_tables} tables, {len(t.scansets)} queries",
        f"search: {search_line(s)}, {s.workers_at_best} of them at the best",
        f"judging the search: {judge_restarts(result)}",
        f"best distance: {_number(s.best_distance)} = {s.mean_distance:.3g} {per_unit_text(s)}; "
        f"{exact_share_text(s)} exactly on a {t.title} query",
        f"random baseline: {_number(s.baseline_mean)} (mean of {s.baseline_samples} uniformly random "
        f"assignments, seed {s.baseline_seed}); the best is {s.below_baseline:.0%} lower",
        f"workload tables per target table: {shown}{more}",
        *constraint_lines(result),
        *size_lines(result),
        *firmness_lines(result),
    ]


def mapping_lines(result: MappingResult, width: int = 100) -> list[str]:
    """The table mapping grouped by target table, in target id order, one
    entry per target table used."""
    groups: dict[str, list[str]] = {name: [] for name in result.target.table_names}
    for table, target in result.tables.items():
        groups[target].append(table + mark(result, table))
    pad = max((len(name) for name, tables in groups.items() if tables), default=0)
    lines = []
    for name, tables in groups.items():
        if tables:
            head = f"  {name:<{pad}} <- "
            lines.extend(
                textwrap.wrap(", ".join(tables), width=width, initial_indent=head, subsequent_indent=" " * len(head))
            )
    marks = {mark(result, table) for table in result.tables} - {""}
    lines += [f"  {symbol} {meaning}" for symbol, meaning in MARK_LEGEND.items() if symbol in marks]
    return lines


def _costliest(rows: list[ScansetMapping], limit: int) -> list[ScansetMapping]:
    return sorted(rows, key=lambda row: (-(row.count * row.distance), -row.count))[:limit]


def markdown_report(result: MappingResult, label: str | None = None, plot: str | None = None, rows: int = 40) -> str:
    """A Markdown report of the mapping: summary, how the distance counts,
    the table mapping, the costliest scansets and how to judge the search.
    `plot` names a picture to show; `rows` caps the scanset table."""
    s, t = result.summary, result.target
    title = f"corvanta: {label or 'workload'} mapped onto {t.title}"
    out = [f"# {title}", ""]
    out += ["## Summary", "", "| | |", "|---|---|"]
    out += [
        f"| workload | {result.workload.n_tables} tables, {s.scansets} distinct scansets, {amount_text(s)} |",
        f"| target | {t.title} (`{t.name}`): {t.n_tables} tables, {len(t.scansets)} queries |",
        f"| best distance | {_number(s.best_distance)} |",
        f"| mean distance {per_unit_text(s)} | {s.mean_distance:.3g} |",
        f"| {'weight' if s.weight_name else 'queries'} landing exactly on a target query | {s.exact_share:.1%} |",
        f"| random baseline | {_number(s.baseline_mean)}: the mean total of {s.baseline_samples} uniformly random "
        f"assignments (seed {s.baseline_seed}); the best is {s.below_baseline:.0%} lower |",
        f"| search | {search_line(s)}; "
        f"{s.workers_at_best} of {s.workers} workers reached the best |",
        "",
    ]
    if s.constraints:
        out += [
            "## Constraints",
            "",
            f"{len(s.constraints)} workload {'table was' if len(s.constraints) == 1 else 'tables were'} "
            f"constrained; {constraint_cost_text(result)}.",
            "",
            "| workload table | allowed target tables | mapped to |",
            "|---|---|---|",
        ]
        out += [
            f"| {table} | {', '.join(targets)} | {result.tables[table]} |" for table, targets in s.constraints.items()
        ]
        out += [""]
    out += size_section(result)
    if plot:
        out += [f"![How the workload lands on {t.title}]({plot})", ""]
    out += [
        "## How the distance counts",
        "",
        "Each workload table is mapped onto one target table, and several workload tables may share",
        "one. A workload scanset (the set of tables a query reads) is carried onto the target tables;",
        "its distance is the number of target tables in exactly one of it and the nearest target",
        "query's scanset, plus one for every table that folded onto a target table another of its",
        "tables already took. The total weighs each scanset's distance by its count.",
        "",
    ]
    worst = _costliest(result.scansets, 1)
    if worst and worst[0].distance:
        row = worst[0]
        out += [
            f"Example, the costliest scanset: {{{', '.join(row.tables)}}} lands on "
            f"{{{', '.join(row.targets)}}} with {row.folded} folded {'table' if row.folded == 1 else 'tables'}; "
            f"its nearest {t.title} {'query is' if len(row.nearest_queries) == 1 else 'queries are'} "
            f"{', '.join(row.nearest_queries[:3])}{' ...' if len(row.nearest_queries) > 3 else ''} at distance {_number(row.distance)}, and its "
            f"{row.count:,} {'query adds' if row.count == 1 else 'queries add'} "
            f"{_number(row.count * row.distance)} to the total.",
            "",
        ]
    out += ["## Table mapping", "", "| target table | workload tables |", "|---|---|"]
    groups: dict[str, list[str]] = {name: [] for name in t.table_names}
    for table, target in result.tables.items():
        groups[target].append(table)
    out += [f"| {name} | {', '.join(tables)} |" for name, tables in groups.items() if tables]
    unused = [name for name, tables in groups.items() if not tables]
    out += ["", f"Target tables without a workload table: {', '.join(unused) or 'none'}.", ""]
    out += firmness_section(result)
    shown = _costliest(result.scansets, rows)
    out += [
        f"## Costliest scansets ({len(shown)} of {len(result.scansets)})",
        "",
        "| count | workload tables | target tables | folded | distance | nearest target queries |",
        "|---:|---|---|---:|---:|---|",
    ]
    for row in shown:
        queries = ", ".join(row.nearest_queries[:5]) + (" ..." if len(row.nearest_queries) > 5 else "")
        out.append(
            f"| {row.count:,} | {', '.join(row.tables)} | {', '.join(row.targets)} | {row.folded} | "
            f"{_number(row.distance)} | {queries} |"
        )
    out += [
        "",
        "## Judging the search",
        "",
        f"{s.workers_at_best} of {s.workers} workers reached the best distance; {judge_restarts(result)}.",
        "Each worker climbs from its own random starts. A best that most workers reached on their own",
        "is most likely the lowest this search can reach; a best that one worker found is a rare find,",
        f"and rarer, lower ones may exist. To look further: {more_work_advice(s)}.",
        "",
    ]
    return "\n".join(out)
