"""The Python face of _corvanta: the module object, the function's signature
and docstring, argument matching, pybind11's integer and sequence
conversions, the result, error translation and the interpreter lock.

Conversions are observed through small problems whose answer is known in
advance: with one TPC-DS table and the empty TPC-DS scanset as the only
target, every redset scanset costs its counter times its number of distinct
tables, whatever the search does."""

import array
import collections
import decimal
import importlib.util
import math
import sys
import threading
import time

import numpy as np
import pytest

import corvanta._corvanta as module
from corvanta._corvanta import find_optimal_bijection
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index

SIGNATURE = (
    "(n_threads: typing.SupportsInt, n_iterations_per_thread: typing.SupportsInt, "
    "redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt], "
    "redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]], "
    "tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]], "
    "r_table_to_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]], "
    "n_redset_tables: typing.SupportsInt, n_tpcds_tables: typing.SupportsInt) "
    "-> tuple[float, dict[int, int]]"
)

DOCSTRING = (
    "\n"
    "            Parallel implementation of hill climbing to find the optimal\n"
    "            assignment of redset tables to tpcds tables that minimizes the\n"
    "            sum of the scansets manhattan distances.\n"
    "            return the best (distance, assignment) pair.\n"
    "        "
)

# A small problem with a known optimum; one thread keeps the answer
# independent of thread timing.
HAND = {
    "n_threads": 1,
    "n_iterations_per_thread": 4,
    "redset_scanset_counters": [5, 1],
    "redset_scansets": [[1, 2], [3]],
    "tpcds_scansets": [[1, 2], [3]],
    "r_table_to_scansets": [[], [0], [0], [1]],
    "n_redset_tables": 3,
    "n_tpcds_tables": 3,
}
HAND_ARGS = list(HAND.values())


def overload_error(*args, **kwargs) -> str:
    """pybind11's message for a call that matches no overload."""
    invoked = ", ".join(repr(a) for a in args)
    if kwargs:
        invoked += ("; " if args else "") + "kwargs: " + ", ".join(f"{k}={v!r}" for k, v in kwargs.items())
    return (
        "find_optimal_bijection(): incompatible function arguments. "
        "The following argument types are supported:\n"
        f"    1. {SIGNATURE}\n"
        "\n"
        f"Invoked with: {invoked}"
    )


def assert_refused(*args, **kwargs) -> None:
    with pytest.raises(TypeError) as caught:
        find_optimal_bijection(*args, **kwargs)
    assert type(caught.value) is TypeError
    assert str(caught.value) == overload_error(*args, **kwargs)


def holding_index(scansets: list[list[int]], n_tables: int) -> list[list[int]]:
    index: list[list[int]] = [[] for _ in range(n_tables + 1)]
    for k, scanset in enumerate(scansets):
        for table in sorted(set(scanset)):
            index[table].append(k)
    return index


def folded_cost(counters, redset_scansets, expected_scansets):
    """Run a search whose answer is sum(counter * distinct tables); the
    index and table count come from the scansets the call should see."""
    n_tables = max((max(s) for s in expected_scansets if s), default=0)
    return find_optimal_bijection(
        1, 1, counters, redset_scansets, [[]], holding_index(expected_scansets, n_tables), n_tables, 1
    )


# --- the module and the function object ----------------------------------------------------------


def test_docstring_signature_and_composed_doc():
    assert len(DOCSTRING) == 267
    assert find_optimal_bijection.__doc__ == "find_optimal_bijection" + SIGNATURE + "\n\n" + DOCSTRING + "\n"


def test_function_object():
    f = find_optimal_bijection
    assert f.__name__ == "find_optimal_bijection"
    assert f.__module__ == module.__name__ == "corvanta._corvanta"
    assert type(f).__name__ == "builtin_function_or_method"


def test_module_has_no_docstring_and_one_attribute():
    assert module.__doc__ is None
    standard = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
    assert set(vars(module)) == standard | {"find_optimal_bijection"}


def test_each_new_module_object_gets_its_own_function():
    # Multi-phase initialisation: the execution step runs for every module
    # object created from the definition, so no function object is shared.
    spec = importlib.util.spec_from_file_location(module.__name__, module.__file__)
    fresh = [importlib.util.module_from_spec(spec) for _ in range(2)]
    for m in fresh:
        spec.loader.exec_module(m)
    functions = [m.find_optimal_bijection for m in (module, *fresh)]
    assert len({id(f) for f in functions}) == 3
    assert all(f(*HAND_ARGS) == find_optimal_bijection(*HAND_ARGS) for f in functions)


