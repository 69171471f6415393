"""`corvanta.distributed.solve`: the search of `corvanta.solve` sharded over a
Dask cluster (``pip install "corvanta[distributed]"``); the driver lives in
`corvanta.search.distributed`, Dask is imported when `solve` runs."""

from __future__ import annotations

from corvanta.search.distributed import solve

__all__ = ["solve"]
