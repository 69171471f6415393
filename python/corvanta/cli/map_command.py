"""`corvanta map INPUT`: a SQL file or a query log mapped onto a target
benchmark, with the summary and the table mapping printed by name, and the
full result, a Markdown report and a picture written on request."""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import re
import sys
import time
import warnings
from collections.abc import Callable, Iterator
from typing import TYPE_CHECKING, Any

from corvanta.cli.options import add_search_options
from corvanta.cli.size_options import add_size_options, group_sizes
from corvanta.cli.values import column_value, comma_list, usage_errors
from corvanta.errors import ArgumentValueError, SizeWarning
from corvanta.input_files import MAX_INPUT_BYTES, read_text_limited, shown_path
from corvanta.mapping import DEFAULT_ITERATIONS, DEFAULT_RESTARTS, DEFAULT_TIME_LIMIT, DEFAULT_WORKERS
from corvanta.workload.log_reader import USUAL_KIND_COLUMNS
from corvanta.workload.querylog import LogError, guess_format
from corvanta.targets import DEFAULT_TARGET, TARGETS

if TYPE_CHECKING:
    from corvanta.mapping import MappingResult
    from corvanta.workload import Workload

__all__ = ["add_map_parser", "constraints_of", "read_input", "read_inputs", "run_map", "write_outputs"]

_FORMATS = ("sql", "csv", "parquet")
ALL_GROUPS = "*"
# The formats matplotlib writes, by the picture's suffix.
PLOT_FORMATS = ("png", "svg", "svgz", "pdf", "ps", "eps", "jpg", "jpeg", "tif", "tiff", "webp", "gif", "pgf")
# Workers a mapping runs at most (each is listed, and runs a whole budget).
MAX_MAP_WORKERS = 1 << 20
# SQL texts of at least this many characters show their reading's progress.
_SQL_PROGRESS_CHARS = 1 << 20




def group_columns_of(column: str) -> str | list[str]:
    """The --group column text as the readers take it: a name, or a list."""
    parts = column.split(",")
    return parts[0] if len(parts) == 1 else parts


def _fix(text: str) -> tuple[str, str]:
    from corvanta.search.constraints import parse_fix

    return parse_fix(text)


def _allow(text: str) -> tuple[str, list[str]]:
    from corvanta.search.constraints import parse_allow

    return parse_allow(text)


def constraints_of(args: argparse.Namespace) -> tuple[list[tuple[str, str]], list[tuple[str, list[str]]]]:
    """The pins and allowed sets of the command line, as name pairs: those
    of --constraints first, then --fix and --allow in the order given."""
    from corvanta.search.constraints import read_constraints_file

    fixed: list[tuple[str, str]] = []
    allowed: list[tuple[str, list[str]]] = []
    if args.constraints:
        fixed, allowed = read_constraints_file(args.constraints)
        if not fixed and not allowed and not args.fix and not args.allow:
            raise ArgumentValueError(f"{shown_path(args.constraints)} holds no constraint")
    return fixed + list(args.fix), allowed + list(args.allow)


