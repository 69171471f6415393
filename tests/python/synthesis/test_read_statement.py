"""Read statements run on a real DuckDB (TPC-H and TPC-DS generated at scale
factor 0.01): each reads exactly the tables asked for, returns a bounded
number of rows, and never joins so that rows multiply."""

import itertools
from collections import Counter
import subprocess
import sys

import pytest
import sqlglot
from sqlglot import exp

from corvanta.errors import StatementError
from corvanta.synthesis import read_statement, read_statements
from corvanta.synthesis import star
from corvanta.synthesis.real import real_queries
from corvanta.targets import load_schema, load_target
from corvanta.workload.sql import statement_tables

TPCH = load_target("tpch").table_names
TPCDS_SETS = sorted({q.reads for q in real_queries("tpcds")})
FACTS = ["store_sales", "store_returns", "catalog_sales", "catalog_returns", "web_sales", "web_returns", "inventory"]
DIMENSIONS = sorted(set(load_target("tpcds").table_names) - set(FACTS))

# Sets with a repeated table (read once per naming), dimensions only, a fact
# with its returns, facts sharing dimensions, and every table at once.
TPCDS_CASES = [
    ["store_sales", "store_sales", "date_dim"],
    ["date_dim", "date_dim", "date_dim", "item"],
    ["catalog_sales", "catalog_returns", "catalog_returns", "item"],
    DIMENSIONS,
    ["customer", "customer_address", "household_demographics", "income_band"],
    ["store_sales", "store_returns"],
    ["web_sales", "web_returns", "date_dim", "web_page", "customer"],
    ["store_sales", "catalog_sales", "web_sales", "date_dim", "item"],
    ["store_returns", "catalog_sales", "inventory", "warehouse", "date_dim"],
    ["income_band", "reason"],
    sorted(load_target("tpcds").table_names),
]


def reads_of(sql):
    return tuple(sorted({t for s in statement_tables(sql, "postgres") for t in s.tables}))


def table_reads(sql):
    """How many times the text names each table."""
    counts = {}
    for table in sqlglot.parse_one(sql, read="postgres").find_all(exp.Table):
        counts[table.name] = counts.get(table.name, 0) + 1
    return counts


def check_synthesized(connection, target, tables, variant=0, seed=0):
    """Runs the synthesized statement of `tables` and checks what it reads,
    that it returns one row, and that no piece counts more rows than its
    root keeps under the predicate (a join that multiplies rows would)."""
    statement = read_statement(target, tables, source="synthesized", variant=variant, seed=seed)
    assert statement.origin == "synthesized"
    assert statement.reads == reads_of(statement.sql) == tuple(sorted(set(tables)))
    counts = {t: tables.count(t) for t in set(tables)}
    assert table_reads(statement.sql) == counts
    rows = connection.execute(statement.sql).fetchall()
    assert len(rows) == 1
    columns = [d[0] for d in connection.description]
    schema = load_schema(target)
    plan = star.plan_pieces(schema, counts)
    assert sum(1 + len(p.joins) for p in plan.pieces) == len(tables)
    for number, piece in enumerate(plan.pieces):
        divisor, residue = star.predicate_parameters(number, piece.modulus, variant, seed)
        kept, total = connection.execute(
            f"SELECT count(*) FILTER (WHERE {piece.column} % {divisor} = {residue}), count(*) FROM {piece.root}"
        ).fetchone()
        counted = rows[0][columns.index(f"n{number}")]
        assert counted <= kept
        # selective: a piece keeps at most about half of its root's rows
        assert kept <= max(1, 0.6 * total)
    return statement


@pytest.mark.parametrize("size", range(1, len(TPCH) + 1))
def test_every_subset_of_tpch_runs_and_reads_exactly_its_tables(tpch_duckdb, size):
    for tables in itertools.combinations(TPCH, size):
        check_synthesized(tpch_duckdb, "tpch", list(tables), variant=size)


@pytest.mark.parametrize("target", ["tpch", "tpcds", "job"])
def test_the_real_queries_sets_synthesized_run(target, request):
    # JOB's tables are empty (no generator): its statements are bound and run
    connection = request.getfixturevalue(f"{target}_duckdb")
    sets = sorted({q.reads for q in real_queries(target)})
    assert len(sets) > {"tpch": 15, "tpcds": 60, "job": 30}[target]
    for tables in sets:
        check_synthesized(connection, target, list(tables))


