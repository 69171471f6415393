"""The `corvanta` command line: `corvanta solve PROBLEM.json` runs a search on
a problem read from JSON and writes the result as JSON; `corvanta map INPUT`
maps a SQL file or a query log onto a target benchmark by name; `corvanta
demo` maps a realistic generated workload onto the real TPC-DS query
scansets."""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import time
from collections.abc import Sequence

# Only what parsing the command line needs is imported here: the search is
# imported inside main, where Ctrl-C during start-up is caught.
from corvanta.arguments import UINT64_LIMIT as _UINT64_LIMIT
from corvanta.arguments import seconds_text
from corvanta.errors import ArgumentError, ArgumentValueError, OutputError, ProblemError, TimeLimitError
from corvanta.cli.options import add_search_options
from corvanta.cli.values import worker_range as _worker_range

TYPE_CHECKING = False  # typing takes longer to import than the rest
if TYPE_CHECKING:
    from typing import Any, NoReturn

    from corvanta.search.results import SolveResult

__all__ = ["ProblemError", "load_problem", "main", "result_to_json"]

# Exit status for a failure that is not about the input (stdout unwritable,
# out of memory), for bad input (arguments, problem file, output path) and
# for Ctrl-C.
EXIT_FAILURE = 1
EXIT_BAD_INPUT = 2
EXIT_INTERRUPTED = 130

# Problem files above this size are refused before they are parsed: a device
# or an endless stream given as the problem must not be read until memory
# runs out.
MAX_PROBLEM_BYTES = 1 << 30

# The problem file's keys: the arguments of find_optimal_bijection.
_COUNT_KEYS = ("n_redset_tables", "n_tpcds_tables")
_OPTIONAL_COUNT_KEYS = ("n_threads", "n_iterations_per_thread")
_LIST_KEYS = ("redset_scanset_counters",)
_LIST_OF_LISTS_KEYS = ("redset_scansets", "tpcds_scansets")
_OPTIONAL_LIST_OF_LISTS_KEYS = ("r_table_to_scansets",)
_REQUIRED_KEYS = _LIST_KEYS + _LIST_OF_LISTS_KEYS + _COUNT_KEYS
_KNOWN_KEYS = set(_REQUIRED_KEYS + _OPTIONAL_COUNT_KEYS + _OPTIONAL_LIST_OF_LISTS_KEYS)


def load_problem(path: str) -> dict[str, Any]:
    """The problem in the JSON file `path`: an object with the keys
    redset_scanset_counters, redset_scansets, tpcds_scansets, n_redset_tables
    and n_tpcds_tables, and optionally n_threads, n_iterations_per_thread and
    r_table_to_scansets. A problem without both tpcds_scansets and
    n_tpcds_tables maps onto the shipped TPC-DS data. Raises ProblemError
    naming the first fault."""
    try:
        with open(path, "rb") as file:
            if os.fstat(file.fileno()).st_size > MAX_PROBLEM_BYTES:
                raise ProblemError(f"{path} is larger than the limit of {MAX_PROBLEM_BYTES} bytes for a problem")
            data = file.read(MAX_PROBLEM_BYTES + 1)  # devices and pipes tell no size
        if len(data) > MAX_PROBLEM_BYTES:
            raise ProblemError(f"{path} is larger than the limit of {MAX_PROBLEM_BYTES} bytes for a problem")
        problem = json.loads(data.decode("utf-8"))
    except ProblemError:
        raise
    except OSError as error:
        raise ProblemError(f"cannot read {path}: {error.strerror or error}") from None
    except UnicodeDecodeError as error:
        raise ProblemError(f"{path} is not UTF-8 text: {error.reason}") from None
    except json.JSONDecodeError as error:
        where = f"line {error.lineno} column {error.colno}"
        raise ProblemError(f"{path} is not valid JSON: {error.msg} at {where}") from None
    except RecursionError:
        raise ProblemError(f"{path} is nested too deeply") from None
    except ValueError as error:  # a number too long to convert
        raise ProblemError(f"{path} cannot be read: {error}") from None

    if not isinstance(problem, dict):
        raise ProblemError(f"{path}: the problem must be a JSON object, not {_json_type(problem)}")
    unknown = sorted(set(problem) - _KNOWN_KEYS)
    if unknown:
        raise ProblemError(f"{path}: unknown key {unknown[0]!r}")
    if "tpcds_scansets" not in problem and "n_tpcds_tables" not in problem:
        from corvanta.targets import load_target

        tpcds = load_target("tpcds")
        problem["tpcds_scansets"] = [list(ids) for ids in tpcds.scansets]
        problem["n_tpcds_tables"] = tpcds.n_tables
    missing = [key for key in _REQUIRED_KEYS if key not in problem]
    if missing:
        raise ProblemError(f"{path}: missing key {missing[0]!r}")
    for key in _COUNT_KEYS + _OPTIONAL_COUNT_KEYS:
        if key in problem:
            _check_integer(path, key, problem[key])
    for key in _LIST_KEYS:
        _check_list(path, key, problem[key])
        for i, value in enumerate(problem[key]):
            _check_integer(path, f"{key}[{i}]", value)
    for key in _LIST_OF_LISTS_KEYS + _OPTIONAL_LIST_OF_LISTS_KEYS:
        if key not in problem:
            continue
        _check_list(path, key, problem[key])
        for i, inner in enumerate(problem[key]):
            _check_list(path, f"{key}[{i}]", inner)
            for j, value in enumerate(inner):
                _check_integer(path, f"{key}[{i}][{j}]", value)
    return problem