# --- argument matching ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs",
    [
        pytest.param(HAND_ARGS, {}, id="positional"),
        pytest.param([], HAND, id="keywords"),
        pytest.param([], dict(reversed(HAND.items())), id="keywords-reversed"),
        pytest.param([], {k: HAND[k] for k in sorted(HAND)}, id="keywords-sorted"),
        pytest.param(HAND_ARGS[:3], dict(list(HAND.items())[3:][::-1]), id="mixed"),
        pytest.param(HAND_ARGS[:7], {"n_tpcds_tables": 3}, id="last-by-keyword"),
    ],
)
def test_arguments_by_position_or_keyword(args, kwargs):
    distance, assignment = find_optimal_bijection(*args, **kwargs)
    assert distance == 0.0
    assert (distance, assignment) == find_optimal_bijection(*HAND_ARGS)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        pytest.param([], {}, id="none"),
        pytest.param(HAND_ARGS[:7], {}, id="seven"),
        pytest.param([*HAND_ARGS, 0], {}, id="nine"),
        pytest.param(HAND_ARGS, {"n_workers": 1}, id="unknown-keyword"),
        pytest.param(HAND_ARGS, {"n_threads": 1}, id="position-and-keyword"),
        pytest.param(HAND_ARGS[:7], {"n_tpcds": 3}, id="misspelt-keyword"),
        pytest.param([], {k: v for k, v in HAND.items() if k != "redset_scansets"}, id="keyword-missing"),
    ],
)
def test_unmatched_arguments_raise_the_overload_error(args, kwargs):
    assert_refused(*args, **kwargs)


# --- integer conversion -------------------------------------------------------------------------------


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntOnly:
    def __int__(self):
        return 2


class FloatOnly:
    def __float__(self):
        return 2.0


class IntRaises:
    def __int__(self):
        raise ValueError("no int")


class MyInt(int):
    pass


class MyFloat(float):
    pass


ACCEPTED_INTS = [
    pytest.param(2, 2, id="int"),
    pytest.param(0, 0, id="zero"),
    pytest.param(True, 1, id="True"),
    pytest.param(False, 0, id="False"),
    pytest.param(MyInt(3), 3, id="int-subclass"),
    pytest.param(Index(2), 2, id="__index__"),
    pytest.param(IntOnly(), 2, id="__int__"),
    pytest.param(np.int64(3), 3, id="numpy-int64"),
    pytest.param(np.uint8(2), 2, id="numpy-uint8"),
    pytest.param(decimal.Decimal("2.9"), 2, id="Decimal"),
]

REFUSED_INTS = [
    pytest.param(2.0, id="float"),
    pytest.param(MyFloat(2.0), id="float-subclass"),
    pytest.param(np.float64(2.0), id="numpy-float64"),
    pytest.param(-1, id="negative"),
    pytest.param(2**64, id="2**64"),
    pytest.param(Index(-1), id="__index__-negative"),
    pytest.param(Index(2**64), id="__index__-too-big"),
    pytest.param(FloatOnly(), id="__float__-only"),
    pytest.param(IntRaises(), id="__int__-raises"),
    pytest.param(2 + 0j, id="complex"),
    pytest.param("2", id="str"),
    pytest.param(b"2", id="bytes"),
    pytest.param(None, id="None"),
    pytest.param([2], id="list"),
]


@pytest.mark.parametrize("value, expected", ACCEPTED_INTS)
def test_accepted_integer_as_a_count(value, expected):
    distance, assignment = find_optimal_bijection(
        1, 1, [], [], [[]], [[]] * (expected + 1), value, 1
    )
    assert distance == 0.0
    assert assignment == {t: 1 for t in range(1, expected + 1)}


@pytest.mark.parametrize("value, expected", [*ACCEPTED_INTS, pytest.param(2**64 - 1, 2**64 - 1, id="2**64-1")])
def test_accepted_integer_as_a_list_element(value, expected):
    distance, _ = find_optimal_bijection(1, 1, [value], [[1]], [[]], [[], [0]], 1, 1)
    assert distance == float(expected)


@pytest.mark.parametrize("value", REFUSED_INTS)
@pytest.mark.parametrize("position", [0, 6, 7])
def test_refused_integer_argument(value, position):
    args = list(HAND_ARGS)
    args[position] = value
    assert_refused(*args)


@pytest.mark.parametrize("value", REFUSED_INTS)
def test_refused_integer_element(value):
    assert_refused(1, 1, [1, value], [[1], [1]], [[]], [[], [0, 1]], 1, 1)
    assert_refused(1, 1, [1], [[1, value]], [[]], [[], [0]], 1, 1)


