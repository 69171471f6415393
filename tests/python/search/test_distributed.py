"""corvanta.distributed.solve on a local Dask cluster of two worker
processes: the same answer as corvanta.solve, whatever the sharding."""

import _thread
import gc
import math
import os
import threading
import time
import traceback
import types

import pytest

distributed = pytest.importorskip("distributed")

from corvanta import IlsOptions, SolveResult, solve  # noqa: E402
from corvanta.search import distributed as corvanta_distributed  # noqa: E402
from corvanta.targets import load_target  # noqa: E402
from corvanta.workload import generate_workload  # noqa: E402

TPCDS = load_target("tpcds")
W = generate_workload(6, 12, seed=4)
PROBLEM = (W.scansets, W.counters, TPCDS.scansets, W.n_tables, TPCDS.n_tables)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def test_cluster_run_equals_the_one_machine_run_for_any_sharding(client):
    expected = solve(*PROBLEM, threads=2, restarts=2, workers=range(7))
    for shards in (None, 1, 3, 7, 50):
        with distributed.get_task_stream(client) as stream:
            got = corvanta_distributed.solve(
                *PROBLEM, client=client, restarts=2, workers=range(7), shards=shards
            )
        assert got == expected, f"shards={shards}"
        tasks = [t for t in stream.data if "-shard-" in str(t["key"])]
        assert len(tasks) == min(shards or 2, 7)
        if shards == 7:
            assert len({t["worker"] for t in tasks}) == 2  # both processes took part


@pytest.mark.parametrize("method", [{"restarts": 2}, {"method": "ils", "iterations": 30}])
def test_constraints_reach_every_shard(client, method):
    constraints = {"fixed": {1: 3}, "allowed": {2: [5, 9], 6: [1, 2]}}
    expected = solve(*PROBLEM, threads=2, workers=range(5), **method, **constraints)
    got = corvanta_distributed.solve(*PROBLEM, client=client, workers=range(5), shards=3, **method, **constraints)
    assert got == expected
    assert got.assignment[1] == 3 and got.assignment[2] in (5, 9) and got.assignment[6] in (1, 2)


def test_an_ils_budget_gives_the_one_machine_answer_on_any_sharding(client):
    # A cluster runs independent chains: one machine's answer with share_interval=0.
    expected = solve(
        *PROBLEM, threads=2, workers=range(5), method="ils", iterations=40, ils=IlsOptions(seed=3, share_interval=0)
    )
    for shards in (1, 2, 5):
        got = corvanta_distributed.solve(
            *PROBLEM, client=client, workers=range(5), shards=shards, method="ils", iterations=40, ils=IlsOptions(seed=3)
        )
        assert got == expected, f"shards={shards}"
    # per-worker budgets (a time-limited run's work) follow their workers into the shards
    work = {index: 10 + index for index in range(5)}
    expected = solve(*PROBLEM, threads=1, method="ils", iterations=work, ils=IlsOptions(share_interval=0))
    got = corvanta_distributed.solve(*PROBLEM, client=client, shards=2, method="ils", iterations=work)
    assert got == expected and got.work == work


def test_default_workers_are_one_per_cluster_thread_and_progress_counts_them(client):
    calls = []
    got = corvanta_distributed.solve(*PROBLEM, client=client, progress=lambda d, t: calls.append((d, t)))
    assert got == solve(*PROBLEM, threads=2, restarts=1, workers=range(2))
    assert calls[-1] == (2, 2)


class UnusableClient:
    """A client of a cluster with two worker threads that fails any call
    beyond asking for them: nothing may be sent before the checks pass."""

    def nthreads(self):
        return {"tcp://worker-a": 1, "tcp://worker-b": 1}

    def __getattr__(self, name):
        raise ConnectionError(f"the client is closed (client.{name})")


@pytest.mark.parametrize(
    "args, options, error, message",
    [
        (([[9]], [1], [[1]], 1, 1), dict(workers=[0]), ValueError, r"redset_scansets\[0\]\[0\] is table 9"),
        (([[1]], [2.5], [[1]], 1, 1), {}, TypeError, r"redset_scanset_counters\[0\] must be an integer, not 2.5"),
        (PROBLEM, dict(workers=[0], shards=0), ValueError, "shards must be at least 1"),
        (PROBLEM, dict(threads_per_shard=0), ValueError, "threads_per_shard"),
        (PROBLEM, dict(threads_per_shard=5000), ValueError, "n_threads is 5000, above the limit"),
        (PROBLEM, dict(restarts=2**33), ValueError, "n_iterations_per_thread is 8589934592, above the limit"),
        (PROBLEM[:4] + (0,), {}, ValueError, "n_tpcds_tables is 0"),
        (([[1]], [1], [[1]], 10**7, 10**6), {}, ValueError, "too large a search"),
        (PROBLEM, dict(workers=range(10**12)), ValueError, "the results of 1000000000000 workers"),
    ],
)
def test_bad_input_is_refused_before_anything_is_sent(args, options, error, message):
    with pytest.raises(error, match=message):
        corvanta_distributed.solve(*args, client=UnusableClient(), **options)


