"""corvanta.solve: the same workers as find_optimal_bijection, answers that do
not depend on thread timing, the interpreter lock released, Ctrl-C, progress
and argument errors."""

import _thread
import importlib.metadata
import io
import logging
import math
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from tqdm import tqdm

import corvanta
from corvanta import SolveResult, WorkerResult, _engine, find_optimal_bijection, solve
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index

log = logging.getLogger(__name__)

TPCDS = load_target("tpcds")


@pytest.fixture(scope="module")
def small():
    """A small realistic workload against the real TPC-DS scansets."""
    w = generate_workload(7, 14, seed=5)
    return dict(
        redset_scansets=w.scansets,
        redset_scanset_counters=w.counters,
        tpcds_scansets=TPCDS.scansets,
        n_redset_tables=w.n_tables,
        n_tpcds_tables=TPCDS.n_tables,
    )


def spec_args(problem, threads, restarts):
    return (
        threads,
        restarts,
        problem["redset_scanset_counters"],
        problem["redset_scansets"],
        problem["tpcds_scansets"],
        table_index(problem["redset_scansets"], problem["n_redset_tables"]),
        problem["n_redset_tables"],
        problem["n_tpcds_tables"],
    )


def long_search_problem():
    w = generate_workload(150, 1200, seed=11)
    return (w.scansets, w.counters, TPCDS.scansets, w.n_tables, TPCDS.n_tables)


def os_thread_count():
    return len(os.listdir("/proc/self/task"))


def test_thread_count_does_not_change_the_answer(small):
    results = [solve(**small, threads=threads, restarts=2, workers=range(8)) for threads in (1, 2, 8)]
    assert results[0] == results[1] == results[2]
    result = results[0]
    assert sorted(result.workers) == list(range(8))
    assert result.best_distance == min(w.distance for w in result.workers.values())
    tied = [i for i, w in result.workers.items() if w.distance == result.best_distance]
    assert result.best_worker == tied[0]
    assert result.assignment == result.workers[tied[0]].assignment
    assert sorted(result.assignment) == list(range(1, small["n_redset_tables"] + 1))


# Two single-table scansets that any TPC-DS table fits exactly: every restart
# of every worker ends at 0 with its own random assignment, so the answer is
# decided by the tie rule alone.
def test_ties_between_workers_go_to_the_lowest_index():
    problem = dict(
        redset_scansets=[[1], [2]],
        redset_scanset_counters=[1, 1],
        tpcds_scansets=[[1], [2], [3], [4], [5]],
        n_redset_tables=2,
        n_tpcds_tables=5,
    )
    for threads in (1, 2, 8):
        result = solve(**problem, threads=threads, restarts=1, workers=[5, 3, 7, 4])
        assert result.best_distance == 0.0 and result.best_worker == 3
        assert result.assignment == result.workers[3].assignment
        assert list(result.workers) == [3, 4, 5, 7]
    assignments = {tuple(sorted(w.assignment.items())) for w in result.workers.values()}
    assert len(assignments) > 1, "the workers must really disagree for this test to mean anything"


@pytest.mark.parametrize("threads, restarts", [(1, 3), (3, 2)])
def test_same_workers_and_best_distance_as_find_optimal_bijection(small, threads, restarts):
    spec_distance, spec_assignment = find_optimal_bijection(*spec_args(small, threads, restarts))
    result = solve(**small, threads=threads, restarts=restarts)
    assert result.best_distance.hex() == spec_distance.hex()
    assert spec_assignment in [w.assignment for w in result.workers.values() if w.distance == spec_distance]
    if threads == 1:
        assert (result.workers[0].distance, result.workers[0].assignment) == (spec_distance, spec_assignment)
    for index, worker in result.workers.items():
        (alone,) = _engine.run_worker_set([index], 1, restarts, *spec_args(small, threads, restarts)[2:])
        assert (worker.distance, worker.assignment) == (alone.distance, alone.assignment)