@pytest.mark.parametrize("tables", TPCDS_CASES, ids=lambda t: "+".join(t) if len(t) < 6 else f"{len(t)} tables")
def test_tpcds_sets_run_and_read_exactly_their_tables(tpcds_duckdb, tables):
    check_synthesized(tpcds_duckdb, "tpcds", tables, variant=123, seed=5)


def test_returns_are_the_root_of_their_sale():
    plan = star.plan_pieces(load_schema("tpcds"), {"store_sales": 1, "store_returns": 1, "date_dim": 1})
    (piece,) = plan.pieces
    assert piece.root == "store_returns"
    sale = next(j for j in piece.joins if j.table == "store_sales")
    assert sale.key.columns == ("sr_item_sk", "sr_ticket_number")


def test_a_piece_sums_its_roots_first_measure_of_any_integer_width():
    # sr_return_quantity is a BIGINT, the first column outside the keys
    sql = read_statement("tpcds", ["store_returns"], source="synthesized").sql
    assert "sum(t0.sr_return_quantity)" in sql


def test_folds_once_reads_each_table_once():
    tables = ["store_sales", "store_sales", "date_dim", "date_dim", "item"]
    once = read_statement("tpcds", tables, source="synthesized", folds="once")
    assert table_reads(once.sql) == {"store_sales": 1, "date_dim": 1, "item": 1}
    assert table_reads(read_statement("tpcds", tables, source="synthesized").sql) == {
        "store_sales": 2, "date_dim": 2, "item": 1,
    }  # fmt: skip


@pytest.mark.parametrize("target", ["tpch", "tpcds", "job"])
def test_every_real_set_is_served_by_its_real_query(target, request):
    queries = real_queries(target)
    shipped = load_target(target)
    scansets = dict(zip(shipped.query_names, shipped.scansets))
    connection = request.getfixturevalue(f"{target}_duckdb")
    first_of_set = {}
    for query in queries:
        # each shipped text reads the tables of the query's scanset
        assert query.reads == reads_of(query.sql) == tuple(sorted(shipped.table_name(i) for i in scansets[query.name]))
        first_of_set.setdefault(query.reads, query.name)
    for tables, name in first_of_set.items():
        group = [q for q in queries if q.reads == tables]
        statement = read_statement(target, tables)
        assert (statement.origin, statement.reads) == (f"benchmark query {name}", tables)
        # variants take the set's queries in turn, then wrap them in a limit
        wrapped = read_statement(target, tables, variant=len(group))
        assert wrapped.origin == statement.origin and wrapped.sql != statement.sql
        assert reads_of(wrapped.sql) == tables
        assert Counter(connection.execute(wrapped.sql).fetchall()) == Counter(connection.execute(statement.sql).fetchall())


def test_a_folded_set_takes_a_real_query_only_if_it_reads_the_table_as_often():
    # q3 reads date_dim, store_sales and item, each named once
    assert read_statement("tpcds", ["date_dim", "store_sales", "item"]).origin == "benchmark query q3"
    twice = read_statement("tpcds", ["date_dim", "store_sales", "item", "item"])
    assert twice.origin == "synthesized"
    assert read_statement("tpcds", ["date_dim", "store_sales", "item", "item"], folds="once").origin == "benchmark query q3"


def test_nearest_takes_the_real_query_of_the_nearest_set():
    queries = real_queries("tpcds")
    for tables in [{"store_sales", "web_page"}, {"income_band"}, {"inventory", "store_returns", "reason", "promotion"}]:
        statement = read_statement("tpcds", tables, source="nearest")
        best = min(len(tables ^ set(q.reads)) for q in queries)
        assert len(tables ^ set(statement.reads)) == best
        assert statement.origin.startswith("benchmark query ") and statement.reads == reads_of(statement.sql)
    exact = read_statement("tpcds", ["date_dim", "store_sales", "item"], source="nearest")
    assert exact.origin == "benchmark query q3"


