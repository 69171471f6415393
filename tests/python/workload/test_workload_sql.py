"""SQL texts -> workloads: the base tables each statement reads (CTE names,
aliases and column names left out, at any depth), statement errors by
position, statements reading no table reported."""

import re
import warnings

import pytest

from corvanta.workload.sql import SqlError, statement_tables
from corvanta.workload import NoTableWarning, from_sql


@pytest.mark.parametrize(
    ("sql", "tables"),
    [
        pytest.param(
            "WITH a AS (SELECT * FROM x), b AS (WITH c AS (SELECT * FROM a JOIN y ON a.k = y.k) SELECT * FROM c) "
            "SELECT * FROM b",
            ["x", "y"],
            id="nested-cte-names",
        ),
        pytest.param("WITH x AS (SELECT * FROM x) SELECT * FROM x", ["x"], id="cte-shadowing-its-own-table"),
        pytest.param("SELECT * FROM t AS t1 JOIN t AS t2 ON t1.id = t2.parent", ["t"], id="self-join"),
        pytest.param(
            "SELECT * FROM a WHERE id IN (SELECT id FROM b WHERE EXISTS (SELECT 1 FROM c WHERE c.id = b.id))",
            ["a", "b", "c"],
            id="nested-subqueries",
        ),
        pytest.param("SELECT k FROM (SELECT k FROM d) AS dt", ["d"], id="derived-table"),
        pytest.param("SELECT a FROM x UNION ALL SELECT a FROM y EXCEPT SELECT a FROM z", ["x", "y", "z"], id="set-ops"),
        pytest.param(
            "SELECT s.price AS item, (SELECT MAX(v) FROM w) AS store FROM sales s", ["sales", "w"], id="column-alias"
        ),
        pytest.param("SELECT * FROM public.lineitem l, Orders o", ["orders", "public.lineitem"], id="qualified"),
        pytest.param(
            'SELECT * FROM "sales.orders" JOIN sales.orders ON 1 = 1', ['"sales.orders"', "sales.orders"], id="quoted-dot"
        ),
        pytest.param("WITH unused AS (SELECT * FROM z) SELECT * FROM a", ["a"], id="unused-cte"),
        pytest.param(
            "WITH a AS (SELECT * FROM x), b AS (SELECT * FROM a), c AS (SELECT * FROM b JOIN z ON 1 = 1) "
            "SELECT * FROM b",
            ["x"],
            id="cte-used-through-another",
        ),
        pytest.param(
            "SELECT * FROM (WITH q AS (SELECT * FROM b) SELECT * FROM q) AS d JOIN q ON 1 = 1",
            ["b", "q"],
            id="cte-seen-only-inside-its-query",
        ),
        pytest.param("INSERT INTO t (a) VALUES ((SELECT MAX(a) FROM s))", ["s"], id="insert-values-subquery"),
        pytest.param("SELECT * INTO copy FROM src", ["src"], id="select-into-target-not-read"),
        pytest.param("CREATE TABLE c (a INT REFERENCES p (id))", [], id="create-reads-nothing"),
        pytest.param("DROP TABLE t", [], id="drop-reads-nothing"),
        pytest.param('SELECT * FROM "MixedCase"', ["MixedCase"], id="quoted-kept"),
        pytest.param("INSERT INTO target SELECT * FROM source", ["source"], id="insert-target-not-read"),
        pytest.param("UPDATE u SET a = 1 FROM v WHERE u.id = v.id", ["u", "v"], id="update-target-read"),
        pytest.param("SELECT * FROM generate_series(1, 3) AS g(n)", [], id="table-function"),
        pytest.param("SELECT 1", [], id="no-table"),
    ],
)
def test_tables_read(sql, tables):
    [statement] = statement_tables(sql)
    assert statement.tables == tables


@pytest.mark.parametrize(
    ("dialect", "sql", "tables"),
    [
        ("postgres", "WITH d AS (DELETE FROM t RETURNING *) INSERT INTO arch SELECT * FROM d", ["t"]),
        ("postgres", "WITH u AS (UPDATE t SET a = 1 RETURNING *) SELECT * FROM u", ["t"]),
        # A data-modifying CTE runs whether the statement uses it or not.
        ("postgres", "WITH i AS (INSERT INTO log SELECT * FROM t RETURNING *) SELECT 1", ["t"]),
        ("postgres", "WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r) SELECT * FROM r", []),
        ("postgres", "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET a = s.a", ["s", "t"]),
        ("mysql", "UPDATE t JOIN s ON t.id = s.id SET t.a = s.a", ["s", "t"]),
        ("mysql", "DELETE t FROM t JOIN s ON t.id = s.id", ["s", "t"]),
        ("mysql", "DELETE t1 FROM t AS t1 JOIN s ON t1.id = s.id", ["s", "t"]),
        ("duckdb", "PIVOT t ON a USING SUM(b)", ["t"]),
        ("duckdb", "SELECT * FROM (PIVOT t ON a USING SUM(b)) AS p JOIN u USING (k)", ["t", "u"]),
        (
            "snowflake",
            "SELECT * FROM t MATCH_RECOGNIZE (PARTITION BY a ORDER BY b MEASURES FIRST(c) AS fc "
            "ONE ROW PER MATCH PATTERN (x y+) DEFINE y AS y.c > PREV(y.c))",
            ["T"],
        ),
    ],
)
def test_tables_read_by_dialect(dialect, sql, tables):
    [statement] = statement_tables(sql, dialect)
    assert statement.tables == tables