def add_log_options(
    cmd: Any,
    *,
    tables: str = "tables",
    writes: str | None = None,
    group: str = "map only the log rows whose COL is VALUE; COL=* maps each group on its own, with output paths "
    "taking the group's value (COL alone lists the groups when there are several)",
    kind_column: str = f"default: the first the log holds of {', '.join(USUAL_KIND_COLUMNS)}",
    written: str = "they join each row's tables read (an INSERT ... SELECT reads its sources and writes its target)",
) -> None:
    """The options that say how a query log is read (tables, group, kinds,
    writes, catalogue), for every command that reads one; `tables` and
    `writes` are the defaults of their columns, `group`, `kind_column` and
    `written` what the command does with them."""
    cmd.add_argument("--tables", default=tables, metavar="COL", help=f"log column of tables read (default {tables!r})")
    cmd.add_argument(
        "--group", type=column_value, metavar="COL=VALUE",
        help=f"{group}; several columns group together: instance_id,database_id=3,1 or instance_id,database_id=*",
    )
    cmd.add_argument(
        "--kinds", type=comma_list("query types joined by commas (select,insert)"), metavar="TYPE,TYPE,...",
        help="keep only the log rows of these query types (select,insert,...; compared in lower case); "
        "the rows of each type read, kept and left out are shown",
    )
    cmd.add_argument("--kind-column", metavar="COL", help=f"log column of query types ({kind_column})")
    cmd.add_argument(
        "--writes", metavar="COL", default=writes,
        help=f"log column of tables written: {written}"
        + (f"; default {writes!r}, which the log may lack: no writes" if writes else ""),
    )
    cmd.add_argument(
        "--catalog", metavar="FILE",
        help="names of numeric table ids: a JSON object {ID: NAME} or a CSV file of id,name",
    )
    cmd.add_argument(
        "--fold-qualified", action="store_true",
        help="keep only a qualified table name's last part (sales.orders and orders are one table)",
    )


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
    cmd.add_argument("--count", metavar="COL", help="log column of counts (default: each row counts 1)")
    add_log_options(cmd)
    add_search_options(
        cmd,
        method=None,
        threads="default: the machine's cores",
        workers=f"default: 0:{DEFAULT_WORKERS}, whatever the machine",
        restarts=f"restarts method; default {DEFAULT_RESTARTS}",
        iterations=f"default: {DEFAULT_ITERATIONS}, or 10 per workload table when more",
        time_limit=f"the whole command, reading the input included; groups share it by their size, each "
        f"group on a cluster has it whole; without a budget the default ILS iterations end after "
        f"{DEFAULT_TIME_LIMIT:g} s, for each group",
    )
    cmd.add_argument(
        "--fix", type=usage_errors(_fix), action="append", default=[], metavar="TABLE=TARGET",
        help="pin a workload table to a target table (repeatable)",
    )
    cmd.add_argument(
        "--allow", type=usage_errors(_allow), action="append", default=[], metavar="TABLE=TARGET,TARGET,...",
        help="the only target tables a workload table may take (repeatable)",
    )
    cmd.add_argument(
        "--constraints", metavar="FILE.json",
        help='pins and allowed targets from a JSON file: {"fixed": {TABLE: TARGET}, "allowed": {TABLE: [TARGET, ...]}}',
    )
    add_size_options(cmd)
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
    cmd.add_argument(
        "--plot", metavar="OUT.png",
        help="write a picture here, in the format its suffix names (png, svg, pdf, ...; needs matplotlib)",
    )
    cmd.add_argument(
        "--scheduler", metavar="ADDRESS",
        help="map each group as a task of the Dask cluster at ADDRESS (tcp://host:8786), largest first; "
        "needs corvanta[distributed] here and the same corvanta on every worker",
    )
    cmd.add_argument("--no-progress", action="store_true", help="no progress bar (shown only on a terminal)")


def read_input(args: argparse.Namespace, progress: bool = False) -> Workload:
    """The workload of `args.input` (one group); warnings (statements or rows
    reading no table) are printed to stderr as one line each."""
    [(_, workload)] = read_inputs(args, progress)
    return workload


def read_inputs(args: argparse.Namespace, progress: bool = False) -> list[tuple[str | None, Workload]]:
    """The workloads of `args.input`: one, or one per group for --group
    COL=* (with its group value). Warnings are printed to stderr as one line
    each."""
    from corvanta.workload import from_sql, read_catalog, read_query_log

    name = shown_path(args.input)
    fmt = args.format
    if fmt is None:
        fmt = "sql" if args.input.lower().endswith(".sql") else guess_format(name)
    if fmt == "sql" and (args.group or args.count or getattr(args, "catalog", None)):
        raise LogError("--group, --count and --catalog apply to query logs, not to SQL files")
    if fmt == "sql" and any(getattr(args, option, None) for option in ("kinds", "kind_column", "writes")):
        raise LogError("--kinds, --kind-column and --writes apply to query logs, not to SQL files")
    catalogue = read_catalog(args.catalog) if getattr(args, "catalog", None) else None
    fold = getattr(args, "fold_qualified", False)
    summary = None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if fmt == "sql":
            text = read_text_limited(args.input, MAX_INPUT_BYTES, "a SQL file", LogError)
            workloads: list[tuple[str | None, Workload]] = [
                (None, _from_sql_shown(from_sql, text, args.dialect, fold, progress))
            ]
        else:
            if os.path.exists(args.input) and not os.path.isfile(args.input):
                raise LogError(f"{name} is not a file")
            column, value = args.group if args.group else (None, None)
            kind_column = getattr(args, "kind_column", None)
            read = read_query_log(
                args.input, args.tables, args.count, None if column is None else group_columns_of(column), value,
                format=fmt, table_names=catalogue, fold_qualified=fold, threads=getattr(args, "threads", None),
                kinds=getattr(args, "kinds", None), writes=getattr(args, "writes", None),
                # the type column read whenever the log has one, for the summary of the rows by type
                kind_column=kind_column if kind_column else USUAL_KIND_COLUMNS,
            )
            workloads = [
                (None if key is None else ",".join(key) if isinstance(key, tuple) else key, workload)
                for key, workload in read.workloads.items()
            ]
            summary = kind_summary(read.kinds, getattr(args, "kinds", None))
    for warning in caught:
        if sys.stderr is not None:
            print(f"corvanta: warning: {name}: {warning.message}", file=sys.stderr, flush=True)
    if fmt != "sql" and summary is not None and sys.stderr is not None:
        print(f"corvanta: {name}: {summary}", file=sys.stderr, flush=True)
    return workloads


