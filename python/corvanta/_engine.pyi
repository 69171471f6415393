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

class Method(metaclass=_Pybind11Type):
    """How a worker searches: restarts (the reference search, work counted in
    restarts) or ils (one chain of iterated local search, work counted in
    iterations)."""

    __members__: typing.ClassVar[dict[str, Method]]
    restarts: typing.ClassVar[Method]
    ils: typing.ClassVar[Method]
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
    """One worker's best local optimum, and the units of work (restarts or
    iterations) it finished."""

    @property
    def distance(self) -> float: ...
    @property
    def assignment(self) -> dict[int, int]: ...
    @property
    def work_done(self) -> int: ...

def run_worker_set(
    worker_indices: collections.abc.Sequence[typing.SupportsInt],
    n_threads: typing.SupportsInt,
    n_restarts: typing.SupportsInt | None,
    redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
    redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    r_table_to_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    n_redset_tables: typing.SupportsInt,
    n_tpcds_tables: typing.SupportsInt,
    engine: Engine = ...,
    *,
    method: Method = ...,
    budgets: collections.abc.Sequence[typing.SupportsInt] | None = None,
    time_limit: typing.SupportsFloat | None = None,
    seed: typing.SupportsInt = 0,
    kick_fraction: typing.SupportsFloat | None = None,
    scanset_kick_share: typing.SupportsFloat = ...,
    patience: typing.SupportsInt = 0,
    class_interval: typing.SupportsInt = 10,
    cpu_time_limit: bool = False,
    split_steps: bool = True,
    part_steps: bool = True,
    share_interval: typing.SupportsInt | None = None,
    agree_after: typing.SupportsInt = 0,
    light_work: typing.SupportsInt | None = None,
    allowed: collections.abc.Mapping[typing.SupportsInt, collections.abc.Sequence[typing.SupportsInt]] | None = None,
) -> list[WorkerBest]:
    """Each listed worker's best (distance, assignment, work_done), in list order.
    Each worker does n_restarts units of work of `method` (restarts with the
    seeds of its worker index, or iterations of the ILS chain seeded by its
    worker index and `seed`); `budgets` gives each worker its own. With
    `time_limit` (seconds) the workers stop when it has passed and keep their
    best of the work they finished; n_restarts None runs until then.
    cpu_time_limit counts the limit in CPU seconds of the whole process instead
    (for benchmarks at equal CPU time on a shared machine).
    ILS: class steps every class_interval iterations (0: none), each followed by a
    split step unless split_steps is False and a part step unless part_steps is
    False; two workers or more share their best
    every share_interval iterations (None: max(10, R / 10); 0: never), and with
    agree_after > 0 stop once their bests are one total that has stood for at
    least agree_after iterations. A chain at 0 ends the search. Cooperating chains
    on skewed counters first probe the compressed counters 1 + floor(log2 c) on
    the chains of odd index for min(light_work, 50) iterations and, when that
    pays, search them in rounds of light_work iterations each (None: 400 when the
    largest counter is 1000 times the median or more; 0: never): docs, Methods,
    the light phase.
    allowed: {table: [targets]} restricts tables to the listed targets; starts
    draw, moves and kicks go only there."""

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
    *,
    method: Method = ...,
    allowed: collections.abc.Mapping[typing.SupportsInt, collections.abc.Sequence[typing.SupportsInt]] | None = None,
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
        n_restarts: typing.SupportsInt | None,
        redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
        redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
        tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
        r_table_to_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
        n_redset_tables: typing.SupportsInt,
        n_tpcds_tables: typing.SupportsInt,
        engine: Engine = ...,
        *,
        method: Method = ...,
        budgets: collections.abc.Sequence[typing.SupportsInt] | None = None,
        time_limit: typing.SupportsFloat | None = None,
        seed: typing.SupportsInt = 0,
        kick_fraction: typing.SupportsFloat | None = None,
        scanset_kick_share: typing.SupportsFloat = ...,
        patience: typing.SupportsInt = 0,
        class_interval: typing.SupportsInt = 10,
        cpu_time_limit: bool = False,
        split_steps: bool = True,
        part_steps: bool = True,
        share_interval: typing.SupportsInt | None = None,
        agree_after: typing.SupportsInt = 0,
    light_work: typing.SupportsInt | None = None,
        allowed: collections.abc.Mapping[typing.SupportsInt, collections.abc.Sequence[typing.SupportsInt]] | None = None,
    ) -> None:
        """Checks the arguments, then starts the search and returns. The keyword
        arguments mean what they mean for run_worker_set."""
    def wait_for(self, timeout: typing.SupportsFloat) -> bool: ...
    def stop(self) -> None: ...
    def join(self) -> None: ...
    def results(self) -> list[WorkerBest]: ...
    @property
    def agreed(self) -> bool: ...
    @property
    def restarts_done(self) -> int: ...
    @property
    def restarts_total(self) -> int: ...
    @property
    def work_done(self) -> int: ...
    @property
    def work_total(self) -> int | None: ...