@pytest.mark.parametrize(
    ("target", "tables", "source", "seeded"),
    [
        ("tpcds", ["store_sales", "store_returns", "date_dim", "date_dim"], "synthesized", True),
        ("tpch", ["region"], "synthesized", True),
        ("job", ["title", "kind_type"], "synthesized", True),
        # the seed picks which of a set's real queries comes first: none to
        # pick for q10, alone in its set
        ("tpch", ["lineitem", "orders", "customer", "nation"], "real-first", False),
        ("tpcds", ["date_dim", "store_sales", "item"], "real-first", True),
    ],
)
def test_variants_give_equal_texts_when_equal_and_distinct_texts_when_distinct(target, tables, source, seeded):
    texts = [read_statement(target, tables, source=source, variant=v, seed=3).sql for v in range(2_500)]
    assert len(set(texts)) == len(texts)
    assert texts[:50] == [read_statement(target, tables, source=source, variant=v, seed=3).sql for v in range(50)]
    if source == "synthesized":  # the variants' texts made at once are those made one by one
        rendering = star.Rendering.of(load_schema(target), star.plan_pieces(load_schema(target), Counter(tables)))
        assert rendering.texts(list(range(300)), 3) == [rendering.text(v, 3) for v in range(300)]
    # made without the reading back (a stream checks the sets afterwards): the same texts
    unchecked = read_statements(target, tables, range(50), source=source, seed=3, checked=False)
    assert [s.sql for s in unchecked] == texts[:50]
    other = [read_statement(target, tables, source=source, variant=v, seed=4).sql for v in range(50)]
    assert (other != texts[:50]) == seeded


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda: read_statement("tpcds", ["store_sales", "orders", "lineitem"]), ValueError, "not tables of tpcds: lineitem, orders"),
        (lambda: read_statement("tpcds", []), ValueError, "no table to read"),
        (lambda: read_statement("tpcds", "item"), TypeError, "not one string"),
        (lambda: read_statement("tpcx", ["item"]), ValueError, "unknown target 'tpcx'"),
        (lambda: read_statement("tpcds", ["item"], source="best"), ValueError, "unknown source 'best'"),
        (lambda: read_statement("tpcds", ["item"], folds="twice"), ValueError, "unknown folds 'twice'"),
        (lambda: read_statement("tpcds", ["item"], variant=-1), ValueError, "variant"),
    ],
)
def test_bad_arguments_are_refused(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_statement_reading_other_tables_than_asked_is_an_error():
    from corvanta.synthesis import _check

    with pytest.raises(StatementError, match=r"reads item, store, not the tables asked for \(also store\)"):
        _check("SELECT 1 FROM item JOIN store ON true", ("item",), "a statement")
    assert issubclass(StatementError, ValueError)


def test_synthesis_needs_no_duckdb():
    probe = (
        "import sys\nsys.modules['duckdb'] = None\n"
        "from corvanta.synthesis import read_statement\n"
        "print(read_statement('tpcds', ['store_sales', 'item', 'reason']).origin)\n"
        "print(read_statement('tpcds', ['date_dim', 'store_sales', 'item']).origin)"
    )
    out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True).stdout
    assert out.split("\n")[:2] == ["synthesized", "benchmark query q3"]


def test_a_piece_that_reads_another_table_is_an_error(monkeypatch):
    # pieces are read back one by one: a fault in any piece of a statement of several is found
    from corvanta import synthesis

    render = star.render

    def faulty(schema, plan, variant, seed):
        sql = render(schema, plan, variant, seed)
        return sql.replace("FROM warehouse AS t0", "FROM warehouse AS t0 JOIN reason AS r ON true") if len(plan.pieces) == 1 else sql

    monkeypatch.setattr(star, "render", faulty)
    caches = (synthesis._rendering, synthesis._checked_plan)
    for cache in caches:
        cache.cache_clear()
    monkeypatch.setattr(synthesis, "_PIECE_READS", {})
    try:
        with pytest.raises(StatementError, match="reason"):
            read_statement("tpcds", ["store_sales", "date_dim", "warehouse"], source="synthesized")
    finally:
        for cache in caches:
            cache.cache_clear()
