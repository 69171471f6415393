"""The picture of a replay: each statement's latency over the replay's time,
and arrivals per second of the workload (the schedule) against the replay
(the starts)."""

from __future__ import annotations

from pathlib import Path
from typing import Any

__all__ = ["plot_replay"]

_COLOURS = {"select": "tab:blue", "insert": "tab:green", "update": "tab:orange", "delete": "tab:red"}


def plot_replay(columns: dict[str, list[Any]], path: str | Path, *, format: str | None = None) -> None:
    """Draws the picture of the results `columns` into `path` (`format`: as
    matplotlib names it; default from the suffix)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (top, bottom) = plt.subplots(2, 1, figsize=(9, 6.5), sharex=True)
    try:
        n = len(columns["seq"])
        for kind, colour in _COLOURS.items():
            picked = [i for i in range(n) if columns["kind"][i] == kind and columns["error"][i] is None]
            if picked:
                top.scatter(
                    [columns["start_s"][i] for i in picked],
                    [max(columns["latency_s"][i], 1e-6) * 1000 for i in picked],
                    s=4, alpha=0.5, color=colour, label=kind,
                )
        failed = [i for i in range(n) if columns["error"][i] is not None]
        if failed:
            top.scatter(
                [columns["start_s"][i] for i in failed],
                [max(columns["latency_s"][i], 1e-6) * 1000 for i in failed],
                s=10, marker="x", color="black", label="failed",
            )
        top.set_yscale("log")
        top.set_ylabel("latency (ms)")
        top.set_title("Latency of each statement")
        if n:
            top.legend(loc="upper right", fontsize="small")
        end = max([0.0, *columns["scheduled_s"], *columns["start_s"]])
        bins = max(1, min(200, int(end) + 1))
        if n:
            bottom.hist(columns["scheduled_s"], bins=bins, range=(0, end or 1), histtype="step", label="workload (scheduled)")
            bottom.hist(columns["start_s"], bins=bins, range=(0, end or 1), histtype="step", label="replay (started)")
            bottom.legend(loc="upper right", fontsize="small")
        bottom.set_xlabel("seconds from the stream's start")
        bottom.set_ylabel(f"statements per {(end or 1) / bins:.2g} s")
        bottom.set_title("Arrivals: workload against replay")
        figure.tight_layout()
        figure.savefig(path, format=format)
    finally:
        plt.close(figure)
