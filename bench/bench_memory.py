"""The memory estimate of a search against its measured peak: part of `make bench`.

For each shape, a fresh process builds the arguments, runs the search as a
corvanta._engine.BackgroundSearch (stopped after a few seconds when it has
not ended by then), and reports the growth of its peak resident set during
the search (VmHWM, reset just before the search starts, minus the resident
set then) next to corvanta._engine.search_memory_bytes for the same search:
the estimate the memory check refuses calls by. The measured growth also
holds the binding's conversion of the Python arguments, which the estimate
leaves out.

The shapes put the weight on each part of the estimate in turn: the fast
evaluator's per-thread working memory (many TPC-DS tables), its per-thread
memory when fewer workers than threads climb, and the problem's bitsets
(many redset tables, literal evaluator).
"""

from __future__ import annotations

import argparse
import json
import random
import subprocess
import sys
import time

from corvanta import _engine

# name: (R, n scansets, T, TPC-DS scansets, workers, threads, engine)
SHAPES = {
    "fast-wide-T": (2000, 4000, 2000, 200, 2, 2, "fast"),
    "fast-one-of-two-threads": (2000, 4000, 2000, 200, 1, 2, "fast"),
    "fast-many-tables": (20000, 100000, 24, 103, 2, 2, "fast"),
    "literal-wide-bitsets": (20000, 20000, 24, 103, 1, 2, "literal"),
}


def arguments(R: int, n: int, T: int, m: int):
    rng = random.Random(R * 7919 + n)
    scansets = [[1 + int(R * rng.random() ** 2) for _ in range(rng.randint(1, 6))] for _ in range(n)]
    counters = [rng.randint(1, 1000) for _ in range(n)]
    tpcds = [[rng.randint(1, T) for _ in range(rng.randint(1, 5))] for _ in range(m)]
    index = [[] for _ in range(R + 1)]
    for k, ids in enumerate(scansets):
        for r in set(ids):
            index[r].append(k)
    return counters, scansets, tpcds, index, R, T


def status(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(field)


def measure(name: str, seconds: float) -> dict:
    R, n, T, m, workers, threads, engine = SHAPES[name]
    args = arguments(R, n, T, m)
    engine_value = getattr(_engine.Engine, engine)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the peak resident set to the current one
    base = status("VmRSS")
    search = _engine.BackgroundSearch(list(range(workers)), threads, 1, *args, engine=engine_value)
    finished = search.wait_for(seconds)
    search.stop()
    search.join()
    peak = status("VmHWM") - base
    estimate = _engine.search_memory_bytes(workers, threads, 1, *args, engine=engine_value)
    return {"shape": name, "estimate": estimate, "measured": peak, "finished": finished}


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Memory estimate of a search against its measured peak.")
    parser.add_argument("--shape", choices=sorted(SHAPES), help=argparse.SUPPRESS)
    parser.add_argument("--seconds", type=float, default=3.0, help="longest search time per shape")
    options = parser.parse_args(argv)
    if options.shape:
        print(json.dumps(measure(options.shape, options.seconds)))
        return 0

    print(f"{'shape':<26} {'R':>6} {'n':>7} {'T':>5} {'workers':>7} {'threads':>7} {'engine':>8} "
          f"{'estimate MB':>12} {'measured MB':>12} {'ratio':>6}")
    for name, (R, n, T, _, workers, threads, engine) in SHAPES.items():
        out = subprocess.run(
            [sys.executable, __file__, "--shape", name, "--seconds", str(options.seconds)],
            check=True, capture_output=True, text=True,
        ).stdout
        row = json.loads(out)
        print(f"{name:<26} {R:>6} {n:>7} {T:>5} {workers:>7} {threads:>7} {engine:>8} "
              f"{row['estimate'] / 2**20:>12.1f} {row['measured'] / 2**20:>12.1f} "
              f"{row['measured'] / row['estimate']:>6.2f}")
    print("measured: growth of the peak resident set during the search (argument conversion included).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
