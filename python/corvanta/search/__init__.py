"""The search: `solve` and its driver. The arguments are taken once into
`SearchOptions` (workers, threads, the method's plan) and a checked `Problem`,
then run natively (`run`: the worker set; `exact`: ILS then the branch and
bound), and the workers' bests merged into a `SolveResult`.

Loaded on first use, like the top-level package: importing the family (as
the mapping and the command line do for its constants) does not load the
extension."""

from __future__ import annotations

import importlib

TYPE_CHECKING = False
if TYPE_CHECKING:
    from corvanta.search.driver import solve
    from corvanta.search.options import IlsOptions
    from corvanta.search.progress import Progress
    from corvanta.search.results import SolveResult, WorkerResult

__all__ = ["IlsOptions", "Progress", "SolveResult", "WorkerResult", "solve"]

_HOMES = {
    "IlsOptions": "corvanta.search.options",
    "Progress": "corvanta.search.progress",
    "SolveResult": "corvanta.search.results",
    "WorkerResult": "corvanta.search.results",
    "solve": "corvanta.search.driver",
}


def __getattr__(name: str) -> object:
    if name not in _HOMES:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(_HOMES[name]), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