# --- sequence conversion ------------------------------------------------------------------------------


def generator(items):
    return (x for x in items)


class StrSubclass(str):
    pass


class BytesSubclass(bytes):
    pass


@pytest.mark.parametrize(
    "make, expected",
    [
        pytest.param(lambda: [1, 2], [1, 2], id="list"),
        pytest.param(lambda: (1, 2, 3), [1, 2, 3], id="tuple"),
        pytest.param(lambda: [], [], id="empty"),
        pytest.param(lambda: range(1, 3), [1, 2], id="range"),
        pytest.param(lambda: bytearray(b"\x01\x02"), [1, 2], id="bytearray"),
        pytest.param(lambda: array.array("Q", [2, 1]), [2, 1], id="array"),
        pytest.param(lambda: collections.deque([1, 2]), [1, 2], id="deque"),
        pytest.param(lambda: generator([1, 2]), [1, 2], id="generator"),
        pytest.param(lambda: {3}, [3], id="set"),
        pytest.param(lambda: frozenset({2}), [2], id="frozenset"),
        pytest.param(lambda: {1: 0, 2: 0}.keys(), [1, 2], id="dict-keys"),
        pytest.param(lambda: {0: 2, 1: 1}.values(), [2, 1], id="dict-values"),
        pytest.param(lambda: map(int, "12"), [1, 2], id="map"),
    ],
)
def test_accepted_counter_sequence(make, expected):
    # scanset k holds k + 1 tables, so the total is sum(counter_k * (k + 1))
    scansets = [list(range(1, k + 2)) for k in range(len(expected))]
    distance, _ = folded_cost(make(), scansets, scansets)
    assert distance == float(sum(c * (k + 1) for k, c in enumerate(expected)))


@pytest.mark.parametrize(
    "make, expected",
    [
        pytest.param(lambda: [[1, 2], (3,), range(4, 6)], [[1, 2], [3], [4, 5]], id="mixed-sequences"),
        pytest.param(lambda: [], [], id="empty"),
        pytest.param(lambda: [[], [1]], [[], [1]], id="empty-inner"),
        pytest.param(lambda: [bytearray(b"\x01\x02")], [[1, 2]], id="bytearray-inner"),
        pytest.param(lambda: generator([[3], generator([1, 2])]), [[3], [1, 2]], id="generators"),
        pytest.param(lambda: {1: [2]}.values(), [[2]], id="dict-values"),
        pytest.param(lambda: {(1, 2): 0}.keys(), [[1, 2]], id="dict-keys-of-tuples"),
        pytest.param(lambda: {"a": 3}.items(), None, id="dict-items"),
        pytest.param(lambda: zip([1], [2]), [[1, 2]], id="zip"),
        pytest.param(lambda: map(list, [(1, 2)]), [[1, 2]], id="map"),
        pytest.param(lambda: frozenset({(1, 2)}), [[1, 2]], id="frozenset-of-tuples"),
        pytest.param(lambda: [{1: 0}.keys()], [[1]], id="dict-keys-inner"),
    ],
)
def test_accepted_scanset_sequence(make, expected):
    if expected is None:  # the items are ('a', 3): 'a' is no integer
        assert_refused(1, 1, [1], make(), [[]], [[]], 0, 1)
        return
    counters = [10**k for k in range(len(expected))]
    distance, _ = folded_cost(counters, make(), expected)
    assert distance == float(sum(10**k * len(set(s)) for k, s in enumerate(expected)))


@pytest.mark.parametrize(
    "value",
    [
        pytest.param("12", id="str"),
        pytest.param(b"\x01\x02", id="bytes"),
        pytest.param(StrSubclass("12"), id="str-subclass"),
        pytest.param(BytesSubclass(b"\x01"), id="bytes-subclass"),
        pytest.param({1: 2}, id="dict"),
        pytest.param(iter([1, 2]), id="list-iterator"),
        pytest.param(zip([1], [2]), id="zip-of-tuples"),
        pytest.param({1: 2}.items(), id="dict-items"),
        pytest.param(list, id="type"),
        pytest.param(None, id="None"),
        pytest.param(1, id="int"),
        pytest.param([1, 2.0], id="one-float-element"),
        pytest.param([1, -1], id="one-negative-element"),
        pytest.param([1, "2"], id="one-str-element"),
    ],
)
def test_refused_counter_sequence(value):
    assert_refused(1, 1, value, [[1], [1]], [[]], [[], [0, 1]], 1, 1)


