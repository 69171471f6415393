"""Fixtures shared by the families' tests."""

import random

import pytest

from corvanta.targets import load_target


@pytest.fixture(scope="session")
def tpcds():
    """The shipped TPC-DS target."""
    return load_target("tpcds")


def make_random_problem(seed, max_tables=9, max_targets=7):
    """A small random problem: (scansets, counters, target_scansets,
    n_tables, n_targets), every id in range, repeats and empty scansets
    included, counters from 0 up."""
    rng = random.Random(seed)
    n_tables, n_targets = rng.randint(1, max_tables), rng.randint(1, max_targets)
    scansets = [[rng.randint(1, n_tables) for _ in range(rng.randint(0, 4))] for _ in range(rng.randint(1, 12))]
    counters = [rng.choice([0, 1, 2, 3, 1000, 2**40]) for _ in scansets]
    targets = [sorted(rng.sample(range(1, n_targets + 1), rng.randint(1, n_targets))) for _ in range(rng.randint(0, 6))]
    return scansets, counters, targets, n_tables, n_targets


@pytest.fixture
def random_problem():
    """make_random_problem, for tests that draw several."""
    return make_random_problem
