"""corvanta: maps the tables of a data-warehouse workload onto the tables of a
benchmark (TPC-DS by default) by a seeded parallel search.

The public surface is `__all__`; everything else lives in the families
`corvanta.workload`, `corvanta.targets`, `corvanta.search`,
`corvanta.mapping` and `corvanta.cli`, with every exception in
`corvanta.errors`. The names are loaded on first use, so that importing the
package (as the command line does first thing) is quick."""

# Nothing here may import a module the interpreter has not loaded at start:
# the command line's Ctrl-C handler is installed only after this runs.
from corvanta import _paths

TYPE_CHECKING = False  # typing itself takes longer to import than the rest
if TYPE_CHECKING:
    from corvanta._corvanta import find_optimal_bijection
    from corvanta.mapping import MappingResult, ScansetMapping, Summary, map_workload
    from corvanta.search import IlsOptions, SolveResult, WorkerResult, solve
    from corvanta.targets import Target, load_target
    from corvanta.workload import Workload, from_query_log, from_scansets, from_sql

__all__ = [
    "IlsOptions",
    "MappingResult",
    "ScansetMapping",
    "SolveResult",
    "Summary",
    "Target",
    "WorkerResult",
    "Workload",
    "__version__",
    "find_optimal_bijection",
    "from_query_log",
    "from_scansets",
    "from_sql",
    "load_target",
    "map_workload",
    "solve",
]

_HOMES = {
    "find_optimal_bijection": "corvanta._corvanta",
    "MappingResult": "corvanta.mapping",
    "ScansetMapping": "corvanta.mapping",
    "Summary": "corvanta.mapping",
    "map_workload": "corvanta.mapping",
    "IlsOptions": "corvanta.search",
    "SolveResult": "corvanta.search",
    "WorkerResult": "corvanta.search",
    "solve": "corvanta.search",
    "Target": "corvanta.targets",
    "load_target": "corvanta.targets",
    "Workload": "corvanta.workload",
    "from_query_log": "corvanta.workload",
    "from_scansets": "corvanta.workload",
    "from_sql": "corvanta.workload",
}


def __getattr__(name: str) -> object:
    if name == "__version__":
        from importlib.metadata import version

        value: object = version("corvanta")
    elif name in _HOMES:
        import importlib

        value = getattr(importlib.import_module(_HOMES[name]), name)
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__() -> "list[str]":
    return sorted(set(globals()) | set(__all__))


_paths.install()  # the module paths of earlier releases
