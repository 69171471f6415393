"""Checks an installed corvanta from outside the source tree: the package and
its extension modules come from site-packages, small searches give their
known answers through corvanta._corvanta.find_optimal_bijection (and
corvanta.solve, where the package has it), and the files that a wheel must
carry are there. Needs only the standard library; run it from a folder
outside the source tree. Used by the wheel tests and by cibuildwheel."""

import importlib.metadata
import math
import sys
import sysconfig
from pathlib import Path

# Two workload scansets that match the two TPC-DS scansets exactly.
HAND = dict(
    redset_scanset_counters=[5, 1],
    redset_scansets=[[1, 2], [3]],
    tpcds_scansets=[[1, 2], [3]],
    r_table_to_scansets=[[], [0], [0], [1]],
    n_redset_tables=3,
    n_tpcds_tables=3,
)


def check() -> None:
    import corvanta
    from corvanta import _corvanta
    from corvanta.targets import load_target
    from corvanta.workload import generate_workload, table_index

    package = Path(corvanta.__file__).resolve().parent
    site_packages = {Path(sysconfig.get_path(key)).resolve() for key in ("purelib", "platlib")}
    assert package.parent in site_packages, f"corvanta imported from {package}, not from site-packages"
    assert Path(_corvanta.__file__).resolve().parent == package
    assert corvanta.find_optimal_bijection is _corvanta.find_optimal_bijection

    distance, assignment = _corvanta.find_optimal_bijection(1, 4, *HAND.values())
    assert distance == 0.0, distance
    assert sorted(assignment) == [1, 2, 3] and assignment[1] != assignment[2], assignment

    tpcds = load_target("tpcds")
    assert tpcds.n_tables == 24 and len(tpcds.scansets) > 0
    workload = generate_workload(8, 16, seed=1)
    index = table_index(workload.scansets, 8)
    distance, assignment = _corvanta.find_optimal_bijection(
        2, 1, workload.counters, workload.scansets, tpcds.scansets, index, 8, 24
    )
    assert math.isfinite(distance) and sorted(assignment) == list(range(1, 9)), (distance, assignment)

    if hasattr(corvanta, "solve"):
        h = HAND
        result = corvanta.solve(
            redset_scansets=h["redset_scansets"],
            redset_scanset_counters=h["redset_scanset_counters"],
            tpcds_scansets=h["tpcds_scansets"],
            n_redset_tables=h["n_redset_tables"],
            n_tpcds_tables=h["n_tpcds_tables"],
            threads=1,
            restarts=4,
        )
        assert (result.best_distance, result.assignment) == _corvanta.find_optimal_bijection(1, 4, *h.values())

    if hasattr(corvanta, "map_workload"):
        # The target data files and the SQL reader's dependency came along.
        from corvanta.workload import from_sql

        for target in ("tpcds", "tpch", "job"):
            mapped = corvanta.map_workload(
                from_sql("SELECT * FROM a JOIN b ON a.k = b.k"), target, threads=1, restarts=2, workers=[0]
            )
            assert set(mapped.tables) == {"a", "b"} and math.isfinite(mapped.best_distance), mapped.tables

    extensions = sorted(package.glob("*.so"))
    assert any(p.name.startswith("_corvanta.") for p in extensions), extensions
    assert (package / "py.typed").is_file()
    for extension in extensions:
        assert extension.with_name(extension.name.split(".", 1)[0] + ".pyi").is_file(), extension
    wheel_tags = importlib.metadata.distribution("corvanta").read_text("WHEEL") or ""
    if "musllinux" in wheel_tags:
        # musllinux wheels carry the C++ runtime and the compiler's support
        # library, found by the extensions through $ORIGIN/../corvanta.libs.
        grafted = [p.name for p in (package.parent / "corvanta.libs").iterdir()]
        for library in ("libstdc++", "libgcc_s"):
            assert any(name.startswith(library) for name in grafted), grafted


if __name__ == "__main__":
    check()
    print(f"corvanta installed and working under {sys.version.split()[0]}")
