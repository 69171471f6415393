# Type stubs of the extension module corvanta._engine.
import collections.abc
import typing

@typing.type_check_only
class _Pybind11Type(type):
    """The metaclass of every class that the extension defines."""

class Engine(metaclass=_Pybind11Type):
    """How workers climb; every engine gives the same results."""

    __members__: typing.ClassVar[dict[str, Engine]]
    automatic: typing.ClassVar[Engine]
    literal: typing.ClassVar[Engine]
    fast: typing.ClassVar[Engine]
    def __init__(self, value: typing.SupportsInt) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class WorkerBest(metaclass=_Pybind11Type):
    """One worker's best local optimum."""

    @property
    def distance(self) -> float: ...
    @property
    def assignment(self) -> dict[int, int]: ...

def run_worker_set(
    worker_indices: collections.abc.Sequence[typing.SupportsInt],
    n_threads: typing.SupportsInt,
    n_restarts: typing.SupportsInt,
    redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
    redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    r_table_to_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    n_redset_tables: typing.SupportsInt,
    n_tpcds_tables: typing.SupportsInt,
    engine: Engine = ...,
) -> list[WorkerBest]:
    """Each listed worker's best (distance, assignment), in list order, each worker
    running n_restarts restarts with the seeds of its worker index."""

def search_memory_bytes(
    n_workers: typing.SupportsInt,
    n_threads: typing.SupportsInt,
    n_restarts: typing.SupportsInt,
    redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
    redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    r_table_to_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    n_redset_tables: typing.SupportsInt,
    n_tpcds_tables: typing.SupportsInt,
    engine: Engine = ...,
) -> int:
    """Bytes of memory that a run_worker_set or BackgroundSearch of n_workers workers
    with these arguments is estimated to need: the estimate its memory check uses.
    Checks the arguments and builds the search's problem to find out."""

class BackgroundSearch(metaclass=_Pybind11Type):
    """The workers of run_worker_set, searching on threads of their own while the
    caller waits, watches or stops them. Stopping and joining happen when the
    object is destroyed at the latest."""

    def __init__(
        self,
        worker_indices: collections.abc.Sequence[typing.SupportsInt],
        n_threads: typing.SupportsInt,
        n_restarts: typing.SupportsInt,
        redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
        redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
        tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
        r_table_to_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
        n_redset_tables: typing.SupportsInt,
        n_tpcds_tables: typing.SupportsInt,
        engine: Engine = ...,
    ) -> None: ...
    def wait_for(self, timeout: typing.SupportsFloat) -> bool: ...
    def stop(self) -> None: ...
    def join(self) -> None: ...
    def results(self) -> list[WorkerBest]: ...
    @property
    def restarts_done(self) -> int: ...
    @property
    def restarts_total(self) -> int: ...