def test_given_table_index_is_used_as_given(small):
    index = table_index(small["redset_scansets"], small["n_redset_tables"])
    derived = solve(**small, threads=2, restarts=1)
    assert solve(**small, threads=2, restarts=1, r_table_to_scansets=index) == derived
    # A given index may list scansets that do not hold the table (they price
    # no change), and is used as it is.
    wider = [entry if t == 0 else sorted(set(entry) | {0}) for t, entry in enumerate(index)]
    assert wider != index
    assert solve(**small, threads=2, restarts=1, r_table_to_scansets=wider) == derived
    # An index that leaves scansets out would price moves without them, so
    # totals would not be those of the assignments: refused on both paths.
    empty = [[] for _ in index]
    holder = small["redset_scansets"].index(next(s for s in small["redset_scansets"] if 1 in s))
    message = f"r_table_to_scansets[1] does not list scanset {holder}, which holds table 1"
    with pytest.raises(ValueError) as error:
        solve(**small, threads=2, restarts=1, r_table_to_scansets=empty)
    assert str(error.value) == message
    with pytest.raises(ValueError) as error:
        find_optimal_bijection(1, 1, *spec_args(small, 1, 1)[2:5], empty, *spec_args(small, 1, 1)[6:])
    assert str(error.value) == message


@pytest.mark.parametrize("threads, workers", [(0, None), (4, []), (2, range(0))])
def test_no_workers_give_infinity_and_nothing(small, threads, workers):
    result = solve(**small, threads=threads, restarts=3, workers=workers)
    assert result == SolveResult(math.inf, {}, None, {})


def test_numpy_inputs_are_taken_like_lists(small):
    np = pytest.importorskip("numpy")
    as_numpy = dict(
        small,
        redset_scansets=[np.array(ids, dtype=np.int64) for ids in small["redset_scansets"]],
        redset_scanset_counters=np.array(small["redset_scanset_counters"], dtype=np.uint64),
        n_redset_tables=np.int64(small["n_redset_tables"]),
    )
    assert solve(**as_numpy, threads=2, restarts=1) == solve(**small, threads=2, restarts=1)


def test_flat_scansets_give_the_answer_of_lists(small):
    """Scansets held flat cross into the search as their arrays, to the
    answer of the same lists, and are checked like them."""
    np = pytest.importorskip("numpy")
    from corvanta.workload import Scansets

    lists = Scansets.from_lists(small["redset_scansets"])
    expected = solve(**small, threads=2, restarts=2)
    for flat in (lists, Scansets(lists.ids.astype(np.int32), lists.offsets)):  # as the log reader holds them
        assert solve(**dict(small, redset_scansets=flat), threads=2, restarts=2) == expected
    # a problem sent to a cluster worker crosses again as the arrays
    import pickle

    from corvanta.search.driver import prepare_search

    problem, _ = prepare_search(*(dict(small, redset_scansets=lists)[key] for key in small), threads=1, restarts=1)
    copy = pickle.loads(pickle.dumps(problem))
    assert isinstance(copy.redset_scansets, Scansets) and copy.redset_scansets == small["redset_scansets"]
    everywhere = {t: 1 for t in range(1, small["n_redset_tables"] + 1)}
    assert copy.native.total(everywhere) == problem.native.total(everywhere)
    for bad, shown in ((0, "0"), (8, "8"), (-3, "-3")):
        ids = [list(row) for row in small["redset_scansets"]]
        ids[2][-1] = bad
        with pytest.raises(ValueError, match=rf"redset_scansets\[2\]\[{len(ids[2]) - 1}\] is table {shown}, outside 1..7"):
            solve(**dict(small, redset_scansets=Scansets.from_lists(ids)), threads=1, restarts=1)
    # the native problem reads the arrays through the buffer protocol: strided
    # views read as they are, arrays of other numbers are refused, not cast
    from corvanta import _engine

    args = (small["redset_scanset_counters"], None, small["tpcds_scansets"], small["n_redset_tables"],
            small["n_tpcds_tables"])  # fmt: skip
    spread = np.zeros(2 * len(lists.ids), dtype=np.int64)
    spread[::2] = lists.ids
    native = _engine.Problem(*args, redset_ids=spread[::2], redset_offsets=lists.offsets)
    assert native.total(everywhere) == problem.native.total(everywhere)
    for ids, offsets in ((lists.ids.astype(np.float64), lists.offsets), (lists.ids, lists.offsets.astype(np.uint8))):
        with pytest.raises(ValueError, match=r"must be a one-dimensional array of int32 or int64"):
            _engine.Problem(*args, redset_ids=ids, redset_offsets=offsets)