def _json_type(value: object) -> str:
    names = {
        dict: "an object",
        list: "an array",
        str: "a string",
        bool: "a boolean",
        float: "a number",
        int: "an integer",
    }
    return "null" if value is None else names.get(type(value), type(value).__name__)


def _check_integer(path: str, where: str, value: object) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < _UINT64_LIMIT:
        shown = json.dumps(value) if not isinstance(value, (dict, list)) else _json_type(value)
        raise ProblemError(f"{path}: {where} must be an integer in 0..2**64-1, not {shown}")


def _check_list(path: str, where: str, value: object) -> None:
    if not isinstance(value, list):
        raise ProblemError(f"{path}: {where} must be an array, not {_json_type(value)}")


def result_to_json(result: SolveResult) -> dict[str, Any]:
    """The result as JSON data. Table ids and worker indices become string
    keys; a distance of +infinity (nothing found) becomes null."""

    def distance(value: float) -> float | None:
        return None if math.isinf(value) else value

    def assignment(mapping: dict[int, int]) -> dict[str, int]:
        return {str(table): target for table, target in mapping.items()}

    return {
        "best_distance": distance(result.best_distance),
        "assignment": assignment(result.assignment),
        "best_worker": result.best_worker,
        "method": result.method,
        "proven_optimal": result.proven_optimal,
        "lower_bound": None if result.lower_bound is None else distance(result.lower_bound),
        "stop_reason": result.stop_reason,
        "workers": {
            str(index): {
                "distance": distance(worker.distance),
                "assignment": assignment(worker.assignment),
                "work_done": worker.work_done,
            }
            for index, worker in result.workers.items()
        },
    }


