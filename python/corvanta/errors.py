"""Every exception the package raises, in one place.

A wrong argument is an `ArgumentError`: an `ArgumentTypeError` (a TypeError)
for a value of the wrong type, an `ArgumentValueError` (a ValueError) for a
value outside its limits. The errors of the readers, the constraints and the
command line are ArgumentValueErrors too, so ``except ValueError`` catches
every refused input.

`SqlError`, `LogError` and `NoTableWarning` are defined beside their readers
(`corvanta.workload.sql`, `corvanta.workload.querylog`,
`corvanta.workload.model`) and offered here too; they are loaded on first use,
so that importing this module does not load the SQL parser."""

from __future__ import annotations

import importlib

TYPE_CHECKING = False
if TYPE_CHECKING:
    from corvanta.workload.model import NoTableWarning
    from corvanta.workload.querylog import LogError
    from corvanta.workload.sql import SqlError

__all__ = [
    "ArgumentError",
    "ArgumentTypeError",
    "ArgumentValueError",
    "ConstraintError",
    "LogError",
    "NoTableWarning",
    "OutputError",
    "ProblemError",
    "SearchCancelled",
    "SqlError",
]


class ArgumentError(Exception):
    """An argument that breaks its rule; raised as one of the two below."""


class ArgumentTypeError(ArgumentError, TypeError):
    """An argument of the wrong type."""


class ArgumentValueError(ArgumentError, ValueError):
    """An argument of the right type with a value outside its limits."""


class ConstraintError(ArgumentValueError):
    """Constraints that contradict each other or name what does not exist (a
    ValueError)."""


class ProblemError(ArgumentValueError):
    """A problem file that cannot be read or does not describe a problem, or
    another input of the command line that cannot be used."""


class OutputError(Exception):
    """The result cannot be written to stdout."""


class SearchCancelled(Exception):
    """Raised by `corvanta.search.run.run_search` when its `cancelled` check
    asked it to stop."""


_READER_ERRORS = {
    "SqlError": "corvanta.workload.sql",
    "LogError": "corvanta.workload.querylog",
    "NoTableWarning": "corvanta.workload.model",
}


def __getattr__(name: str) -> object:
    if name in _READER_ERRORS:
        value = getattr(importlib.import_module(_READER_ERRORS[name]), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
