"""Fixtures shared by the families' tests."""

import random

import pytest

from corvanta.targets import load_target


@pytest.fixture(scope="session")
def tpcds():
    """The shipped TPC-DS target."""
    return load_target("tpcds")


def make_random_problem(seed, max_tables=9, max_targets=7):
    """A small random problem: (scansets, counters, target_scansets,
    n_tables, n_targets), every id in range, repeats and empty scansets
    included, counters from 0 up."""
    rng = random.Random(seed)
    n_tables, n_targets = rng.randint(1, max_tables), rng.randint(1, max_targets)
    scansets = [[rng.randint(1, n_tables) for _ in range(rng.randint(0, 4))] for _ in range(rng.randint(1, 12))]
    counters = [rng.choice([0, 1, 2, 3, 1000, 2**40]) for _ in scansets]
    targets = [sorted(rng.sample(range(1, n_targets + 1), rng.randint(1, n_targets))) for _ in range(rng.randint(0, 6))]
    return scansets, counters, targets, n_tables, n_targets


@pytest.fixture
def random_problem():
    """make_random_problem, for tests that draw several."""
    return make_random_problem


def _generated_duckdb(benchmark, scale):
    """An in-memory DuckDB holding `benchmark` ('tpch' or 'tpcds') generated
    at `scale` by DuckDB's extension, loaded by file path; skips when the
    packages are not installed."""
    import importlib.util
    from pathlib import Path

    duckdb = pytest.importorskip("duckdb")
    spec = importlib.util.find_spec(f"duckdb_extension_{benchmark}")
    if spec is None or not spec.submodule_search_locations:
        pytest.skip(f"duckdb-extension-{benchmark} is not installed")
    root = Path(next(iter(spec.submodule_search_locations)))
    extension = next(root.rglob(f"{benchmark}.duckdb_extension"))
    connection = duckdb.connect()
    connection.load_extension(str(extension))
    connection.execute(f"CALL {'dsdgen' if benchmark == 'tpcds' else 'dbgen'}(sf={scale})")
    return connection


@pytest.fixture(scope="session")
def tpch_duckdb():
    """TPC-H at scale factor 0.01 in DuckDB, shared by the session (read only)."""
    connection = _generated_duckdb("tpch", 0.01)
    yield connection
    connection.close()


@pytest.fixture(scope="session")
def tpcds_duckdb():
    """TPC-DS at scale factor 0.01 in DuckDB, shared by the session (read only)."""
    connection = _generated_duckdb("tpcds", 0.01)
    yield connection
    connection.close()


@pytest.fixture(scope="session")
def job_duckdb():
    """The Join Order Benchmark's tables in DuckDB, empty: no generator of
    its data exists, so statements over it are bound and run, not checked
    against rows."""
    duckdb = pytest.importorskip("duckdb")
    from corvanta.targets import load_schema

    connection = duckdb.connect()
    for table in load_schema("job").tables.values():
        columns = ", ".join(f"{c.name} {c.type}" for c in table.columns)
        connection.execute(f"CREATE TABLE {table.name} ({columns}, PRIMARY KEY ({', '.join(table.primary_key)}))")
    yield connection
    connection.close()