class _Parser(argparse.ArgumentParser):
    """Usage errors as one line on stderr, exit status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_BAD_INPUT, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="corvanta",
        description="Map the tables of a data-warehouse workload onto the TPC-DS tables.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND", parser_class=_Parser)

    solve_cmd = commands.add_parser(
        "solve",
        help="search the problem in a JSON file and print or write the result as JSON",
        description=(
            "Search the problem in PROBLEM.json (an object with the arguments of find_optimal_bijection "
            "under their names; r_table_to_scansets, n_threads and n_iterations_per_thread are optional) "
            "and print the result as JSON, or write it to --output."
        ),
    )
    solve_cmd.add_argument("problem", metavar="PROBLEM.json", help="the problem file")
    add_search_options(
        solve_cmd,
        method="restarts",
        threads="default: n_threads of the problem, else the machine's cores",
        workers="default: 0:THREADS",
        restarts="default: n_iterations_per_thread of the problem, else 1",
        iterations="default 10 per workload table, at least 100",
    )
    solve_cmd.add_argument("--output", metavar="RESULT.json", help="write the result here instead of stdout")
    solve_cmd.add_argument("--no-progress", action="store_true", help="no progress bar (shown only on a terminal)")

    from corvanta.cli.map_command import add_map_parser

    add_map_parser(commands)

    from corvanta.cli.stream_command import add_stream_parser

    add_stream_parser(commands)

    from corvanta.cli.replay_command import add_replay_parser

    add_replay_parser(commands)

    demo = commands.add_parser(
        "demo",
        help="the whole road on the query log shipped with corvanta: map, stream, replay on an embedded DuckDB",
    )
    demo.add_argument(
        "--threads", type=int, default=2, help="threads of the mapping's search and processes of the stream's (default 2)"
    )
    demo.add_argument("--seconds", type=float, default=20.0, help="seconds of replay (default 20)")
    demo.add_argument("--keep", metavar="DIR", help="keep the mapping, stream, database, results and pictures in DIR")
    demo.add_argument("--no-progress", action="store_true", help="no progress bar (shown only on a terminal)")
    return parser


def _show_progress(args: argparse.Namespace) -> bool:
    return not args.no_progress and sys.stderr.isatty()


def run_solve(args: argparse.Namespace) -> int:
    from corvanta.search.options import SearchOptions
    from corvanta.search.problem import Problem
    from corvanta.search.driver import solve_problem

    # The time limit bounds the whole command: its clock starts before the
    # problem is read.
    started = time.monotonic()
    problem = load_problem(args.problem)
    threads = args.threads if args.threads is not None else problem.get("n_threads", os.cpu_count() or 1)
    restarts = args.restarts
    if restarts is None and args.method == "restarts" and args.time_limit is None:
        restarts = problem.get("n_iterations_per_thread", 1)
    workers = args.workers if args.workers is not None else range(threads)
    if workers and threads == 0:
        raise ProblemError("workers need at least one thread (--threads)")
    options = SearchOptions.prepare(
        threads=threads,
        restarts=restarts,
        workers=workers,
        n_redset_tables=problem["n_redset_tables"],
        method=args.method,
        time_limit=args.time_limit,
        iterations=args.iterations,
        seed=args.seed,
    )
    checked = Problem.prepare(
        problem["redset_scansets"],
        problem["redset_scanset_counters"],
        problem["tpcds_scansets"],
        problem["n_redset_tables"],
        problem["n_tpcds_tables"],
        r_table_to_scansets=problem.get("r_table_to_scansets"),
        size=options.size,
    )
    del problem  # the checked copy is the one the search reads
    if args.time_limit is not None:
        passed = time.monotonic() - started
        left = args.time_limit - passed
        if left <= 0 and args.time_limit > 0:
            raise TimeLimitError(
                f"the time limit of {seconds_text(args.time_limit)} leaves no time for the search: "
                f"{seconds_text(passed)} of it have passed in reading and checking {args.problem}; "
                "give a longer time limit"
            )
        import dataclasses

        options = dataclasses.replace(options, plan=dataclasses.replace(options.plan, time_limit=max(0.0, left)))
    try:
        result = solve_problem(checked, options, progress=_show_progress(args))
    except TimeLimitError:
        if not args.time_limit:
            raise
        unit = options.plan.unit
        raise TimeLimitError(
            f"the time limit of {seconds_text(args.time_limit)} for the whole command ended the search before any "
            f"worker finished {'an' if unit[0] in 'aeiou' else 'a'} {unit} (reading {args.problem} took "
            f"{seconds_text(args.time_limit - (options.plan.time_limit or 0.0))} of it): give a longer time limit"
        ) from None
    text = json.dumps(result_to_json(result), indent=2, allow_nan=False) + "\n"
    if args.output is None:
        _write_stdout(text)
    else:
        try:
            with open(args.output, "w", encoding="utf-8") as file:
                file.write(text)
        except OSError as error:
            raise ProblemError(f"cannot write {args.output}: {error.strerror or error}") from None
    return 0


def _write_stdout(text: str) -> None:
    """Writes and flushes `text` on stdout, so that a failure is seen here and
    not when the interpreter flushes at exit."""
    if sys.stdout is None:
        if not text:
            return  # nothing was written: the command had no output for it
        raise OutputError("cannot write the result: stdout is closed")
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except BrokenPipeError:
        raise
    except OSError as error:
        raise OutputError(f"cannot write the result to stdout: {error.strerror or error}") from None


def _print(line: str) -> None:
    """One line on stdout, shown at once."""
    _write_stdout(line + "\n")


def _discard_stdout() -> None:
    """Points stdout at /dev/null: what is still buffered for a stdout that
    failed must not fail again when the interpreter flushes it at exit."""
    if sys.stdout is not None:
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, ValueError):  # no file descriptor left to replace
            sys.stdout = None


def run_demo(args: argparse.Namespace) -> int:
    from corvanta.cli.demo import run_demo as tell_demo

    if sys.stdout is None:
        raise OutputError("cannot show the demo: stdout is closed")
    if args.threads < 1:
        raise ProblemError("--threads must be at least 1")
    if not 0 < args.seconds < float("inf"):
        raise ProblemError("--seconds must be a number above 0")
    return tell_demo(args, _show_progress(args), _print)


def main(argv: Sequence[str] | None = None, *, interrupts_from: object = None) -> int:
    """Runs the command line; returns the exit status (0; 1 when the result
    cannot be written or memory ran out; 2 for bad input; 130 when
    interrupted). Only errors about the input are reported as bad input:
    any other error is a fault of corvanta's and propagates as it is.
    `interrupts_from`: the SIGINT handler the caller installed while it
    started, replaced here by Python's own so that Ctrl-C is caught below."""
    prog = "corvanta"
    try:
        if interrupts_from is not None:
            _catch_interrupts(interrupts_from)
        parser = _parser()
        prog = parser.prog
        args = parser.parse_args(argv)
        if args.command == "solve":
            status = run_solve(args)
        elif args.command == "map":
            from corvanta.cli.map_command import run_map

            if sys.stdout is None:
                raise OutputError("cannot show the mapping: stdout is closed")
            status = run_map(args, _show_progress(args), _print)
        elif args.command == "stream":
            from corvanta.cli.stream_command import run_stream

            status = run_stream(args, _show_progress(args), _print)
        elif args.command == "replay":
            from corvanta.cli.replay_command import run_replay

            status = run_replay(args, _show_progress(args), _print)
        else:
            status = run_demo(args)
        _write_stdout("")  # what is still buffered fails here, if it fails, not at exit
        return status
    except KeyboardInterrupt:
        _INTERRUPT_REPORTED.append(True)
        _say(f"{prog}: interrupted")
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader of stdout went away (`corvanta solve p.json | head`):
        # nothing more can be shown, and Python must not fail flushing it.
        _discard_stdout()
        return EXIT_FAILURE
    except OutputError as error:
        _discard_stdout()
        _say(f"{prog}: error: {error}")
        return EXIT_FAILURE
    except MemoryError:
        _say(f"{prog}: error: out of memory")
        return EXIT_FAILURE
    except ArgumentError as error:
        message = " ".join(str(error).split()) or type(error).__name__
        _say(f"{prog}: error: {message}")
        return EXIT_BAD_INPUT


