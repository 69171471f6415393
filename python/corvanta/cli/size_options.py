"""The size options of `corvanta map`: --sizes, --sizes-from, --heavy-above
and --no-size-rule, and the sizes of each group they give."""

from __future__ import annotations

import argparse
from typing import Any

from corvanta.cli.values import positive_number
from corvanta.errors import ArgumentValueError, LogError

__all__ = ["add_size_options", "group_sizes"]


def add_size_options(cmd: Any) -> None:
    cmd.add_argument(
        "--sizes", metavar="FILE.json",
        help='table sizes: {TABLE: {"rows": R, "bytes": B}}; with sizes known, heavy tables map onto the '
        "target's heavy tables and light onto light (see --no-size-rule)",
    )
    cmd.add_argument(
        "--sizes-from", metavar="COL",
        help="estimate each table's scan size from the log's bytes-scanned column COL (such as mbytes_scanned; "
        "units from its name: mb... MiB, kb... KiB, gb... GiB, else bytes)",
    )
    cmd.add_argument(
        "--heavy-above", type=positive_number("a number of bytes (or rows)"), metavar="WEIGHT",
        help="tables heavier than this (bytes, or rows when only rows are known) are heavy, in place of the "
        "natural break of the sizes",
    )
    cmd.add_argument(
        "--no-size-rule", action="store_true",
        help="do not hold heavy tables to heavy targets; sizes are still measured in the summary",
    )


def group_sizes(args: argparse.Namespace, groups: list[str | None]) -> dict[str | None, tuple[dict[str, Any], str]]:
    """Each group's sizes by table name and where they came from: --sizes
    first, then the catalogue's sizes, then the estimate of --sizes-from,
    table by table."""
    from corvanta.input_files import shown_path
    from corvanta.workload.catalog import read_catalog, read_catalog_sizes
    from corvanta.workload.log_cells import fold_name
    from corvanta.workload.sizes import estimate_sizes, read_sizes

    fold = getattr(args, "fold_qualified", False)
    given: dict[str, Any] = {}
    sources = []
    if getattr(args, "sizes", None):
        given = {fold_name(k) if fold else k: v for k, v in read_sizes(args.sizes).items()}
        sources.append(f"--sizes {shown_path(args.sizes)}")
    catalogue = read_catalog(args.catalog) if getattr(args, "catalog", None) else None
    from_catalogue: dict[str, Any] = {}
    if catalogue is not None:
        for key, size in read_catalog_sizes(args.catalog).items():
            name = catalogue[key]
            from_catalogue[fold_name(name) if fold else name] = size
        if from_catalogue:
            sources.append("the catalogue")
    estimates: dict[str, Any] = {}
    if getattr(args, "sizes_from", None):
        if args.input.lower().endswith(".sql") or args.format == "sql":
            raise LogError("--sizes-from reads a query log's bytes-scanned column, not a SQL file")
        column = args.group[0] if args.group and args.group[1] is not None else None
        estimates = estimate_sizes(
            args.input, args.tables, args.sizes_from, column, format=args.format, table_names=catalogue,
            fold_qualified=fold,
        )
    out: dict[str | None, tuple[dict[str, Any], str]] = {}
    for value in groups:
        sizes: dict[str, Any] = {}
        source = list(sources)
        estimate = estimates.get("" if value is None else str(value)) if estimates else None
        if estimate is None and estimates and args.group and args.group[1] not in (None, "*"):
            estimate = estimates.get(str(args.group[1]))
        if estimate is not None and estimate.table_sets:
            sizes.update(estimate.sizes)
            source.append(
                f"estimated from {args.sizes_from} (non-negative least squares over {estimate.table_sets:,} table "
                f"sets of {estimate.rows:,} rows; relative error {estimate.relative_error:.2g}"
                + (f"; {len(estimate.unresolved) - len(estimate.confounded):,} tables within the noise, taken as 0"
                   if len(estimate.unresolved) > len(estimate.confounded) else "")
                + (f"; {len(estimate.confounded):,} always read with a more widely read table, their bytes given to "
                   "it (inferred)" if estimate.confounded else "")
                + (f"; {sum(len(g) for g in estimate.tied):,} tables in {len(estimate.tied):,} groups read by the "
                   "same sets, sharing their bytes equally" if estimate.tied else "")
                + ")"
            )
        sizes.update(from_catalogue)
        sizes.update(given)
        out[value] = (sizes, "; ".join(source))
    if getattr(args, "no_size_rule", False) and getattr(args, "heavy_above", None) is not None:
        raise ArgumentValueError("--heavy-above sets the size rule's break; it has no use with --no-size-rule")
    return out