class BranchAndBoundResult(metaclass=_Pybind11Type):
    """The answer of branch_and_bound: the best assignment found and its total."""

    @property
    def distance(self) -> float: ...
    @property
    def assignment(self) -> dict[int, int]: ...
    @property
    def proven_optimal(self) -> bool: ...
    @property
    def lower_bound(self) -> float: ...
    @property
    def nodes(self) -> int: ...

def branch_and_bound(
    redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
    redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    n_redset_tables: typing.SupportsInt,
    n_tpcds_tables: typing.SupportsInt,
    *,
    allowed: collections.abc.Mapping[typing.SupportsInt, collections.abc.Sequence[typing.SupportsInt]] | None = None,
    start: collections.abc.Mapping[typing.SupportsInt, typing.SupportsInt] | None = None,
    time_limit: typing.SupportsFloat | None = None,
) -> BranchAndBoundResult:
    """The assignment of least total, proven by a depth-first branch and bound:
    every map of redset tables 1..n_redset_tables to TPC-DS tables
    1..n_tpcds_tables is priced like find_optimal_bijection prices it, and
    proven_optimal is True once no map can cost less. The search grows
    exponentially with the number of tables: it is meant for small workloads.

    allowed: {table: [targets]} restricts tables to the listed targets (an empty
    list allows all); the optimum is then proven among the maps that honour it.
    start: {table: target} for every table, a first answer to beat; it comes
    back unchanged when nothing costs strictly less.
    time_limit: seconds; when it runs out, the best assignment found so far comes
    back with proven_optimal False and a lower bound on the optimum. The set-up
    and the pricing of the answer count against it.
    Ctrl-C stops the search and raises KeyboardInterrupt.

    distance is always the true total of the assignment returned. Workloads whose
    totals could reach 2**53 are refused with ValueError."""

def check_arguments(
    n_workers: typing.SupportsInt,
    n_threads: typing.SupportsInt,
    n_restarts: typing.SupportsInt,
    redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
    redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    r_table_to_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]] | None,
    n_redset_tables: typing.SupportsInt,
    n_tpcds_tables: typing.SupportsInt,
) -> None:
    """Checks the arguments of a search of n_workers workers as BackgroundSearch does,
    without running one: ValueError naming the first broken limit, or a call too
    large for this machine. r_table_to_scansets=None checks the index derived from
    redset_scansets, its size before anything is built."""

class Problem(metaclass=_Pybind11Type):
    """The problem of one call, converted and checked once: the redset scansets and
    their counters, the TPC-DS scansets, the two table counts, the table index
    (derived when not given) and the allowed targets. The checks are those of
    check_arguments for a search of n_workers workers on n_threads threads making
    n_restarts units of work each (0: a call that runs no worker); the messages
    are the same. start_search, prove and the pricing methods read it in place.
    The redset scansets may come flat instead, as NumPy arrays (redset_scansets
    None): scanset k is redset_ids[redset_offsets[k]:redset_offsets[k + 1]]."""

    def __init__(
        self,
        redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
        redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]] | None,
        tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
        n_redset_tables: typing.SupportsInt,
        n_tpcds_tables: typing.SupportsInt,
        *,
        r_table_to_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]] | None = None,
        allowed: collections.abc.Mapping[typing.SupportsInt, collections.abc.Sequence[typing.SupportsInt]] | None = None,
        n_workers: typing.SupportsInt = 0,
        n_threads: typing.SupportsInt = 0,
        n_restarts: typing.SupportsInt = 0,
        redset_ids: collections.abc.Buffer | None = None,
        redset_offsets: collections.abc.Buffer | None = None,
    ) -> None: ...
    @property
    def n_redset_tables(self) -> int: ...
    @property
    def n_tpcds_tables(self) -> int: ...
    @property
    def n_scansets(self) -> int: ...
    def total(self, assignment: collections.abc.Mapping[typing.SupportsInt, typing.SupportsInt]) -> float:
        """The total of `assignment` ({table: target}, every table): counter times the
        distance to the nearest TPC-DS scanset, summed in scanset order, as the
        search sums it."""
    def price(
        self, assignment: collections.abc.Mapping[typing.SupportsInt, typing.SupportsInt]
    ) -> tuple[float, list[float], list[list[int]]]:
        """The total of `assignment` as total() gives it, each redset scanset's
        distance, and the indices of every TPC-DS scanset at that distance
        (ascending), the lists in scanset order."""
    def random_baseline(
        self,
        random_state: collections.abc.Sequence[typing.SupportsInt],
        samples: typing.SupportsInt,
        n_threads: typing.SupportsInt = 1,
    ) -> float:
        """The mean total of `samples` assignments that send tables 1..n_redset_tables,
        in order, to random.Random.randint(1, n_tpcds_tables) of the generator whose
        getstate() words (624 words and the position) are `random_state`. Up to
        n_threads threads price samples at once; the result does not depend on them."""