def test_default_threads_are_the_machines_cores(small):
    result = solve(**small, restarts=0)
    assert list(result.workers) == list(range(os.cpu_count()))
    assert all(w == WorkerResult(math.inf, {}) for w in result.workers.values())


@pytest.mark.parametrize(
    "change, error, message",
    [
        (dict(threads=-1), ValueError, "threads"),
        (dict(threads=1.5), TypeError, "threads"),
        (dict(threads=True), TypeError, "threads must be an integer, not a bool"),
        (dict(restarts=-2), ValueError, "restarts"),
        (dict(workers=[0, 2, 0]), ValueError, "distinct"),
        (dict(workers=[-1]), ValueError, r"workers\[0\]"),
        (dict(workers=[3, 2**64]), ValueError, r"workers\[1\]"),
        (dict(workers={0, 1}), TypeError, "workers must be a list, not set"),
        (dict(threads=0, workers=[0]), ValueError, "^threads must be at least 1"),
        (dict(threads=4097), ValueError, "^threads is 4097, above the limit of 4096 threads"),
        (dict(restarts=2**32 + 1), ValueError, "^restarts is 4294967297 per worker, above the limit of 4294967296$"),
        (dict(progress="yes"), TypeError, "progress"),
        (dict(redset_scansets=[[1], [0]]), ValueError, r"redset_scansets\[1\]\[0\]"),
        (dict(redset_scansets=[[1], [8]]), ValueError, r"redset_scansets\[1\]\[0\] is table 8, outside 1..7"),
        (dict(redset_scansets=[[1], [1.0]]), TypeError, r"redset_scansets\[1\]\[0\] must be an integer"),
        (dict(redset_scansets=[[1], [True]]), TypeError, r"redset_scansets\[1\]\[0\] must be an integer, not a bool"),
        (dict(redset_scansets={1: [2]}), TypeError, "redset_scansets must be a list, not dict"),
        (dict(redset_scansets=[[1], "12"]), TypeError, r"redset_scansets\[1\] must be a list, not str"),
        (dict(redset_scansets=[[1], 2]), TypeError, r"redset_scansets\[1\] must be a list, not 2"),
        (dict(redset_scanset_counters=[1, 2.5]), TypeError, r"redset_scanset_counters\[1\] must be an integer, not 2.5"),
        (dict(redset_scanset_counters=[1, None]), TypeError, r"redset_scanset_counters\[1\] must be an integer, not None"),
        (dict(redset_scanset_counters=[1]), ValueError, "redset_scanset_counters has 1 entries, fewer than the"),
        (dict(r_table_to_scansets=[[], [True]]), TypeError, r"r_table_to_scansets\[1\]\[0\] must be an integer, not a bool"),
        (dict(n_redset_tables=-1), ValueError, "n_redset_tables"),
        (dict(n_tpcds_tables=0), ValueError, "n_tpcds_tables is 0"),
    ],
)
def test_bad_arguments_are_refused_before_the_search(small, change, error, message):
    args = dict(small, threads=1, restarts=1) | change
    with pytest.raises(error, match=message):
        solve(**args)


