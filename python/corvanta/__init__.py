"""corvanta: maps the tables of a data-warehouse workload onto the TPC-DS tables."""

from corvanta._corvanta import find_optimal_bijection

__all__ = ["find_optimal_bijection"]
