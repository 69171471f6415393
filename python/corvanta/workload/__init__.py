"""Workloads: what is mapped. A `Workload` holds table names and weighted
scansets; it is made from SQL texts (`from_sql`), query logs
(`from_query_log`, `read_query_log` with the log's other columns), scanset lists (`from_scansets`) or generated
(`generate_workload`). Nothing here runs a search or loads the extension."""

from __future__ import annotations

from corvanta.workload import model as _model
from corvanta.workload.index import table_index
from corvanta.workload.model import (
    MixedGroupsWarning,
    NoTableWarning,
    QueryLog,
    Scansets,
    TpcdsData,
    UnnamedTableWarning,
    Workload,
    from_query_log,
    from_query_log_groups,
    from_scansets,
    from_sql,
    generate_workload,
    read_catalog,
    read_query_log,
)
from corvanta.workload.log_reader import USUAL_KIND_COLUMNS
from corvanta.workload.planted import Planted, planted_workload
from corvanta._moved import deprecated_alias

__all__ = [
    "MixedGroupsWarning",
    "NoTableWarning",
    "Planted",
    "QueryLog",
    "Scansets",
    "USUAL_KIND_COLUMNS",
    "UnnamedTableWarning",
    "Workload",
    "from_query_log",
    "from_query_log_groups",
    "from_scansets",
    "from_sql",
    "generate_workload",
    "planted_workload",
    "read_catalog",
    "read_query_log",
    "table_index",
]

load_tpcds = deprecated_alias(_model.load_tpcds, "corvanta.workload.load_tpcds", 'corvanta.load_target("tpcds")')
