"""Constraints from what a benchmark engineer knows: `fixed` pins a workload
table to one target table, `allowed` lists the target tables a workload table
may take. Both are taken by id (`corvanta.solve`) or by name
(`corvanta.map_workload`, the command line), checked and merged into one
value, table -> its allowed targets (a pin is one), before any search runs.

Contradictions are refused with one message each: a table pinned twice to
different targets, a table given two allowed sets, a pin its allowed set
excludes, an empty allowed set, and an id or a name that does not exist."""

from __future__ import annotations

import difflib
import operator
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import Any, TypeVar

from corvanta.errors import ArgumentTypeError, ArgumentValueError, ConstraintError

__all__ = [
    "ConstraintError",
    "Constraints",
    "constraints_by_id",
    "constraints_by_name",
    "pairs",
    "parse_allow",
    "parse_fix",
    "read_constraints_file",
]

K = TypeVar("K")

Constraints = dict[int, list[int]]
"""Table id -> its allowed target ids, ascending and distinct (one for a
pinned table); tables without constraints are not listed."""


def pairs(where: str, given: object) -> list[tuple[Any, Any]]:
    """A mapping, or an iterable of (key, value) pairs, as a list of pairs in
    order. Pairs let a key come twice, as on the command line, so that a table
    pinned twice can be told apart from one pinned once."""
    if given is None:
        return []
    if isinstance(given, Mapping):
        return list(given.items())
    if isinstance(given, (str, bytes)) or not isinstance(given, Iterable):
        raise ArgumentTypeError(f"{where} must be a mapping or a list of pairs, not {type(given).__name__}")
    out = []
    for i, item in enumerate(given):
        if isinstance(item, (str, bytes)) or not isinstance(item, Sequence) or len(item) != 2:
            raise ArgumentTypeError(f"{where}[{i}] must be a (table, target) pair, not {item!r}")
        out.append((item[0], item[1]))
    return out


def _targets_of(value: object) -> list[Any]:
    if isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
        # One name or id alone is taken as a set of one.
        return [value]
    return list(value)


def _merge(
    fixed: list[tuple[K, K]],
    allowed: list[tuple[K, list[K]]],
    shown: Callable[[K], str],
    order: Callable[[K], Any],
) -> dict[K, list[K]]:
    """Pins and allowed sets of already resolved keys, merged; `shown` names a
    key in messages, `order` sorts targets."""
    pins: dict[K, K] = {}
    for table, target in fixed:
        if table in pins and pins[table] != target:
            raise ConstraintError(
                f"table {shown(table)} is pinned twice: to {shown(pins[table])} and to {shown(target)}"
            )
        pins[table] = target
    sets: dict[K, list[K]] = {}
    for table, targets in allowed:
        if table in sets:
            raise ConstraintError(f"table {shown(table)} is given allowed targets twice; list them once")
        if not targets:
            raise ConstraintError(f"the allowed targets of table {shown(table)} are empty: it would have no target")
        sets[table] = sorted(set(targets), key=order)
    merged: dict[K, list[K]] = {}
    for table, targets in sets.items():
        if table in pins and pins[table] not in targets:
            listed = ", ".join(shown(t) for t in targets)
            raise ConstraintError(
                f"table {shown(table)} is pinned to {shown(pins[table])}, which its allowed targets ({listed}) exclude"
            )
        merged[table] = targets
    for table, target in pins.items():
        merged[table] = [target]
    return merged


def _id(value: object, limit: int, where: str, what: str) -> int:
    """An id in 1..limit; `where` says what gave it (as "fixed names table"),
    `what` which ids are valid."""
    if isinstance(value, bool):
        raise ArgumentTypeError(f"{where} {value!r}: a table id must be an integer, not a bool")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise ArgumentTypeError(f"{where} {value!r}: a table id must be an integer, not {type(value).__name__}") from None
    if not 1 <= number <= limit:
        raise ConstraintError(f"{where} {number}, outside the {what} 1..{limit}")
    return number


def constraints_by_id(fixed: object, allowed: object, n_redset_tables: int, n_tpcds_tables: int) -> Constraints:
    """`fixed` (table id -> target id) and `allowed` (table id -> target ids),
    each a mapping or a list of pairs, checked against the table counts and
    merged. Raises ConstraintError (a ValueError) for an id out of range or a
    contradiction, TypeError for a value that is not an id."""
    fixed_ids = []
    for table, target in pairs("fixed", fixed):
        r = _id(table, n_redset_tables, "fixed names table", "workload tables")
        fixed_ids.append((r, _id(target, n_tpcds_tables, f"fixed[{r}] is target", "target tables")))
    allowed_ids = []
    for table, targets in pairs("allowed", allowed):
        r = _id(table, n_redset_tables, "allowed names table", "workload tables")
        where = f"allowed[{r}] holds target"
        allowed_ids.append((r, [_id(t, n_tpcds_tables, where, "target tables") for t in _targets_of(targets)]))
    merged = _merge(fixed_ids, allowed_ids, str, int)
    return {table: merged[table] for table in sorted(merged)}


