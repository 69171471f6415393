"""The vectorised log reader against the plain reader as its twin, on
generated logs of many groups and lists; groups of several columns and the
warning of an enclosing-id column; rows kept by query type, written tables,
and the columns kept of the rows kept."""

import random
import warnings

import pytest

from corvanta.workload import (
    MixedGroupsWarning,
    NoTableWarning,
    from_query_log,
    from_query_log_groups,
    model,
    read_query_log,
)
from corvanta.workload.querylog import LogError

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pacsv = pytest.importorskip("pyarrow.csv")

KINDS = ["select", "SELECT ", "insert", "copy", "vacuum", None]


def scansets_by_name(workload):
    return {
        tuple(workload.table_name(t) for t in ids): count for ids, count in zip(workload.scansets, workload.counters)
    }


@pytest.fixture(scope="module")
def many_groups(tmp_path_factory):
    """12,000 rows over 40 (instance, database) groups, databases numbered
    within each instance, about 2,000 lists in the forms logs write them
    (ids, names, brackets, quotes, spaces, "[]" and empty cells), counts,
    query types and tables written; as CSV and Parquet."""
    rng = random.Random(3)
    forms = [
        lambda items: ",".join(items),
        lambda items: "[" + ", ".join(items) + "]",
        lambda items: "{" + ",".join(f" {item} " for item in items) + "}",
        lambda items: "[" + ",".join(f"'{item}'" for item in items) + "]",
    ]
    names = [str(i) for i in range(1, 80)] + ["0" + str(i) for i in range(1, 9)] + ["sales.orders", "é_t"]
    lists = []
    for _ in range(2_000):
        items = [rng.choice(names) for _ in range(rng.randint(0, 5))]
        lists.append(rng.choice(forms)(items) if items else rng.choice(["", "[]"]))
    rows = {name: [] for name in ("instance_id", "database_id", "tables", "n", "query_type", "written")}
    for _ in range(12_000):
        rows["instance_id"].append(rng.randint(1, 8))
        rows["database_id"].append(rng.randint(0, 4))
        rows["tables"].append(rng.choice(lists))
        rows["n"].append(rng.randint(0, 1_000))
        rows["query_type"].append(rng.choice(KINDS))
        rows["written"].append(rng.choice(["", "", "7", "sales.orders", "[3, 90]"]))
    folder = tmp_path_factory.mktemp("groups")
    table = pa.table(rows)
    pacsv.write_csv(table, folder / "log.csv")
    pq.write_table(table, folder / "log.parquet", row_group_size=2_500)
    return folder, rows


def read_both(monkeypatch, read):
    """`read()` by the vectorised reader and by the plain one, each with
    the warnings it gave."""
    import corvanta.workload.log_reader as log_reader

    monkeypatch.setattr(log_reader, "BATCH_ROWS", 3_000)
    monkeypatch.setattr(log_reader, "CSV_BLOCK_BYTES", 64 << 10)
    answers = []
    for plain in (False, True):
        with monkeypatch.context() as patch:
            if plain:
                patch.setattr(model, "_read_file", lambda *args, **kwargs: None)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                answer = read()
        answers.append((answer, [(w.category, str(w.message)) for w in caught]))
    return answers


@pytest.mark.parametrize("suffix", ["csv", "parquet"])
@pytest.mark.parametrize(
    "options",
    [
        {},
        {"count": "n"},
        {"count": "n", "kinds": ["select", "insert"], "writes": "written"},
        {"kinds": ["copy", "vacuum"]},
    ],
)
def test_vectorised_reader_matches_the_plain_reader(many_groups, monkeypatch, suffix, options):
    folder, _ = many_groups
    path = folder / f"log.{suffix}"
    (fast, fast_warnings), (plain, plain_warnings) = read_both(
        monkeypatch,
        lambda: from_query_log_groups(path, "tables", group=["instance_id", "database_id"], **options),
    )
    assert len(fast) == len(plain) >= 30
    assert list(fast) == list(plain)  # the groups in order of first appearance
    for key in plain:
        assert fast[key].table_names == plain[key].table_names
        assert fast[key].scansets == plain[key].scansets
        assert fast[key].counters == plain[key].counters
    # the same rows read no table, placed by the same lines and rows
    assert fast_warnings == plain_warnings
    assert any(category is NoTableWarning for category, _ in plain_warnings) or options.get("writes")


