"""`corvanta replay DIR`: a stream replayed on an engine, with the summary
printed and the results, summary and picture written."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from typing import Any

from corvanta.cli.values import positive_number, seconds, whole_number

__all__ = ["add_replay_parser", "run_replay"]

DEFAULT_CLIENTS = 4


def add_replay_parser(commands: Any) -> None:
    """Registers `replay` on the command line's subcommands."""
    cmd = commands.add_parser(
        "replay",
        help="replay a stream on a database engine and measure it",
        description=(
            "Replay the stream in DIR (written by corvanta stream) on a database engine: each statement at "
            "its arrival time (open loop) on --clients connections, or as fast as they go (--closed). "
            "Writes RESULTS.parquet (one row per statement), RESULTS.json and RESULTS.md (the summary) "
            "and RESULTS.png (the picture), and prints the summary."
        ),
    )
    cmd.add_argument("stream", metavar="DIR", help="the stream folder")
    cmd.add_argument(
        "--engine", metavar="URL",
        help=(
            "duckdb:///path/to.db (DuckDB settings as ?threads=N&memory_limit=...) or postgresql://user@host:port/db "
            "(default: the DuckDB file DIR.TARGET.duckdb beside DIR)"
        ),
    )  # fmt: skip
    cmd.add_argument("--out", metavar="RESULTS", help="results path, without suffix (default DIR/replay)")
    cmd.add_argument("--force", action="store_true", help="replace existing results files")
    cmd.add_argument(
        "--clients", type=whole_number, default=DEFAULT_CLIENTS,
        help=f"connections running statements at once (default {DEFAULT_CLIENTS})",
    )  # fmt: skip
    cmd.add_argument("--closed", action="store_true", help="closed loop: each client runs the next statement at once")
    cmd.add_argument("--speed", type=positive_number(), default=1.0, metavar="X", help="run the stream's time X times faster")
    cmd.add_argument("--duration", type=seconds, metavar="S", help="stop after S seconds of the stream's time")
    cmd.add_argument(
        "--statement-timeout", type=positive_number(), metavar="S",
        help="cancel a statement after S seconds, recorded as an error",
    )  # fmt: skip
    cmd.add_argument("--load", action="store_true", help="create the target's tables and data when the database lacks them")
    cmd.add_argument("--scale", type=positive_number(), metavar="SF", help="scale factor of the data --load generates")
    cmd.add_argument("--no-plot", action="store_true", help="write no picture")
    cmd.add_argument("--no-progress", action="store_true", help="no progress bar (shown only on a terminal)")


def run_replay(args: argparse.Namespace, progress: bool, say: Callable[[str], None]) -> int:
    """Runs `corvanta replay`; 130 when Ctrl-C cut it short (the results
    recorded until then are written)."""
    from corvanta.errors import ArgumentValueError
    from corvanta.replay import replay

    if args.clients < 1:
        raise ArgumentValueError("--clients must be at least 1")
    if args.load and args.scale is None:
        raise ArgumentValueError("--load needs --scale SF, the scale factor of the data to generate")
    _handle_interrupts_here()
    result = replay(
        args.stream,
        args.engine,
        args.out,
        clients=args.clients,
        closed=args.closed,
        duration=args.duration,
        speed=args.speed,
        statement_timeout=args.statement_timeout,
        load=args.load,
        scale=args.scale,
        force=args.force,
        progress=progress,
        plot=not args.no_plot,
        say=say,
    )
    for line in result.lines():
        say(line)
    say("written: " + ", ".join(str(path) for path in result.paths.values()))
    return 130 if result.stop_reason == "interrupted" else 0


def _handle_interrupts_here() -> None:
    """The replay catches Ctrl-C itself (it stops dispatching, waits for the
    statements in flight and writes the results): the command line's
    fallback, which ends a process whose interrupt went unreported within
    two seconds, is told that this one is handled."""
    from corvanta.cli import app

    reported = getattr(app, "_INTERRUPT_REPORTED", None)
    if reported is not None and not reported:
        reported.append(True)
