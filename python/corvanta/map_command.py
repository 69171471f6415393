"""`corvanta map INPUT`: a SQL file or a query log mapped onto a target
benchmark, with the summary and the table mapping printed by name, and the
full result, a Markdown report and a picture written on request."""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
import warnings
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

from corvanta.cli_values import seconds, whole_number
from corvanta.mapping import DEFAULT_ITERATIONS, DEFAULT_RESTARTS, DEFAULT_WORKERS
from corvanta.querylog import LogError, guess_format
from corvanta.targets import DEFAULT_TARGET, TARGETS

if TYPE_CHECKING:
    from corvanta.mapping import MappingResult
    from corvanta.workload import Workload

__all__ = ["add_map_parser", "constraints_of", "read_input", "run_map", "write_outputs"]

_FORMATS = ("sql", "csv", "parquet")




def _group(text: str) -> tuple[str, str | None]:
    """COLUMN=VALUE, or COLUMN alone: the log must then hold one group (the
    error lists the groups it holds)."""
    column, sep, value = text.partition("=")
    if not column:
        raise argparse.ArgumentTypeError(f"expected COLUMN=VALUE, not {text!r}")
    return column, value if sep else None


def _fix(text: str) -> tuple[str, str]:
    from corvanta.constraints import parse_fix

    try:
        return parse_fix(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _allow(text: str) -> tuple[str, list[str]]:
    from corvanta.constraints import parse_allow

    try:
        return parse_allow(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def constraints_of(args: argparse.Namespace) -> tuple[list[tuple[str, str]], list[tuple[str, list[str]]]]:
    """The pins and allowed sets of the command line, as name pairs: those
    of --constraints first, then --fix and --allow in the order given."""
    from corvanta.constraints import read_constraints_file

    fixed: list[tuple[str, str]] = []
    allowed: list[tuple[str, list[str]]] = []
    if args.constraints:
        fixed, allowed = read_constraints_file(args.constraints)
    return fixed + list(args.fix), allowed + list(args.allow)


def add_map_parser(commands: Any) -> None:
    """Registers `map` on the command line's subcommands."""
    cmd = commands.add_parser(
        "map",
        help="map a SQL file or a query log onto a target benchmark",
        description=(
            "Read a workload from INPUT (a SQL file of ;-separated queries, or a query log as CSV or "
            "Parquet with one row per query), map its tables onto the target benchmark's and print the "
            "summary and the table mapping."
        ),
    )
    cmd.add_argument("input", metavar="INPUT", help="a .sql file, or a query log (.csv, .tsv, .parquet)")
    cmd.add_argument("--target", choices=list(TARGETS), default=DEFAULT_TARGET, help="target benchmark (default tpcds)")
    cmd.add_argument("--format", choices=_FORMATS, help="input format (default: from the file name)")
    cmd.add_argument("--dialect", help="SQL dialect of a SQL file, as sqlglot names it (postgres, snowflake, ...)")
    cmd.add_argument("--tables", default="tables", metavar="COL", help="log column of tables read (default 'tables')")
    cmd.add_argument("--count", metavar="COL", help="log column of counts (default: each row counts 1)")
    cmd.add_argument(
        "--group", type=_group, metavar="COL=VALUE",
        help="map only the log rows whose COL is VALUE (COL alone lists the groups when there are several)",
    )
    cmd.add_argument("--threads", type=whole_number, metavar="N", help="threads (default: the machine's cores)")
    cmd.add_argument(
        "--method", choices=("auto", "restarts", "ils", "exact"),
        help="auto (default: exact up to 20 tables and 60 scansets, else ils), restarts, ils or exact; "
        "--restarts alone selects restarts",
    )
    cmd.add_argument(
        "--restarts", type=whole_number, metavar="N",
        help=f"restarts per worker of the restarts method, {DEFAULT_WORKERS} workers (default {DEFAULT_RESTARTS})",
    )
    cmd.add_argument(
        "--iterations", type=whole_number, metavar="N",
        help=f"ILS iterations per worker, {DEFAULT_WORKERS} workers (default: {DEFAULT_ITERATIONS}, "
        "or 10 per workload table when more)",
    )
    cmd.add_argument("--time-limit", type=seconds, metavar="SECONDS", help="stop the search after this many seconds")
    cmd.add_argument(
        "--fix", type=_fix, action="append", default=[], metavar="TABLE=TARGET",
        help="pin a workload table to a target table (repeatable)",
    )
    cmd.add_argument(
        "--allow", type=_allow, action="append", default=[], metavar="TABLE=TARGET,TARGET,...",
        help="the only target tables a workload table may take (repeatable)",
    )
    cmd.add_argument(
        "--constraints", metavar="FILE.json",
        help='pins and allowed targets from a JSON file: {"fixed": {TABLE: TARGET}, "allowed": {TABLE: [TARGET, ...]}}',
    )
    cmd.add_argument(
        "--no-name-ties", action="store_true",
        help="do not let table names choose among mappings of the same distance (on by default for named tables)",
    )
    cmd.add_argument(
        "--name-hints", metavar="FILE.json",
        help='hints that weigh like names when they choose among mappings of the same distance, not constraints: '
        '{TABLE: TARGET}',
    )
    cmd.add_argument("--json", metavar="OUT.json", help="write the full result with names here")
    cmd.add_argument("--report", metavar="OUT.md", help="write a Markdown report here")
    cmd.add_argument("--plot", metavar="OUT.png", help="write a picture here (needs matplotlib)")
    cmd.add_argument("--no-progress", action="store_true", help="no progress bar (shown only on a terminal)")


def read_input(args: argparse.Namespace) -> Workload:
    """The workload of `args.input`; warnings (statements or rows reading no
    table) are printed to stderr as one line each."""
    from corvanta.workload import from_query_log, from_sql

    fmt = args.format
    if fmt is None:
        fmt = "sql" if args.input.lower().endswith(".sql") else guess_format(args.input)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if fmt == "sql":
            if args.group or args.count:
                raise LogError("--group and --count apply to query logs, not to SQL files")
            try:
                with open(args.input, encoding="utf-8-sig") as file:
                    text = file.read()
            except OSError as error:
                raise LogError(f"cannot read {args.input}: {error.strerror or error}") from None
            except UnicodeDecodeError as error:
                raise LogError(f"{args.input} is not UTF-8 text: {error.reason}") from None
            workload = from_sql(text, args.dialect)
        else:
            column, value = args.group if args.group else (None, None)
            workload = from_query_log(args.input, args.tables, args.count, column, value, format=fmt)
    for warning in caught:
        if sys.stderr is not None:
            print(f"corvanta: warning: {args.input}: {warning.message}", file=sys.stderr, flush=True)
    return workload


def write_outputs(result: MappingResult, args: argparse.Namespace, label: str) -> None:
    """--json, --plot and --report, each only when asked for."""
    from corvanta.report import markdown_report

    if args.json:
        _write(args.json, json.dumps(result.to_json(), indent=2, allow_nan=False) + "\n")
    if args.plot:
        from corvanta.plot import plot_mapping

        try:
            plot_mapping(result, args.plot, label)
        except ImportError as error:
            raise LogError(str(error)) from None
        except OSError as error:
            raise LogError(f"cannot write {args.plot}: {error.strerror or error}") from None
    if args.report:
        picture = None
        if args.plot:
            picture = os.path.relpath(os.path.abspath(args.plot), os.path.dirname(os.path.abspath(args.report)))
        _write(args.report, markdown_report(result, label, picture))


def _write(path: str, text: str) -> None:
    try:
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
    except OSError as error:
        raise LogError(f"cannot write {path}: {error.strerror or error}") from None


def run_map(args: argparse.Namespace, progress: bool, say: Callable[[str], object] = print) -> int:
    """Runs `corvanta map`, showing each line of the summary with `say`."""
    from corvanta.mapping import map_workload
    from corvanta.report import mapping_lines, summary_lines

    workload = read_input(args)
    label = os.path.basename(args.input)
    start = time.perf_counter()
    fixed, allowed = constraints_of(args)
    hints = None
    if getattr(args, "name_hints", None):
        from corvanta.names import read_name_hints

        hints = read_name_hints(args.name_hints)
    result = map_workload(
        workload,
        args.target,
        threads=args.threads,
        restarts=args.restarts,
        progress=progress,
        fixed=fixed,
        allowed=allowed,
        method=args.method,
        iterations=args.iterations,
        time_limit=args.time_limit,
        name_ties=False if getattr(args, "no_name_ties", False) else None,
        name_hints=hints,
        weight_name=getattr(args, "count", None),
    )
    elapsed = time.perf_counter() - start
    for line in summary_lines(result, label):
        say(line)
    say(f"time: {elapsed:.2f} s")
    say("mapping (target table <- workload tables):")
    for line in mapping_lines(result):
        say(line)
    write_outputs(result, args, label)
    return 0