@pytest.mark.parametrize("suffix", ["csv", "parquet"])
def test_one_group_of_several_columns_matches_the_plain_reader(many_groups, monkeypatch, suffix):
    folder, rows = many_groups
    path = folder / f"log.{suffix}"
    (fast, fast_warnings), (plain, plain_warnings) = read_both(
        monkeypatch,
        lambda: from_query_log(path, "tables", "n", ["instance_id", "database_id"], "3,2", writes="written"),
    )
    assert scansets_by_name(fast) == scansets_by_name(plain)
    assert fast_warnings == plain_warnings
    picked = [i for i in range(len(rows["n"])) if (rows["instance_id"][i], rows["database_id"][i]) == (3, 2)]
    assert sum(fast.counters) <= sum(rows["n"][i] for i in picked)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", NoTableWarning)
        as_tuple = from_query_log(path, "tables", "n", ["instance_id", "database_id"], (3, 2), writes="written")
    assert scansets_by_name(as_tuple) == scansets_by_name(fast)


@pytest.fixture
def numbered_within(tmp_path):
    """Databases numbered 0..3 within each of 5 instances; database d of
    instance i reads table 100 i + d."""
    rows = [{"instance_id": i, "database_id": d, "tables": str(100 * i + d)} for i in range(5) for d in range(4)]
    path = tmp_path / "log.parquet"
    pq.write_table(pa.Table.from_pylist(rows * 3), path)
    return path, rows * 3


@pytest.mark.parametrize("as_file", [True, False])
def test_an_enclosing_id_left_out_of_the_group_is_warned_of_with_the_command_that_splits_by_it(
    numbered_within, as_file
):
    path, rows = numbered_within
    source = path if as_file else rows
    with pytest.warns(MixedGroupsWarning) as caught:
        merged = from_query_log(source, group="database_id", group_value=3)
    [message] = [str(w.message) for w in caught]
    assert "column 'instance_id' holds 5 values within database_id=3" in message
    assert "--group 'instance_id,database_id=*'" in message and "instance_id,database_id=VALUE,3" in message
    assert merged.n_tables == 5
    with pytest.warns(MixedGroupsWarning, match=r"within 4 of the 4 groups of database_id.*instance_id,database_id=\*"):
        from_query_log_groups(source, group="database_id")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        split = from_query_log_groups(source, group=["instance_id", "database_id"])
        one = from_query_log(source, group=["instance_id", "database_id"], group_value="4,3")
    assert len(split) == 20 and scansets_by_name(split[("2", "1")]) == {("201",): 3}
    assert scansets_by_name(one) == {("403",): 3}
    with pytest.raises(LogError, match=r"takes 2 values, one per column; '4' gives 1"):
        from_query_log(source, group=["instance_id", "database_id"], group_value="4")


ROWS = [
    {"kind": "SELECT", "reads": "a,b", "writes": "", "at": 5, "fp": "q1"},
    {"kind": "insert", "reads": "a", "writes": "c", "at": 6, "fp": "q2"},
    {"kind": "Vacuum", "reads": "", "writes": "", "at": 7, "fp": "q3"},
    {"kind": "copy", "reads": "", "writes": "d", "at": 8, "fp": "q4"},
    {"kind": "select", "reads": "b,a", "writes": None, "at": 9, "fp": "q1"},
]


@pytest.mark.parametrize("as_file", [True, False])
def test_rows_kept_by_type_with_their_written_tables_and_columns(tmp_path, as_file):
    path = tmp_path / "log.csv"
    pacsv.write_csv(pa.Table.from_pylist(ROWS), path)
    source = path if as_file else ROWS
    read = read_query_log(source, "reads", kinds=["select", "insert"], kind_column="kind", writes="writes",
                          keep=["at", "fp"])
    [workload] = read.workloads.values()
    assert scansets_by_name(workload) == {("a", "b"): 2, ("a", "c"): 1}
    assert read.kinds.read == {"select": 2, "insert": 1, "vacuum": 1, "copy": 1}
    assert read.kinds.kept == {"select": 2, "insert": 1}
    assert read.rows.column_names == ["row", "at", "fp"]
    assert read.rows.column("row").to_pylist() == [1, 2, 5]
    assert read.rows.column("fp").to_pylist() == ["q1", "q2", "q1"]
    # the written tables alone make a row count; the usual type column found by itself
    copies = read_query_log(source, "reads", kinds="copy", writes="writes")
    assert scansets_by_name(copies.workloads[None]) == {("d",): 1}
    with pytest.warns(NoTableWarning, match="1 row reads no table"):
        plain = from_query_log(source, "reads", kinds=["vacuum", "select"], kind_column="kind")
    assert scansets_by_name(plain) == {("a", "b"): 2}


