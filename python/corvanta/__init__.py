"""corvanta: maps the tables of a data-warehouse workload onto the TPC-DS tables."""

from corvanta._corvanta import find_optimal_bijection
from corvanta.mapping import MappingResult, map_workload
from corvanta.solve import SolveResult, WorkerResult, solve

__all__ = ["MappingResult", "SolveResult", "WorkerResult", "find_optimal_bijection", "map_workload", "solve"]
