"""The shipped sizes of the targets: well formed, and checked against
DuckDB's generators, run by the tool that derived them (TPC-H at scale
factor 1, where the shipped figures were measured, and both benchmarks at
a tiny scale factor, where the tables that grow linearly shrink in step)."""

import importlib.util
import json
import subprocess
import sys
from pathlib import Path

import pytest

from corvanta.targets import TARGETS, load_target
from corvanta.targets.sizes import load_sizes

ROOT = Path(__file__).resolve().parents[3]


@pytest.mark.parametrize("name", list(TARGETS))
def test_every_target_table_has_a_size(name):
    sizes = load_sizes(name)
    assert list(sizes.tables) == list(load_target(name).table_names) and sizes.source
    assert all(g.rows > 0 and g.kind in ("fixed", "linear", "power") for g in sizes.tables.values())
    assert load_target(name).sizes is sizes
    assert sizes.scalable == (name != "job")
    at_ten = sizes.at(10)
    for table, growth in sizes.tables.items():
        expected = {"fixed": 1, "linear": 10}.get(growth.kind, 10**growth.exponent)
        assert at_ten[table].rows == pytest.approx(growth.rows * expected, rel=1e-6, abs=1)
    with pytest.raises(ValueError, match="scale_factor must be a number above 0"):
        sizes.at(0)


def generated(name, scale_factor):
    for package in ("duckdb", f"duckdb_extension_{name}"):
        if importlib.util.find_spec(package) is None:
            pytest.skip(f"{package} is not installed")
    done = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "derive_sizes.py"), "--print", name, str(scale_factor)],
        capture_output=True, text=True, check=True, timeout=300,
    )
    return json.loads(done.stdout)


def test_tpch_sizes_are_the_generators_at_scale_factor_1():
    shipped = load_sizes("tpch")
    assert generated("tpch", 1) == {t: [g.rows, g.bytes] for t, g in shipped.tables.items()}


@pytest.mark.parametrize("name", ["tpch", "tpcds"])
def test_linear_tables_shrink_in_step_at_a_tiny_scale(name):
    shipped = load_sizes(name)
    for table, (rows, size) in generated(name, 0.01).items():
        growth = shipped.tables[table]
        if growth.kind == "linear":
            # returns are drawn at random per sale: within a tenth, not exact
            assert rows == pytest.approx(growth.rows * 0.01, rel=0.1)
        if rows >= 1000:
            # a row holds about as many bytes at every scale
            assert size / rows == pytest.approx(growth.bytes / growth.rows, rel=0.15)