def test_kinds_without_a_type_column_are_refused(tmp_path):
    path = tmp_path / "log.csv"
    path.write_text("tables,op\na,select\n")
    with pytest.raises(LogError, match=r"no query-type column.*looked for query_type.*--kind-column"):
        from_query_log(path, kinds=["select"])
    assert scansets_by_name(from_query_log(path, kinds=["select"], kind_column="op")) == {("a",): 1}


def read_on(monkeypatch, threads, read):
    """`read(threads)` with small batches and pieces, and whether the file
    was read in pieces on threads (True) or in one stream (False)."""
    import corvanta.workload.log_reader as log_reader

    monkeypatch.setattr(log_reader, "BATCH_ROWS", 3_000)
    monkeypatch.setattr(log_reader, "CSV_BLOCK_BYTES", 16 << 10)
    taken = []
    pieces = log_reader._Columns._feed_pieces

    def feed_pieces(self, *args):
        taken.append(pieces(self, *args))
        return taken[-1]

    monkeypatch.setattr(log_reader._Columns, "_feed_pieces", feed_pieces)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        answer = read(threads)
    return answer, [(w.category, str(w.message)) for w in caught], taken == [True]


def odd_cells_log(path, stray):
    """A CSV log whose quoted cells hold commas, doubled quotes and line
    breaks (so that some pieces' cuts fall beside them), and with `stray` a
    quote inside an unquoted cell, where the quotes no longer tell where
    records end."""
    rng = random.Random(9)
    lines = ["db,tables,n,note"]
    for i in range(4_000):
        note = rng.choice(['"a\nb, ""c"""', "plain", '"x,\r\ny"', ""])
        lines.append(f'{rng.randint(1, 6)},"{rng.randint(1, 30)},{rng.randint(1, 30)}",{rng.randint(0, 9)},{note}')
    if stray:
        lines[2_500] = '3,7,1,it"s'
    path.write_text("\n".join(lines) + "\n", newline="")
    return path


@pytest.mark.parametrize("case", ["csv", "parquet", "odd cells", "stray quote"])
def test_pieces_read_on_threads_match_one_stream(many_groups, tmp_path, monkeypatch, case):
    folder, _ = many_groups
    if case in ("csv", "parquet"):
        path = folder / f"log.{case}"

        def read(threads):
            return read_query_log(path, "tables", "n", ["instance_id", "database_id"], "*", threads=threads,
                                  kinds=["select", "insert"], writes="written", keep=["query_type", "n"])
    else:
        path = odd_cells_log(tmp_path / "log.csv", case == "stray quote")

        def read(threads):
            return read_query_log(path, "tables", "n", "db", "*", threads=threads, keep=["note"])

    one, one_warnings, _ = read_on(monkeypatch, 1, read)
    many, many_warnings, in_pieces = read_on(monkeypatch, 2, read)
    assert in_pieces == (case != "stray quote")
    assert list(many.workloads) == list(one.workloads)
    for key, workload in one.workloads.items():
        assert many.workloads[key] == workload
    assert many_warnings == one_warnings
    assert many.rows.equals(one.rows)
    if one.kinds is not None:
        assert (many.kinds.read, many.kinds.kept) == (one.kinds.read, one.kinds.kept)


@pytest.fixture(scope="module")
def long_lists(tmp_path_factory):
    """3,000 rows over 3 groups of lists of up to 40 ids out of 5,000: some
    a prefix of another, some the same set written in another order, so
    that equal sets merge and sets sort as lists over several words."""
    rng = random.Random(5)
    bases = [rng.sample(range(1, 5_001), 40) for _ in range(30)]
    lines = ["db,tables"]
    for _ in range(3_000):
        items = rng.choice(bases)[: rng.choice([1, 2, 3, 7, 8, 15, 16, 39, 40])]
        items = rng.sample(items, len(items)) if rng.random() < 0.5 else sorted(items)
        lines.append(f'{rng.randint(1, 3)},"{",".join(map(str, items))}"')
    path = tmp_path_factory.mktemp("long") / "log.csv"
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.mark.parametrize("packed", [True, False])
def test_long_lists_merge_and_sort_as_the_plain_reader_does(long_lists, monkeypatch, packed):
    import corvanta.workload.log_build as log_build

    if not packed:  # every set sorted as bytes instead of as packed words
        monkeypatch.setattr(log_build, "_PACKED_LIMIT", 0)
    (fast, _), (plain, _) = read_both(monkeypatch, lambda: from_query_log_groups(long_lists, "tables", group="db"))
    assert list(fast) == list(plain)
    for key in plain:
        assert (fast[key].table_names, fast[key].scansets, fast[key].counters) == (
            plain[key].table_names, plain[key].scansets, plain[key].counters)
        assert len(plain[key].scansets) < sum(plain[key].counters)  # sets did merge


