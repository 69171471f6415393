"""The writes on a real DuckDB and a real PostgreSQL server: long seeded
sequences of inserts, updates and deletes on every table keep row counts
within the ring, keys unique, foreign keys whole, natural keys unrepeated,
measures in their loaded range and the benchmark queries' results in shape;
and the statements' texts, names and argument checks."""

import math
import random

import pytest
from writes_engines import SCALE, copy_to_postgres, generate

from corvanta.errors import ArgumentTypeError, ArgumentValueError
from corvanta.synthesis.real import real_queries
from corvanta.targets.schema import load_schema
from corvanta.writes import (
    HELPER_PREFIX,
    KINDS,
    WINDOW_ROWS,
    helper_indexes,
    helper_sequences,
    helper_tables,
    left_out_line,
    setup_statements,
    write_statement,
)
from corvanta.writes.statements import plan


def _one(connection, sql):
    return connection.execute(sql).fetchall()[0][0]


def _counts(connection, tables):
    return {t: _one(connection, f"SELECT count(*) FROM {t}") for t in tables}


def _orphans(connection, schema):
    """Per foreign key, the rows whose key is set and has no parent row."""
    out = {}
    for table in schema.tables.values():
        for key in table.foreign_keys:
            set_ = " AND ".join(f"c.{col} IS NOT NULL" for col in key.columns)
            match = " AND ".join(f"p.{r} = c.{col}" for col, r in zip(key.columns, key.references))
            out[(table.name, key.columns)] = _one(
                connection,
                f"SELECT count(*) FROM {table.name} AS c WHERE {set_} "
                f"AND NOT EXISTS (SELECT 1 FROM {key.table} AS p WHERE {match})",
            )
    return out


def _duplicate_keys(connection, table):
    key = ", ".join(table.primary_key)
    return _one(connection, f"SELECT count(*) FROM (SELECT {key} FROM {table.name} GROUP BY {key} HAVING count(*) > 1) AS d")


def _ranges(connection, target, tables):
    """(min, max) of every column an update may reflect."""
    out = {}
    for name in tables:
        for update in plan(target, name).rules.updates:
            if update.how == "reflect":
                for column in update.columns:
                    out[(name, column)] = tuple(connection.execute(f"SELECT min({column}), max({column}) FROM {name}").fetchall()[0])
    return out


# The columns reads find one row by (besides the keys): a copy must not
# share a value with a loaded row. TPC-DS adds every business id (the
# text columns *_id).
_NATURAL = {
    "tpcds": {
        "date_dim": ["d_date", "d_month_seq", "d_week_seq", "d_quarter_seq", "d_year", "d_fy_year",
                     "d_fy_quarter_seq", "d_fy_week_seq", "d_quarter_name"],
        "time_dim": ["t_time"],
    },
    "tpch": {"customer": ["c_name"], "supplier": ["s_name"], "nation": ["n_name"], "region": ["r_name"]},
    "job": {},
}  # fmt: skip


def _natural_keys(target, name):
    columns = load_schema(target).table(name).columns
    ids = [c.name for c in columns if target == "tpcds" and c.name.endswith("_id") and "CHAR" in c.type.upper()]
    return ids + _NATURAL[target].get(name, [])


def _natural_collisions(connection, target, name):
    """Copies (negative keys) whose natural key meets a loaded row's, or
    another copy's where the loaded rows' values are all distinct."""
    negative = plan(target, name).negative
    found = {}
    for column in _natural_keys(target, name) if negative else []:
        met = _one(
            connection,
            f"SELECT count(*) FROM {name} AS a WHERE a.{negative} < 0 AND EXISTS "
            f"(SELECT 1 FROM {name} AS b WHERE b.{negative} >= 0 AND b.{column} = a.{column})",
        )
        unique = _one(connection, f"SELECT count(*) = count(DISTINCT {column}) FROM {name} WHERE {negative} >= 0")
        repeated = _one(connection, f"SELECT count(*) - count(DISTINCT {column}) FROM {name} WHERE {negative} < 0")
        if met or (unique and repeated):
            found[column] = (met, repeated)
    return found


def _scalar_subqueries(target):
    """The texts of the real queries' subqueries used as values."""
    import sqlglot
    from sqlglot import exp

    out = []
    for query in real_queries(target):
        for node in sqlglot.parse_one(query.sql, read="duckdb").find_all(exp.Subquery):
            if not isinstance(node.parent, (exp.From, exp.Join, exp.In, exp.Exists)) and not node.args.get("alias"):
                out.append(node.this.sql("duckdb"))
    return out


def _shapes(connection, target):
    """Rows of every real query, and of every uncorrelated scalar subquery
    run on its own (a correlated one cannot run alone)."""
    rows = {q.name: len(connection.execute(q.sql).fetchall()) for q in real_queries(target)}
    for text in _scalar_subqueries(target):
        try:
            rows[text] = len(connection.execute(text).fetchall())
        except Exception:  # noqa: BLE001 - correlated: it names an outer table
            continue
    return rows


def _windows(rows):
    return math.ceil(rows / WINDOW_ROWS)


