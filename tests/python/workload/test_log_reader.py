"""The columnar query-log reader: tables cells as a parser reads them, the
reader against a plain row-by-row reader on a generated log, groups (one,
all, and the warning when a log of several databases is read whole), table
catalogues and folded qualified names."""

import csv
import random
import warnings
from collections import Counter

import numpy as np
import pytest

from corvanta.workload.log_cells import CellError, cell_tables
from corvanta.workload.querylog import LogError
from corvanta.workload import (
    MixedGroupsWarning,
    UnnamedTableWarning,
    from_query_log,
    from_query_log_groups,
    read_catalog,
)

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pacsv = pytest.importorskip("pyarrow.csv")


def scansets_by_name(workload):
    return {
        tuple(workload.table_name(t) for t in ids): count for ids, count in zip(workload.scansets, workload.counters)
    }


@pytest.mark.parametrize(
    ("cell", "tables"),
    [
        ("{01, 1}", ("1",)),  # one numeric id, however written
        ("['a,b', 'c']", ("a,b", "c")),  # a quoted comma stays in the name
        ('["a", " a"]', ("a",)),
        ("a, a", ("a",)),
        (["a", " a", ""], ("a",)),  # list cells are stripped too
        ([np.int64(12), 3, "3"], ("3", "12")),  # NumPy integers, ids numerically
        (np.array([5, 9]), ("5", "9")),
        ("['it''s', \"x\\\"y\"]", ("it's", 'x"y')),
        ("(4)", ("4",)),
        ("a,,b,", ("a", "b")),
        ("", ()),
        ("[]", ()),
        (None, ()),
    ],
)
def test_tables_cells(cell, tables):
    assert cell_tables(cell) == tables


@pytest.mark.parametrize("cell", ["['a", "[a", "a'b", 17, ["a", 2.5], [True], [-1]])
def test_bad_tables_cells(cell):
    with pytest.raises(CellError):
        cell_tables(cell)


def reference(path, tables, count=None, group=None, value=None):
    """Row by row with the csv module: scanset -> summed count."""
    totals = Counter()
    with open(path, newline="") as file:
        for row in csv.DictReader(file):
            if group is not None and row[group] != value:
                continue
            names = tuple(sorted({item.strip() for item in row[tables].split(",") if item.strip()}, key=int))
            if names:
                totals[names] += int(row[count]) if count else 1
    return dict(totals)


@pytest.fixture(scope="module")
def generated_log(tmp_path_factory):
    """A log of 30,000 rows of ids in the public logs' shape, in batches small
    enough that several are read, as CSV and Parquet."""
    rng = random.Random(5)
    lists = [",".join(str(rng.randint(1, 60)) for _ in range(rng.randint(0, 5))) for _ in range(400)]
    rows = {"query_id": [], "database_id": [], "read_table_ids": [], "execution_duration_ms": []}
    for i in range(30_000):
        rows["query_id"].append(i)
        rows["database_id"].append(rng.randint(1, 3))
        rows["read_table_ids"].append(rng.choice(lists))
        rows["execution_duration_ms"].append(rng.randint(0, 2**40))
    folder = tmp_path_factory.mktemp("log")
    table = pa.table(rows)
    pacsv.write_csv(table, folder / "log.csv")
    pq.write_table(table, folder / "log.parquet", row_group_size=7_000)
    return folder


@pytest.mark.parametrize("suffix", ["csv", "parquet"])
@pytest.mark.parametrize(("count", "group"), [(None, None), ("execution_duration_ms", "2")])
def test_reader_matches_plain_reader(generated_log, monkeypatch, suffix, count, group):
    import corvanta.workload.log_reader as log_reader

    monkeypatch.setattr(log_reader, "BATCH_ROWS", 4_000)
    monkeypatch.setattr(log_reader, "CSV_BLOCK_BYTES", 64 << 10)
    expected = reference(generated_log / "log.csv", "read_table_ids", count, group and "database_id", group)
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        workload = from_query_log(
            generated_log / f"log.{suffix}", "read_table_ids", count, group and "database_id", group
        )
    assert scansets_by_name(workload) == expected


def test_groups_one_by_one_and_the_warning_when_read_whole(generated_log):
    path = generated_log / "log.parquet"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        from_query_log(path, "read_table_ids")
        [mixed] = [w for w in caught if w.category is MixedGroupsWarning]
        assert "column 'database_id' holds 3 values" in str(mixed.message)
        assert "--group database_id=VALUE" in str(mixed.message)
        workloads = from_query_log_groups(path, "read_table_ids", group="database_id")
    assert sorted(workloads) == ["1", "2", "3"]
    for value, workload in workloads.items():
        expected = reference(generated_log / "log.csv", "read_table_ids", None, "database_id", value)
        assert scansets_by_name(workload) == expected
    with pytest.raises(LogError, match=r"holds 3 groups in column 'database_id'.*database_id=\*"):
        from_query_log(path, "read_table_ids", group="database_id")


def test_catalogue_names_ids_and_folding(tmp_path):
    rows = [{"t": "12, 14"}, {"t": "[14, 99]"}, {"t": "ssb.lineorder, lineorder"}]
    catalogue = tmp_path / "tables.csv"
    catalogue.write_text("id,name\n12,sales.orders\n014,sales.items\n")
    names = read_catalog(catalogue)
    assert names == {"12": "sales.orders", "14": "sales.items"}
    (tmp_path / "tables.json").write_text('{"12": "sales.orders", "14": "sales.items"}')
    assert read_catalog(tmp_path / "tables.json") == names
    with pytest.warns(UnnamedTableWarning, match=r"1 table id has no name in the catalogue and keeps its number: 99"):
        workload = from_query_log(rows, "t", table_names=names, fold_qualified=True)
    assert scansets_by_name(workload) == {("items", "orders"): 1, ("99", "items"): 1, ("lineorder",): 1}
    (tmp_path / "bad.csv").write_text("12,a\nx,b\n")
    with pytest.raises(LogError, match=r"line 2: 'x' is not a numeric table id"):
        read_catalog(tmp_path / "bad.csv")


def test_bad_cells_and_counts_in_files_are_placed(tmp_path):
    path = tmp_path / "log.csv"
    path.write_text('tables,n\n"a,b",1\n"x,\ny",2\n"[\'open",3\n')
    with pytest.raises(LogError, match=r"line 5: column 'tables' holds .*without closing it"):
        from_query_log(path, count="n")
    path.write_text("tables,n\na,1\nb,2.0\n")
    with pytest.raises(LogError, match=r"line 3: count 'n' is '2.0'; a count is written as a whole number"):
        from_query_log(path, count="n")
    parquet = tmp_path / "log.parquet"
    pq.write_table(pa.table({"tables": [["a"], ["b", None]], "n": [1, -4]}), parquet)
    with pytest.raises(LogError, match=r"row 2: count 'n' is -4, outside"):
        from_query_log(parquet, count="n")
