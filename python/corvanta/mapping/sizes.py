"""Sizes in a mapping: heavy workload tables onto heavy target tables, light
ones onto light ones, and how well the scan weight landed.

The rule, applied by default when the workload's sizes are known:

- A table's weight is its bytes, or its rows when its bytes are unknown.
- The workload's tables of known weight fall into two size classes by the
  natural break of their weights on a log scale: a valley of their
  density (`natural_break`), where few tables lie between a crowd of small
  ones and a crowd of large ones; of several, the deepest once weighed by
  how far the shares of the classes it makes lie from the target's own
  heavy share and by how many of the workload's table sets it leaves
  reading exactly one heavy table. The heavy class lies above it.
  Tables of weight 0 (estimates lost in noise, see
  `corvanta.workload.sizes`) are light and take no part in the break. When the two classes' geometric
  means lie less than CLASS_GAP (10) times apart there is no break: all the
  tables are one class and the rule holds nothing. `heavy_above` (a weight)
  replaces the break: heavier tables are heavy.
- A target table is heavy when it grows with the benchmark's data (its rows
  grow at least as scale_factor**GROWTH_EXPONENT, 0.75) and holds at least
  TARGET_SHARE (1 %) of the largest table's weight at scale factor 1; a
  benchmark of one size (JOB) has no growth, and its heavy tables are those
  of at least TARGET_SHARE of the largest. TPC-DS: the three sales tables,
  their three returns and inventory; TPC-H: lineitem, orders, partsupp,
  customer and part; JOB: the ten tables of 900,000 rows and more.
- Each workload table of a class may take only the target tables of the
  same class (an allowed set, which every method honours). A table's own
  pin or allowed set replaces the rule for it; tables of unknown size are
  not held.

The recommended scale factor is the one at which the target's heavy tables
together weigh what the workload's heavy tables weigh (bytes against bytes,
or rows against rows), rounded to two significant digits; None for a
target of one size or a workload without a heavy class."""

from __future__ import annotations

import bisect
import fnmatch
import itertools
import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any

from corvanta.errors import ArgumentTypeError, ArgumentValueError
from corvanta.workload.sizes import TableSize, sizes_of

if TYPE_CHECKING:
    from corvanta.targets import Target
    from corvanta.workload import Workload

__all__ = [
    "CLASS_GAP",
    "GROWTH_EXPONENT",
    "HEAVY",
    "LIGHT",
    "TARGET_SHARE",
    "SizePlan",
    "SizeSummary",
    "VALLEY",
    "BANDWIDTH",
    "LONE",
    "natural_break",
    "plan_sizes",
    "size_summary",
    "tables_by_size",
    "target_classes",
]

HEAVY = "heavy"
LIGHT = "light"
CLASS_GAP = 10.0
BANDWIDTH = (0.2, 1.0)
"""Decades: the least and most bandwidth of the density of log weights."""
VALLEY = 0.8
"""A break's density at most this share of the lower of its two peaks."""
LONE = 0.25
"""Added to a valley's density and to its lower peak (a lone table's peak is
1): the empty gap beside one outlying table (an estimate of a few bytes)
is not the deepest of valleys."""
JOIN_POWER = 3.0
"""The power of the share of table sets that read one heavy table, in a
valley's score (see natural_break)."""
GROWTH_EXPONENT = 0.75
TARGET_SHARE = 0.01
_SF_LIMITS = (1e-4, 1e7)
NO_SIZES_NOTE = (
    "the mapping ignores table sizes (none were given): it matches only which tables are read together, so a "
    "heavily scanned workload table may land on a small target table (a fact table on date_dim) and a replay "
    "then scans the wrong amount of data; give sizes (--sizes, a catalogue's rows and bytes, or --sizes-from "
    "a bytes-scanned column)"
)