def _exercise(connection, target, run, *, queries):
    """Setup, then a seeded random mix of writes, then every window filled,
    then every window emptied, checking the invariants on the way."""
    schema = load_schema(target)
    tables = sorted(schema.tables)
    loaded = _counts(connection, tables)
    orphans = _orphans(connection, schema)
    ranges = _ranges(connection, target, tables)
    shapes = _shapes(connection, target) if queries else {}

    for sql in setup_statements(target, tables, SCALE):
        run(sql)
    ring = {t: _one(connection, f"SELECT count(*) FROM {HELPER_PREFIX}{t}_ring") for t in tables}
    assert all(0 < ring[t] <= min(1024, loaded[t]) or plan(target, t).negative is None for t in tables), ring
    assert all(ring[t] > 0 for t in tables), ring

    rng = random.Random(27)
    for step in range(1, 901):
        table, kind = rng.choice(tables), rng.choice(KINDS)
        run(write_statement(target, table, kind, variant=rng.randrange(5)).sql)
        if step % 300 == 0:
            now = _counts(connection, tables)
            assert all(loaded[t] <= now[t] <= loaded[t] + ring[t] for t in tables), (loaded, now, ring)

    # Every window once: the ring is all in, and a further insert adds none.
    for table in tables:
        for variant in range(_windows(ring[table])):
            run(write_statement(target, table, "insert", variant=variant % 3).sql)
        run(write_statement(target, table, "insert").sql)
    assert _counts(connection, tables) == {t: loaded[t] + ring[t] for t in tables}
    assert {t: _duplicate_keys(connection, schema.table(t)) for t in tables} == dict.fromkeys(tables, 0)
    after = _orphans(connection, schema)
    assert {k: v for k, v in after.items() if v > orphans[k]} == {}
    assert {t: found for t in tables if (found := _natural_collisions(connection, target, t))} == {}
    widened = {k: v for k, v in _ranges(connection, target, tables).items() if not (ranges[k][0] <= v[0] and v[1] <= ranges[k][1])}
    assert widened == {}
    if queries:
        # Every query runs (DuckDB refuses a scalar subquery that meets a
        # second row), and each scalar subquery alone still gives one row.
        now = {q.name: len(connection.execute(q.sql).fetchall()) for q in real_queries(target)}
        scalars = {text: len(connection.execute(text).fetchall()) for text in shapes if text not in now}
        assert len(scalars) >= (20 if target == "tpcds" else 2)
        assert {text: rows for text, rows in scalars.items() if rows > 1 and shapes[text] <= 1} == {}

    # Every window emptied: back to the loaded rows; the setup again keeps the ring.
    for table in tables:
        for variant in range(_windows(ring[table])):
            run(write_statement(target, table, "delete", variant=variant % 3).sql)
    assert _counts(connection, tables) == loaded
    for sql in setup_statements(target, tables, SCALE):
        run(sql)
    assert {t: _one(connection, f"SELECT count(*) FROM {HELPER_PREFIX}{t}_ring") for t in tables} == ring
    return ring


@pytest.mark.parametrize("target", ["tpch", "tpcds"])
def test_long_write_sequences_keep_duckdb_data_valid_and_bounded(target):
    connection = generate(target)
    try:
        _exercise(connection, target, connection.execute, queries=True)
    finally:
        connection.close()


@pytest.mark.parametrize("target", ["tpch", "tpcds"])
def test_the_same_statements_keep_postgresql_data_valid_and_bounded(target, postgres_url):
    """As written, on a server that checks every primary and foreign key of
    the schema on each new or deleted row; and as the replay sends them,
    turned into PostgreSQL's dialect by sqlglot."""
    import psycopg
    import sqlglot

    source = generate(target)
    try:
        url = copy_to_postgres(source, postgres_url, f"writes_{target}", load_schema(target))
    finally:
        source.close()
    def postgres(sql):
        (text,) = sqlglot.transpile(sql, read="duckdb", write="postgres")
        return text

    tables = sorted(load_schema(target).tables)
    with psycopg.connect(url, autocommit=True) as connection:
        ring = _exercise(connection, target, connection.execute, queries=False)
        # The helpers made again from the emptied tables, by the transpiled
        # setup, are the same ring; the transpiled writes run on it.
        for name in helper_tables(target, tables):
            connection.execute(f"DROP TABLE {name}")
        for name in helper_sequences(target, tables):
            connection.execute(f"DROP SEQUENCE {name}")
        for sql in setup_statements(target, tables, SCALE):
            connection.execute(postgres(sql))
        assert {t: _one(connection, f"SELECT count(*) FROM {HELPER_PREFIX}{t}_ring") for t in tables} == ring
        loaded = _counts(connection, tables)
        for table in tables:
            for kind in ("insert", "update", "delete"):
                connection.execute(postgres(write_statement(target, table, kind).sql))
        assert _counts(connection, tables) == loaded


