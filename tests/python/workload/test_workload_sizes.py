"""Table sizes in: the estimate from a log's bytes-scanned column on a
generated log whose sizes are known, read from a file and from dicts; the
catalogue's rows and bytes columns; the sizes file."""

import csv
import json
import random

import pytest

from corvanta.errors import LogError
from corvanta.workload import read_catalog
from corvanta.workload.catalog import read_catalog_sizes
from corvanta.workload.sizes import TableSize, estimate_sizes, read_sizes, sizes_of, unit_of


def generated_log(seed, noise=0.0):
    """Two databases of 30 tables each, sizes (MiB) log-uniform from 1 to
    10**6, queries over random sets of 1-4 tables scanning their summed
    sizes (times 1 +- noise); a tenth answered from a cache, scanning 0."""
    rng = random.Random(seed)
    sizes = {db: {f"{db}.t{i}": 10 ** rng.uniform(0, 6) for i in range(30)} for db in ("east", "west")}
    rows = []
    for db, tables in sizes.items():
        names = list(tables)
        for _ in range(3000):
            read = rng.sample(names, rng.randint(1, 4))
            scanned = sum(tables[t] for t in read) * (1 + rng.uniform(-noise, noise))
            cached = rng.random() < 0.1
            rows.append({"db": db, "tables": ",".join(read), "mbytes_scanned": 0 if cached else round(scanned, 3)})
    return sizes, rows


@pytest.mark.parametrize("noise", [0.0, 0.1])
def test_the_estimate_finds_the_known_sizes(tmp_path, noise):
    sizes, rows = generated_log(1, noise)
    path = tmp_path / "log.csv"
    with open(path, "w", newline="") as file:
        writer = csv.DictWriter(file, ["db", "tables", "mbytes_scanned"])
        writer.writeheader()
        writer.writerows(rows)
    from_file = estimate_sizes(path, "tables", "mbytes_scanned", "db")
    from_dicts = estimate_sizes(rows, "tables", "mbytes_scanned", "db")
    assert set(from_file) == {"east", "west"}
    for db, known in sizes.items():
        estimate = from_file[db]
        assert estimate.rows_without_bytes == sum(1 for r in rows if r["db"] == db and r["mbytes_scanned"] == 0)
        for name, mib in known.items():
            found = estimate.sizes[name].bytes
            assert found == pytest.approx(from_dicts[db].sizes[name].bytes, rel=1e-9)
            if noise == 0:  # exact sums are found to rounding
                assert found == pytest.approx(mib * 2**20, rel=1e-3, abs=2**20 * 0.02)
            elif mib >= noise * max(known.values()) / 2:  # noisy ones, above the noise of the largest sets
                assert found == pytest.approx(mib * 2**20, rel=noise)
        assert estimate.relative_error < (1e-4 if noise == 0 else noise)


def test_tables_always_read_together_share_their_sum():
    rows = [{"tables": "a,b", "mb": 10}, {"tables": "a,b,c", "mb": 15}, {"tables": "", "mb": 3}, {"tables": "c", "mb": None}]
    [estimate] = estimate_sizes(rows, "tables", "mb").values()
    assert {name: size.bytes / 2**20 for name, size in estimate.sizes.items()} == pytest.approx({"a": 5, "b": 5, "c": 5})
    assert estimate.rows_without_bytes == 1 and estimate.table_sets == 2


@pytest.mark.parametrize(
    ("rows", "message"),
    [
        ([{"tables": "a", "mb": "many"}], r"row 1: 'mb' is 'many', not a number"),
        ([{"tables": "a", "mb": -1}], r"not a number of at least 0"),
        ([{"tables": "a"}], r"row 1 of the log has no column 'mb'"),
    ],
)
def test_bad_bytes_cells_are_refused(rows, message):
    with pytest.raises(LogError, match=message):
        estimate_sizes(rows, "tables", "mb")


def test_units_from_the_column_name():
    assert [unit_of(c) for c in ("mbytes_scanned", "MB_read", "kb", "gbytes_x", "bytes_scanned")] == [
        2**20, 2**20, 2**10, 2**30, 1]


