"""Inputs the readers once got wrong without a word: list cells holding a
null, catalogues naming two ids alike, dictionary-encoded and string_view
columns, boolean and float group values, repeated CSV columns, and the
places of rows that read no table."""

import warnings

import pytest

from corvanta.errors import LogError, NoTableWarning
from corvanta.workload import from_query_log, from_query_log_groups, read_catalog

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")


def scansets_by_name(workload):
    return {
        tuple(workload.table_name(t) for t in ids): count for ids, count in zip(workload.scansets, workload.counters)
    }


def test_a_null_inside_a_list_cell_is_refused_as_the_dict_reader_refuses_it(tmp_path):
    rows = [{"tables": ["a"]}, {"tables": ["b", None]}]
    with pytest.raises(LogError, match=r"row 2: column 'tables' holds None, not a table name or id"):
        from_query_log(rows)
    path = tmp_path / "log.parquet"
    pq.write_table(pa.table({"tables": [r["tables"] for r in rows]}), path)
    with pytest.raises(LogError, match=r"log.parquet, row 2: column 'tables' holds None, not a table name or id"):
        from_query_log(path)


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ('{"1": "a", "2": "a"}', r"ids 1 and 2 are both named 'a'"),
        ("1,a\n2, a\n", r"ids 1 and 2 are both named 'a'"),
        ('{"1": "a", "01": "b"}', r"id 1 is named twice \('a' and 'b'\)"),
        ('{"1": "a", "1": "b"}', r"id 1 is named twice \('a' and 'b'\)"),
    ],
)
def test_catalogues_that_name_two_ids_alike_or_one_id_twice_are_refused(tmp_path, text, message):
    path = tmp_path / "names.txt"
    path.write_text(text)
    with pytest.raises(LogError, match=message):
        read_catalog(path)


def test_a_mapping_that_names_two_ids_alike_is_refused():
    with pytest.raises(ValueError, match=r"table_names gives ids 1 and 2 one name, 'a'"):
        from_query_log([{"t": "1,2"}], "t", table_names={1: "a", 2: "a"})


@pytest.mark.parametrize("kind", ["dictionary", "string_view", "large_string"])
def test_encoded_text_columns_read_as_plain_text(tmp_path, kind):
    cells = ["1,2", "2, 1", "3", "1,2"]
    column = pa.array(cells, pa.string())
    column = {
        "dictionary": column.dictionary_encode(),
        "string_view": column.cast(pa.string_view()),
        "large_string": column.cast(pa.large_string()),
    }[kind]
    path = tmp_path / "log.parquet"
    pq.write_table(pa.table({"db": pa.array(["x", "x", "y", "x"]).dictionary_encode(), "t": column}), path)
    assert scansets_by_name(from_query_log(path, "t", group="db", group_value="x")) == {("1", "2"): 3}


def test_a_column_that_cannot_hold_tables_names_the_file_and_column(tmp_path):
    path = tmp_path / "log.parquet"
    pq.write_table(pa.table({"t": [1.5, 2.5]}), path)
    with pytest.raises(LogError, match=r"log.parquet: column 't' is of type double"):
        from_query_log(path, "t")


@pytest.mark.parametrize(
    ("values", "typed", "picked"),
    [
        ([True, False, True], "true", 2),
        ([True, False, True], "True", 2),
        ([True, False, True], "0", 1),
        ([1.0, 2.5, 1.0], "1", 2),
        ([1.0, 2.5, 1.0], "1.0", 2),
        ([1.0, 2.5, 1.0], "2.5", 1),
    ],
)
def test_boolean_and_float_groups_match_what_the_user_types(tmp_path, values, typed, picked):
    path = tmp_path / "log.parquet"
    pq.write_table(pa.table({"g": values, "t": ["a", "b", "a"]}), path)
    workload = from_query_log(path, "t", group="g", group_value=typed)
    assert sum(workload.counters) == picked
    # the same values from an iterable of dicts
    rows = [{"g": v, "t": t} for v, t in zip(values, ["a", "b", "a"])]
    assert sum(from_query_log(rows, "t", group="g", group_value=typed).counters) == picked