def test_one_shot_iterables_give_the_answer_of_lists(small):
    """Generators, map objects and inner generators are read once, so the
    search runs on the whole problem and its total is the assignment's."""
    expected = solve(**small, threads=2, restarts=2)
    one_shot = dict(
        redset_scansets=(iter(ids) for ids in small["redset_scansets"]),
        redset_scanset_counters=map(int, small["redset_scanset_counters"]),
        tpcds_scansets=(tuple(ids) for ids in small["tpcds_scansets"]),
        n_redset_tables=small["n_redset_tables"],
        n_tpcds_tables=small["n_tpcds_tables"],
    )
    index = table_index(small["redset_scansets"], small["n_redset_tables"])
    assert solve(**one_shot, threads=2, restarts=2, workers=iter(range(2))) == expected
    assert solve(**small, threads=2, restarts=2, r_table_to_scansets=(iter(e) for e in index)) == expected
    # A scanset's ids may come as a set: its order means nothing.
    as_sets = dict(small, redset_scansets=[set(ids) for ids in small["redset_scansets"]])
    assert solve(**as_sets, threads=2, restarts=2) == expected


# Calls whose sizes alone rule them out, refused by the size checks before
# the table index or the worker list is built: the child process has 2 GiB
# of address space, so building either would fail with MemoryError instead
# (not under a sanitizer, which owns the address space).
SANITIZED = bool(os.environ.get("CORVANTA_SANITIZER"))


