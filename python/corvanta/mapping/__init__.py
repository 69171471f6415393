"""The mapping: `map_workload` runs the search on a `Workload` and a target
and explains the answer by name (`MappingResult`); `report` and `plot` show
it. The search is loaded when a mapping runs."""

from __future__ import annotations

from corvanta.mapping.mapper import (
    BASELINE_SAMPLES,
    DEFAULT_ITERATIONS,
    DEFAULT_RESTARTS,
    DEFAULT_TIME_LIMIT,
    DEFAULT_WORKERS,
    MappingResult,
    ScansetMapping,
    Summary,
    map_workload,
)

__all__ = [
    "BASELINE_SAMPLES",
    "DEFAULT_ITERATIONS",
    "DEFAULT_RESTARTS",
    "DEFAULT_TIME_LIMIT",
    "DEFAULT_WORKERS",
    "MappingResult",
    "ScansetMapping",
    "Summary",
    "map_workload",
]
