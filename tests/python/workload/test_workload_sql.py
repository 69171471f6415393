"""SQL texts -> workloads: the base tables each statement reads (CTE names,
aliases and column names left out, at any depth), statement errors by
position, statements reading no table reported."""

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
        ("SELECT 'open", r"SQL text 1 cannot be tokenised"),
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
    with pytest.warns(NoTableWarning, match=r"2 statements read no table.*: statement 1 \(text 1, line 1\), statement 3 "):
        workload = from_sql(["SET x = 1; SELECT * FROM a", "SELECT 1"])
    assert workload.table_names == ["a"] and workload.counters == [1]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", NoTableWarning)
        with pytest.raises(ValueError, match="no statement of the input reads a table"):
            from_sql("SELECT 1")
