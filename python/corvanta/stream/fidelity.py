"""How faithful a stream is to its log: the figures of fidelity.json, each
computed from the window's log rows and the stream's statements.

- table_access_tv: the total variation distance between two distributions
  over the target tables: each log row counting each target table its
  tables read map onto once, and each statement counting each target table
  it reads once (0: the same shares, 1: disjoint).
- exact_set_share: the share of read statements whose tables (as the SQL
  reader finds them) are exactly their row's mapped set.
- real_query_share: the share of read statements that are real benchmark
  queries.
- distinct_share and top10_share: distinct templates per statement, and the
  share of the ten most frequent templates, of the log (its templates: by
  fingerprint where it has one, else by query type and tables) and of the
  stream (its statement texts).
- interarrival_ks: the two-sample Kolmogorov-Smirnov statistic between the
  gaps of the log's rows and those of the stream's statements.
- per_minute: arrivals per minute of stream time, log rows and statements.
- kinds: log rows by query type, statements by kind.
- read_write: the read/write mix: log rows kept that read only or write,
  statements that read (select) or write, and the share that write."""

from __future__ import annotations

from datetime import datetime, timezone
from typing import Any

__all__ = ["ks_statistic", "total_variation"]

_MICROS = 1_000_000
_TOP = 10
_KS_SLICE = 1 << 18

NOT_FAITHFUL = (
    "synthesized statements are scans, star joins and aggregates over the mapped tables, not the workload's "
    "query shapes: their plans, run times and data volumes are not the workload's"
)


def total_variation(a: dict[str, int], b: dict[str, int]) -> float | None:
    """Half the summed absolute difference of the two count tables as shares;
    None when either is empty."""
    total_a, total_b = sum(a.values()), sum(b.values())
    if not total_a or not total_b:
        return None
    return 0.5 * sum(abs(a.get(k, 0) / total_a - b.get(k, 0) / total_b) for k in sorted(set(a) | set(b)))


def ks_statistic(a: Any, b: Any) -> float | None:
    """The two-sample Kolmogorov-Smirnov statistic: the largest distance
    between the two empirical distribution functions; None when either
    sample is empty."""
    import numpy as np

    if len(a) == 0 or len(b) == 0:
        return None
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype.kind in "iu" and b.dtype.kind in "iu":
        low, high = min(a.min(), b.min()), max(a.max(), b.max())
        if -(1 << 61) <= low and high < 1 << 61:
            return _ks_integers(a.astype(np.int64, copy=False), b.astype(np.int64, copy=False))
    a, b = np.sort(a), np.sort(b)
    # The largest distance is at a sample point; the points are taken a
    # slice at a time, so that millions of gaps need no more than a slice.
    best = 0.0
    for values in (a, b):
        for at in range(0, len(values), _KS_SLICE):
            points = values[at : at + _KS_SLICE]
            cdf_a = np.searchsorted(a, points, side="right") / len(a)
            cdf_b = np.searchsorted(b, points, side="right") / len(b)
            best = max(best, float(np.max(np.abs(cdf_a - cdf_b))))
    return best


def _ks_integers(a: Any, b: Any) -> float:
    """The statistic of two integer samples by one sort: each value doubled,
    plus one for b's, so that the sorted whole tells each value's sample by
    its last bit; at the last place of each distinct value the running
    count of b's values and of a's are the two distribution functions
    there (the same counts a search of each sorted sample finds)."""
    import numpy as np

    both = np.empty(len(a) + len(b), dtype=np.int64)
    np.multiply(a, 2, out=both[: len(a)])
    np.multiply(b, 2, out=both[len(a) :])
    both[len(a) :] += 1
    both.sort()
    in_b = np.bitwise_and(both, 1)
    np.cumsum(in_b, out=in_b)
    np.right_shift(both, 1, out=both)
    ends = np.flatnonzero(both[1:] != both[:-1])
    del both
    count_b = np.append(in_b[ends], in_b[-1])
    count_a = np.append(ends + 1, len(in_b)) - count_b
    return float(np.max(np.abs(count_a / len(a) - count_b / len(b))))


def _top_share(counts: Any, total: int) -> float | None:
    import numpy as np

    if not total:
        return None
    top = np.sort(counts[counts > 0])[::-1][:_TOP]
    return float(top.sum()) / total


def _mix(counts: dict[str, int]) -> dict[str, Any]:
    total = counts["read"] + counts["write"]
    return {**counts, "write_share": counts["write"] / total if total else None}