def kind_summary(counts: Any, kinds: list[str] | None) -> str | None:
    """One line of the rows of each query type read, kept and left out
    (most read first), or None when the log's type column was not read."""
    if counts is None:
        return None
    ranked = sorted(counts.read.items(), key=lambda item: (-item[1], item[0]))
    parts = []
    for kind, read in ranked:
        kept = counts.kept.get(kind, 0)
        shown = kind or "(no type)"
        parts.append(f"{shown} {read:,}" + ("" if kept == read else f" ({kept:,} kept, {read - kept:,} left out)"
                                            if kept else " (left out)"))
    read_all, kept_all = sum(counts.read.values()), sum(counts.kept.values())
    head = f"rows by {counts.column!r}: {read_all:,} read, {kept_all:,} kept, {read_all - kept_all:,} left out"
    hint = "" if kinds else "; keep some with --kinds"
    return f"{head}: " + ", ".join(parts) + hint


def _from_sql_shown(from_sql: Any, text: str, dialect: str | None, fold: bool, progress: bool) -> Workload:
    """from_sql, with a bar of the characters read when `progress` is set and
    the text is long."""
    if not progress or len(text) < _SQL_PROGRESS_CHARS:
        return from_sql(text, dialect, fold_qualified=fold)
    from tqdm import tqdm

    with tqdm(total=len(text), unit="char", unit_scale=True, desc="reading SQL", file=sys.stderr) as bar:
        def advance(done: int) -> None:
            bar.update(done - bar.n)

        return from_sql(text, dialect, fold_qualified=fold, progress=advance)


def check_options(args: argparse.Namespace) -> None:
    """Budgets that contradict each other or ask for no work, refused before
    anything is read, in the command line's own terms."""
    method = args.method
    if args.restarts is not None and args.iterations is not None:
        raise ArgumentValueError(
            "--restarts budgets the restarts method and --iterations the ils and exact methods: give one of them"
        )
    if method == "restarts" and args.iterations is not None:
        raise ArgumentValueError("--iterations budgets the ils and exact methods; --method restarts takes --restarts")
    if method in ("auto", "ils", "exact") and args.restarts is not None:
        raise ArgumentValueError(f"--restarts budgets the restarts method; --method {method} takes --iterations")
    for option in ("restarts", "iterations", "threads"):
        if getattr(args, option) == 0:
            raise ArgumentValueError(f"--{option} 0 leaves nothing to search with; give 1 or more, or leave it out")
    workers = args.workers
    if workers is not None and not workers:
        raise ArgumentValueError(f"--workers {workers.start}:{workers.stop} names no worker; give A:B with B above A")
    if workers is not None and workers.stop - workers.start > MAX_MAP_WORKERS:
        raise ArgumentValueError(
            f"--workers {workers.start}:{workers.stop} names {workers.stop - workers.start} workers; "
            f"map runs at most {MAX_MAP_WORKERS}"
        )


