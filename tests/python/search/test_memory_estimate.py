"""The memory estimate behind the size check: it counts each evaluator's
memory only for the threads that climb, and it is close to the peak that a
search really reaches (bench/bench_memory.py prints the figures)."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from corvanta import _engine

BENCH = Path(__file__).parents[3] / "bench" / "bench_memory.py"
SANITIZED = bool(os.environ.get("CORVANTA_SANITIZER"))


def test_only_threads_that_climb_count():
    args = ([1, 2], [[1, 2], [2]], [[1], [2, 3]], [[], [0], [0, 1]], 2, 3)
    one = _engine.search_memory_bytes(1, 1, 1, *args)
    assert _engine.search_memory_bytes(1, 8, 1, *args) == one  # one worker: one thread climbs
    assert _engine.search_memory_bytes(2, 8, 1, *args) > one
    assert _engine.search_memory_bytes(8, 8, 0, *args) < one  # no restarts: nothing climbs


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory counts in the resident set")
@pytest.mark.parametrize("shape", ["fast-wide-T", "fast-one-of-two-threads", "literal-wide-bitsets"])
def test_estimate_is_near_the_measured_peak(shape):
    out = subprocess.run(
        [sys.executable, str(BENCH), "--shape", shape, "--seconds", "1"],
        check=True, capture_output=True, text=True,
    ).stdout
    row = json.loads(out)
    assert row["estimate"] / 2 <= row["measured"] <= 2 * row["estimate"], row