def test_clients_that_write_at_once_take_different_windows():
    """Two clients of one DuckDB writing the same tables at once: no
    conflict, no key twice, counts within the ring."""
    import threading

    connection = generate("tpch")
    tables = ["lineitem", "orders", "partsupp", "nation"]
    try:
        for sql in setup_statements("tpch", tables, SCALE):
            connection.execute(sql)
        loaded = _counts(connection, tables)
        errors = []

        def client(seed):
            cursor, rng = connection.cursor(), random.Random(seed)
            for _ in range(150):
                try:
                    cursor.execute(write_statement("tpch", rng.choice(tables), rng.choice(KINDS)).sql)
                except Exception as error:  # noqa: BLE001 - collected, shown by the assertion
                    errors.append(str(error).splitlines()[0])

        threads = [threading.Thread(target=client, args=(seed,)) for seed in (1, 2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert errors == []
        schema = load_schema("tpch")
        assert {t: _duplicate_keys(connection, schema.table(t)) for t in tables} == dict.fromkeys(tables, 0)
        now = _counts(connection, tables)
        assert all(loaded[t] <= now[t] <= loaded[t] + 1024 for t in tables), (loaded, now)
    finally:
        connection.close()


def test_job_writes_keep_a_small_made_up_copy_valid_and_bounded():
    """The Join Order Benchmark has no generator: three rows per table,
    every foreign key on a row that exists, are enough to run its writes."""
    duckdb = pytest.importorskip("duckdb")
    connection = duckdb.connect()
    try:
        for table in load_schema("job").tables.values():
            connection.execute(f"CREATE TABLE {table.name} ({', '.join(f'{c.name} {c.type}' for c in table.columns)})")
            for row in (1, 2, 3):
                values = [str(row) if c.type == "INTEGER" else f"'v{row}'" for c in table.columns]
                connection.execute(f"INSERT INTO {table.name} VALUES ({', '.join(values)})")
        _exercise(connection, "job", connection.execute, queries=False)
    finally:
        connection.close()


@pytest.mark.parametrize("target", ["tpch", "tpcds", "job"])
def test_every_table_has_texts_that_read_only_itself_and_vary_by_variant(target):
    for table in sorted(load_schema(target).tables):
        for kind in KINDS:
            first = write_statement(target, table, kind)
            assert (first.kind, first.writes) == (kind, (table,))
            assert set(first.reads) <= {table}
            assert write_statement(target, table, kind, variant=0, seed=9) == first
            assert write_statement(target, table, kind, variant=1).sql != first.sql
    names = helper_tables(target, load_schema(target).tables)
    assert all(n.startswith(HELPER_PREFIX) for n in names + helper_sequences(target, load_schema(target).tables))
    assert not set(names) & set(load_schema(target).tables)
    indexes = helper_indexes(target, load_schema(target).tables)
    assert all(name.startswith(HELPER_PREFIX) and table in names for name, table, _ in indexes)


def test_updates_take_the_tables_columns_in_turn():
    texts = [write_statement("tpcds", "store_sales", "update", variant=v).sql for v in range(7)]
    changed = [t.split(" SET ")[1].split(" = ")[0] for t in texts]
    assert changed[:6] == ["ss_quantity", "ss_wholesale_cost", "ss_list_price", "ss_sales_price", "ss_coupon_amt", "ss_net_profit"]
    assert changed[6] == changed[0] and texts[6] != texts[0]


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda: write_statement("tpcx", "item", "insert"), ArgumentValueError, "unknown target"),
        (lambda: write_statement("tpcds", "items", "insert"), ArgumentValueError, "not a table of tpcds"),
        (lambda: write_statement("tpcds", "corvanta_item_ring", "insert"), ArgumentValueError, "helper table"),
        (lambda: write_statement("tpcds", "item", "upsert"), ArgumentValueError, "kind must be one of"),
        (lambda: write_statement("tpcds", "item", "insert", variant=-1), ArgumentValueError, "variant"),
        (lambda: write_statement("tpcds", "item", "insert", variant=1.5), ArgumentTypeError, "variant"),
        (lambda: write_statement("tpcds", 3, "insert"), ArgumentTypeError, "table name"),
        (lambda: setup_statements("tpcds", "item", 1), ArgumentTypeError, "iterable of table names"),
        (lambda: setup_statements("tpcds", ["item"], 0), ArgumentValueError, "scale"),
        (lambda: setup_statements("tpcds", ["item"], float("nan")), ArgumentValueError, "scale"),
        (lambda: setup_statements("tpcds", ["item"], "1"), ArgumentTypeError, "scale"),
    ],
)  # fmt: skip
def test_bad_arguments_are_refused(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_setup_is_the_same_at_every_scale_and_names_each_table_once():
    assert setup_statements("tpch", ["orders", "nation", "orders"], 0.01) == setup_statements("tpch", ["orders", "nation"], 10)
    assert setup_statements("tpch", [], 1) == []


@pytest.mark.parametrize(
    ("counts", "line"),
    [
        ({}, None),
        ({"vacuum": 0}, None),
        ({"vacuum": 1}, "left out: 1 statement on no table (1 vacuum)"),
        ({"analyze": 3, "vacuum": 1200}, "left out: 1,203 statements on no table (1,200 vacuum, 3 analyze)"),
    ],
)
def test_statements_on_no_table_make_one_line(counts, line):
    assert left_out_line(counts) == line