def natural_break(
    weights: Sequence[float],
    heavy_share: float | None = None,
    table_sets: Sequence[Sequence[float]] | None = None,
    zeros: int = 0,
) -> float | None:
    """The least weight of the heavy class: a valley of the density of the
    weights on a log scale (a Gaussian kernel density, half Silverman's
    bandwidth, held between BANDWIDTH decades), between two peaks; None
    when there is no break: fewer than two distinct weights, no valley down
    to VALLEY of its lower peak, or classes whose geometric means lie less
    than CLASS_GAP apart. A valley, not a least-spread split: a wide class
    of small tables beside a narrow one of large tables (dimensions from a
    kilobyte to a hundred megabytes, facts from a gigabyte up) splits where
    few tables lie, not inside the wide class.

    A valley's depth: its density over its lower peak, LONE added to both.
    Of several valleys, the one of least depth times 1 + |ln(s / p)| +
    |ln((1 - s) / (1 - p))|, where s is the share of the tables it puts in
    the heavy class (of `weights` and the `zeros` tables of weight 0, which
    are light: an estimate takes most dimensions as 0, and the share of the
    rest alone made the facts too few a class) and p the target's own
    (`heavy_share`, its heavy tables
    over all its tables): with few tables a chance gap among the small ones,
    or among the large ones, can dip deeper than the valley between the two
    crowds, and the classes it makes then lie far from the target's
    proportion. Without `heavy_share`, the deepest valley.

    `table_sets`: the weights of the tables each distinct table set of the
    workload reads (its sized tables of weight above 0). A valley's score
    is then also divided by q**JOIN_POWER (3), q the share of the sets of two tables and
    more that read exactly one table of the heavy class it makes (at least
    0.001; a table read alone says nothing of how tables are joined): a query
    mostly joins one large table with small ones, and a break inside the
    small tables (several heavy tables a set) or inside the large ones
    (sets without one) reads less so. With few tables the bandwidth is
    wide and can smooth the valley between the crowds away: with the table
    sets to choose among more candidates, and while half the bandwidth
    stays above BANDWIDTH[0], the valleys of the density at half the
    bandwidth are candidates too, each of a depth no less than the
    density's at the full bandwidth there (a finer density dips deeper
    everywhere)."""
    ordered = sorted(weights)
    values = [math.log10(max(w, 1.0)) for w in ordered]
    n = len(values)
    if n < 2 or values[0] == values[-1]:
        return None
    if heavy_share is not None and not 0 < heavy_share < 1:
        raise ArgumentValueError(f"heavy_share must lie between 0 and 1, not {heavy_share!r}")
    mean = sum(values) / n
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / n)
    iqr = values[(3 * n) // 4] - values[n // 4]
    spread = min(sd, iqr / 1.34) if iqr > 0 else sd
    # half the rule of thumb, which smooths a narrow valley away
    rule = 0.45 * spread * n**-0.2
    # a set reads exactly one table at or above a cut when its largest weight
    # is at or above it and its second largest below: two sorted lists and
    # two bisections a valley, not a walk over every set
    sets = [sorted(ws, reverse=True)[:2] for ws in table_sets or () if len(ws) >= 2]
    largest = sorted(ws[0] for ws in sets)
    second = sorted(ws[1] for ws in sets)
    best: tuple[float, int] | None = None
    base: _Density | None = None
    for scale in (1.0, 0.5):
        if scale < 1 and (not sets or scale * rule < BANDWIDTH[0]):
            break
        density = _Density(values, min(max(scale * rule, BANDWIDTH[0]), BANDWIDTH[1]))
        if base is None:
            base = density
        for i in range(1, len(density.value) - 1):
            depth = density.valley_depth(i)
            if depth is None or depth > VALLEY:
                continue
            at = density.low + i * density.step
            if scale < 1:  # scored by the density at the bandwidth itself, where valleys are shallower
                j = min(max(round((at - base.low) / base.step), 0), len(base.value) - 1)
                depth = max(depth, base.depth_at(j))
            k = bisect.bisect_right(values, at)
            if sum(values[k:]) / (n - k) - sum(values[:k]) / k < math.log10(CLASS_GAP):
                continue  # classes too close to tell apart
            share = (n - k) / (n + zeros)
            score = depth if heavy_share is None else depth * (
                1 + abs(math.log(share / heavy_share)) + abs(math.log((1 - share) / (1 - heavy_share)))
            )
            if sets:
                cut = ordered[k]
                one = (bisect.bisect_left(second, cut) - bisect.bisect_left(largest, cut)) / len(sets)
                score /= max(one, 1e-3) ** JOIN_POWER
            if best is None or score < best[0]:
                best = (score, k)
    return None if best is None else ordered[best[1]]


class _Density:
    """A Gaussian kernel density of sorted log weights `values` at bandwidth
    `h`, on a grid of a tenth of it from three bandwidths below the least,
    with the greatest density at or left of each point and at or right of
    it (the peaks a valley lies between)."""

    def __init__(self, values: Sequence[float], h: float) -> None:
        self.step = h / 10
        self.low = values[0] - 3 * h
        size = int((values[-1] + 3 * h - self.low) / self.step) + 2
        counts = [0] * size
        for v in values:
            counts[round((v - self.low) / self.step)] += 1
        reach = 30  # three bandwidths
        kernel = [math.exp(-0.5 * (j / 10) ** 2) for j in range(-reach, reach + 1)]
        density = [0.0] * size
        for i, c in enumerate(counts):
            if c:
                for j, k in enumerate(kernel, i - reach):
                    if 0 <= j < size:
                        density[j] += c * k
        self.value = density
        self.left = list(itertools.accumulate(density, max))
        self.right = list(itertools.accumulate(reversed(density), max))[::-1]

    def depth_at(self, i: int) -> float:
        """The density at point i over the lower of the peaks around it,
        LONE added to both."""
        return (self.value[i] + LONE) / (min(self.left[i], self.right[i]) + LONE)

    def valley_depth(self, i: int) -> float | None:
        """The depth of the valley whose bottom is point i (its density
        over its lower peak, LONE added to both); None when point i is not
        the bottom of a valley between two peaks."""
        d = self.value
        if d[i] > d[i - 1] or d[i] > d[i + 1]:
            return None
        lower_peak = min(self.left[i - 1], self.right[i + 1])
        if lower_peak <= 0:
            return None
        return (d[i] + LONE) / (lower_peak + LONE)


def target_classes(target: Target) -> dict[str, str]:
    """Each target table's class by the rule of this module, from its
    shipped sizes; empty for a target of its own, whose sizes are not
    known."""
    from corvanta.targets.sizes import sizes_of_target

    sizes = sizes_of_target(target)
    if sizes is None:
        return {}
    weight = {name: float(g.bytes if g.bytes is not None else g.rows) for name, g in sizes.tables.items()}
    largest = max(weight.values())
    grows = sizes.scalable

    def heavy(name: str) -> bool:
        g = sizes.tables[name]
        growing = g.kind == "linear" or (g.kind == "power" and g.exponent >= GROWTH_EXPONENT)
        return weight[name] >= TARGET_SHARE * largest and (growing or not grows)

    return {name: HEAVY if heavy(name) else LIGHT for name in target.table_names}


def tables_by_size(target: Target) -> list[str]:
    """The target's tables as pictures show them: heavy ones first, each
    class from the largest table down (bytes at scale factor 1, rows when
    bytes are unknown); the target's own order for a target of its own."""
    from corvanta.targets.sizes import sizes_of_target

    sizes = sizes_of_target(target)
    if sizes is None:
        return list(target.table_names)
    classes = target_classes(target)
    weight = {name: float(g.bytes if g.bytes is not None else g.rows) for name, g in sizes.tables.items()}
    return sorted(target.table_names, key=lambda name: (classes[name] != HEAVY, -weight[name], name))


@dataclass(frozen=True)
class SizePlan:
    """What the size rule decided before the search: the workload's known
    sizes, each sized table's class, the target's classes, whether the rule
    holds the search (`active`) and why not, the unit weights are compared
    in, where the sizes came from, and the recommended scale factor."""

    sizes: dict[str, TableSize]
    classes: dict[str, str]
    target_classes: dict[str, str]
    active: bool
    reason: str
    unit: str
    source: str | None
    heavy_above: float | None
    recommended_scale_factor: float | None
    target_weights: dict[str, float] = field(default_factory=dict)

    def allowed(self, workload: Workload, target: Target) -> dict[int, list[int]]:
        """Workload table id -> the target ids of its class."""
        if not self.active:
            return {}
        ids = {cls: [k + 1 for k, name in enumerate(target.table_names) if self.target_classes[name] == cls]
               for cls in (HEAVY, LIGHT)}
        return {t: ids[self.classes[name]] for t, name in enumerate(workload.table_names, 1) if name in self.classes}


def _unit(sizes: Mapping[str, TableSize]) -> str:
    if sizes and all(s.bytes is not None for s in sizes.values()):
        return "bytes"
    if sizes and all(s.rows is not None for s in sizes.values()):
        return "rows"
    return "bytes or rows"


def _weight(size: TableSize, unit: str) -> float:
    value = size.rows if unit == "rows" else size.weight
    return float(value or 0.0)


def plan_sizes(
    workload: Workload,
    target: Target,
    sizes: Mapping[str, Any] | None,
    rule: bool | None = None,
    heavy_above: float | None = None,
    source: str | None = None,
) -> SizePlan:
    """The size rule for `workload` on `target`. `sizes`: table name ->
    TableSize or {"rows": R, "bytes": B}; names the workload does not hold
    are left out (one sizes file serves every group). `rule`: None (on when
    sizes are known), True (refused without sizes) or False (sizes only
    measured). `heavy_above`: a weight that replaces the natural break."""
    if rule not in (None, True, False):
        raise ArgumentTypeError(f"size_rule must be True, False or None, not {rule!r}")
    if heavy_above is not None:
        if isinstance(heavy_above, bool) or not isinstance(heavy_above, (int, float)) or not heavy_above > 0:
            raise ArgumentValueError(f"heavy_above must be a number above 0, not {heavy_above!r}")
    given = sizes_of(sizes)
    names = set(workload.table_names)
    known = {name: size for name, size in given.items() if name in names}
    classes_of_target = target_classes(target)
    unit = _unit(known)
    if not known:
        if rule:
            raise ArgumentValueError("size_rule=True needs the sizes of the workload's tables (sizes=...)")
        return SizePlan({}, {}, classes_of_target, False, NO_SIZES_NOTE, unit, source, heavy_above, None)
    if not classes_of_target:
        if rule:
            raise ArgumentValueError(f"size_rule=True needs the target's table sizes; {target.name!r} has none")
        note = f"the target {target.name!r} has no known table sizes: sizes are not compared"
        return SizePlan({}, {}, {}, False, note, unit, source, heavy_above, None)
    weights = {name: _weight(size, unit) for name, size in known.items()}
    # a table of weight 0 (an estimate lost in noise) is light and takes no part in the break
    share = sum(1 for c in classes_of_target.values() if c == HEAVY) / len(classes_of_target)
    positive = [w for w in weights.values() if w > 0]
    if heavy_above is not None:
        split: float | None = heavy_above
    else:
        # the distinct sets of sized tables the workload reads, for the break's choice of valleys
        names = workload.table_names
        read = {tuple(sorted(t for t in ids if weights.get(names[t - 1], 0) > 0)) for ids in workload.scansets}
        table_sets = [[weights[names[t - 1]] for t in ids] for ids in read if ids]
        split = natural_break(positive, share if 0 < share < 1 else None, table_sets, len(weights) - len(positive))
    if split is None:
        classes = {name: LIGHT for name in weights}
        reason = (
            f"the {len(weights)} sized tables show no break between heavy and light (their weights lie within "
            f"a factor of {CLASS_GAP:g} of one class): the rule holds nothing"
        )
    else:
        classes = {name: HEAVY if w >= split else LIGHT for name, w in weights.items()}
        reason = ""
    if split is not None and len(set(classes.values())) == 1 and heavy_above is not None:
        reason = f"every sized table is {classes[next(iter(classes))]} at heavy_above={heavy_above:g}"
    active = (rule is not False) and not reason and len(known) > 0
    if rule is False:
        reason = "the size rule was turned off: sizes are measured, not held"
    scale, target_weights = _scale_factor(target, classes_of_target, classes, weights, unit)
    return SizePlan(known, classes, classes_of_target, active, reason, unit, source, split, scale, target_weights)


def _scale_factor(
    target: Target,
    classes_of_target: dict[str, str],
    classes: dict[str, str],
    weights: dict[str, float],
    unit: str,
) -> tuple[float | None, dict[str, float]]:
    """The recommended scale factor and every target table's weight at it
    (at scale factor 1 without one)."""
    from corvanta.targets.sizes import load_sizes

    sizes = load_sizes(target.name)  # plan_sizes calls this only for shipped targets
    use_rows = unit == "rows" or any(g.bytes is None for g in sizes.tables.values())

    def target_weight(sf: float) -> dict[str, float]:
        return {name: float((s.rows if use_rows else s.bytes) or 0.0) for name, s in sizes.at(sf).items()}

    heavy_total = sum(w for name, w in weights.items() if classes[name] == HEAVY)
    if not sizes.scalable or heavy_total <= 0 or (use_rows and unit == "bytes"):
        return None, target_weight(1.0)

    def heavy_at(sf: float) -> float:
        return sum(w for name, w in target_weight(sf).items() if classes_of_target[name] == HEAVY)

    low, high = math.log(_SF_LIMITS[0]), math.log(_SF_LIMITS[1])
    for _ in range(100):
        middle = (low + high) / 2
        if heavy_at(math.exp(middle)) < heavy_total:
            low = middle
        else:
            high = middle
    sf = float(f"{math.exp(high):.2g}")
    return sf, target_weight(sf)


@dataclass(frozen=True)
class SizeSummary:
    """How the mapping treats the scan weight.

    rule: "classes" when the size rule held the search, "off" otherwise
    (`note` says why). source: where the sizes came from. unit: "bytes" or
    "rows". heavy, light, unsized: the workload's tables by class (unsized:
    of unknown size). target_heavy: the target's heavy tables.
    recommended_scale_factor: see the module. weight_on_class: the share
    of the workload's access-weighted size (each table's weight times the
    queries reading it) that lands on a target table of the same class;
    rank_correlation: the Spearman correlation of each sized table's
    weight and its target's weight, weighted by the queries reading it
    (None with fewer than two sized tables or no spread). heavy_on_light:
    the heavy tables that landed on light target tables (table -> target),
    each a warning; light_on_heavy: how many light ones landed on heavy
    ones."""

    rule: str
    note: str
    source: str | None
    unit: str
    heavy: list[str]
    light: list[str]
    unsized: int
    target_heavy: list[str]
    heavy_above: float | None
    recommended_scale_factor: float | None
    weight_on_class: float | None
    rank_correlation: float | None
    heavy_on_light: dict[str, str]
    light_on_heavy: int

    def to_json(self) -> dict[str, Any]:
        return {
            "rule": self.rule,
            "note": self.note,
            "source": self.source,
            "unit": self.unit,
            "heavy": list(self.heavy),
            "light": list(self.light),
            "unsized": self.unsized,
            "target_heavy": list(self.target_heavy),
            "heavy_above": self.heavy_above,
            "recommended_scale_factor": self.recommended_scale_factor,
            "weight_on_class": self.weight_on_class,
            "rank_correlation": self.rank_correlation,
            "heavy_on_light": dict(self.heavy_on_light),
            "light_on_heavy": self.light_on_heavy,
        }


def _ranks(values: list[float]) -> list[float]:
    order = sorted(range(len(values)), key=values.__getitem__)
    ranks = [0.0] * len(values)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = (i + j) / 2 + 1
        i = j + 1
    return ranks


def weighted_rank_correlation(x: list[float], y: list[float], w: list[float]) -> float | None:
    """Spearman's correlation of x and y (average ranks for ties), the
    ranks' Pearson correlation weighted by w; None without spread."""
    total = sum(w)
    if len(x) < 2 or total <= 0:
        return None
    rx, ry = _ranks(x), _ranks(y)
    mx = sum(a * b for a, b in zip(rx, w)) / total
    my = sum(a * b for a, b in zip(ry, w)) / total
    sxy = sum(c * (a - mx) * (b - my) for a, b, c in zip(rx, ry, w))
    sxx = sum(c * (a - mx) ** 2 for a, c in zip(rx, w))
    syy = sum(c * (b - my) ** 2 for b, c in zip(ry, w))
    if sxx <= 0 or syy <= 0:
        return None
    return sxy / math.sqrt(sxx * syy)


def size_summary(plan: SizePlan, workload: Workload, tables: Mapping[str, str]) -> SizeSummary:
    """The SizeSummary of the mapping `tables` (workload table -> target
    table) under `plan`."""
    access = [0] * (workload.n_tables + 1)
    for ids, count in zip(workload.scansets, workload.counters):
        for t in ids:
            access[t] += count
    reads = {name: access[t] for t, name in enumerate(workload.table_names, 1)}
    sized = [name for name in workload.table_names if name in plan.classes]
    heavy = [name for name in sized if plan.classes[name] == HEAVY]
    light = [name for name in sized if plan.classes[name] == LIGHT]
    weight_on_class = correlation = None
    heavy_on_light: dict[str, str] = {}
    light_on_heavy = 0
    if sized:
        weights = {name: _weight(plan.sizes[name], plan.unit) for name in sized}
        total = sum(weights[n] * reads[n] for n in sized)
        same = sum(weights[n] * reads[n] for n in sized if plan.classes[n] == plan.target_classes[tables[n]])
        weight_on_class = same / total if total else None
        correlation = weighted_rank_correlation(
            [weights[n] for n in sized], [plan.target_weights.get(tables[n], 0.0) for n in sized],
            [float(reads[n]) for n in sized],
        )
        if heavy and light:
            heavy_on_light = {n: tables[n] for n in heavy if plan.target_classes[tables[n]] == LIGHT}
            light_on_heavy = sum(1 for n in light if plan.target_classes[tables[n]] == HEAVY)
    return SizeSummary(
        rule="classes" if plan.active else "off",
        note=plan.reason,
        source=plan.source,
        unit=plan.unit,
        heavy=heavy,
        light=light,
        unsized=workload.n_tables - len(sized),
        target_heavy=[name for name, cls in plan.target_classes.items() if cls == HEAVY],
        heavy_above=plan.heavy_above,
        recommended_scale_factor=plan.recommended_scale_factor,
        weight_on_class=weight_on_class,
        rank_correlation=correlation,
        heavy_on_light=heavy_on_light,
        light_on_heavy=light_on_heavy,
    )


def class_targets(value: str, target: Target) -> list[str] | None:
    """The target tables a class word names in a constraint ("@heavy",
    "@light"), None for any other value."""
    if value not in ("@" + HEAVY, "@" + LIGHT):
        return None
    classes = target_classes(target)
    if not classes:
        from corvanta.errors import ConstraintError

        raise ConstraintError(f"{value!r} names a size class, and the target {target.name!r} has no known sizes")
    return [name for name in target.table_names if classes[name] == value[1:]]


def is_pattern(name: str) -> bool:
    return any(ch in name for ch in "*?[")


def matching(pattern: str, names: Sequence[str]) -> list[str]:
    return [name for name in names if fnmatch.fnmatchcase(name, pattern)]
