"""Arguments that break a limit of the search, and calls too large for the
machine, end in a clear Python error; errors on the search threads reach the
caller."""

import os
import re
import resource
import subprocess
import sys
from pathlib import Path

import pytest

from corvanta import find_optimal_bijection

# Under a sanitizer build the address space is the sanitizer's, so limits on
# it say nothing about the module.
SANITIZED = bool(os.environ.get("CORVANTA_SANITIZER"))

BASE = dict(
    n_threads=2,
    n_iterations_per_thread=2,
    redset_scanset_counters=[1, 2, 3, 4],
    redset_scansets=[[1, 2], [2, 3], [4, 5], [5, 1]],
    tpcds_scansets=[[1, 2], [3], [2, 4]],
    r_table_to_scansets=[[], [0, 3], [0, 1], [1], [2], [2, 3]],
    n_redset_tables=5,
    n_tpcds_tables=4,
)


def call(**changes):
    return find_optimal_bijection(**{**BASE, **changes})


def replaced(name, position, value):
    """BASE[name] with the item at `position` (a tuple of indices) replaced."""
    outer = [list(x) if isinstance(x, list) else x for x in BASE[name]]
    if len(position) == 1:
        outer[position[0]] = value
    else:
        outer[position[0]][position[1]] = value
    return {name: outer}


BROKEN = [
    pytest.param(
        {"redset_scanset_counters": [1, 2, 3]},
        "redset_scanset_counters has 3 entries, fewer than the 4 of redset_scansets",
        id="counters-short",
    ),
    pytest.param(
        replaced("redset_scansets", (3, 1), 9),
        "redset_scansets[3][1] is table 9, outside 1..5",
        id="redset-id-above",
    ),
    pytest.param(
        replaced("redset_scansets", (0, 0), 0),
        "redset_scansets[0][0] is table 0, outside 1..5",
        id="redset-id-zero",
    ),
    pytest.param(
        replaced("tpcds_scansets", (1,), [3, 64]),
        "tpcds_scansets[1][1] is table 64, outside 0..63, the ids that fit the bitsets of "
        "max(n_redset_tables, n_tpcds_tables) = 5",
        id="tpcds-id-without-bit",
    ),
    pytest.param(
        {"r_table_to_scansets": BASE["r_table_to_scansets"][:5]},
        "r_table_to_scansets has 5 entries, but n_redset_tables is 5, which needs entries 0..5",
        id="index-short",
    ),
    pytest.param(
        {"n_redset_tables": 2**40},
        "r_table_to_scansets has 6 entries, but n_redset_tables is 1099511627776, which needs entries "
        "0..1099511627776",
        id="huge-redset-count",
    ),
    pytest.param(
        replaced("r_table_to_scansets", (4,), [2, 7]),
        "r_table_to_scansets[4][1] is scanset 7, but redset_scansets has 4 entries",
        id="index-lists-no-such-scanset",
    ),
    pytest.param(
        replaced("r_table_to_scansets", (2,), [0, 1, 0]),
        "r_table_to_scansets[2][2] is scanset 0 again: each scanset must be listed once",
        id="index-repeats-scanset",
    ),
    pytest.param(
        replaced("r_table_to_scansets", (5,), [2]),
        "r_table_to_scansets[5] does not list scanset 3, which holds table 5",
        id="index-misses-holder",
    ),
    pytest.param(
        {"n_tpcds_tables": 0},
        "n_tpcds_tables is 0, so the 5 redset tables have no TPC-DS table to map onto",
        id="no-tpcds-tables",
    ),
    pytest.param({"n_threads": 4097}, "n_threads is 4097, above the limit of 4096 threads", id="threads-over-cap"),
    pytest.param(
        {"n_threads": 2**64 - 1, "n_iterations_per_thread": 0},
        "n_threads is 18446744073709551615, above the limit of 4096 threads",
        id="huge-threads-no-restarts",
    ),
    pytest.param(
        {"n_iterations_per_thread": 2**63},
        "n_iterations_per_thread is 9223372036854775808, above the limit of 4294967296 restarts per thread",
        id="huge-restarts",
    ),
    pytest.param(
        {"n_tpcds_tables": 2**63},
        "n_redset_tables = 5 with n_tpcds_tables = 9223372036854775808 is too large a search: one climbing "
        "pass prices 5 x 9223372036854775807 moves on bitsets of 144115188075855873 words, above the limit "
        "of 1099511627776 word steps per pass",
        id="huge-tpcds-count",
    ),
]


@pytest.mark.parametrize("changes, message", BROKEN)
def test_broken_limit_is_a_value_error_naming_it(changes, message):
    with pytest.raises(ValueError) as error:
        call(**changes)
    assert str(error.value) == message


def test_huge_bitsets_are_refused_before_any_allocation():
    # No thread, no climb: only the memory of the 2^57-word bitsets stands
    # in the way, and it is refused without trying.
    with pytest.raises(ValueError, match=r"^the search needs at least \d+ bytes of memory \(bitsets of "
                       r"144115188075855873 words for 4 redset and 3 TPC-DS scansets, working memory of 0 "
                       r"threads\), more than the \d+ bytes of this machine$"):
        call(n_threads=0, n_tpcds_tables=2**63)


