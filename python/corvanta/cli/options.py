"""The search options of the command line, one set for `corvanta solve` and
`corvanta map`: the same flags in the same order, read by the same
converters (which call the rules of `corvanta.arguments`); only the
defaults, which each command states, differ."""

from __future__ import annotations

import argparse

from corvanta.cli.values import seconds, whole_number, worker_range

__all__ = ["add_search_options", "worker_range"]

METHODS = ("restarts", "ils", "exact", "auto")


def add_search_options(
    cmd: argparse.ArgumentParser,
    *,
    method: str | None,
    threads: str,
    workers: str,
    restarts: str,
    iterations: str,
    time_limit: str = "default: none",
) -> None:
    """Adds the search options to `cmd`; `method` is the default method (None:
    chosen by the command), the other arguments say each option's default."""
    cmd.add_argument("--threads", type=whole_number, metavar="N", help=f"threads to run the workers on ({threads})")
    cmd.add_argument("--workers", type=worker_range, metavar="A:B", help=f"run workers A to B-1 ({workers})")
    cmd.add_argument(
        "--method", choices=METHODS, default=method,
        help="restarts (the reference search), ils (iterated local search), exact (branch and bound, small "
        f"workloads) or auto (exact up to 20 tables and 60 scansets, else ils); default {method or 'auto'}"
        + ("" if method else ", or restarts when only --restarts is given"),
    )  # fmt: skip
    cmd.add_argument("--restarts", type=whole_number, metavar="N", help=f"restarts per worker ({restarts})")
    cmd.add_argument(
        "--iterations", type=whole_number, metavar="N", help=f"ILS iterations per worker (ils, exact, auto; {iterations})"
    )
    cmd.add_argument(
        "--time-limit", type=seconds, metavar="SECONDS",
        help="stop the search after this many seconds; restarts and ils then run until it passes "
        f"unless --restarts / --iterations is given ({time_limit})",
    )  # fmt: skip
    cmd.add_argument("--seed", type=whole_number, metavar="N", help="ILS seed (default 0)")
