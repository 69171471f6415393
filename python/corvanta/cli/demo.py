"""`corvanta demo`: the whole road on the query log shipped with the package,
told on one screen: the log mapped onto TPC-DS with the default method, a
window of it turned into a stream of SQL, the stream replayed on an
embedded DuckDB for about twenty seconds, and the commands that do the same
with one's own log. Each step runs the code its command runs."""

from __future__ import annotations

import argparse
import shutil
import tempfile
import time
import warnings
from collections.abc import Callable
from importlib import resources
from pathlib import Path

__all__ = ["DEMO_CLIENTS", "DEMO_SCALE", "DEMO_WINDOW_S", "demo_files", "run_demo"]

# The replay: TPC-DS at this scale factor, on this many clients.
DEMO_SCALE = 0.01
DEMO_CLIENTS = 4
# The log's first 30 minutes (a dashboard burst among them), run in the
# demo's seconds.
DEMO_WINDOW_S = 1800.0
# The log's columns, as public warehouse logs name them.
TABLES_COLUMN = "read_table_ids"


def demo_files() -> tuple[Path, Path]:
    """The shipped demo log and its catalogue of table names."""
    folder = resources.files("corvanta") / "data" / "demo"
    return Path(str(folder / "query_log.csv")), Path(str(folder / "catalog.csv"))


def _share(value: float | None) -> str:
    return "n/a" if value is None else f"{100 * value:.1f} %"


def _figure(value: float | None) -> str:
    return "n/a" if value is None else f"{value:.3f}"


def _counts(counts: dict[str, int]) -> str:
    return ", ".join(f"{kind} {n:,}" for kind, n in sorted(counts.items(), key=lambda item: -item[1]))


def run_demo(args: argparse.Namespace, progress: bool, say: Callable[[str], object] = print) -> int:
    """Runs the demo, showing each line with `say`."""
    from corvanta.mapping import map_workload
    from corvanta.mapping.report import search_line
    from corvanta.replay import replay
    from corvanta.stream import build_stream
    from corvanta.workload import from_query_log, read_catalog

    log, catalog = demo_files()
    keep = Path(args.keep) if getattr(args, "keep", None) else None
    if keep is not None:
        keep.mkdir(parents=True, exist_ok=True)
    folder = keep or Path(tempfile.mkdtemp(prefix="corvanta-demo-"))
    speed = DEMO_WINDOW_S / args.seconds
    try:
        names = read_catalog(catalog)
        with warnings.catch_warnings():
            # The log merges three databases into one workload and holds
            # maintenance rows that read no table: both said below.
            warnings.simplefilter("ignore")
            workload = from_query_log(log, TABLES_COLUMN, table_names=names)
        rows, hours, databases = _log_facts(log)
        say(
            f"the log: {log.name}, shipped with corvanta: {rows:,} rows of {hours:.1f} hours over {databases} "
            f"databases, {workload.n_tables} tables (ids named by {catalog.name})"
        )

        start = time.perf_counter()
        mapped = map_workload(workload, "tpcds", threads=args.threads, progress=progress)
        s = mapped.summary
        say("")
        say(f"1. map onto TPC-DS, default method ({search_line(s)}), {time.perf_counter() - start:.1f} s")
        say(
            f"   distance {s.mean_distance:.3g} tables per query; {s.exact_share:.1%} of queries land exactly on a "
            f"TPC-DS query's tables; {s.below_baseline:.0%} below random assignments"
        )
        top = sorted(s.tables_per_target.items(), key=lambda item: -item[1])
        say("   workload tables per TPC-DS table: " + ", ".join(f"{name} {n}" for name, n in top[:6] if n))

        start = time.perf_counter()
        stream = folder / "stream"
        made = build_stream(
            log, stream, mapping=mapped.to_json(), catalog=names, duration=DEMO_WINDOW_S, speed=speed,
            threads=args.threads, force=True, progress=progress, picture=keep is not None,
        )  # fmt: skip
        f = made.fidelity
        say("")
        say(
            f"2. stream: the log's first {DEMO_WINDOW_S / 60:g} minutes at {speed:g}x, {time.perf_counter() - start:.1f} s: "
            f"{made.statements:,} statements ({_counts(f['kinds']['stream'])}), {made.templates:,} texts"
        )
        say(
            f"   table access against the log through the mapping: total variation {_figure(f['table_access_tv'])}; "
            f"reads on exactly their mapped tables {_share(f['exact_set_share'])}"
        )
        say(
            f"   real TPC-DS queries {_share(f['real_query_share'])}; distinct statements log "
            f"{_share(f['distinct_share']['workload'])}, stream {_share(f['distinct_share']['stream'])}; "
            f"inter-arrival KS {_figure(f['interarrival_ks'])}"
        )
        if made.left_out:
            say(f"   left out, on no table: {_counts(made.left_out)} (maintenance statements)")

        database = folder / "tpcds.duckdb"
        start = time.perf_counter()
        result = replay(
            stream, f"duckdb://{database}?threads={args.threads}", folder / "replay", clients=DEMO_CLIENTS,
            load=True, scale=DEMO_SCALE,
            force=True, progress=progress, plot=keep is not None,
        )  # fmt: skip
        say("")
        say(
            f"3. replay on an embedded DuckDB ({args.threads} threads), TPC-DS at scale factor {DEMO_SCALE:g}, "
            f"{DEMO_CLIENTS} clients, open loop, {time.perf_counter() - start:.0f} s with the load"
        )
        for line in result.lines()[1:]:
            say("   " + line)

        say("")
        say("The same with your own log (CSV or Parquet, one row per query; other column names: see --help):")
        say(f"  corvanta map LOG.csv --tables {TABLES_COLUMN} --catalog CATALOG.csv --json mapping.json")
        say(
            f"  corvanta stream LOG.csv --mapping mapping.json --catalog CATALOG.csv --out my-stream "
            f"--duration {DEMO_WINDOW_S:g} --speed {speed:g}"
        )
        say("  corvanta replay my-stream --load --scale 1                # an embedded DuckDB: my-stream.tpcds.duckdb")
        say("  corvanta replay my-stream --engine postgresql://user@host:5432/db --load --scale 1")
        say(f"The demo's log and catalogue: {log.parent}")
        if keep is not None:
            say(f"The demo's mapping, stream, database and results: {folder}")
    finally:
        if keep is None:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


def _log_facts(path: Path) -> tuple[int, float, int]:
    """The log's rows, the hours it spans and its databases."""
    import pyarrow.compute as pc
    import pyarrow.csv as pacsv

    log = pacsv.read_csv(path)
    times = pc.min_max(log.column("arrival_timestamp"))
    hours = (times["max"].as_py() - times["min"].as_py()).total_seconds() / 3600
    databases = len(pc.unique(pc.binary_join_element_wise(
        pc.cast(log.column("instance_id"), "string"), pc.cast(log.column("database_id"), "string"), "/"
    )))  # fmt: skip
    return log.num_rows, hours, databases
