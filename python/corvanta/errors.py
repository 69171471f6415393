"""Every exception the package raises, in one place.

A wrong argument is an `ArgumentError`: an `ArgumentTypeError` (a TypeError)
for a value of the wrong type, an `ArgumentValueError` (a ValueError) for a
value outside its limits. The errors of the readers, the constraints and the
command line are ArgumentValueErrors too, so ``except ValueError`` catches
every refused input. The readers (`corvanta.workload`) raise the three
defined last, and import them from here."""

from __future__ import annotations

__all__ = [
    "ArgumentError",
    "ArgumentTypeError",
    "ArgumentValueError",
    "ConstraintError",
    "EngineError",
    "LogError",
    "NoTableWarning",
    "OutputError",
    "ProblemError",
    "SearchCancelled",
    "SizeWarning",
    "SqlError",
    "StatementError",
    "StreamError",
    "TimeLimitError",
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


class TimeLimitError(ArgumentValueError):
    """A time limit that ended a search before any worker finished a unit of
    work, or that reading and preparing the input and the work after the
    search leave no time for one, so that there is no answer (a
    ValueError)."""


class OutputError(Exception):
    """The result cannot be written to stdout."""


class SearchCancelled(Exception):
    """Raised by `corvanta.search.run.run_search` when its `cancelled` check
    asked it to stop."""


class SqlError(ArgumentValueError):
    """A statement that cannot be tokenised or parsed; the message names its
    position and the parser's own message."""


class LogError(ArgumentValueError):
    """A log that cannot be read, or a row that does not describe a query."""


class NoTableWarning(UserWarning):
    """Statements or log rows that read no table were left out of a workload."""


class EngineError(ArgumentValueError):
    """A database engine that cannot be reached, refuses the login, or lacks
    what a replay needs (tables, data); the message names the engine by its
    host and port or its file, never by a password."""


class SizeWarning(UserWarning):
    """A mapping put a heavy workload table on a light target table: a
    replay would scan far less where the workload scans most."""


class StatementError(ArgumentValueError):
    """A statement made for a set of target tables that, read back by the SQL
    reader, reads other tables than those asked for."""


class StreamError(ArgumentValueError):
    """A query log, mapping or output folder a stream cannot be built from:
    a missing column, times that are not times or go backwards, a mapping of
    another target or group or that misses tables of the log, an output
    folder that exists."""
