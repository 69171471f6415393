"""Query logs and scanset lists -> workloads: list and comma-separated table
columns, names and numeric ids, counts, groups, CSV and Parquet files, and
clear errors naming the row and column of a bad value."""

import pytest

from corvanta.workload.querylog import LogError
from corvanta.workload import NoTableWarning, from_query_log, from_scansets

ROWS = [
    {"db": "7", "read": "3,12", "n": "2"},
    {"db": "7", "read": [12, 3], "n": 5},
    {"db": "7", "read": "[4]", "n": "1"},
    {"db": "9", "read": "orders, lineitem", "n": "4"},
    {"db": "9", "read": ["lineitem"], "n": 1},
]


def scansets_by_name(workload):
    return {
        tuple(workload.table_name(t) for t in ids): count for ids, count in zip(workload.scansets, workload.counters)
    }


def test_list_and_comma_separated_ids_merge_with_counts():
    workload = from_query_log(ROWS, tables="read", count="n", group="db", group_value=7)
    # Numeric ids are numbered numerically, not as text ("12" after "4").
    assert workload.table_names == ["3", "4", "12"]
    assert scansets_by_name(workload) == {("3", "12"): 7, ("4",): 1}


def test_names_and_each_row_counting_once():
    workload = from_query_log(ROWS, tables="read", group="db", group_value="9")
    assert scansets_by_name(workload) == {("lineitem", "orders"): 1, ("lineitem",): 1}


@pytest.mark.parametrize(
    ("rows", "options", "message"),
    [
        (ROWS, {"group": "db"}, r"holds 2 groups in column 'db': '7' \(3 rows\), '9' \(2 rows\); pick one"),
        (ROWS, {"group": "db", "group_value": "8"}, r"no row with db = '8'"),
        (ROWS, {"count": "runs"}, r"row 1 of the log has no column 'runs'"),
        ([{"read": "a", "n": "2.5"}], {"count": "n"}, r"row 1: count 'n' is '2.5'; a count is written as a whole number"),
        ([{"read": "a", "n": 1}, {"read": "a", "n": 2.0}], {"count": "n"}, r"row 2: count 'n' is 2.0; a count is written as a whole number, digits only \(2, not 2.0\)"),
        ([{"read": "a", "n": -1}], {"count": "n"}, r"row 1: count 'n' is -1, outside the counts 0..2\*\*64-1"),
        ([{"read": 17}], {}, r"row 1: column 'read' holds 17, not a list"),
        ([{"read": ["a", 2.5]}], {}, r"row 1: column 'read' holds 2.5, not a table name or id"),
        (["a,b"], {}, r"row 1 of the log is a str, not a dict"),
    ],
)
def test_bad_rows_and_options_are_named(rows, options, message):
    with pytest.raises(LogError, match=message):
        from_query_log(rows, tables="read", **options)


def test_rows_reading_no_table_are_reported():
    with pytest.warns(NoTableWarning, match=r"2 rows read no table and were left out: row 2, row 3$"):
        workload = from_query_log([{"t": "a"}, {"t": ""}, {"t": None}], tables="t")
    assert workload.counters == [1]


def test_csv_file_lines_and_columns(tmp_path):
    path = tmp_path / "log.csv"
    path.write_text('cluster,tables,runs\nA,"x,y",3\nA,"x,\ny",2\nB,z,1\nA,x,many\n')
    with pytest.raises(LogError, match=r"log.csv has no column 'count' \(its columns: 'cluster', 'tables', 'runs'\)"):
        from_query_log(path, count="count")
    # The bad row is named by the line it starts on, after a quoted cell
    # that spans two lines.
    with pytest.raises(LogError, match=r"line 6: count 'runs' is 'many'"):
        from_query_log(path, count="runs", group="cluster", group_value="A")
    # A spreadsheet export's byte-order mark is not part of the first column.
    path.write_text('\ufeffcluster,tables,runs\nA,"x,y",3\nA,"y, x",2\nB,z,1\n', encoding="utf-8")
    assert scansets_by_name(from_query_log(str(path), count="runs", group="cluster", group_value="A")) == {
        ("x", "y"): 5
    }
    with pytest.raises(LogError, match="cannot tell the format of .*log.json"):
        from_query_log(tmp_path / "log.json")


def test_parquet_file_with_list_column(tmp_path):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    path = tmp_path / "log.parquet"
    table = pa.table({"cluster": [1, 1, 2], "read_table_ids": [[5, 9], [9, 5], [1]], "n": [2, 3, 4]})
    pq.write_table(table, path)
    workload = from_query_log(path, tables="read_table_ids", count="n", group="cluster", group_value="1")
    assert scansets_by_name(workload) == {("5", "9"): 5}


def test_from_scansets_ids_names_and_errors():
    workload = from_scansets([[2, 1], [1, 2], [3]], [1, 4, 2], ["a", "b", "c"])
    assert workload.scansets == [[1, 2], [3]] and workload.counters == [5, 2]
    assert from_scansets([["b", "a"], ["c"]], [1, 1]).table_names == ["a", "b", "c"]
    # A table listed twice in a scanset is read once: the scansets are equal.
    repeated = from_scansets([[1, 2, 1], [2, 1]], [1, 1])
    assert repeated.scansets == [[1, 2]] and repeated.counters == [2]
    assert from_scansets([[4]], [1]).table_names == ["t1", "t2", "t3", "t4"]
    with pytest.raises(TypeError, match=r"counts\[1\] must be an integer, not 2.5"):
        from_scansets([[1], [2]], [1, 2.5])
    with pytest.raises(ValueError, match=r"scansets\[0\]\[1\] is 4, not a table id in 1..3"):
        from_scansets([[1, 4]], [1], ["a", "b", "c"])
    with pytest.raises(ValueError, match=r"scansets\[1\]\[0\] is 'd', not one of the table names"):
        from_scansets([["a"], ["d"]], [1, 1], ["a", "b"])
    with pytest.raises(ValueError, match="2 scansets need 2 counts, not 1"):
        from_scansets([[1], [2]], [1])
