"""Scansets held flat read as the list of lists they hold: indexing, slices,
iteration past a chunk, equality with lists both ways, copies and pickles,
and the arrays refused."""

import copy
import pickle

import pytest

np = pytest.importorskip("numpy")

from corvanta.workload import Scansets, Workload  # noqa: E402

# more scansets than are turned into lists at a time
LISTS = [[k % 7 + 1, k % 7 + 3][: k % 3] for k in range(10_000)]


@pytest.fixture
def flat():
    return Scansets.from_lists(LISTS)


def test_reads_as_its_lists(flat):
    assert len(flat) == len(LISTS)
    assert list(flat) == LISTS and flat == LISTS and LISTS == flat and flat == tuple(LISTS)
    assert [flat[k] for k in (0, 1, 2, 5000, -1, -len(LISTS))] == [LISTS[k] for k in (0, 1, 2, 5000, -1, -len(LISTS))]
    for piece in (slice(3, 9000), slice(9000, 3), slice(-5, None), slice(None, None, 3), slice(None, None, -1)):
        assert flat[piece] == LISTS[piece] and isinstance(flat[piece], Scansets)
    assert [] in flat and flat.index(LISTS[4]) == LISTS.index(LISTS[4]) and list(flat.lengths()) == list(map(len, LISTS))
    assert repr(flat[:3]) == repr(LISTS[:3])
    with pytest.raises(IndexError):
        flat[len(LISTS)]
    assert flat != LISTS[:-1] and flat != [*LISTS[:-1], [99]] and flat != "not scansets"
    with pytest.raises(TypeError):
        hash(flat)


def test_copies_pickles_and_slices_are_their_own(flat):
    piece = flat[9000:]
    assert pickle.loads(pickle.dumps(piece)) == LISTS[9000:]
    # a slice's pickle holds its own ids, not those of the whole
    assert len(pickle.dumps(piece)) < len(pickle.dumps(flat)) / 5
    assert copy.deepcopy(flat) == flat and copy.copy(flat) == flat
    workload = Workload(9, flat, [1] * len(LISTS))
    assert workload == Workload(9, LISTS, [1] * len(LISTS))
    workload.check()


def test_is_read_only(flat):
    with pytest.raises(ValueError):
        flat.ids[0] = 5
    with pytest.raises(AttributeError):
        flat.ids = np.zeros(3, dtype=np.int32)
    own = np.array([1, 2, 3], dtype=np.int32)
    held = Scansets(own, [0, 1, 3])
    own[0] = 7  # the caller's array is its own: the view sees it, yet cannot write it
    assert held == [[7], [2, 3]] and not held.ids.flags.writeable


@pytest.mark.parametrize(
    ("ids", "offsets", "error"),
    [
        ([1, 2], [0, 1], ValueError),  # ends before the ids
        ([1, 2], [1, 2], ValueError),  # does not start at 0
        ([1, 2], [0, 2, 1, 2], ValueError),  # decreases
        ([1, 2], [], ValueError),
        ([[1, 2]], [0, 2], TypeError),
        ([1.0, 2.0], [0, 2], TypeError),
    ],
)
def test_bad_arrays_are_refused(ids, offsets, error):
    with pytest.raises(error):
        Scansets(np.array(ids), np.array(offsets, dtype=np.int64))
