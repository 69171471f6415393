"""corvanta: maps the tables of a data-warehouse workload onto the TPC-DS tables."""

from corvanta._corvanta import find_optimal_bijection
from corvanta.solve import SolveResult, WorkerResult, solve

__all__ = ["SolveResult", "WorkerResult", "find_optimal_bijection", "solve"]