# Messages of the search's checks, in the command line's terms.
def _cli_terms(message: str, args: argparse.Namespace) -> str:
    budget = "--iterations" if args.iterations is not None else "--restarts"
    per = "iterations" if args.iterations is not None else "restarts"
    message = re.sub(r"^threads (is|must)", r"--threads \1", message)
    message = re.sub(
        r"^(?:restarts|iterations) is (\d+) per worker, above the limit of (\d+)",
        rf"{budget} is \1, above the limit of \2 {per} per worker",
        message,
    )
    message = re.sub(r"\bn_redset_tables = (\d+)", r"the workload's \1 tables", message)
    # constraints, given by --fix, --allow and --constraints
    message = re.sub(r"^fixed\[('[^']*')\] names", r"the pin of \1 names", message)
    message = re.sub(r"^fixed names", "a pin names", message)
    message = re.sub(r"^allowed\[('[^']*')\] names", r"the allowed targets of \1 name", message)
    message = re.sub(r"^allowed names", "an allowed set names", message)
    message = re.sub(r"\bn_tpcds_tables = (\d+)", r"the target's \1 tables", message)
    return message


def _output_paths(args: argparse.Namespace) -> list[tuple[str, str]]:
    return [(f"--{option}", getattr(args, option)) for option in ("json", "plot", "report") if getattr(args, option)]


def _same_file(a: str, b: str) -> bool:
    try:
        if os.path.exists(a) and os.path.exists(b):
            return os.path.samefile(a, b)
    except OSError:
        pass
    return os.path.realpath(a) == os.path.realpath(b)


def check_outputs(outputs: list[tuple[str, str]], inputs: list[tuple[str, str]]) -> None:
    """Output paths that name one file twice, or an input, or that cannot be
    written, refused before anything is read or searched."""
    for i, (option, path) in enumerate(outputs):
        for other, other_path in inputs + outputs[:i]:
            if _same_file(path, other_path):
                raise ArgumentValueError(f"{option} {shown_path(path)} is the file of {other} too; give each its own")
        shown = shown_path(path)
        if os.path.isdir(path):
            raise ArgumentValueError(f"cannot write {option} {shown}: it is a folder")
        folder = os.path.dirname(os.path.abspath(path))
        if not os.path.isdir(folder):
            raise ArgumentValueError(f"cannot write {option} {shown}: the folder {shown_path(folder)} does not exist")
        if os.path.exists(path) and not os.access(path, os.W_OK):
            raise ArgumentValueError(f"cannot write {option} {shown}: permission denied")
        if not os.path.exists(path) and not os.access(folder, os.W_OK | os.X_OK):
            raise ArgumentValueError(f"cannot write {option} {shown}: the folder {shown_path(folder)} is not writable")
    for option, path in outputs:
        if option == "--plot":
            suffix = os.path.splitext(path)[1].lower().lstrip(".")
            if suffix and suffix not in PLOT_FORMATS:
                raise ArgumentValueError(
                    f"--plot {shown_path(path)}: cannot write a picture as .{suffix}; name it .png, .svg, .pdf "
                    f"or another of {', '.join(PLOT_FORMATS)}"
                )


def group_path(path: str, column: str, value: str) -> str:
    """An output path for one group: {group} in it replaced by the group's
    value, or the column and value put before the suffix (out.json ->
    out-region-east.json); a group of several columns (their names and
    values joined by commas) takes each column and its value
    (out-instance_id-3-database_id-1.json, or 3-1 for {group})."""
    def safe(text: str) -> str:
        return re.sub(r"[^\w.-]+", "_", text).strip("._") or "empty"

    columns = column.split(",")
    values = value.split(",") if len(columns) > 1 else [value]
    if len(values) != len(columns):  # a value holding a comma itself
        columns, values = [column], [value]
    if "{group}" in path:
        return path.replace("{group}", "-".join(safe(v) for v in values))
    stem, suffix = os.path.splitext(path)
    return stem + "".join(f"-{c}-{safe(v)}" for c, v in zip(columns, values)) + suffix