@pytest.mark.parametrize(
    "changes",
    [
        pytest.param(
            {"r_table_to_scansets": [[7, 7], [0, 3, 2], [0, 1], [1], [2], [2, 3], [99]]},
            id="extra-entries",
        ),
        pytest.param(
            {"r_table_to_scansets": [], "n_redset_tables": 0, "redset_scansets": [[]]},
            id="no-tables-no-index",
        ),
        pytest.param({"redset_scanset_counters": [1, 2, 3, 4, 5]}, id="extra-counters"),
        pytest.param({"tpcds_scansets": [[1, 2], [3], [2, 63, 0]]}, id="tpcds-ids-above-count"),
        pytest.param({"n_tpcds_tables": 0, "n_threads": 0}, id="no-tpcds-tables-no-threads"),
        pytest.param({"n_tpcds_tables": 0, "n_iterations_per_thread": 0}, id="no-tpcds-tables-no-restarts"),
        pytest.param({"n_threads": 0, "n_iterations_per_thread": 2**64 - 1}, id="huge-restarts-no-threads"),
    ],
)
def test_inputs_inside_the_limits_are_searched(changes):
    distance, assignment = call(**changes)
    if changes.get("n_threads", 1) == 0 or changes.get("n_iterations_per_thread", 1) == 0:
        assert (distance, assignment) == (float("inf"), {})
    else:
        n_redset_tables = changes.get("n_redset_tables", 5)
        assert sorted(assignment) == list(range(1, n_redset_tables + 1))


def test_listing_extra_scansets_in_the_index_changes_no_result():
    one_worker = dict(n_threads=1, n_iterations_per_thread=4)
    extra = [[9], [0, 3, 2], [0, 1, 3], [1], [2, 0, 0], [2, 3], [1]]
    assert call(r_table_to_scansets=extra, **one_worker) == call(**one_worker)


def vm_size():
    with open("/proc/self/status") as status:
        return int(re.search(r"VmSize:\s+(\d+) kB", status.read()).group(1)) * 1024


def under_address_limit(margin, run):
    """run() with the address space capped at its current size plus `margin`."""
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + margin, hard))
    try:
        return run()
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


MiB = 1 << 20
# One TPC-DS scanset of one table with n_tpcds_tables = 2^31: a 256 MiB
# bitset, well inside the machine's memory, so the size bound lets it pass.
BIG_BITSET = dict(
    n_iterations_per_thread=0,
    redset_scanset_counters=[1],
    redset_scansets=[[1]],
    tpcds_scansets=[[1]],
    r_table_to_scansets=[[], [0]],
    n_redset_tables=1,
    n_tpcds_tables=2**31,
)


# One table onto nearly 2^23 TPC-DS tables, just inside the bound on a pass:
# the caller's data take a few MiB, while the worker's per-target discounts
# take 128 MiB.
BIG_WORKER = dict(
    n_iterations_per_thread=1,
    redset_scanset_counters=[1],
    redset_scansets=[[1]],
    tpcds_scansets=[[1]],
    r_table_to_scansets=[[], [0]],
    n_redset_tables=1,
    n_tpcds_tables=2**23 - 64,
)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer owns the address space")
def test_exhausted_memory_is_a_memory_error_on_the_caller_and_on_a_worker():
    # In a fresh interpreter: after a long suite the heap may hold enough
    # freed, still mapped memory for the worker, and nothing new is mapped.
    here = Path(__file__).resolve().parent
    code = f"import sys; sys.path.insert(0, {str(here)!r}); import test_validate; test_validate.exhausted_memory_checks()"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr


def exhausted_memory_checks():
    # 150 MiB of room: the TPC-DS scanset's bitset does not fit on the caller.
    with pytest.raises(MemoryError, match="^std::bad_alloc$"):
        under_address_limit(150 * MiB, lambda: find_optimal_bijection(n_threads=0, **BIG_BITSET))
    # 100 MiB: the caller's data fit (the call without threads succeeds),
    # the worker's working memory does not.
    assert under_address_limit(100 * MiB, lambda: find_optimal_bijection(n_threads=0, **BIG_WORKER)) == (
        float("inf"),
        {},
    )
    with pytest.raises(MemoryError, match="^std::bad_alloc$"):
        under_address_limit(100 * MiB, lambda: find_optimal_bijection(n_threads=1, **BIG_WORKER))


@pytest.mark.skipif(SANITIZED, reason="the sanitizer owns the address space")
def test_thread_start_failure_is_a_runtime_error_after_the_started_threads_end():
    # Each thread's stack takes address space; with 200 MiB of room some of
    # the 200 threads cannot start while the first ones still climb.
    args = (200, 3000, [1], [[1, 2]], [[1], [2]], [[], [0], [0]], 2, 3)
    with pytest.raises(RuntimeError, match="^Resource temporarily unavailable$"):
        under_address_limit(200 * MiB, lambda: find_optimal_bijection(*args))
    assert find_optimal_bijection(2, *args[1:])[0] == 1.0  # the module still works