_INTERRUPT_REPORTED: list[bool] = []


def _catch_interrupts(fallback: Any) -> None:
    """Ctrl-C raises KeyboardInterrupt here, to be caught by main. Python drops
    an exception raised inside a finaliser or weakref callback ("Exception
    ignored in ..."), so each Ctrl-C also starts a timer: when main has not
    reported the interrupt within two seconds, `fallback` (the start-up's
    handler: one line, status 130) ends the process."""
    import _signal
    import threading

    if _signal.getsignal(_signal.SIGINT) is not fallback:
        return

    def interrupt(signum: int, frame: object) -> None:
        def unless_reported() -> None:
            if not _INTERRUPT_REPORTED:
                fallback(signum, None)

        timer = threading.Timer(2.0, unless_reported)
        timer.daemon = True
        timer.start()
        raise KeyboardInterrupt

    previous_hook = sys.unraisablehook

    def unraisable(report: Any) -> None:
        # A Ctrl-C that Python drops in a callback is the timer's to report:
        # no "Exception ignored" traceback before the one line.
        if isinstance(report.exc_value, KeyboardInterrupt):
            return
        previous_hook(report)

    sys.unraisablehook = unraisable
    _signal.signal(_signal.SIGINT, interrupt)


def _say(line: str) -> None:
    """One line on stderr, if there is a stderr to write to."""
    if sys.stderr is None:
        return
    try:
        print(line, file=sys.stderr, flush=True)
    except (OSError, ValueError, AttributeError):
        pass