def _name_lookup(names: Sequence[str], what: str) -> Callable[[object, str], int]:
    """Name -> id (position + 1), with an error naming the unknown name, what
    it was given as, and the closest names."""
    ids = {name: i + 1 for i, name in enumerate(names)}

    def lookup(name: object, where: str) -> int:
        if not isinstance(name, str):
            raise ArgumentTypeError(f"{where} must be a table name, not {type(name).__name__} ({name!r})")
        if name in ids:
            return ids[name]
        close = difflib.get_close_matches(name, names, n=3)
        hint = f"; did you mean {' or '.join(repr(c) for c in close)}?" if close else ""
        shown = ", ".join(names[:12]) + (", ..." if len(names) > 12 else "")
        raise ConstraintError(f"{where} names {name!r}, which is not one of the {what} ({shown}){hint}")

    return lookup


def constraints_by_name(
    fixed: object,
    allowed: object,
    table_names: Sequence[str],
    target_names: Sequence[str],
    target_label: str = "target",
) -> Constraints:
    """`fixed` (workload table name -> target table name) and `allowed`
    (workload table name -> target table names), each a mapping or a list of
    pairs, resolved to ids (position + 1 in `table_names` and `target_names`)
    and merged. Messages name the tables. Raises ConstraintError (a
    ValueError) for an unknown name or a contradiction."""
    workload_table = _name_lookup(table_names, "workload's tables")
    target_table = _name_lookup(target_names, f"{target_label} tables")
    fixed_names = []
    for table, target in pairs("fixed", fixed):
        workload_table(table, "fixed")
        target_table(target, f"fixed[{table!r}]")
        fixed_names.append((table, target))
    allowed_names = []
    for table, targets in pairs("allowed", allowed):
        workload_table(table, "allowed")
        names = _targets_of(targets)
        for name in names:
            target_table(name, f"allowed[{table!r}]")
        allowed_names.append((table, names))
    # The merge runs on the names, so that its messages speak them.
    target_ids = {name: i + 1 for i, name in enumerate(target_names)}
    table_ids = {name: i + 1 for i, name in enumerate(table_names)}
    merged = _merge(fixed_names, allowed_names, repr, target_ids.__getitem__)
    by_id = {table_ids[table]: [target_ids[t] for t in targets] for table, targets in merged.items()}
    return {table: by_id[table] for table in sorted(by_id)}


def parse_fix(text: str) -> tuple[str, str]:
    """TABLE=TARGET, as the command line's --fix takes it."""
    table, sep, target = (part.strip() for part in text.partition("="))
    if not sep or not table or not target or "," in target:
        raise ValueError(f"expected TABLE=TARGET, not {text!r}")
    return table, target


def parse_allow(text: str) -> tuple[str, list[str]]:
    """TABLE=TARGET,TARGET,..., as the command line's --allow takes it."""
    table, sep, targets = (part.strip() for part in text.partition("="))
    names = [name.strip() for name in targets.split(",") if name.strip()]
    if not sep or not table:
        raise ValueError(f"expected TABLE=TARGET,TARGET,..., not {text!r}")
    if not names:
        raise ValueError(f"the allowed targets of {table!r} are empty: expected TABLE=TARGET,TARGET,...")
    return table, names


def read_constraints_file(path: str) -> tuple[list[tuple[str, str]], list[tuple[str, list[str]]]]:
    """The pins and allowed sets of a JSON constraints file, as pairs:
    {"fixed": {"lineitem": "store_sales"}, "allowed": {"orders": ["store_sales",
    "web_sales"]}}, both keys optional. A table named twice within one object
    stays twice, so that a contradiction is refused like on the command
    line. Raises ConstraintError for a file that cannot be read or does not
    have this form."""
    import json

    from corvanta.input_files import MAX_INPUT_BYTES, read_text_limited, shown_path

    class Pairs(list):  # an object's members, told apart from an array
        pass

    text = read_text_limited(path, MAX_INPUT_BYTES, "a constraints file", ConstraintError)
    path = shown_path(path)
    try:
        data = json.loads(text, object_pairs_hook=Pairs)
    except json.JSONDecodeError as error:
        raise ConstraintError(f"{path} is not valid JSON: {error.msg} at line {error.lineno} column {error.colno}") from None
    except RecursionError:
        raise ConstraintError(f"{path} is nested too deeply") from None
    if not isinstance(data, Pairs):
        raise ConstraintError(f'{path}: expected an object {{"fixed": {{...}}, "allowed": {{...}}}}')
    fixed: list[tuple[str, str]] = []
    allowed: list[tuple[str, list[str]]] = []
    for key, value in data:
        if key not in ("fixed", "allowed"):
            raise ConstraintError(f'{path}: unknown key {key!r} (expected "fixed" and "allowed")')
        if not isinstance(value, Pairs):
            raise ConstraintError(f"{path}: {key} must be an object of table names ({{TABLE: ...}})")
        for table, target in value:
            where = f"{path}: {key}[{table!r}]"
            if key == "fixed":
                if not isinstance(target, str):
                    raise ConstraintError(f"{where} must be a target table name")
                fixed.append((table, target))
            else:
                if not isinstance(target, list) or not all(isinstance(name, str) for name in target):
                    raise ConstraintError(f"{where} must be an array of target table names")
                allowed.append((table, target))
    return fixed, allowed
