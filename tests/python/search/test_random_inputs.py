"""Random, mostly malformed, arguments thrown at find_optimal_bijection: every
call returns a well-formed result or raises ValueError, TypeError,
MemoryError or OverflowError. A crash of the module ends the whole pytest
process, which fails the run. Accepted calls also return the true total of
the assignment they return."""

from datetime import timedelta

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from corvanta import find_optimal_bijection

EXPECTED_ERRORS = (ValueError, TypeError, MemoryError, OverflowError)
LARGEST_DOUBLE = 1.7976931348623157e308

# Counts too large for any search, each refused before anything is built
# (2^50 already means bitsets of 2^47 bytes).
HUGE = st.sampled_from([2**50, 2**63, 2**64 - 1])
SMALL = st.integers(0, 6)
COUNT = st.one_of(SMALL, SMALL, SMALL, HUGE)
# What pybind11 refuses to convert to an unsigned 64-bit integer.
NOT_A_COUNT = st.one_of(st.integers(-3, -1), st.just(2**64), st.floats(0, 4), st.text(max_size=2), st.none())
ITEM = st.one_of(st.integers(0, 9), st.integers(0, 9), st.integers(0, 70), COUNT, NOT_A_COUNT)
RAW_LISTS = st.lists(st.lists(ITEM, max_size=4), max_size=5)


@st.composite
def valid_problem(draw):
    r = draw(st.integers(0, 5))
    t = draw(st.integers(0 if r == 0 else 1, 5))
    redset = [draw(st.lists(st.integers(1, r), max_size=4)) if r else [] for _ in range(draw(st.integers(0, 4)))]
    index = [[] for _ in range(r + 1)]
    for k, ids in enumerate(redset):
        for table in sorted(set(ids)):
            index[table].append(k)
    return dict(
        n_threads=draw(st.integers(0, 3)),
        n_iterations_per_thread=draw(st.integers(0, 3)),
        redset_scanset_counters=draw(st.lists(st.integers(0, 20), min_size=len(redset), max_size=len(redset) + 1)),
        redset_scansets=redset,
        tpcds_scansets=draw(st.lists(st.lists(st.integers(0, max(r, t) | 63), max_size=4), max_size=4)),
        r_table_to_scansets=index,
        n_redset_tables=r,
        n_tpcds_tables=t,
    )


def break_one(draw, args):
    """args with one argument, or one item of a list argument, made wrong."""
    name = draw(st.sampled_from(sorted(args)))
    value = args[name]
    if name.startswith("n_"):
        args[name] = draw(st.one_of(COUNT, NOT_A_COUNT))
    elif draw(st.booleans()) or not isinstance(value, list) or not value:
        args[name] = draw(st.one_of(RAW_LISTS, st.lists(ITEM, max_size=4), NOT_A_COUNT))
    else:
        value = [list(x) if isinstance(x, list) else x for x in value]
        i = draw(st.integers(0, len(value) - 1))
        action = draw(st.sampled_from(["replace", "drop", "repeat", "append"]))
        if action == "drop":
            del value[i]
        elif isinstance(value[i], list):
            if action == "replace" and value[i]:
                value[i][draw(st.integers(0, len(value[i]) - 1))] = draw(ITEM)
            elif action == "repeat" and value[i]:
                value[i].append(value[i][0])
            else:
                value[i].append(draw(ITEM))
        else:
            value[i] = draw(ITEM)
        args[name] = value


@st.composite
def arguments(draw):
    if draw(st.integers(0, 9)) == 0:  # arguments with no structure at all
        return dict(
            n_threads=draw(st.one_of(st.integers(0, 3), HUGE)),
            n_iterations_per_thread=draw(COUNT),
            redset_scanset_counters=draw(st.lists(ITEM, max_size=5)),
            redset_scansets=draw(RAW_LISTS),
            tpcds_scansets=draw(RAW_LISTS),
            r_table_to_scansets=draw(RAW_LISTS),
            n_redset_tables=draw(COUNT),
            n_tpcds_tables=draw(COUNT),
        )
    args = draw(valid_problem())
    for _ in range(draw(st.integers(0, 2))):
        break_one(draw, args)
    return args


def true_total(args, assignment):
    """The total of `assignment`, summed exactly in integers."""
    tpcds = [set(ids) for ids in args["tpcds_scansets"]]
    total = 0
    for counter, ids in zip(args["redset_scanset_counters"], args["redset_scansets"]):
        mapped = [assignment[table] for table in ids]
        surplus = len(mapped) - len(set(mapped))
        total += counter * min(len(set(mapped) ^ s) + surplus for s in tpcds)
    return total


@settings(
    max_examples=400,
    deadline=timedelta(seconds=5),
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
)
@given(arguments())
def test_random_arguments_end_in_a_result_or_an_expected_error(args):
    try:
        result = find_optimal_bijection(**args)
    except EXPECTED_ERRORS:
        return
    assert isinstance(result, tuple) and len(result) == 2
    distance, assignment = result
    assert isinstance(distance, float) and isinstance(assignment, dict)
    if distance == float("inf"):
        assert assignment == {}
        return
    r, t = args["n_redset_tables"], args["n_tpcds_tables"]
    assert distance >= 0
    assert sorted(assignment) == list(range(1, r + 1))
    assert all(isinstance(v, int) and 1 <= v <= t for v in assignment.values())
    if args["tpcds_scansets"] and all(c <= 1000 for c in args["redset_scanset_counters"]):
        # Small whole numbers: the search's doubles are exact.
        assert distance == true_total(args, assignment)
    else:
        assert distance <= LARGEST_DOUBLE * sum(args["redset_scanset_counters"])
