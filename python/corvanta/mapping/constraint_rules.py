"""Constraints written once for many workloads: patterns of table names and
size classes, turned into the plain pins and allowed sets of one workload
before `corvanta.search.constraints` checks them.

- A workload table name may be a pattern (``*.fact_*``, ``sales_?``,
  ``[ab]_*``; shell-style, case-sensitive, `fnmatch`): it constrains every
  table of the workload it matches. A table named exactly keeps its own
  constraint; of the patterns that match it, the first given wins; a
  pattern does not give an allowed set to a table that is pinned.
- A target in an allowed set may be a pattern too (``*_sales``), or a size
  class: ``@heavy`` or ``@light``, the target's tables of that class
  (`corvanta.mapping.sizes`).
- With `skip_absent`, exact names of tables the workload does not read are
  left out rather than refused, so that one constraints file serves every
  group of a log; they are counted for the summary."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any

from corvanta.errors import ConstraintError
from corvanta.mapping.sizes import class_targets, is_pattern, matching
from corvanta.search.constraints import _targets_of, pairs

if TYPE_CHECKING:
    from corvanta.targets import Target

__all__ = ["ExpandedConstraints", "expand_constraints"]


@dataclass(frozen=True)
class ExpandedConstraints:
    """Pins and allowed sets of exact names, the exact table names left out
    because the workload does not read them, and how many tables the
    patterns constrained."""

    fixed: list[tuple[Any, Any]]
    allowed: list[tuple[Any, list[Any]]]
    skipped: list[str] = field(default_factory=list)
    by_pattern: int = 0


def _target_names(values: list[Any], target: Target, where: str) -> list[Any]:
    out: list[Any] = []
    for value in values:
        if isinstance(value, str) and (named := class_targets(value, target)) is not None:
            out.extend(named)
        elif isinstance(value, str) and is_pattern(value):
            found = matching(value, target.table_names)
            if not found:
                raise ConstraintError(f"{where}: the pattern {value!r} matches no {target.name} table")
            out.extend(found)
        else:
            out.append(value)
    return list(dict.fromkeys(out))


def expand_constraints(
    fixed: object, allowed: object, table_names: Sequence[str], target: Target, skip_absent: bool = False
) -> ExpandedConstraints:
    """`fixed` and `allowed` (mappings or lists of pairs, by name) with their
    patterns and class words expanded for the workload of `table_names`."""
    fixed_pairs = pairs("fixed", fixed)
    allowed_pairs = pairs("allowed", allowed)
    known = set(table_names)
    skipped: list[str] = []

    def keep(name: object) -> bool:
        if skip_absent and isinstance(name, str) and name not in known:
            skipped.append(name)
            return False
        return True

    exact_fixed = [(t, v) for t, v in fixed_pairs if not (isinstance(t, str) and is_pattern(t)) and keep(t)]
    pinned = {t for t, _ in exact_fixed}
    by_pattern: set[str] = set()
    for pattern, value in fixed_pairs:
        if isinstance(pattern, str) and is_pattern(pattern):
            for name in matching(pattern, table_names):
                if name not in pinned:
                    pinned.add(name)
                    by_pattern.add(name)
                    exact_fixed.append((name, value))
    exact_allowed = []
    given = set()
    for table, targets in allowed_pairs:
        if isinstance(table, str) and is_pattern(table):
            continue
        if keep(table):
            exact_allowed.append((table, _target_names(_targets_of(targets), target, f"allowed[{table!r}]")))
            given.add(table)
    for pattern, targets in allowed_pairs:
        if isinstance(pattern, str) and is_pattern(pattern):
            names = [n for n in matching(pattern, table_names) if n not in given and n not in pinned]
            if names:
                expanded = _target_names(_targets_of(targets), target, f"allowed[{pattern!r}]")
                for name in names:
                    given.add(name)
                    by_pattern.add(name)
                    exact_allowed.append((name, expanded))
    return ExpandedConstraints(exact_fixed, exact_allowed, list(dict.fromkeys(skipped)), len(by_pattern))