@pytest.mark.parametrize(
    "value",
    [
        pytest.param("ab", id="str"),
        pytest.param(b"ab", id="bytes"),
        pytest.param({1: [2]}, id="dict"),
        pytest.param({1: 2}.keys(), id="dict-keys-of-ints"),
        pytest.param(iter([[1]]), id="list-iterator"),
        pytest.param([1], id="int-element"),
        pytest.param([[1], "1"], id="str-element"),
        pytest.param([[1], iter([1])], id="iterator-element"),
        pytest.param([[1], [2.0]], id="float-in-one-element"),
        pytest.param([[1], None], id="None-element"),
    ],
)
def test_refused_scanset_sequence(value):
    assert_refused(1, 1, [1, 1], value, [[]], [[], [0, 1]], 1, 1)


def test_arguments_before_the_refused_one_have_been_read():
    counters = generator([1])
    assert_refused(1, 1, counters, [[1]], [[]], [[], [0]], 1, 2.0)
    assert list(counters) == []


class LenRaises(list):
    def __init__(self, items, error):
        super().__init__(items)
        self.error = error

    def __len__(self):
        raise self.error


def raising_generator(error):
    yield 1
    raise error


@pytest.mark.parametrize(
    "position, make",
    [
        pytest.param(2, lambda e: raising_generator(e), id="counters-generator"),
        pytest.param(3, lambda e: (s for s in ([1], raising_generator(e))), id="inner-generator"),
        pytest.param(3, lambda e: [[1], raising_generator(e)], id="generator-element"),
        pytest.param(2, lambda e: LenRaises([1, 1], e), id="len-raises"),
        pytest.param(3, lambda e: [[1], LenRaises([1], e)], id="inner-len-raises"),
    ],
)
def test_error_raised_while_reading_an_argument_propagates(position, make):
    error = ValueError("broken input")
    args = [1, 1, [1, 1], [[1], [1]], [[]], [[], [0, 1]], 1, 1]
    args[position] = make(error)
    with pytest.raises(ValueError) as caught:
        find_optimal_bijection(*args)
    assert caught.value is error


# --- the result -------------------------------------------------------------------------------------------


def test_empty_call_gives_infinity_and_an_empty_dict():
    result = find_optimal_bijection(0, 0, [], [], [], [], 0, 0)
    assert type(result) is tuple and len(result) == 2
    distance, assignment = result
    assert type(distance) is float and math.isinf(distance) and distance > 0
    assert type(assignment) is dict and assignment == {}


def test_result_holds_plain_floats_and_ints():
    distance, assignment = find_optimal_bijection(*HAND_ARGS)
    assert type(distance) is float
    assert sorted(assignment) == [1, 2, 3]
    assert all(type(k) is int and type(v) is int for k, v in assignment.items())
    assert set(assignment.values()) <= {1, 2, 3}
    # each call builds a new dict
    assert find_optimal_bijection(*HAND_ARGS)[1] is not assignment


def test_failed_allocation_becomes_a_python_exception():
    # A bitset for 2**63 tables cannot be allocated; the call must fail with
    # a Python exception, not end the process.
    with pytest.raises((MemoryError, ValueError)):
        find_optimal_bijection(1, 1, [], [], [[]], [[]], 0, 2**63)


# --- the interpreter lock -------------------------------------------------------------------------------


class Counter(threading.Thread):
    """Counts while it can get the interpreter lock, giving it up at every step."""

    def __init__(self):
        super().__init__(daemon=True)
        self.count = 0
        self.stop = False

    def run(self):
        while not self.stop:
            self.count += 1
            time.sleep(0)


def test_interpreter_lock_is_held_for_the_whole_call():
    tpcds = load_target("tpcds")
    workload = generate_workload(8, 16, seed=5)
    args = [1, 1, workload.counters, workload.scansets, tpcds.scansets, table_index(workload.scansets, 8), 8, 24]
    # With a long switch interval the counting thread runs only while this
    # thread gives the lock up; a call that released it would let it count.
    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    counter = Counter()
    try:
        counter.start()
        time.sleep(0.02)
        assert counter.count > 0
        elapsed = 0.0
        while elapsed < 0.05 and args[1] <= 1024:
            before = counter.count
            start = time.perf_counter()
            find_optimal_bijection(*args)
            elapsed = time.perf_counter() - start
            assert counter.count == before, f"counter ran during a {elapsed:.3f} s call"
            args[1] *= 2
    finally:
        counter.stop = True
        counter.join()
        sys.setswitchinterval(old_interval)
