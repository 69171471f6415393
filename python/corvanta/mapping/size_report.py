"""Words for how a mapping treats table sizes: the summary's lines and the
report's section (`corvanta.mapping.report` places them)."""

from __future__ import annotations

from typing import TYPE_CHECKING

from corvanta.mapping.sizes import CLASS_GAP, NO_SIZES_NOTE

if TYPE_CHECKING:
    from corvanta.mapping.mapper import MappingResult

__all__ = ["size_lines", "size_section"]


def _share(value: float | None) -> str:
    return "n/a" if value is None else f"{value:.1%}"


def _correlation(value: float | None) -> str:
    return "n/a" if value is None else f"{value:+.2f}"


def _number(value: float) -> str:
    return f"{value:,.0f}" if value == int(value) else f"{value:,.2f}"


def _price(result: MappingResult) -> str:
    """The size-free distance beside the size-respecting one."""
    s = result.summary
    if s.unconstrained_distance is None:
        return "no size-free run was made"
    cost = s.best_distance - s.unconstrained_distance
    word = "the same search without the size rule or constraints"
    if s.best_distance and s.unconstrained_distance:
        rise = f" (+{cost / s.unconstrained_distance:.0%})" if cost > 0 else ""
    else:
        rise = ""
    return f"size-free distance {_number(s.unconstrained_distance)} ({word}), {_number(s.best_distance)} here{rise}"


def _scale(result: MappingResult) -> str:
    sf = result.recommended_scale_factor
    if sf is None:
        return "no recommended scale factor (the target has one size, or no heavy table is known)"
    return f"recommended scale factor {sf:g} (the target's heavy tables then weigh what the workload's heavy ones do)"


def size_lines(result: MappingResult) -> list[str]:
    """The summary's lines on sizes: the rule, the scan weight's fidelity,
    the price in distance, the scale factor, and a warning line for heavy
    tables on light targets."""
    z = result.summary.sizes
    if z is None:
        return []
    if z.note == NO_SIZES_NOTE:
        # the report says what that risks
        return ["sizes: none given, so the mapping ignores them: a heavily scanned table may land on a small "
                "target table (see --sizes, --sizes-from)"]
    if not z.heavy and not z.light:
        return [f"sizes: {z.note}"]
    head = (
        f"sizes: {len(z.heavy)} heavy, {len(z.light)} light"
        + (f", {z.unsized} of unknown size" if z.unsized else "")
        + f" ({z.unit}; {z.source or 'given'})"
    )
    rule = "held to targets of their class" if z.rule == "classes" else f"not held: {z.note}"
    lines = [
        f"{head}; {rule}",
        f"sizes: {_share(z.weight_on_class)} of the access-weighted size lands on targets of its class; "
        f"rank correlation of sizes {_correlation(z.rank_correlation)}",
    ]
    if z.rule == "classes":
        lines.append(f"sizes: {_price(result)}")
    lines.append(f"sizes: {_scale(result)}")
    if z.heavy_on_light:
        shown = ", ".join(f"{t} -> {g}" for t, g in list(z.heavy_on_light.items())[:5])
        more = f" and {len(z.heavy_on_light) - 5} more" if len(z.heavy_on_light) > 5 else ""
        n = len(z.heavy_on_light)
        lines.append(f"warning: {n} heavy {'table lands' if n == 1 else 'tables land'} on light target tables: "
                     f"{shown}{more}")
    return lines


def size_section(result: MappingResult) -> list[str]:
    """The report's section on sizes, Markdown lines."""
    z = result.summary.sizes
    if z is None:
        return []
    out = ["## Table sizes", ""]
    if not z.heavy and not z.light:
        return out + [f"{z.note[:1].upper()}{z.note[1:]}.", ""]
    out += [
        "| | |",
        "|---|---|",
        f"| sizes | {z.source or 'given'}, compared in {z.unit} |",
        f"| workload classes | {len(z.heavy)} heavy, {len(z.light)} light, {z.unsized} of unknown size; "
        + (f"heavy from {_number(z.heavy_above)} {z.unit} |" if z.heavy_above is not None else "no break |"),
        f"| target's heavy tables | {', '.join(z.target_heavy)} |",
        f"| rule | {'held: each sized table may take only targets of its class' if z.rule == 'classes' else z.note} |",
        f"| access-weighted size on targets of its class | {_share(z.weight_on_class)} |",
        f"| rank correlation of workload and target sizes (weighted by access) | {_correlation(z.rank_correlation)} |",
        f"| price in distance | {_price(result) if z.rule == 'classes' else 'the rule did not hold'} |",
        f"| scale factor | {_scale(result)} |",
        "",
        "Classes: the workload's sized tables split at a valley of the density of their weights on a log scale, "
        "of several the deepest once weighed by how far the classes' shares lie from the target's own heavy share "
        f"(no break when the classes lie within {CLASS_GAP:g} times of each other); the target's heavy tables "
        "are those that grow with its data and hold at least 1 % of its largest table.",
        "",
    ]
    if z.heavy_on_light:
        out += ["**Heavy tables on light target tables** (a replay scans far less there than the workload did):", ""]
        out += ["| workload table | target table |", "|---|---|"]
        out += [f"| {t} | {g} |" for t, g in z.heavy_on_light.items()]
        out += [""]
    return out