def test_boolean_and_float_groups_are_named_as_they_are_typed(tmp_path):
    path = tmp_path / "log.parquet"
    pq.write_table(pa.table({"g": [True, False], "f": [1.0, 2.5], "t": ["a", "b"]}), path)
    assert sorted(from_query_log_groups(path, "t", group="g")) == ["false", "true"]
    assert sorted(from_query_log_groups(path, "t", group="f")) == ["1", "2.5"]


def test_a_csv_column_named_twice_is_refused_when_read(tmp_path):
    path = tmp_path / "log.csv"
    path.write_text("tables,db,tables\na,1,b\n")
    with pytest.raises(LogError, match=r"log.csv has 2 columns named 'tables' \(columns 1 and 3\); rename"):
        from_query_log(path)
    # a repeated column that is not read is no fault
    path.write_text("tables,db,db\na,1,2\n")
    assert scansets_by_name(from_query_log(path)) == {("a",): 1}


def test_rows_reading_no_table_are_placed_without_repeating_the_file(tmp_path):
    path = tmp_path / "log.csv"
    path.write_text('t\na\n""\n"x,\ny"\n""\n""\n')
    with pytest.warns(NoTableWarning) as caught:
        from_query_log(path, "t")
    [message] = [str(w.message) for w in caught]
    assert message.endswith("3 rows read no table and were left out: line 3, line 6, line 7")
    assert message.count("log.csv") <= 1
    # blank lines hold no row: the lines named are still the rows' own
    path.write_text('t\na\n\n""\n\r\n"x,\ny"\n""\n')
    with pytest.warns(NoTableWarning) as caught:
        from_query_log(path, "t")
    [message] = [str(w.message) for w in caught]
    assert message.endswith("2 rows read no table and were left out: line 4, line 8")


PLAIN_CSV = [
    'a,b\n1,"x,y"\n2,z\n',
    '"h\n1",b\n"p\nq","r"\n\n\n3,"s ""t"" u"\n"",""\n4,5',
    '\ufeffa,b\n\n1,2\n"",x\n',
    "a\tb\n1\t\"x\ty\"\n\n2\t3\n",
    'a,b\n1,"\u00e9\n\u00e9"\n2,\u00e9\n',
]
TANGLED_CSV = [
    'a,b\n1,x"y\n"2\n",z\n',  # a quote inside an unquoted cell is text
    'a,b\n1,"x"y\n2,z\n',  # text after a closing quote
    'a,b\r\n1,"x\r\ny"\r\n2,z\r\n',
    'a,b\n1,"x\n2,z\n',  # a quote left open
]


@pytest.mark.parametrize("text", PLAIN_CSV + TANGLED_CSV)
def test_lines_found_by_numpy_are_the_csv_modules(tmp_path, monkeypatch, text):
    """Rows are placed on lines by NumPy where the quotes alone tell where
    records end, else by the csv module: the same lines either way."""
    from corvanta.workload import log_reader

    path = tmp_path / ("log.tsv" if "\t" in text else "log.csv")
    path.write_bytes(text.encode())
    rows = list(range(1, 8))
    delimiter = "\t" if "\t" in text else ","
    plain = log_reader._plain_csv_lines(str(path), rows, delimiter)
    assert (plain is None) == (text in TANGLED_CSV)
    found = log_reader._csv_lines(str(path), rows)
    monkeypatch.setattr(log_reader, "_plain_csv_lines", lambda *args: None)
    assert found == log_reader._csv_lines(str(path), rows)
    if plain is not None:
        assert plain == found


def test_lines_of_a_cell_past_the_csv_modules_limit_are_left_to_it(tmp_path):
    import csv

    from corvanta.workload import log_reader

    path = tmp_path / "log.csv"
    path.write_text('a,b\n1,2\n3,"' + "x" * 40 + '"\n5,6\n')
    limit = csv.field_size_limit(20)
    try:
        assert log_reader._plain_csv_lines(str(path), [1, 2, 3], ",") is None
        assert log_reader._csv_lines(str(path), [1, 2, 3]) == {1: 2}
    finally:
        csv.field_size_limit(limit)
