"""Property: on random small problems the fast engine gives every worker the
same best distance (to the bit) and assignment as the literal search, and
the automatic choice does too, including where the fast engine refuses."""

import struct

from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from corvanta import _engine

TWO_53 = 2**53


@st.composite
def problems(draw):
    n_redset = draw(st.integers(0, 6))
    n_tpcds = draw(st.one_of(st.integers(1, 8), st.integers(60, 70)))
    width = max(n_redset, n_tpcds)
    last_id = 64 * (width // 64 + 1) - 1
    redset_id = st.integers(1, n_redset) if n_redset else st.nothing()
    redset = draw(st.lists(st.lists(redset_id, max_size=5 if n_redset else 0), max_size=8))
    counter = st.one_of(
        st.integers(0, 20),
        st.integers(0, 1000),
        st.integers(0, 2**40),
        st.sampled_from([TWO_53 // 8, TWO_53 - 1, TWO_53, TWO_53 + 1, 2**64 - 1]),
    )
    counters = draw(st.lists(counter, min_size=len(redset), max_size=len(redset)))
    tpcds_id = st.one_of(st.integers(1, n_tpcds), st.integers(0, last_id))
    tpcds = draw(st.lists(st.lists(tpcds_id, max_size=6), max_size=6))
    index = [[] for _ in range(n_redset + 1)]
    for k, ids in enumerate(redset):
        for table in sorted(set(ids)):
            index[table].append(k)
    if redset and draw(st.booleans()):  # also list scansets that do not hold the table
        for table in range(1, n_redset + 1):
            k = draw(st.integers(0, len(redset) - 1))
            if table not in redset[k]:
                index[table] = [k, *index[table], k]
    return counters, redset, tpcds, index, n_redset, n_tpcds


def bests(problem, engine, workers, restarts):
    counters, redset, tpcds, index, n_redset, n_tpcds = problem
    found = _engine.run_worker_set(
        workers, 2, restarts, counters, redset, tpcds, index, n_redset, n_tpcds, engine=engine
    )
    return [(struct.pack("<d", b.distance), list(b.assignment.items())) for b in found]


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(problem=problems(), restarts=st.integers(1, 3), workers=st.sampled_from([[0], [0, 1, 7], [3, 1000]]))
def test_fast_engine_reproduces_the_literal_search(problem, restarts, workers):
    literal = bests(problem, _engine.Engine.literal, workers, restarts)
    assert bests(problem, _engine.Engine.automatic, workers, restarts) == literal
    try:
        fast = bests(problem, _engine.Engine.fast, workers, restarts)
    except ValueError as refusal:  # no exactness guarantee: the automatic choice ran the literal search
        assert "fast engine" in str(refusal)
        event("literal only")
    else:
        assert fast == literal
        event("fast engine ran")


def test_fast_engine_refuses_an_empty_tpcds_side():
    try:
        _engine.run_worker_set([0], 1, 1, [1], [[1]], [], [[], [0]], 1, 2, engine=_engine.Engine.fast)
    except ValueError as refusal:
        assert "TPC-DS side is empty" in str(refusal)
    else:
        raise AssertionError("the fast engine ran without TPC-DS scansets")