def test_a_failing_client_leaves_no_progress_bar_open():
    from tqdm import tqdm

    with pytest.raises(ConnectionError):
        corvanta_distributed.solve(*PROBLEM, client=UnusableClient(), progress=True)
    assert len(tqdm._instances) == 0


def test_no_workers_send_nothing(client):
    assert corvanta_distributed.solve(*PROBLEM, client=client, workers=[]) == SolveResult(math.inf, {}, None, {})


# Closing a client while it gathers can leave one of Dask's own coroutines
# never awaited (a race inside distributed, not ours): its warning, raised
# when the coroutine is collected, is no fault of the search.
@pytest.mark.filterwarnings("ignore:coroutine 'Future._result' was never awaited:RuntimeWarning")
def test_a_client_closed_during_the_search_raises_its_own_error(client):
    """The search's client closes while the shards run: the error that says
    so reaches the caller, not one from cancelling through the dead client."""
    own = distributed.Client(client.scheduler.address)
    w = generate_workload(150, 1200, seed=11)
    closer = threading.Timer(1.0, own.close)
    closer.start()
    try:
        with pytest.raises(Exception) as raised:
            corvanta_distributed.solve(
                w.scansets, w.counters, TPCDS.scansets, w.n_tables, TPCDS.n_tables,
                client=own, restarts=10**6, workers=range(2),
            )
    finally:
        closer.join()
    assert not isinstance(raised.value, AttributeError), repr(raised.value)
    assert "_cancel_quietly" not in {frame.name for frame in traceback.extract_tb(raised.tb)}
    # The shards, no longer wanted by the cluster, stop by themselves.
    deadline = time.monotonic() + 10
    while set(client.run(search_threads).values()) != {0} and time.monotonic() < deadline:
        time.sleep(0.1)
    assert set(client.run(search_threads).values()) == {0}
    del raised, closer, own
    gc.collect()  # Dask's left-over coroutine is collected here, under this test's filter


class _Shard:
    """A finished shard whose rows arrive once `slow` waits for them have
    timed out; each wait's timeout is kept."""

    status = "finished"

    def __init__(self, slow):
        self.slow = slow
        self.waits = []

    def result(self, timeout=None):
        self.waits.append(timeout)
        if len(self.waits) <= self.slow:
            raise TimeoutError(f"timed out after {timeout} s.")
        return [("rows",)]


@pytest.mark.parametrize("status", ["running", "connecting"])
def test_slow_rows_are_waited_for_while_the_client_is_open(status):
    shard = _Shard(slow=3)
    assert corvanta_distributed._shard_rows(types.SimpleNamespace(status=status), shard) == [("rows",)]
    assert shard.waits == [1.0, 2.0, 4.0, 8.0]  # each wait twice the last: slow rows are not asked for forever


@pytest.mark.parametrize("status", ["closing", "closed"])
def test_a_client_closed_while_rows_are_fetched_ends_the_wait(status):
    """Dask can leave a fetch waiting for good when its client closes just as
    it starts; the search then says the client closed instead of hanging."""
    shard = _Shard(slow=10**9)
    with pytest.raises(distributed.client.ClosedClientError, match="client closed"):
        corvanta_distributed._shard_rows(types.SimpleNamespace(status=status), shard)
    assert shard.waits == [1.0]


def search_threads():
    """The native search threads of this process, known by their name."""
    count = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                count += comm.read().strip() == "corvanta-search"
        except OSError:  # the thread ended meanwhile
            pass
    return count


def test_ctrl_c_cancels_the_shards_running_on_the_cluster(client):
    """Interrupted while the shards run, the call raises KeyboardInterrupt at
    once, and the workers' native search threads end within a few seconds."""
    assert set(client.run(search_threads).values()) == {0}
    w = generate_workload(150, 1200, seed=11)
    running = []

    def interrupt_once_searching():
        deadline = time.monotonic() + 30
        while not running and time.monotonic() < deadline:
            counts = client.run(search_threads)
            # Each shard's search: its coordinating thread and one climbing thread.
            if sum(counts.values()) == 4:
                running.append(counts)
            time.sleep(0.05)
        _thread.interrupt_main()

    interrupter = threading.Thread(target=interrupt_once_searching)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            corvanta_distributed.solve(
                w.scansets, w.counters, TPCDS.scansets, w.n_tables, TPCDS.n_tables,
                client=client, restarts=10**6, workers=range(2),
            )
    finally:
        interrupter.join()
    assert running, "the shards' search threads never ran"
    deadline = time.monotonic() + 10
    while set(client.run(search_threads).values()) != {0} and time.monotonic() < deadline:
        time.sleep(0.1)
    assert set(client.run(search_threads).values()) == {0}
