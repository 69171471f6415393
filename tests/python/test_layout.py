"""The package's layout as users and the command line meet it: the public
surface, the old import paths (kept, with a warning where they duplicate a
new one), the one-way dependencies between the families, and a command line
that starts without the extension or the heavy libraries."""

import importlib
import subprocess
import sys
import warnings

import pytest

import corvanta
from corvanta import errors

HEAVY = ("corvanta._engine", "corvanta._corvanta", "sqlglot", "matplotlib", "distributed", "tqdm", "pyarrow")


def loaded_after(code):
    """The modules of HEAVY and of the package's families that `code` leaves
    loaded in a fresh interpreter."""
    probe = f"{code}\nimport sys\nprint(sorted(m for m in sys.modules if m.startswith('corvanta') or m in {HEAVY!r}))"
    out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True).stdout
    return set(eval(out.strip().splitlines()[-1]))


def test_the_top_level_offers_the_documented_surface_and_nothing_else():
    assert set(corvanta.__all__) == {
        "map_workload", "solve", "Workload", "from_sql", "from_query_log", "from_scansets", "load_target",
        "MappingResult", "ScansetMapping", "Summary", "SolveResult", "WorkerResult", "Target", "IlsOptions",
        "find_optimal_bijection", "__version__",
    }  # fmt: skip
    for name in corvanta.__all__:
        assert getattr(corvanta, name) is not None
    assert callable(corvanta.solve)  # the function, whatever submodules are loaded
    importlib.import_module("corvanta.search.driver")
    assert callable(corvanta.solve)


@pytest.mark.parametrize(
    ("old", "new", "names"),
    [
        ("corvanta.sql", "corvanta.workload.sql", ["SqlError", "statement_tables"]),
        ("corvanta.querylog", "corvanta.workload.querylog", ["LogError", "read_log"]),
        ("corvanta.problem", "corvanta.search.problem", ["Problem", "table_index"]),
        ("corvanta.options", "corvanta.search.options", ["SearchOptions"]),
        ("corvanta.run", "corvanta.search.run", ["run_search"]),
        ("corvanta.results", "corvanta.search.results", ["SolveResult", "WorkerResult"]),
        ("corvanta.cost", "corvanta.mapping.cost", ["total_cost", "random_baseline"]),
        ("corvanta.report", "corvanta.mapping.report", ["markdown_report"]),
        ("corvanta.plot", "corvanta.mapping.plot", ["plot_mapping"]),
        ("corvanta.map_command", "corvanta.cli.map_command", ["run_map", "add_map_parser"]),
        ("corvanta.demo", "corvanta.cli.demo", ["run_demo"]),
    ],
)
def test_moved_modules_keep_their_old_paths_with_a_warning(old, new, names):
    sys.modules.pop(old, None)
    with pytest.warns(DeprecationWarning, match=rf"{old} is deprecated; import from {new}"):
        shim = importlib.import_module(old)
    home = importlib.import_module(new)
    for name in names:
        assert getattr(shim, name) is getattr(home, name)


def test_paths_that_stay_import_without_a_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        from corvanta.distributed import solve as distributed_solve
        from corvanta.targets import load_target
        from corvanta.workload import NoTableWarning, from_query_log, from_scansets, from_sql, generate_workload

    assert distributed_solve is importlib.import_module("corvanta.search.distributed").solve
    assert (load_target, from_sql, from_query_log, from_scansets) == (
        corvanta.load_target, corvanta.from_sql, corvanta.from_query_log, corvanta.from_scansets
    )  # fmt: skip
    assert generate_workload(5, 5).n_tables == 5
    assert errors.NoTableWarning is NoTableWarning


def test_the_duplicate_tpcds_loader_warns_and_still_loads():
    from corvanta.workload import load_tpcds

    with pytest.warns(DeprecationWarning, match="load_target"):
        data = load_tpcds()
    assert data.scansets == [list(ids) for ids in corvanta.load_target("tpcds").scansets]


def test_every_exception_the_readers_raise_is_in_errors():
    from corvanta.workload.querylog import LogError
    from corvanta.workload.sql import SqlError

    assert (errors.SqlError, errors.LogError) == (SqlError, LogError)
    for name in errors.__all__:
        cls = getattr(errors, name)
        assert issubclass(cls, Exception)
        assert cls.__module__ == "corvanta.errors", f"{name} is defined in {cls.__module__}"


def test_the_errors_module_imports_no_other_module_of_the_package():
    # the package itself loads only its table of old module paths
    assert loaded_after("import corvanta.errors") == {"corvanta", "corvanta._paths", "corvanta.errors"}


def test_inputs_and_targets_import_nothing_above_them():
    loaded = loaded_after("import corvanta.workload, corvanta.targets, corvanta.errors")
    assert not {m for m in loaded if m.startswith(("corvanta.search", "corvanta.mapping", "corvanta.cli"))}
    assert not loaded & set(HEAVY)


@pytest.mark.parametrize("argv", [["--help"], ["map", "--help"], ["solve", "--help"]])
def test_command_line_help_loads_neither_the_extension_nor_heavy_libraries(argv):
    loaded = loaded_after(
        f"import contextlib, io\nfrom corvanta.cli import main\n"
        f"with contextlib.suppress(SystemExit), contextlib.redirect_stdout(io.StringIO()):\n    main({argv!r})"
    )
    assert "corvanta.cli" in loaded
    assert not loaded & set(HEAVY)