@pytest.mark.parametrize(
    "call, message",
    [
        ("solve([], [], [[1]], 10**9, 24)", "too large a search"),
        ("solve([], [], [[1]], 10**9, 24, threads=0)", r"table index of 1000000000 \+ 1 entries"),
        ("solve([[1]], [1], [[1]], 6, 24, workers=range(10**12))", "the results of 1000000000000 workers"),
        ("solve([[1]], [1], [[1]], 6, 24, workers=range(2**64))", r"the results of \d+ workers"),
    ],
)
def test_huge_counts_in_tiny_calls_are_refused_before_anything_is_built(call, message):
    code = textwrap.dedent(
        f"""
        import resource
        from corvanta import solve
        if not {SANITIZED}:
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            {call}
        except ValueError as error:
            print(error)
        """
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert re.search(message, run.stdout), run.stdout


def test_the_interpreter_lock_is_released_and_ctrl_c_stops_the_search():
    """A recorder thread keeps ticking while a long search runs; after half
    a second it sends the main thread a simulated Ctrl-C, which must come
    back as KeyboardInterrupt promptly, with every search thread joined."""
    problem = long_search_problem()
    ticks = []
    interrupted_at = []

    def recorder():
        start = time.monotonic()
        while time.monotonic() - start < 0.5:
            ticks.append(time.monotonic())
            time.sleep(0.002)
        interrupted_at.append(time.monotonic())
        _thread.interrupt_main()

    threads_before = os_thread_count()
    thread = threading.Thread(target=recorder)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        thread.start()
        solve(*problem, threads=2, restarts=10**6)
    ended = time.monotonic()
    thread.join()
    latency = ended - interrupted_at[0]
    log.info("Ctrl-C to KeyboardInterrupt, in process: %.3f s", latency)
    print(f"Ctrl-C to KeyboardInterrupt, in process: {latency:.3f} s")
    during = [t for t in ticks if t >= started]
    assert len(during) >= 20, f"only {len(during)} ticks while the search ran"
    assert max(b - a for a, b in zip(during, during[1:])) < 0.25
    assert latency < 1.0
    assert os_thread_count() == threads_before


def test_sigint_stops_a_long_search_in_a_subprocess(tmp_path):
    script = tmp_path / "long_search.py"
    script.write_text(
        textwrap.dedent(
            """
            import corvanta
            from corvanta.targets import load_target
            from corvanta.workload import generate_workload
            tpcds = load_target("tpcds")
            w = generate_workload(150, 1200, seed=11)
            print("ready", flush=True)
            corvanta.solve(w.scansets, w.counters, tpcds.scansets, w.n_tables, tpcds.n_tables,
                           threads=2, restarts=10**6)
            print("finished", flush=True)
            """
        )
    )
    child = subprocess.Popen(
        [sys.executable, str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)  # well inside the search
        assert child.poll() is None
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        _, stderr = child.communicate(timeout=30)
        elapsed = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    log.info("SIGINT to exit of the searching process: %.3f s", elapsed)
    print(f"SIGINT to exit of the searching process: {elapsed:.3f} s")
    assert "KeyboardInterrupt" in stderr
    assert child.returncode != 0
    assert elapsed < 2.0


def test_exit_while_a_daemon_thread_searches_keeps_the_exit_status(tmp_path):
    """The main thread exits while a daemon thread waits inside solve: the
    process ends with the main thread's status, not an abort."""
    script = tmp_path / "exit_during_search.py"
    script.write_text(
        textwrap.dedent(
            """
            import sys, threading, time
            import corvanta
            from corvanta.targets import load_target
            from corvanta.workload import generate_workload
            tpcds = load_target("tpcds")
            w = generate_workload(150, 1200, seed=11)
            started = threading.Event()
            def search():
                started.set()
                corvanta.solve(w.scansets, w.counters, tpcds.scansets, w.n_tables, tpcds.n_tables,
                               threads=2, restarts=10**6)
            threading.Thread(target=search, daemon=True).start()
            started.wait()
            time.sleep(0.3)
            sys.exit(3)
            """
        )
    )
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (3, "")


def test_progress_callable_is_called_from_the_calling_thread_only(small):
    calls = []

    def progress(done, total):
        calls.append((done, total, threading.get_ident()))

    start = time.monotonic()
    solve(**small, threads=2, restarts=2, workers=range(4), progress=progress)
    elapsed = time.monotonic() - start
    assert calls[-1][:2] == (8, 8)
    assert {ident for _, _, ident in calls} == {threading.get_ident()}
    done = [d for d, _, _ in calls]
    assert done == sorted(set(done))  # rising, each count once
    assert len(calls) <= elapsed / 0.25 + 2


def test_progress_advances_a_given_bar_and_leaves_it_open(small):
    with tqdm(file=io.StringIO()) as bar:
        solve(**small, threads=2, restarts=2, workers=range(3), progress=bar)
        assert bar.total == 6 and bar.n == 6
        bar.update(0)  # still usable


def test_progress_true_draws_a_bar_on_stderr(small, capsys):
    solve(**small, threads=1, restarts=1, workers=range(2), progress=True)
    captured = capsys.readouterr()
    assert captured.out == ""
    assert "2/2" in captured.err and "restart" in captured.err


def test_an_error_in_the_progress_callable_stops_and_joins_the_search():
    class Enough(Exception):
        pass

    def progress(done, total):
        raise Enough

    threads_before = os_thread_count()
    start = time.monotonic()
    with pytest.raises(Enough):
        solve(*long_search_problem(), threads=2, restarts=10**6, progress=progress)
    assert time.monotonic() - start < 5.0
    assert os_thread_count() == threads_before


def test_an_error_on_a_worker_thread_reaches_the_caller(small):
    # No TPC-DS table to draw from: refused by the checks or by the first
    # draw on a worker thread, a ValueError either way, never a crash.
    threads_before = os_thread_count()
    with pytest.raises(ValueError):
        solve(**dict(small, n_tpcds_tables=0), threads=2, restarts=1)
    assert os_thread_count() == threads_before


def test_version_is_the_installed_distributions():
    assert corvanta.__version__ == importlib.metadata.version("corvanta")


def test_core_package_does_not_import_dask():
    code = (
        "import sys, corvanta, corvanta.distributed\n"
        "corvanta.solve([[1]], [1], [[1]], 1, 1, threads=1)\n"
        "print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"
