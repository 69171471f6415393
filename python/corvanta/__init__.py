"""corvanta: maps the tables of a data-warehouse workload onto the TPC-DS tables.

The names below are loaded on first use, so that importing the package (as
the command line does first thing) is quick."""

# Nothing here may import a module the interpreter has not loaded at start:
# the command line's Ctrl-C handler is installed only after this runs.
import sys

TYPE_CHECKING = False  # typing itself takes longer to import than the rest
if TYPE_CHECKING:
    from corvanta._corvanta import find_optimal_bijection
    from corvanta.mapping import MappingResult, map_workload
    from corvanta.results import SolveResult, WorkerResult
    from corvanta.solve import solve

__all__ = [
    "MappingResult",
    "SolveResult",
    "WorkerResult",
    "__version__",
    "find_optimal_bijection",
    "map_workload",
    "solve",
]

_HOMES = {
    "find_optimal_bijection": "corvanta._corvanta",
    "MappingResult": "corvanta.mapping",
    "map_workload": "corvanta.mapping",
    "SolveResult": "corvanta.results",
    "WorkerResult": "corvanta.results",
    "solve": "corvanta.solve",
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


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))


class _Package(type(sys)):  # type: ignore[misc]  # types.ModuleType
    """The package's module type: `corvanta.solve` stays the function when the
    submodule of the same name is imported (the import system would otherwise
    set the package attribute to the submodule)."""

    def __setattr__(self, name: str, value: object) -> None:
        if name == "solve" and isinstance(value, type(sys)):
            return
        super().__setattr__(name, value)


sys.modules[__name__].__class__ = _Package