def write_outputs(
    result: MappingResult, args: argparse.Namespace, label: str, group: tuple[str, str] | None = None
) -> None:
    """--json, --plot and --report, each only when asked for. The JSON of
    the mapping of one group names the group (column and value), so that a
    stream of another group is refused."""
    from corvanta.mapping.report import markdown_report

    if args.json:
        data = result.to_json()
        if group is not None:
            data["group"] = {"column": group[0], "value": group[1]}
        _write(args.json, json.dumps(data, indent=2, allow_nan=False) + "\n")
    if args.plot:
        from corvanta.mapping.plot import plot_mapping

        try:
            plot_mapping(result, args.plot, label)
        except (ImportError, ValueError) as error:
            raise LogError(str(error)) from None
        except OSError as error:
            raise LogError(f"cannot write {args.plot}: {error.strerror or error}") from None
    if args.report:
        picture = None
        if args.plot:
            from urllib.parse import quote

            relative = os.path.relpath(os.path.abspath(args.plot), os.path.dirname(os.path.abspath(args.report)))
            # a link to the file's own bytes, whatever its name's encoding
            picture = quote(os.fsencode(relative))
        _write(args.report, markdown_report(result, label, picture))


def _write(path: str, text: str) -> None:
    try:
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
    except OSError as error:
        raise LogError(f"cannot write {shown_path(path)}: {error.strerror or error}") from None


def check_constraints_read(
    fixed: list[tuple[str, str]], allowed: list[tuple[str, list[str]]], workloads: list[tuple[Any, Any]]
) -> None:
    """One constraints file serves every group, each group skipping the
    tables it does not read; a table name or pattern that no group reads is
    refused, as a misspelling would be."""
    from corvanta.errors import ConstraintError
    from corvanta.mapping.sizes import is_pattern, matching

    names = sorted({name for _, workload in workloads for name in workload.table_names})
    known = set(names)
    unread = [
        table for table, _ in [*fixed, *allowed]
        if isinstance(table, str) and not (matching(table, names) if is_pattern(table) else table in known)
    ]
    if unread:
        shown = ", ".join(repr(t) for t in list(dict.fromkeys(unread))[:5])
        more = f" and {len(unread) - 5} more" if len(unread) > 5 else ""
        raise ConstraintError(f"the constraints name tables that no group reads: {shown}{more}")


def _mappings(
    args: argparse.Namespace,
    workloads: list[tuple[Any, Any]],
    options: dict[str, Any],
    progress: bool,
    per_group: dict[Any, dict[str, Any]] | None = None,
) -> Iterator[tuple[Any, Any, float]]:
    """(group value, result, seconds) of each workload, mapped here one after
    another, or on the cluster of --scheduler (progress then counts groups);
    errors about the input speak in the command line's terms."""
    from corvanta.mapping.groups import iter_group_mappings

    by_value = dict(workloads)  # {None: workload} without groups
    scheduler = getattr(args, "scheduler", None)
    try:
        if not scheduler:
            local = {**options, "progress": progress}
            yield from iter_group_mappings(by_value, args.target, None, False, local, per_group)
            return
        with cluster_client(scheduler) as client:
            yield from iter_group_mappings(by_value, args.target, client, progress, options, per_group)
    except ArgumentValueError as error:
        raise type(error)(_cli_terms(str(error), args)) from None


# Seconds `--scheduler` waits for the scheduler to answer.
SCHEDULER_TIMEOUT = 10.0


@contextlib.contextmanager
def cluster_client(address: str) -> Iterator[Any]:
    """A Dask client of the scheduler at `address`, closed at the end; a
    missing Dask or a scheduler that does not answer within
    SCHEDULER_TIMEOUT seconds is bad input, said in one line."""
    try:
        from distributed import Client
    except ImportError:
        raise ArgumentValueError(
            "--scheduler needs Dask: pip install 'corvanta[distributed]'"
        ) from None
    try:
        client = Client(address, timeout=SCHEDULER_TIMEOUT, set_as_default=False)
    except (OSError, TimeoutError, ValueError) as error:
        reason = " ".join(str(error).split()) or type(error).__name__
        raise ArgumentValueError(f"cannot reach the Dask scheduler at {address}: {reason}") from None
    try:
        yield client
    finally:
        client.close()


