"""`corvanta stream LOG --out DIR`: a query log turned into a time-ordered
stream of statements over the target benchmark, with the mapping of
`corvanta map --json` (or one made here first), and its fidelity reported."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from typing import Any

from corvanta.cli.options import add_search_options
from corvanta.cli.values import positive_number, positive_seconds, seconds, whole_number

__all__ = ["add_stream_parser", "run_stream"]

_SEARCH_OPTIONS = ("threads", "workers", "method", "restarts", "iterations", "time_limit", "seed")


def add_stream_parser(commands: Any) -> None:
    """Registers `stream` on the command line's subcommands."""
    from corvanta.cli.map_command import add_log_options
    from corvanta.targets import TARGETS
    from corvanta.workload import USUAL_KIND_COLUMNS

    cmd = commands.add_parser(
        "stream",
        help="turn a query log into a time-ordered stream of SQL over the target benchmark",
        description=(
            "Read the query log LOG (CSV or Parquet, one row per query) and write into DIR a stream of "
            "statements over the target benchmark's tables: stream.parquet (one row per statement, in "
            "arrival order), templates.parquet (each statement text), mapping.json, fidelity.json and a "
            "report. The log's tables map as MAP.json (corvanta map --json) says, or as mapped here first."
        ),
    )
    cmd.add_argument("log", metavar="LOG", help="the query log (.csv, .tsv, .parquet)")
    cmd.add_argument("--out", required=True, metavar="DIR", help="the folder to write (must not exist unless --force)")
    cmd.add_argument("--mapping", metavar="MAP.json", help="a mapping written by corvanta map --json (default: map here)")
    cmd.add_argument("--force", action="store_true", help="replace DIR if it exists")
    cmd.add_argument("--target", choices=list(TARGETS), help="target benchmark (default: the mapping's, else tpcds)")
    cmd.add_argument("--format", choices=("csv", "parquet"), help="log format (default: from the file name)")
    add_log_options(
        cmd, tables="read_table_ids", writes="write_table_ids",
        group="stream only the log rows whose COL is VALUE; COL=* writes one stream per group, in DIR/<value>/",
        kind_column=f"default: the first the log holds of {', '.join(USUAL_KIND_COLUMNS)}; it must hold one "
        "unless --no-query-type",
        written="each row's become insert, update or delete statements on their targets (and, without --mapping, "
        "join its tables read in the mapping)",
    )  # fmt: skip
    cmd.add_argument("--arrival", default="arrival_timestamp", metavar="COL", help="column of arrival times (default arrival_timestamp)")
    cmd.add_argument(
        "--no-query-type", action="store_true",
        help="the log has no query type: rows that write are inserts, the others selects",
    )  # fmt: skip
    cmd.add_argument(
        "--fingerprint", default="feature_fingerprint", metavar="COL",
        help="column of query fingerprints (default feature_fingerprint; without it, repetition is by tables)",
    )  # fmt: skip
    cmd.add_argument("--speed", type=positive_number(), default=1.0, metavar="X", help="run time X times faster (default 1)")
    cmd.add_argument(
        "--start", metavar="WHEN",
        help="the window's start: seconds after the first arrival, or a timestamp (2024-03-01T10:00, UTC)",
    )  # fmt: skip
    cmd.add_argument("--duration", type=positive_seconds, metavar="SECONDS", help="the window's length in log seconds")
    cmd.add_argument(
        "--source", choices=("real-first", "synthesized", "nearest"), default="real-first",
        help="real benchmark queries where their tables equal the mapped set (default), synthesized only, "
        "or the nearest real query even when its set differs",
    )  # fmt: skip
    cmd.add_argument(
        "--folds", choices=("self-join", "once"), default="self-join",
        help="a target table two workload tables share is read once per workload table (default) or once",
    )  # fmt: skip
    cmd.add_argument(
        "--repeat", choices=("log", "vary"), default="log",
        help="log: a repeated query repeats its statement text (default); vary: every run takes other parameters",
    )  # fmt: skip
    cmd.add_argument(
        "--variants", type=whole_number, default=1000, metavar="N",
        help="with --repeat vary: the parameter values each statement takes in turn (default 1000)",
    )  # fmt: skip
    cmd.add_argument("--parameter-seed", type=whole_number, default=0, metavar="N", help="seed of the statements' parameters (default 0)")
    add_search_options(
        cmd,
        method=None,
        threads="the search's without --mapping; also the processes that make the statements; default: the "
        "machine's cores",
        workers="without --mapping",
        restarts="without --mapping",
        iterations="without --mapping",
        time_limit="without --mapping; the groups' searches share it by their size, each group on a cluster "
        "has it whole; default: none",
    )
    cmd.add_argument(
        "--scheduler", metavar="ADDRESS",
        help="without --mapping: map each group as a task of the Dask cluster at ADDRESS (tcp://host:8786), "
        "largest first; needs corvanta[distributed] here and the same corvanta on every worker",
    )  # fmt: skip
    cmd.add_argument("--no-picture", action="store_true", help="no stream.png (drawn when matplotlib is installed)")
    cmd.add_argument("--no-progress", action="store_true", help="no progress bar (shown only on a terminal)")


