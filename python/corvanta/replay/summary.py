"""The figures of a replay from its results: throughput, latency percentiles
(overall, per kind, top templates), errors by message, lag behind the
schedule and whether the run kept to the log's timing; as JSON data, text
and Markdown."""

from __future__ import annotations

import math
from collections import Counter, defaultdict
from collections.abc import Sequence
from typing import Any

__all__ = ["TOP_TEMPLATES", "percentiles", "summarize", "summary_markdown", "summary_text"]

TOP_TEMPLATES = 10
_POINTS = (("p50", 0.50), ("p95", 0.95), ("p99", 0.99))


def _quantile(ordered: Sequence[float], q: float) -> float:
    """The q-quantile of sorted values, interpolated linearly between ranks."""
    position = q * (len(ordered) - 1)
    low = math.floor(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def percentiles(values: Sequence[float], points: Sequence[tuple[str, float]] = _POINTS) -> dict[str, Any]:
    """{"n", "mean", "p50", "p95", "p99", "max"} of `values` (None each when empty)."""
    ordered = sorted(values)
    if not ordered:
        return {"n": 0, "mean": None, **{name: None for name, _ in points}, "max": None}
    return {
        "n": len(ordered),
        "mean": sum(ordered) / len(ordered),
        **{name: _quantile(ordered, q) for name, q in points},
        "max": ordered[-1],
    }


def summarize(
    columns: dict[str, list[Any]],
    *,
    statements: int,
    wall_s: float,
    stop_reason: str,
    median_gap_s: float,
    closed: bool,
    clients: int,
    speed: float,
    engine: str,
    target: str,
    origin: dict[int, str],
) -> dict[str, Any]:
    """The summary of the results `columns` (the results file's columns)."""
    n = len(columns["seq"])
    ok = [i for i in range(n) if columns["error"][i] is None]
    latency = columns["latency_s"]
    by_kind: dict[str, list[float]] = defaultdict(list)
    by_template: dict[int, list[float]] = defaultdict(list)
    for i in ok:
        by_kind[columns["kind"][i]].append(latency[i])
    counts = Counter(columns["template"])
    for i in ok:
        by_template[columns["template"][i]].append(latency[i])
    top = [
        {"template": template, "origin": origin.get(template, ""), "count": count, **percentiles(by_template[template])}
        for template, count in counts.most_common(TOP_TEMPLATES)
    ]
    errors = Counter(columns["error"][i] for i in range(n) if columns["error"][i] is not None)
    lag = [columns["start_s"][i] - columns["scheduled_s"][i] for i in range(n)]
    lag_figures = percentiles(lag, (("p50", 0.5), ("p90", 0.9), ("p99", 0.99)))
    faithful = None
    if not closed and lag:
        faithful = lag_figures["p90"] <= median_gap_s
    return {
        "engine": engine,
        "target": target,
        "mode": "closed" if closed else "open",
        "clients": clients,
        "speed": speed,
        "stop_reason": stop_reason,
        "statements": {"in_stream": statements, "dispatched": n, "ran": len(ok), "failed": n - len(ok)},
        "wall_s": wall_s,
        "throughput_per_s": n / wall_s if wall_s > 0 else None,
        "latency_s": {
            "overall": percentiles([latency[i] for i in ok]),
            "by_kind": {kind: percentiles(values) for kind, values in sorted(by_kind.items())},
            "top_templates": top,
        },
        "errors": [{"message": message, "count": count} for message, count in errors.most_common()],
        "lag_s": lag_figures,
        "median_gap_s": median_gap_s,
        "faithful_timing": faithful,
    }


def _ms(value: float | None) -> str:
    return "-" if value is None else f"{value * 1000:.1f}"


def _timing_line(summary: dict[str, Any]) -> str:
    lag = summary["lag_s"]
    if summary["mode"] == "closed":
        return "timing: closed loop, as fast as the clients go (the log's arrival times are not kept)"
    head = f"lag behind the schedule: p50 {_ms(lag['p50'])} ms, p90 {_ms(lag['p90'])} ms, max {_ms(lag['max'])} ms"
    gap = f"median gap between arrivals {_ms(summary['median_gap_s'])} ms"
    if summary["faithful_timing"] is False:
        return f"{head}; NOT FAITHFUL to the log's timing: p90 lag exceeds the {gap} (more --clients, or less --speed)"
    return f"{head}; kept to the log's timing (p90 lag within the {gap})"


def summary_text(summary: dict[str, Any]) -> list[str]:
    """The summary as lines of text."""
    s = summary["statements"]
    overall = summary["latency_s"]["overall"]
    lines = [
        f"replay on {summary['engine']} ({summary['target']}): {summary['mode']} loop, {summary['clients']} "
        f"client(s), speed {summary['speed']:g}x; stopped: {summary['stop_reason']}",
        f"statements: {s['dispatched']:,} of {s['in_stream']:,} dispatched, {s['ran']:,} ran, {s['failed']:,} failed; "
        f"{summary['wall_s']:.1f} s, {summary['throughput_per_s'] or 0:,.1f} statements/s",
        f"latency (ms, statements that ran): p50 {_ms(overall['p50'])}, p95 {_ms(overall['p95'])}, "
        f"p99 {_ms(overall['p99'])}, max {_ms(overall['max'])}",
    ]
    for kind, figures in summary["latency_s"]["by_kind"].items():
        lines.append(
            f"  {kind:<7} {figures['n']:>8,}  p50 {_ms(figures['p50'])}, p95 {_ms(figures['p95'])}, "
            f"p99 {_ms(figures['p99'])}, max {_ms(figures['max'])}"
        )
    lines.append(_timing_line(summary))
    for error in summary["errors"][:5]:
        lines.append(f"error x{error['count']:,}: {error['message'][:160]}")
    if len(summary["errors"]) > 5:
        lines.append(f"... and {len(summary['errors']) - 5} more kinds of error")
    return lines


def summary_markdown(summary: dict[str, Any]) -> str:
    """The summary as a Markdown page."""
    s = summary["statements"]
    out = [
        f"# Replay on {summary['engine']}",
        "",
        f"Target {summary['target']}; {summary['mode']} loop on {summary['clients']} client(s) at speed "
        f"{summary['speed']:g}x; stopped: {summary['stop_reason']}. {s['dispatched']:,} of {s['in_stream']:,} "
        f"statements dispatched in {summary['wall_s']:.1f} s ({summary['throughput_per_s'] or 0:,.1f}/s), "
        f"{s['failed']:,} failed.",
        "",
        _timing_line(summary) + ".",
        "",
        "## Latency (ms, statements that ran)",
        "",
        "| | n | p50 | p95 | p99 | max |",
        "|---|---:|---:|---:|---:|---:|",
    ]

    def row(name: str, f: dict[str, Any]) -> str:
        return f"| {name} | {f['n']:,} | {_ms(f['p50'])} | {_ms(f['p95'])} | {_ms(f['p99'])} | {_ms(f['max'])} |"

    out.append(row("all", summary["latency_s"]["overall"]))
    for kind, figures in summary["latency_s"]["by_kind"].items():
        out.append(row(kind, figures))
    out += ["", "## Top templates", "", "| template | origin | count | p50 | p95 | p99 | max |", "|---:|---|---:|---:|---:|---:|---:|"]
    for t in summary["latency_s"]["top_templates"]:
        out.append(
            f"| {t['template']} | {t['origin']} | {t['count']:,} | {_ms(t['p50'])} | {_ms(t['p95'])} | "
            f"{_ms(t['p99'])} | {_ms(t['max'])} |"
        )
    if summary["errors"]:
        out += ["", "## Errors", "", "| count | message |", "|---:|---|"]
        for error in summary["errors"]:
            out.append(f"| {error['count']:,} | {error['message'][:300].replace('|', '/')} |")
    return "\n".join(out) + "\n"