def test_numeric_cells_read_as_the_plain_reader_reads_them(tmp_path, monkeypatch):
    """Cells of ids in the forms the numeric split takes (brackets, spaces,
    leading zeros, empty items) beside ones it leaves to the others (ids
    longer than an int64, a name among ids, tabs)."""
    cells = ["007, 7", "[ 1 ,2 ]", "{3}", "(4,,5)", " 8 ", "1,,", "[]", "0,00",
             "123456789012345678901234", "9,x", "1\t,2", "18446744073709551616, 5"]
    path = tmp_path / "log.csv"
    path.write_text("db,tables\n" + "".join(f'{i % 2},"{cell}"\n' for i, cell in enumerate(cells * 3)))
    (fast, fast_warnings), (plain, plain_warnings) = read_both(
        monkeypatch, lambda: from_query_log_groups(path, "tables", group="db"))
    assert list(fast) == list(plain)
    for key in plain:
        assert (fast[key].table_names, fast[key].scansets, fast[key].counters) == (
            plain[key].table_names, plain[key].scansets, plain[key].counters)
    assert fast_warnings == plain_warnings
    assert "123456789012345678901234" in fast["0"].table_names + fast["1"].table_names


@pytest.mark.parametrize("suffix", ["csv", "parquet"])
def test_group_values_alike_as_numbers_or_missing_stay_apart_across_pieces(tmp_path, monkeypatch, suffix):
    """Group cells that are equal as numbers but not as text ("7", "07"),
    empty or missing, over many pieces and row groups read on threads:
    the groups and their workloads are the plain reader's."""
    rng = random.Random(5)
    n = 12_000
    rows = {
        "cluster": [rng.choice(["7", "07", "", None, "x"]) for _ in range(n)],
        "database": [rng.choice([1.5, 2.0, None]) for _ in range(n)],
        "tables": [",".join(str(rng.randint(1, 40)) for _ in range(rng.randint(0, 3))) for _ in range(n)],
    }
    path = tmp_path / f"log.{suffix}"
    table = pa.table(rows)
    if suffix == "csv":
        pacsv.write_csv(table, path)
    else:
        pq.write_table(table, path, row_group_size=1_000)
    (fast, fast_warnings), (plain, plain_warnings) = read_both(
        monkeypatch, lambda: from_query_log_groups(path, "tables", group=["cluster", "database"], threads=2)
    )
    assert list(fast) == list(plain) and len(plain) >= 12
    for key in plain:
        assert (fast[key].table_names, fast[key].scansets, fast[key].counters) == (
            plain[key].table_names, plain[key].scansets, plain[key].counters)
    assert fast_warnings == plain_warnings


def test_warnings_of_groups_read_at_once_name_their_group(tmp_path, monkeypatch):
    # each group keeps some rows: a warning that did not name its group
    # would leave the reader guessing which of the workloads lost rows
    path = tmp_path / "log.csv"
    path.write_text('db,t\n1,a\n1,""\n2,"[]"\n2,b\n2,c\n3,\n3,"[]"\n1,"[]"\n')
    (fast, fast_warnings), (plain, plain_warnings) = read_both(
        monkeypatch, lambda: from_query_log_groups(path, "t", group="db")
    )
    assert sorted(fast) == sorted(plain) == ["1", "2"]
    messages = [message for category, message in fast_warnings if category is NoTableWarning]
    assert messages == [message for category, message in plain_warnings if category is NoTableWarning]
    assert messages == [
        "group '1': 2 rows read no table and were left out: line 3, line 9",
        "group '2': 1 row reads no table and was left out: line 4",
        "group '3': 2 rows read no table and were left out: line 7, line 8",
    ]
    # one group asked for is named by the command itself: no prefix
    with pytest.warns(NoTableWarning) as caught:
        from_query_log(path, "t", group="db", group_value="2")
    assert [str(w.message) for w in caught] == ["1 row reads no table and was left out: line 4"]