def run_stream(args: argparse.Namespace, progress: bool, say: Callable[[str], object]) -> int:
    """Runs `corvanta stream`, showing the report's lines with `say`."""
    from corvanta.errors import StreamError

    # --threads also sets how many processes make the statements.
    given = [name for name in _SEARCH_OPTIONS if name != "threads" and getattr(args, name) is not None]
    map_options: dict[str, Any] | None = None
    if args.mapping is not None:
        if args.scheduler:
            raise StreamError("--scheduler maps the log's groups on a cluster: it applies only without --mapping")
        if given:
            flags = ", ".join("--" + name.replace("_", "-") for name in given)
            raise StreamError(f"{flags}: search options apply only when the stream maps the log itself (no --mapping)")
    else:
        from corvanta.cli.map_command import check_options
        from corvanta.search import IlsOptions

        check_options(args)
        map_options = {name: getattr(args, name) for name in _SEARCH_OPTIONS[:-1] if getattr(args, name) is not None}
        map_options["ils"] = IlsOptions(seed=args.seed)
    group = None
    if args.group is not None:
        column, value = args.group
        if value is None:
            raise StreamError(f"--group {column}: give {column}=VALUE (one group) or {column}=* (a stream per group)")
        group = (column, value)
    import contextlib

    if args.scheduler:
        from corvanta.cli.map_command import cluster_client

        cluster = cluster_client(args.scheduler)
    else:
        cluster = contextlib.nullcontext()
    if args.no_query_type and (args.kinds or args.kind_column):
        raise StreamError("--kinds and --kind-column read the log's query types: they do not go with --no-query-type")
    if (group is not None and group[1] == "*" and map_options is not None and not args.scheduler
            and args.time_limit is None and args.iterations is None and args.restarts is None
            and args.method in (None, "auto", "ils")):
        import sys

        from corvanta.mapping.mapper import DEFAULT_TIME_LIMIT

        if sys.stderr is not None:
            # the default search of each group may take up to its 45 s
            print(
                f"corvanta: the groups are mapped one after another, each for up to {DEFAULT_TIME_LIMIT:g} s: "
                "--time-limit SECONDS bounds their searches together",
                file=sys.stderr, flush=True,
            )  # fmt: skip
    with cluster as client:
        result = _build(args, group, map_options, progress, client)
    if result.kinds is not None:
        import sys

        from corvanta.cli.map_command import kind_summary
        from corvanta.input_files import shown_path

        summary = kind_summary(result.kinds, args.kinds)
        if summary is not None and sys.stderr is not None:
            print(f"corvanta: {shown_path(args.log)}: {summary}", file=sys.stderr, flush=True)
    if result.groups:
        for value, sub in result.groups.items():
            say(f"== group {group[0] if group else ''}={value}: {sub.folder} ==")
            for line in sub.lines:
                say(line)
    else:
        for line in result.lines:
            say(line)
    say(f"wrote {result.folder}")
    return 0


def _build(args: argparse.Namespace, group: Any, map_options: Any, progress: bool, client: Any) -> Any:
    from corvanta.stream import build_stream
    from corvanta.workload import USUAL_KIND_COLUMNS

    return build_stream(
        args.log,
        args.out,
        mapping=args.mapping,
        target=args.target,
        speed=args.speed,
        start=args.start,
        duration=args.duration,
        source=args.source,
        folds=args.folds,
        repeat=args.repeat,
        variants=args.variants,
        seed=args.parameter_seed,
        threads=args.threads,
        force=args.force,
        tables=args.tables,
        written=args.writes,
        arrival=args.arrival,
        query_type=None if args.no_query_type else (args.kind_column or USUAL_KIND_COLUMNS),
        kinds=args.kinds,
        fingerprint=args.fingerprint,
        group=group,
        catalog=args.catalog,
        fold_qualified=args.fold_qualified,
        format=args.format,
        map_options=map_options,
        progress=progress,
        picture=not args.no_picture,
        client=client,
    )
