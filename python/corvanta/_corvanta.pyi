# Type stubs of the extension module corvanta._corvanta.
import collections.abc
import typing

def find_optimal_bijection(
    n_threads: typing.SupportsInt,
    n_iterations_per_thread: typing.SupportsInt,
    redset_scanset_counters: collections.abc.Sequence[typing.SupportsInt],
    redset_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    tpcds_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    r_table_to_scansets: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsInt]],
    n_redset_tables: typing.SupportsInt,
    n_tpcds_tables: typing.SupportsInt,
) -> tuple[float, dict[int, int]]:
    """Parallel implementation of hill climbing to find the optimal
    assignment of redset tables to tpcds tables that minimizes the
    sum of the scansets manhattan distances.
    return the best (distance, assignment) pair.
    """
