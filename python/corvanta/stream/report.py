"""A stream's report: its fidelity figures as terminal lines, as Markdown, and
a picture (arrivals per minute of the log and the stream; reads per target
table), written beside the stream."""

from __future__ import annotations

from pathlib import Path
from typing import Any

__all__ = ["markdown_report", "report_lines", "write_reports"]

REPORT_TEXT = "report.txt"
REPORT_MARKDOWN = "report.md"
PICTURE = "stream.png"


def _share(value: float | None) -> str:
    return "n/a" if value is None else f"{100 * value:.1f} %"


def _figure(value: float | None, digits: int = 3) -> str:
    return "n/a" if value is None else f"{value:.{digits}f}"


def report_lines(figures: dict[str, Any], label: str) -> list[str]:
    """The report as lines of text."""
    rows, mapping, options = figures["rows"], figures["mapping"], figures["options"]
    lines = [
        f"stream of {label}: {figures['statements']:,} statements from {rows['kept']:,} of {rows['window']:,} "
        f"log rows in the window, {figures['templates']:,} statement texts, {options['stream_seconds']:,.1f} s "
        f"at speed {options['speed']:g}",
    ]
    from corvanta.writes import left_out_line

    left = left_out_line(rows["left_out"])
    if left:
        lines.append(left)
    distance = mapping["distance"]
    lines.append(
        f"mapping onto {mapping['target']} ({mapping['from']}): distance {_figure(distance, 1)}, "
        f"exact share {_share(mapping['exact_share'])}"
    )
    if mapping["written_only"]:
        placed = ", ".join(f"{t} -> {onto}" for t, onto in list(mapping["written_only"].items())[:10])
        more = len(mapping["written_only"]) - 10
        lines.append(
            f"tables written but not in the mapping, mapped with the rows that write them: {placed}"
            + (f" and {more} more" if more > 0 else "")
        )
    lines += [
        f"table access (total variation, log through the mapping vs stream): {_figure(figures['table_access_tv'])}",
        f"read statements reading exactly their mapped set: {_share(figures['exact_set_share'])}; "
        f"real benchmark queries: {_share(figures['real_query_share'])}",
        f"repetition (by {figures['repetition']}): distinct share log {_share(figures['distinct_share']['workload'])}"
        f", stream {_share(figures['distinct_share']['stream'])}; top-10 share log "
        f"{_share(figures['top10_share']['workload'])}, stream {_share(figures['top10_share']['stream'])}",
        f"arrivals: inter-arrival KS {_figure(figures['interarrival_ks'])}; peak per minute log "
        f"{figures['per_minute']['peak_workload']:,}, stream {figures['per_minute']['peak_stream']:,}",
        "kinds: log " + _counts(figures["kinds"]["workload"]) + "; stream " + _counts(figures["kinds"]["stream"]),
        f"read/write mix: log {_mix(figures['read_write']['workload'])}; stream {_mix(figures['read_write']['stream'])}",
    ]
    lines += [f"not faithful: {text}" for text in figures["not_faithful"]]
    return lines


def _mix(mix: dict[str, Any]) -> str:
    return f"{mix['read']:,} reads, {mix['write']:,} writes ({_share(mix['write_share'])} writes)"


def _counts(counts: dict[str, int]) -> str:
    return ", ".join(f"{kind} {n:,}" for kind, n in sorted(counts.items(), key=lambda item: -item[1])) or "none"


def markdown_report(figures: dict[str, Any], label: str, picture: str | None) -> str:
    """The report as a Markdown page."""
    lines = report_lines(figures, label)
    out = [f"# Stream of {label}", "", lines[0], ""]
    out += ["| figure | log | stream |", "|---|---|---|"]
    out.append(f"| table access, total variation | | {_figure(figures['table_access_tv'])} |")
    out.append(f"| reads exactly the mapped set | | {_share(figures['exact_set_share'])} |")
    out.append(f"| real benchmark queries | | {_share(figures['real_query_share'])} |")
    for name, title in (("distinct_share", "distinct share"), ("top10_share", "top-10 template share")):
        out.append(f"| {title} | {_share(figures[name]['workload'])} | {_share(figures[name]['stream'])} |")
    out.append(f"| inter-arrival KS statistic | | {_figure(figures['interarrival_ks'])} |")
    per = figures["per_minute"]
    out.append(f"| peak arrivals per minute | {per['peak_workload']:,} | {per['peak_stream']:,} |")
    mix = figures["read_write"]
    out.append(f"| writes (share) | {_share(mix['workload']['write_share'])} | {_share(mix['stream']['write_share'])} |")
    out.append(f"| kinds | {_counts(figures['kinds']['workload'])} | {_counts(figures['kinds']['stream'])} |")
    out.append("")
    out += [f"- {line}" for line in lines[1:] if not line.startswith("not faithful")]
    out += ["", "## What is not faithful", ""]
    out += [f"- {text}" for text in figures["not_faithful"]]
    if picture:
        out += ["", f"![arrivals and table access]({picture})"]
    return "\n".join(out) + "\n"


def write_reports(folder: Path, figures: dict[str, Any], label: str, picture: bool) -> None:
    """report.txt, report.md and, when matplotlib is installed and `picture`
    is set, stream.png."""
    drawn = picture and _draw(folder / PICTURE, figures, label)
    (folder / REPORT_TEXT).write_text("\n".join(report_lines(figures, label)) + "\n", encoding="utf-8")
    (folder / REPORT_MARKDOWN).write_text(markdown_report(figures, label, PICTURE if drawn else None), encoding="utf-8")


def _draw(path: Path, figures: dict[str, Any], label: str) -> bool:
    try:
        import matplotlib

        matplotlib.use("Agg", force=False)
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    per = figures["per_minute"]
    access = figures["table_access"]
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.5))
    minutes = range(len(per["workload"]))
    left.step(minutes, per["workload"], where="post", label="log rows", linewidth=1.5)
    left.step(minutes, per["stream"], where="post", label="statements", linewidth=1, linestyle="--")
    left.set_xlabel("minute of the stream")
    left.set_ylabel("arrivals per minute")
    left.set_title("arrivals over time")
    left.legend()
    names = sorted(set(access["workload"]) | set(access["stream"]), key=lambda t: -access["workload"].get(t, 0))
    total_w = sum(access["workload"].values()) or 1
    total_s = sum(access["stream"].values()) or 1
    positions = range(len(names))
    right.bar([p - 0.2 for p in positions], [access["workload"].get(t, 0) / total_w for t in names], 0.4, label="log")
    right.bar([p + 0.2 for p in positions], [access["stream"].get(t, 0) / total_s for t in names], 0.4, label="stream")
    right.set_xticks(list(positions), names, rotation=60, ha="right", fontsize=7)
    right.set_ylabel("share of table reads")
    right.set_title("table access per target table")
    right.legend()
    fig.suptitle(label)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return True