def start_search(
    problem: Problem,
    worker_indices: collections.abc.Sequence[typing.SupportsInt],
    n_threads: typing.SupportsInt,
    n_restarts: typing.SupportsInt | None,
    engine: Engine = ...,
    *,
    method: Method = ...,
    budgets: collections.abc.Sequence[typing.SupportsInt] | None = None,
    time_limit: typing.SupportsFloat | None = None,
    seed: typing.SupportsInt = 0,
    kick_fraction: typing.SupportsFloat | None = None,
    scanset_kick_share: typing.SupportsFloat = ...,
    patience: typing.SupportsInt = 0,
    class_interval: typing.SupportsInt = 10,
    cpu_time_limit: bool = False,
    split_steps: bool = True,
    part_steps: bool = True,
    share_interval: typing.SupportsInt | None = None,
    agree_after: typing.SupportsInt = 0,
    light_work: typing.SupportsInt | None = None,
) -> BackgroundSearch:
    """A BackgroundSearch of the workers on `problem`, started; the other arguments
    mean what they mean for BackgroundSearch."""

class BackgroundProof(metaclass=_Pybind11Type):
    """The branch and bound on a thread of its own, started by start_proof, while the
    caller waits, watches or stops it. Stopping and joining happen when the object
    is destroyed at the latest."""

    def wait_for(self, timeout: typing.SupportsFloat) -> bool: ...
    def stop(self) -> None: ...
    def join(self) -> None: ...
    def result(self) -> BranchAndBoundResult: ...

def start_proof(
    problem: Problem,
    *,
    start: collections.abc.Mapping[typing.SupportsInt, typing.SupportsInt] | None = None,
    time_limit: typing.SupportsFloat | None = None,
) -> BackgroundProof:
    """The branch and bound of branch_and_bound on `problem` (its allowed targets
    included), started in the background. The time limit bounds the whole walk,
    its set-up and the pricing of its answer included (see proof_fixed_seconds)."""

def proof_fixed_seconds(problem: Problem) -> float:
    """About how many seconds the branch and bound on `problem` spends away from its
    clock (its set-up and the pricing of its answer): what a time limit must leave
    it beyond any walk."""

class SettledAssignment(metaclass=_Pybind11Type):
    """An assignment made ready to show: polished among equal totals, with the
    margin of every placement."""

    @property
    def total(self) -> float: ...
    @property
    def assignment(self) -> dict[int, int]: ...
    @property
    def margins(self) -> list[float]: ...
    @property
    def alternatives(self) -> list[list[int]]: ...
    @property
    def polish_moves(self) -> int: ...
    @property
    def polish_swaps(self) -> int: ...
    @property
    def score_gain(self) -> int: ...
    @property
    def polish_stopped(self) -> bool: ...
    @property
    def interchangeable(self) -> list[list[int]]: ...

class BackgroundSettle(metaclass=_Pybind11Type):
    """settle_assignment on a thread of its own, started by start_settle, while
    the caller waits, ends the polish or gives the whole up. Cancelling and
    joining happen when the object is destroyed at the latest."""

    def wait_for(self, timeout: typing.SupportsFloat) -> bool: ...
    def stop_polish(self) -> None: ...
    def cancel(self) -> None: ...
    def join(self) -> None: ...
    def result(self) -> SettledAssignment: ...

def start_settle(
    problem: Problem,
    assignment: collections.abc.Mapping[typing.SupportsInt, typing.SupportsInt],
    *,
    scores: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]] | None = None,
    engine: Engine = ...,
) -> BackgroundSettle:
    """settle_assignment on `problem` (its allowed targets included), started in the
    background."""

def settle_assignment(
    redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
    redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    n_redset_tables: typing.SupportsInt,
    n_tpcds_tables: typing.SupportsInt,
    assignment: collections.abc.Mapping[typing.SupportsInt, typing.SupportsInt],
    *,
    allowed: collections.abc.Mapping[typing.SupportsInt, collections.abc.Sequence[typing.SupportsInt]] | None = None,
    scores: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]] | None = None,
    engine: Engine = ...,
) -> SettledAssignment:
    """The assignment `assignment` (every redset table -> a TPC-DS table) made ready
    to show. With `scores` (one row per redset table, one integer per TPC-DS
    table, in table order) it is first polished: single-table moves and swaps
    that keep the total exactly equal and raise the summed score of the targets
    taken are made until none is left. Then every table's margin is priced: how
    much the total rises when it alone moves to its cheapest other allowed
    target, and the targets at that margin. `allowed` restricts tables as for
    run_worker_set; the assignment must honour it. The total is always that of
    the given assignment, to the bit."""