def run_map(args: argparse.Namespace, progress: bool, say: Callable[[str], object] = print) -> int:
    """Runs `corvanta map`, showing each line of the summary with `say`:
    options and output paths are checked first, then the input is read and
    each workload (one, or one per group) searched and written."""
    from corvanta.search import IlsOptions

    # The time limit bounds the whole command: its clock starts here, before
    # the input is read.
    started = time.monotonic()
    check_options(args)
    inputs = [("INPUT", args.input)] + [
        (f"--{option.replace('_', '-')}", getattr(args, option))
        for option in ("constraints", "catalog", "name_hints", "sizes")
        if getattr(args, option, None)
    ]
    check_outputs(_output_paths(args), inputs)
    fixed, allowed = constraints_of(args)
    hints = None
    if getattr(args, "name_hints", None):
        from corvanta.mapping.names import read_name_hints

        hints = read_name_hints(args.name_hints)
    workloads = read_inputs(args, progress)
    if (len(workloads) > 1 and args.time_limit is None and args.iterations is None and args.restarts is None
            and args.method in (None, "auto", "ils") and not getattr(args, "scheduler", None)
            and sys.stderr is not None):
        # the default search of each group may take up to its 45 s
        print(
            f"corvanta: {len(workloads)} groups to map one after another, each for up to {DEFAULT_TIME_LIMIT:g} s: "
            "--time-limit SECONDS bounds the whole command",
            file=sys.stderr, flush=True,
        )  # fmt: skip
    # a log's group (--group COL=VALUE or COL=*) skips the tables of the
    # constraints it does not read: one constraints file serves every group
    grouped = bool(args.group)
    if workloads[0][0] is not None:
        # every group of the log is here: a name none of them reads is a misspelling
        check_constraints_read(fixed, allowed, workloads)
    sizes = group_sizes(args, [value for value, _ in workloads])
    name = os.path.basename(shown_path(args.input))
    column = args.group[0] if args.group else ""
    if len(workloads) > 1 or workloads[0][0] is not None:
        outputs = []
        for value, _ in workloads:
            for option, path in _output_paths(args):
                outputs.append((f"{option} for {column}={value}", group_path(path, column, str(value))))
        check_outputs(outputs, inputs)
    options = dict(
        threads=args.threads,
        restarts=args.restarts,
        workers=args.workers,
        fixed=fixed,
        allowed=allowed,
        method=args.method,
        iterations=args.iterations,
        time_limit=args.time_limit,
        name_ties=False if getattr(args, "no_name_ties", False) else None,
        name_hints=hints,
        weight_name=getattr(args, "count", None),
        ils=IlsOptions(seed=args.seed),
        size_rule=False if getattr(args, "no_size_rule", False) else None,
        heavy_above=getattr(args, "heavy_above", None),
        # one constraints file serves every group
        skip_absent=grouped,
    )
    if not getattr(args, "scheduler", None):
        # Mapped here: the reading counts against the limit, which several
        # groups share. (On a cluster each group's task has the limit of its
        # own: the groups run side by side, on clocks that are not this one.)
        options["started"] = started
    per_group = {value: {"sizes": table_sizes, "sizes_source": source or None}
                 for value, (table_sizes, source) in sizes.items()}
    with warnings.catch_warnings():
        # the summary's own warning line says it where the sizes are shown
        warnings.filterwarnings("ignore", category=SizeWarning)
        _show_mappings(args, workloads, options, per_group, progress, say, name, column)
    return 0


def _show_mappings(
    args: argparse.Namespace,
    workloads: list[tuple[Any, Any]],
    options: dict[str, Any],
    per_group: dict[Any, dict[str, Any]],
    progress: bool,
    say: Callable[[str], object],
    name: str,
    column: str,
) -> None:
    from corvanta.mapping.report import mapping_lines, summary_lines

    for value, result, elapsed in _mappings(args, workloads, options, progress, per_group):
        label = name if value is None else f"{name} [{column}={value}]"
        if value is not None:
            say(f"== group {column}={value} ==")
        for line in summary_lines(result, label):
            say(line)
        say(f"time: {elapsed:.2f} s" + (" (on the cluster)" if getattr(args, "scheduler", None) else ""))
        say("mapping (target table <- workload tables):")
        for line in mapping_lines(result):
            say(line)
        if value is None:
            picked = args.group if args.group and args.group[1] is not None else None
            write_outputs(result, args, label, picked)
        else:
            paths = {option: getattr(args, option) and group_path(getattr(args, option), column, str(value))
                     for option in ("json", "plot", "report")}
            write_outputs(result, argparse.Namespace(**{**vars(args), **paths}), label, (column, str(value)))
