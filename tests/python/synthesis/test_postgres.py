"""The statements run on PostgreSQL as written: a server the test starts
itself (tests/python/postgres_server.py) and PostgreSQL's own psql, loaded
with the TPC-H and TPC-DS data DuckDB generates at scale factor 0.01, and
JOB's tables empty."""

import itertools
import os
import subprocess

import pytest

from corvanta.synthesis import read_statement
from corvanta.synthesis.real import real_queries
from corvanta.targets import load_schema, load_target
from postgres_server import postgres_program, postgres_server, server_env

from .test_read_statement import TPCDS_CASES, TPCDS_SETS


@pytest.fixture(scope="module")
def postgres(tmp_path_factory, tpch_duckdb, tpcds_duckdb):
    """psql's argv prefix for a fresh server holding TPC-H, TPC-DS and JOB, each
    in a schema of its name."""
    program = postgres_program("psql")
    if program is None:
        pytest.skip("PostgreSQL's psql is not installed (Debian package postgresql)")
    root = tmp_path_factory.mktemp("postgres")
    with postgres_server() as (url, _):
        psql = [program, "-d", url, "-X", "-q", "-v", "ON_ERROR_STOP=1"]
        for name, connection in (("tpch", tpch_duckdb), ("tpcds", tpcds_duckdb), ("job", None)):
            script = [f"CREATE SCHEMA {name};", f"SET search_path = {name};"]
            for table in load_schema(name).tables.values():
                columns = ", ".join(f"{c.name} {c.type}" for c in table.columns)
                script.append(f"CREATE TABLE {table.name} ({columns}, PRIMARY KEY ({', '.join(table.primary_key)}));")
                if connection is None:
                    continue
                path = root / f"{name}_{table.name}.csv"
                connection.execute(f"COPY {table.name} TO '{path}' (HEADER false)")
                script.append(f"\\copy {table.name} FROM '{path}' WITH (FORMAT csv)")
            script.append("ANALYZE;")
            loaded = subprocess.run(psql, input="\n".join(script), text=True, capture_output=True, env=server_env())
            assert loaded.returncode == 0, loaded.stderr
        yield psql


def run_all(psql, target, statements):
    """Runs each (label, sql) on the server in `target`'s schema; every
    failing statement is named with PostgreSQL's message."""
    script = [f"SET search_path = {target};", "SET statement_timeout = '60s';", "\\set ON_ERROR_STOP 0"]
    for label, sql in statements:
        script += [f"\\echo @@ {label}", sql.rstrip().rstrip(";") + ";"]
    result = subprocess.run(
        [*psql, "-o", os.devnull], input="\n".join(script), text=True, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, timeout=600, env=server_env(),
    )  # fmt: skip
    failures, label = [], None
    for line in result.stdout.splitlines():
        if line.startswith("@@ "):
            label = line[3:]
        elif line.startswith(("ERROR:", "psql:")):
            failures.append(f"{label}: {line}")
    assert result.returncode == 0 and not failures, "\n".join(failures) or result.stdout


def _synthesized_sets(target):
    """All subsets of TPC-H; for TPC-DS the real queries' sets and the sets
    with folds, of dimensions only, of facts with their returns; for JOB
    (empty tables) the real queries' sets."""
    if target == "tpch":
        names = load_target("tpch").table_names
        return [t for size in range(1, len(names) + 1) for t in itertools.combinations(names, size)]
    if target == "tpcds":
        return TPCDS_SETS + [tuple(case) for case in TPCDS_CASES]
    return sorted({q.reads for q in real_queries(target)})


@pytest.mark.parametrize("target", ["tpch", "tpcds", "job"])
def test_synthesized_statements_run_on_postgres(postgres, target):
    statements = []
    for number, tables in enumerate(_synthesized_sets(target)):
        statement = read_statement(target, tables, source="synthesized", variant=number, seed=1)
        statements.append((f"{target} " + "+".join(tables), statement.sql))
    run_all(postgres, target, statements)


@pytest.mark.parametrize("target", ["tpch", "tpcds", "job"])
def test_real_queries_and_their_wrapped_variants_run_on_postgres(postgres, target):
    statements = []
    groups = {}
    for query in real_queries(target):
        groups.setdefault(query.reads, []).append(query)
    for tables, group in groups.items():
        for variant in (0, len(group)):  # the text itself, and a wrapped round
            statement = read_statement(target, tables, variant=variant)
            statements.append((f"{statement.origin} variant {variant}", statement.sql))
        for query in group[1:]:
            statements.append((query.name, query.sql))
    run_all(postgres, target, statements)