def test_catalogue_sizes_beside_names(tmp_path):
    sized = tmp_path / "catalog.csv"
    sized.write_text("id,name,rows,bytes\n1,sales.orders,1000,65536\n02,sales.dates,10,\n3,sales.x,,\n")
    assert read_catalog(sized) == {"1": "sales.orders", "2": "sales.dates", "3": "sales.x"}
    assert read_catalog_sizes(sized) == {"1": TableSize(1000.0, 65536.0), "2": TableSize(10.0, None)}
    as_json = tmp_path / "catalog.json"
    as_json.write_text(json.dumps({"1": {"name": "a", "bytes": 5}, "2": "b"}))
    assert read_catalog(as_json) == {"1": "a", "2": "b"} and read_catalog_sizes(as_json) == {"1": TableSize(None, 5.0)}
    for text, message in [
        ("id,name,size\n1,a,3\n", r"the header's column 'size' is not rows or bytes"),
        ("id,name,rows\n1,a\n", r"line 2 has 2 cells; a catalogue row is id,name,rows"),
    ]:
        bad = tmp_path / "bad.csv"
        bad.write_text(text)
        with pytest.raises(LogError, match=message):
            read_catalog(bad)
    bad.write_text("id,name,rows\n1,a,lots\n")
    with pytest.raises(LogError, match=r"line 2: rows 'lots' is not a number"):
        read_catalog_sizes(bad)


def test_sizes_file_and_mapping(tmp_path):
    path = tmp_path / "sizes.json"
    path.write_text(json.dumps({"orders": {"rows": 10, "bytes": 1000}, "dates": {"rows": 5}, "none": {}}))
    assert read_sizes(path) == {"orders": TableSize(10.0, 1000.0), "dates": TableSize(5.0, None)}
    path.write_text(json.dumps({"orders": 1000}))
    with pytest.raises(LogError, match=r"sizes.json\['orders'\] is 1000; a size is"):
        read_sizes(path)
    with pytest.raises(ValueError, match=r"sizes\['a'\]\['rows'\] is -1"):
        sizes_of({"a": {"rows": -1}})
    with pytest.raises(ValueError, match=r"has the key 'size'"):
        sizes_of({"a": {"size": 3}})


def test_a_small_table_read_only_beside_a_large_one_is_taken_as_zero():
    """A dimension of 1 MiB always read with a fact of 10**6 MiB whose scans
    vary by a few per cent: its fitted size would be that noise, as large as
    a fact; it is taken as 0, and the fact keeps the bytes. A dimension also
    read alone is resolved by that set."""
    rng = random.Random(3)
    rows = []
    for _ in range(40):
        rows.append({"tables": "fact,dim_a", "mb": (10**6 + 1) * rng.uniform(0.97, 1.03)})
        rows.append({"tables": "fact,dim_a,dim_b", "mb": (10**6 + 3) * rng.uniform(0.97, 1.03)})
        rows.append({"tables": "fact", "mb": 10**6 * rng.uniform(0.97, 1.03)})
        rows.append({"tables": "dim_b", "mb": 2 * rng.uniform(0.97, 1.03)})
    [estimate] = estimate_sizes(rows, "tables", "mb").values()
    assert estimate.unresolved == ["dim_a"] and estimate.sizes["dim_a"].bytes == 0
    assert estimate.sizes["dim_b"].bytes / 2**20 == pytest.approx(2, rel=0.03)
    assert estimate.sizes["fact"].bytes / 2**20 == pytest.approx(10**6, rel=0.03)


def test_dimensions_always_read_with_their_fact_leave_it_the_bytes():
    """A fact never read alone, each set beside a few small dimensions that
    no other table reads: the sets tell only each sum, and the fit split
    them, the dimension d (read in one set) at 0.67 of the fact's scans and
    the fact at a third. The dimensions read only with it give it their
    bytes, an inference the estimate names (`confounded`); two tables read
    by the same sets and no others share their sum (`tied`)."""
    rng = random.Random(5)
    sizes = {"fact": 10**6, "a": 3, "b": 5, "c": 2, "d": 7, "g": 40, "h": 60}
    rows = [
        {"tables": ",".join(read), "mb": sum(sizes[t] for t in read) * rng.uniform(0.9, 1.1)}
        for read in (["fact", "a", "c"], ["fact", "b", "c"], ["fact", "d"], ["g", "h"])
        for _ in range(30)
    ]
    [estimate] = estimate_sizes(rows, "tables", "mb").values()
    found = {name: size.bytes / 2**20 for name, size in estimate.sizes.items()}
    assert found["fact"] == pytest.approx(10**6, rel=0.02)
    assert all(found[t] == 0 for t in "abcd")
    assert estimate.confounded == {t: "fact" for t in "abcd"} and estimate.unresolved == list("abcd")
    assert estimate.tied == [["g", "h"]] and found["g"] == pytest.approx(found["h"]) == pytest.approx(50, rel=0.05)
