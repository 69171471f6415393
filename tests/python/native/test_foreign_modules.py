"""Errors keep their Python types and messages when other pybind11 modules
are loaded in the same process: such modules share pybind11's process-wide
list of exception translators, and duckdb's, for one, turns a std::bad_alloc
into its own exception type."""

import importlib.util
import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

# Under a sanitizer build the address space is the sanitizer's, so the
# exhausted-memory cases are left out there.
SANITIZED = bool(os.environ.get("CORVANTA_SANITIZER"))

# Each case provokes one native error in one of the two extension modules and
# records the Python type and message that arrive.
CASES = """
import json, re, resource

from corvanta import _engine
from corvanta._corvanta import find_optimal_bijection


def under_address_limit(margin, run):
    with open("/proc/self/status") as status:
        size = int(re.search(r"VmSize:\\s+(\\d+) kB", status.read()).group(1)) * 1024
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (size + margin, hard))
    try:
        run()
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


def stopped_search():
    search = _engine.BackgroundSearch([0], 1, 10**9, [1], [[1, 2]], [[1], [2]], [[], [0], [0]], 2, 3)
    search.stop()
    search.results()


MiB = 1 << 20
# A TPC-DS scanset's 256 MiB bitset on the calling thread; a worker's 128 MiB of discounts.
big_bitset = (0, 0, [1], [[1]], [[1]], [[], [0]], 1, 2**31)
big_worker = ([1], [[1]], [[1]], [[], [0]], 1, 2**23 - 64)
cases = {
    "bad_alloc on the caller": lambda: under_address_limit(150 * MiB, lambda: find_optimal_bijection(*big_bitset)),
    "bad_alloc on a worker": lambda: under_address_limit(100 * MiB, lambda: _engine.run_worker_set([0], 1, 1, *big_worker)),
    "invalid_argument": lambda: find_optimal_bijection(1, 1, [1], [[0]], [[1]], [[], [0]], 1, 1),
    "length_error": lambda: _engine.check_arguments(10**12, 1, 1, [1], [[1]], [[1]], None, 1, 1),
    "runtime_error": stopped_search,
}
if SANITIZED:
    del cases["bad_alloc on the caller"], cases["bad_alloc on a worker"]
raised = {}
for name, run in cases.items():
    try:
        run()
    except Exception as error:
        raised[name] = [type(error).__module__, type(error).__name__, str(error)]
print(json.dumps(raised))
"""

# The type each case raises, and its message as a pattern.
EXPECTED = {
    "bad_alloc on the caller": ("builtins", "MemoryError", r"std::bad_alloc"),
    "bad_alloc on a worker": ("builtins", "MemoryError", r"std::bad_alloc"),
    "invalid_argument": ("builtins", "ValueError", r"redset_scansets\[0\]\[0\] is table 0, outside 1\.\.1"),
    "length_error": (
        "builtins",
        "ValueError",
        r"the search needs at least 64000000000000 bytes of memory \(the results of 1000000000000 workers, "
        r"each an assignment of 1 tables\), more than the \d+ bytes of this machine",
    ),
    "runtime_error": ("builtins", "RuntimeError", r"the search was stopped before every worker finished"),
}


@pytest.mark.parametrize(
    "before, after",
    [
        pytest.param("", "", id="alone"),
        pytest.param("import duckdb", "", id="duckdb-first"),
        pytest.param("", "import duckdb", id="duckdb-last"),
    ],
)
def test_errors_keep_their_types_whatever_else_is_loaded(before, after):
    if "duckdb" in before + after and importlib.util.find_spec("duckdb") is None:
        pytest.skip("duckdb is not installed")
    imports = "import corvanta._corvanta, corvanta._engine"
    code = "\n".join([before, imports, after, f"SANITIZED = {SANITIZED}", textwrap.dedent(CASES)])
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    raised = json.loads(run.stdout)
    expected = {name: kind for name, kind in EXPECTED.items() if not (SANITIZED and name.startswith("bad_alloc"))}
    assert raised.keys() == expected.keys()
    for name, (module, kind, message) in expected.items():
        assert raised[name][:2] == [module, kind], name
        assert re.fullmatch(message, raised[name][2]), name