def test_deep_nesting_is_read():
    parens = "SELECT " + "(" * 60 + "a" + ")" * 60 + " FROM t"
    subqueries = "SELECT * FROM t WHERE a IN " + "(SELECT a FROM t WHERE a IN " * 120 + "(SELECT 1)" + ")" * 120
    assert [s.tables for s in statement_tables([parens, subqueries])] == [["t"], ["t"]]
    with pytest.raises(SqlError, match=r"statement 1 \(SQL text 1, line 1\) is nested too deeply to read"):
        statement_tables("SELECT " + "(" * 200_000 + "1" + ")" * 200_000)


def test_split_at_semicolons_outside_strings_and_comments():
    text = "-- first; not a split\nSELECT * FROM a;\n\n/* ; */ SELECT * FROM b WHERE x = ';';;"
    assert [(s.number, s.line, s.tables) for s in statement_tables(text)] == [(1, 2, ["a"]), (2, 4, ["b"])]


def test_fold_qualified_and_dialect():
    text = "SELECT * FROM sales.orders JOIN orders USING (id)"
    assert statement_tables(text)[0].tables == ["orders", "sales.orders"]
    assert statement_tables(text, fold_qualified=True)[0].tables == ["orders"]
    # Snowflake resolves unquoted names upper-case.
    assert statement_tables("select * from orders", "snowflake")[0].tables == ["ORDERS"]


@pytest.mark.parametrize(
    ("texts", "message"),
    [
        (["SELECT * FROM a", "SELECT 1;\nSELECT * FROM"], r"statement 3 \(SQL text 2, line 2\): .*end of the statement"),
        ("SELECT * FROM a;\nSELECT (1 FROM b", r"statement 2 \(SQL text 1, line 2\): Expecting \)"),
        (
            "SELECT 1;\n\n  SELECT 'it''s; open\n;SELECT 2",
            r"statement 2 \(SQL text 1, line 3\) cannot be tokenised: a string, .* not closed",
        ),
        ("SELECT 1; /* ; open", r"statement 2 \(SQL text 1, line 1\) cannot be tokenised"),
    ],
)
def test_unparsable_statement_named_by_position(texts, message):
    with pytest.raises(SqlError, match=message):
        statement_tables(texts)


def test_from_sql_merges_equal_scansets_and_names_tables():
    workload = from_sql(
        "SELECT * FROM b JOIN a ON a.k = b.k; SELECT * FROM a, b; SELECT * FROM c; SELECT * FROM a x JOIN a y ON 1=1"
    )
    assert workload.table_names == ["a", "b", "c"]
    assert sorted(zip(map(tuple, workload.scansets), workload.counters)) == [((1,), 1), ((1, 2), 2), ((3,), 1)]


def test_statements_reading_no_table_are_reported():
    with pytest.warns(NoTableWarning, match=r"1 statement reads no table and was left out: statement 1 \(text 1, line 1\)$"):
        from_sql("SELECT 1; SELECT * FROM a")
    with pytest.warns(NoTableWarning, match=r"2 statements read no table.*: statement 1 \(text 1, line 1\), statement 3 "):
        workload = from_sql(["SET x = 1; SELECT * FROM a", "SELECT 1"])
    assert workload.table_names == ["a"] and workload.counters == [1]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", NoTableWarning)
        with pytest.raises(ValueError, match="no statement of the input reads a table"):
            from_sql("SELECT 1")


# Statements both DuckDB and sqlglot's duckdb dialect read, with no filter
# the optimiser could fold away: the tables DuckDB's plan scans are the
# tables read.
DUCKDB_SHAPES = [
    "SELECT * FROM t JOIN s USING (id) WHERE t.a IN (SELECT a FROM u)",
    "SELECT a FROM t UNION ALL SELECT a FROM s EXCEPT SELECT a FROM u",
    "WITH unused AS (SELECT * FROM u) SELECT * FROM t",
    "WITH c1 AS (SELECT * FROM s), c2 AS (SELECT * FROM c1 JOIN u USING (id)) SELECT * FROM c2",
    "WITH t AS (SELECT * FROM s) SELECT * FROM t",
    "WITH RECURSIVE r(n) AS (SELECT a FROM t UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT * FROM r",
    "INSERT INTO t (a) VALUES ((SELECT MAX(a) FROM s))",
    "INSERT INTO t SELECT * FROM s",
    "UPDATE t SET a = s.a FROM s WHERE t.id = s.id",
    "DELETE FROM t USING s WHERE t.id = s.id",
    "CREATE TABLE c AS SELECT * FROM s JOIN u USING (id)",
    "PIVOT t ON a IN (1, 2) USING SUM(b)",
    "SELECT * FROM (PIVOT t ON a IN (1, 2) USING SUM(b)) AS p JOIN u USING (id)",
    "SELECT (SELECT COUNT(*) FROM s WHERE s.id = t.id) FROM t",
]


@pytest.mark.parametrize("sql", DUCKDB_SHAPES)
def test_tables_read_match_duckdbs_plan(sql):
    duckdb = pytest.importorskip("duckdb")
    con = duckdb.connect()
    for name in ("t", "s", "u"):
        con.execute(f"CREATE TABLE {name} (id INT, a INT, b INT)")
    plan = "\n".join(row[1] for row in con.execute(f"EXPLAIN {sql}").fetchall())
    scanned = sorted(set(re.findall(r"Table: (?:\w+\.)*(\w+)", plan)))
    [statement] = statement_tables(sql, "duckdb")
    assert statement.tables == scanned


def test_progress_counts_the_characters_read():
    texts = ["SELECT * FROM a;\nSELECT * FROM b;", "SELECT * FROM c"]
    seen = []
    statement_tables(texts, progress=seen.append)
    assert seen == sorted(seen) and seen[-1] == sum(map(len, texts))
