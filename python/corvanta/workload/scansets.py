"""Scansets held flat: every scanset's table ids in one NumPy array and where
each scanset starts, read as a sequence of lists of ints. A workload read
from a large log holds millions of scansets; as Python lists they would take
several times the memory of the log's columns."""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from typing import Any, overload

__all__ = ["Scansets", "id_count"]

# Scansets turned into lists at a time while iterating.
_CHUNK = 4096


class Scansets(Sequence[list[int]]):
    """Read-only scansets: scanset k is `ids[offsets[k]:offsets[k + 1]]`,
    read as a list of ints. `ids` is a one-dimensional NumPy array of
    integers (int32 and int64 kept, other integer types as int64);
    `offsets` one more than the scansets, from 0, never decreasing, ending
    at len(ids). A slice is a Scansets of its own arrays (its ids a view);
    a Scansets equals the list of lists it reads as."""

    __slots__ = ("ids", "offsets")

    ids: Any
    offsets: Any

    def __init__(self, ids: Any, offsets: Any) -> None:
        import numpy as np

        ids = np.asarray(ids)
        offsets = np.asarray(offsets)
        if ids.ndim != 1 or offsets.ndim != 1 or not (
            np.issubdtype(ids.dtype, np.integer) or ids.size == 0
        ) or not (np.issubdtype(offsets.dtype, np.integer) or offsets.size == 0):
            raise TypeError("Scansets needs one-dimensional integer arrays of ids and offsets")
        if ids.dtype not in (np.int32, np.int64):
            ids = ids.astype(np.int64)
        offsets = offsets.astype(np.int64, copy=False)
        if len(offsets) == 0 or offsets[0] != 0 or offsets[-1] != len(ids) or (np.diff(offsets) < 0).any():
            raise ValueError("Scansets offsets must run from 0 to the number of ids, never decreasing")
        if ids.flags.writeable:
            ids = ids.view()
            ids.flags.writeable = False
        if offsets.flags.writeable:
            offsets = offsets.view()
            offsets.flags.writeable = False
        object.__setattr__(self, "ids", ids)
        object.__setattr__(self, "offsets", offsets)

    @classmethod
    def from_lists(cls, scansets: Sequence[Sequence[int]]) -> Scansets:
        """The scansets of a list of lists of ints."""
        import itertools

        import numpy as np

        lengths = np.fromiter(map(len, scansets), dtype=np.int64, count=len(scansets))
        offsets = np.zeros(len(scansets) + 1, dtype=np.int64)
        np.cumsum(lengths, out=offsets[1:])
        ids = np.fromiter(itertools.chain.from_iterable(scansets), dtype=np.int64, count=int(offsets[-1]))
        return cls(ids, offsets)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"Scansets are read-only: {name} cannot be set")

    def __reduce__(self) -> tuple[object, tuple[object, ...]]:
        return (Scansets, (self.ids, self.offsets))

    def __len__(self) -> int:
        return len(self.offsets) - 1

    @overload
    def __getitem__(self, index: int) -> list[int]: ...

    @overload
    def __getitem__(self, index: slice) -> Scansets: ...

    def __getitem__(self, index: int | slice) -> list[int] | Scansets:
        if isinstance(index, slice):
            start, stop, step = index.indices(len(self))
            if step != 1:
                return Scansets.from_lists([self[k] for k in range(start, stop, step)])
            stop = max(stop, start)
            lo, hi = int(self.offsets[start]), int(self.offsets[stop])
            return Scansets(self.ids[lo:hi], self.offsets[start : stop + 1] - lo)
        n = len(self)
        k = index.__index__()
        if k < 0:
            k += n
        if not 0 <= k < n:
            raise IndexError("scanset index out of range")
        return self.ids[self.offsets[k] : self.offsets[k + 1]].tolist()  # type: ignore[no-any-return]

    def __iter__(self) -> Iterator[list[int]]:
        offsets = self.offsets
        for at in range(0, len(self), _CHUNK):
            bounds = offsets[at : at + _CHUNK + 1]
            lo = int(bounds[0])
            flat = self.ids[lo : int(bounds[-1])].tolist()
            edges = (bounds - lo).tolist()
            for k in range(len(edges) - 1):
                yield flat[edges[k] : edges[k + 1]]

    def lengths(self) -> Any:
        """The number of ids of each scanset (a NumPy array)."""
        import numpy as np

        return np.diff(self.offsets)

    def __eq__(self, other: object) -> bool:
        import numpy as np

        if isinstance(other, Scansets):
            return bool(np.array_equal(self.offsets, other.offsets) and np.array_equal(self.ids, other.ids))
        if isinstance(other, (list, tuple)):
            return len(other) == len(self) and all(mine == theirs for mine, theirs in zip(self, other))
        return NotImplemented

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return repr(list(self))


def id_count(scansets: Sequence[Sequence[int]]) -> int:
    """The ids of all scansets together, without a list per scanset when
    they are held flat."""
    if isinstance(scansets, Scansets):
        return len(scansets.ids)
    return sum(map(len, scansets))