def fidelity_figures(
    *, state: Any, rows: Any, key: Any, arrival: Any, begin: int, plans: dict[int, Any], mapping: dict[str, Any],
    statement_rows: Any, templates: Any, catalogue: Any, options: Any, placed: dict[str, str],
) -> dict[str, Any]:  # fmt: skip
    import numpy as np

    tables = mapping["tables"]
    key_counts = np.bincount(key, minlength=len(rows.keys))
    left_out: dict[str, int] = {}
    notes: dict[str, int] = {}
    log_kinds: dict[str, int] = {}
    log_access: dict[str, int] = {}
    log_mix = {"read": 0, "write": 0}
    kept_keys = []
    for k, plan in plans.items():
        n = int(key_counts[k])
        if not n:
            continue
        kind_id, r, _w, _fp = rows.keys[k]
        query_type = "(none)" if kind_id < 0 or not state.kinds[kind_id] else state.kinds[kind_id]
        log_kinds[query_type] = log_kinds.get(query_type, 0) + n
        for target in {tables[t] for t in state.table_sets[r]}:
            log_access[target] = log_access.get(target, 0) + n
        if plan.left_out is not None:
            left_out[plan.left_out] = left_out.get(plan.left_out, 0) + n
            continue
        kept_keys.append(k)
        if plan.note:
            notes[plan.note] = notes.get(plan.note, 0) + n
        side = "write" if any(base[0] == "write" for base, _ in plan.statements) else "read"
        log_mix[side] += n
    rows_kept = int(sum(key_counts[k] for k in kept_keys))
    statements = len(templates)
    template_counts = np.bincount(templates, minlength=catalogue.count)
    stream_access: dict[str, int] = {}
    stream_kinds: dict[str, int] = {}
    stream_mix = {"read": 0, "write": 0}
    reads_total = exact = real = 0
    for t in np.flatnonzero(template_counts):
        n = int(template_counts[t])
        stream_kinds[catalogue.kind[t]] = stream_kinds.get(catalogue.kind[t], 0) + n
        stream_mix["read" if catalogue.kind[t] == "select" else "write"] += n
        for target in catalogue.reads[t]:
            stream_access[target] = stream_access.get(target, 0) + n
        if catalogue.read_bases[t] is not None:
            reads_total += n
            exact += n if set(catalogue.reads[t]) == set(catalogue.read_bases[t]) else 0
            real += n if catalogue.origin[t].startswith("benchmark query") else 0
    # Keys in name order: the file and the sums over it the same on every run.
    log_access = dict(sorted(log_access.items()))
    stream_access = dict(sorted(stream_access.items()))
    kept_counts = key_counts[kept_keys] if kept_keys else np.zeros(0, dtype=np.int64)
    stream_arrivals = arrival[statement_rows]
    minute = _MICROS * 60 * options.speed
    if float(minute).is_integer() and minute < 2**53:
        # Whole microseconds a minute: the same floors in integers, without
        # a float copy of every arrival.
        minute = int(minute)
    log_minutes = ((arrival - begin) // minute).astype(np.int64, copy=False)
    stream_minutes = ((stream_arrivals - begin) // minute).astype(np.int64, copy=False)
    span = int(max(log_minutes.max(initial=0), stream_minutes.max(initial=0))) + 1
    per_minute_log = np.bincount(log_minutes, minlength=span)
    per_minute_stream = np.bincount(stream_minutes, minlength=span)
    summary = mapping.get("summary") or {}
    not_faithful = [NOT_FAITHFUL]
    # Rows left out are said once, by the report's left-out line (rows.left_out).
    for note, n in notes.items():
        not_faithful.append(f"{n} rows: {note}")
    if options.source == "nearest":
        not_faithful.append("source 'nearest': real queries stand in for sets they do not equal (see exact_set_share)")
    if "fingerprint" not in state.present:
        not_faithful.append("the log has no fingerprint: repetition is by query type and tables")
    figures: dict[str, Any] = {
        "table_access_tv": total_variation(log_access, stream_access),
        "exact_set_share": exact / reads_total if reads_total else None,
        "real_query_share": real / reads_total if reads_total else None,
        "distinct_share": {
            "workload": len(kept_keys) / rows_kept if rows_kept else None,
            "stream": int(np.count_nonzero(template_counts)) / statements if statements else None,
        },
        "top10_share": {
            "workload": _top_share(kept_counts, rows_kept),
            "stream": _top_share(template_counts, statements),
        },
        "interarrival_ks": ks_statistic(np.diff(arrival), np.diff(stream_arrivals)),
        "per_minute": {
            "workload": per_minute_log.tolist(),
            "stream": per_minute_stream.tolist(),
            "peak_workload": int(per_minute_log.max(initial=0)),
            "peak_stream": int(per_minute_stream.max(initial=0)),
        },
        "kinds": {"workload": log_kinds, "stream": stream_kinds},
        "read_write": {"workload": _mix(log_mix), "stream": _mix(stream_mix)},
        "table_access": {"workload": log_access, "stream": stream_access},
        "mapping": {
            "target": mapping.get("target"),
            "distance": mapping.get("best_distance"),
            "exact_share": summary.get("exact_share"),
            "from": mapping.get("_name", "mapped here"),
            "written_only": placed,
        },
        "rows": {
            "window": int(len(key)),
            "kept": rows_kept,
            "left_out": left_out,
            "notes": notes,
            "source_rows_read": int(state.rows_read),
        },
        "statements": statements,
        "templates": int(catalogue.count),
        "repetition": "fingerprint" if "fingerprint" in state.present else "query type and tables",
        "options": {
            "speed": options.speed,
            "source": options.source,
            "folds": options.folds,
            "repeat": options.repeat,
            "seed": options.seed,
            "window_start": _time_text(begin, state),
            "duration_s": options.duration,
            "stream_seconds": float(stream_arrivals.max(initial=begin) - begin) / _MICROS / options.speed,
        },
        "not_faithful": not_faithful,
    }
    return figures


def _time_text(micros: int, state: Any) -> str | float:
    if state.numeric_times:
        return micros / _MICROS
    return datetime.fromtimestamp(micros / _MICROS, tz=timezone.utc).isoformat()
