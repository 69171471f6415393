"""The (group, tables cell) pairs of a query log, tallied as Arrow columns,
turned into one workload's arrays per group (its scansets flat NumPy ids and
offsets) without a Python step per pair or per scanset:
each distinct cell is split into table names once (cells of numeric ids
split and cast to numbers, other plain cells split by Arrow kernels; cells
with quotes or non-ASCII text by the row-by-row parser of
`corvanta.workload.log_cells`), the names of each group numbered in their
sorted order, and equal table sets merged and sorted as words of packed
ids by NumPy."""

from __future__ import annotations

import functools
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any

from corvanta.errors import LogError
from corvanta.workload.log_cells import CellError, cell_tables, name_order
from corvanta.workload.scansets import Scansets

__all__ = ["GroupArrays", "build_groups", "release_arrow_memory"]

# Python's str.strip() on ASCII text strips exactly these.
_ASCII_SPACE = " \t\n\r\x0b\x0c\x1c\x1d\x1e\x1f"
_CLOSING = {"[": "]", "{": "}", "(": ")"}


@dataclass
class GroupArrays:
    """One group's workload: its table names (id = position + 1), its
    scansets (sorted ids, in sorted order, held flat) and their summed
    counts; its rows, the rows that read no table and the first rows of
    those; the numeric ids a catalogue did not name."""

    table_names: list[str]
    scansets: Scansets
    counters: list[int]
    first_row: int
    rows: int = 0
    empty_rows: int = 0
    empty_rows_first: list[int] = field(default_factory=list)
    unnamed: list[str] = field(default_factory=list)
    empty_places: list[str] = field(default_factory=list)


def build_groups(
    pairs: Any,
    list_mark: str,
    list_separator: str,
    empty_places: Mapping[str, list[int]],
    where: Callable[[int], str],
    tables: str,
    rename: Callable[[str], str],
    is_unnamed: Callable[[str], bool],
    shown: int,
    writes: str | None = None,
    threads: int = 1,
) -> dict[str, GroupArrays]:
    """The groups of `pairs`, an Arrow table of the distinct (g, k) pairs
    with their first row `r`, rows `n` and summed count `c`: `g` the group
    key, `k` a text cell or a list cell's items joined by `list_separator`
    after `list_mark`, and `w` (when there) the cell of tables written, of
    the column `writes`, whose tables join the pair's. `rename` gives each table name its final name (a
    catalogue's, folded); equal final names are one table. Keyed by group,
    in order of first appearance, each group's scansets held flat
    (`Scansets`). The distinct cells are found, split and ranked in parts,
    and the groups built in batches of whole groups, on `threads` threads;
    the caller hands `pairs` over, holding no other reference to it, so
    that the cells' text is let go once split. Raises LogError for a cell
    that is not a list of tables, naming the first row holding one."""
    import numpy as np
    import pyarrow as pa

    has_writes = "w" in pairs.column_names
    # every distinct cell once, read or written
    cell_columns = [pairs.column("k")] + ([pairs.column("w")] if has_writes else [])
    cells, cell_codes = _encode_parted(pa.chunked_array([c for column in cell_columns for c in column.chunks],
                                                        pa.string()), threads)
    del cell_columns
    release_arrow_memory()  # the hash table of the distinct cells
    n_pairs = pairs.num_rows
    cell_of_pair = cell_codes[:n_pairs]
    parts, originals = _split_cells(
        cells, list_mark, list_separator, pairs, cell_codes, where, tables, writes or "", threads
    )
    # the cells split: their text let go (the caller holds no other reference to `pairs`)
    n_cells = len(cells)
    del cells
    pairs = pairs.select(["g", "r", "n", "c"])
    release_arrow_memory()

    # names (one may stand under two codes) -> their final names -> ranks in sorted order
    finals = [rename(name) for name in originals]
    ordered = sorted(set(finals), key=name_order)
    rank_of_final = {name: i for i, name in enumerate(ordered)}
    rank_of_code = np.array([rank_of_final[name] for name in finals], dtype=np.int32)
    unnamed_rank = np.zeros(len(ordered), dtype=bool)
    for name, final in zip(originals, finals):
        if is_unnamed(name):
            unnamed_rank[rank_of_final[final]] = True
    n_ranks = max(len(ordered), 1)

    # per cell: its distinct ranks, ascending, a part of the cells at a time (each cell's names in one
    # part): cell i's are rank_of_key[cell_start[i] : cell_start[i] + cell_len[i]]
    # (cell, rank) keyed as cell << shift | rank: taken apart by a shift and a mask, not by division
    shift = max(n_ranks - 1, 1).bit_length()

    def ranked(part: tuple[Any, Any]) -> tuple[Any, Any]:
        cell, code = part
        keyed = cell.astype(np.int64)
        keyed <<= shift
        keyed |= rank_of_code[code]
        keyed = _sorted_unique(keyed)
        ranks = (keyed & ((1 << shift) - 1)).astype(np.int32)
        keyed >>= shift
        return keyed, ranks

    done = _on_threads(ranked, parts, threads)
    del parts
    cell_start = np.zeros(n_cells, dtype=np.int64)
    cell_len = np.zeros(n_cells, dtype=np.int64)
    at = 0
    for cell, ranks in done:
        if len(cell):
            first_of_run = np.flatnonzero(np.concatenate([[True], cell[1:] != cell[:-1]]))
            runs = cell[first_of_run]
            cell_start[runs] = first_of_run + at
            cell_len[runs] = np.diff(np.append(first_of_run, len(cell)))
        at += len(cell)
    rank_of_key = np.concatenate([np.zeros(0, dtype=np.int32)] + [ranks for _, ranks in done])
    del done
    _release_heap()

    group_values, group_of_pair = _encode(pairs.column("g"))
    first = _numbers(pairs.column("r"))
    rows = _numbers(pairs.column("n"))
    counts = _numbers(pairs.column("c")).astype(np.uint64)
    del pairs
    n_groups = len(group_values)
    group_first = np.full(n_groups, np.iinfo(np.int64).max, dtype=np.int64)
    np.minimum.at(group_first, group_of_pair, first)
    group_rows = np.bincount(group_of_pair, weights=rows, minlength=n_groups)
    # a pair reads no table when its cells, read and written, name none
    items = cell_len[cell_of_pair]
    written_of_pair = cell_codes[n_pairs:] if has_writes else None
    if written_of_pair is not None:
        items = items + cell_len[written_of_pair]
    empty = items == 0
    group_empty = np.bincount(group_of_pair[empty], weights=rows[empty], minlength=n_groups)

    # the pairs that read a table by group, built in batches of whole groups (on `threads` threads):
    # each batch's ids and merged sets, its temporary arrays no larger than the batch
    held = np.flatnonzero(~empty)
    held = held[np.argsort(group_of_pair[held], kind="stable")]
    held_start = np.searchsorted(group_of_pair[held], np.arange(n_groups + 1))
    group_items = np.bincount(group_of_pair, weights=items, minlength=n_groups).astype(np.int64)
    del items
    cells = _Cells(cell_start, cell_len, rank_of_key, n_ranks)
    batches = _batches(group_items, _BATCH_ITEMS)
    if not batches and n_groups:
        batches = [(0, n_groups)]  # no group names a table

    def build(batch: tuple[int, int]) -> list[tuple[Any, Scansets, list[int]]]:
        lo, hi = batch
        index = held[held_start[lo] : held_start[hi]]
        return _build_batch(cells, group_of_pair[index] - lo, hi - lo, cell_of_pair[index],
                            None if written_of_pair is None else written_of_pair[index], counts[index])

    built = [group for done in _on_threads(build, batches, threads) for group in done]
    del held, cells
    _release_heap()

    values = group_values.to_pylist()
    # the first rows of each group's pairs that read no table (cells neither null nor "" but naming
    # none, such as "[]"), by group
    empty_index = np.nonzero(empty)[0]
    empty_index = empty_index[np.lexsort((first[empty_index], group_of_pair[empty_index]))]
    empty_start = np.searchsorted(group_of_pair[empty_index], np.arange(n_groups + 1))
    result: dict[str, GroupArrays] = {}
    for g in sorted(range(n_groups), key=lambda g: group_first[g]):
        present, scansets, counters = built[g]
        ranks = present.tolist()
        firsts = first[empty_index[empty_start[g] : min(empty_start[g + 1], empty_start[g] + shown)]].tolist()
        places = sorted(set(empty_places.get(values[g], [])) | set(firsts))
        result[values[g]] = GroupArrays(
            table_names=[ordered[r] for r in ranks],
            scansets=scansets,
            counters=counters,
            first_row=int(group_first[g]),
            rows=int(group_rows[g]),
            empty_rows=int(group_empty[g]),
            empty_rows_first=places[:shown],
            unnamed=[ordered[r] for r in ranks if unnamed_rank[r]],
        )
    release_arrow_memory()
    return result


def _on_threads(work: Callable[[Any], Any], items: list[Any], threads: int) -> list[Any]:
    """`work` of each item, in order, on up to `threads` threads of our own
    (NumPy's and Arrow's kernels let the others run)."""
    if threads > 1 and len(items) > 1:
        from concurrent.futures import ThreadPoolExecutor

        with ThreadPoolExecutor(max_workers=threads) as pool:
            return list(pool.map(work, items))
    return [work(item) for item in items]


@dataclass
class _Cells:
    """Each distinct cell's ranks, ascending: those of cell i are
    `rank[start[i] : start[i] + length[i]]`, ranks below `n_ranks`."""

    start: Any
    length: Any
    rank: Any
    n_ranks: int


# Ids of table lists a batch of groups holds at most, unless one group holds
# more: small enough that a batch's arrays stay in the caches and many
# batches share the threads (larger ones were no faster and held more).
_BATCH_ITEMS = 1 << 18
# Ids up to which a batch's ids are found through a table of flags (a byte and
# a position each, per group and name) rather than by sorting, per id of the batch.
_DENSE_PER_ITEM = 8


def _batches(group_items: Any, target: int) -> list[tuple[int, int]]:
    """Runs of whole groups (lo, hi), in order, each of at most `target` ids
    unless one group holds more (it is then a run alone); no run when no
    group holds an id."""
    batches: list[tuple[int, int]] = []
    lo, held = 0, 0
    for g, n in enumerate(group_items.tolist()):
        if held and held + n > target:
            batches.append((lo, g))
            lo, held = g, 0
        held += n
    if held:
        batches.append((lo, len(group_items)))
    return batches


def _build_batch(
    cells: _Cells, group: Any, n_groups: int, read: Any, written: Any, counts: Any
) -> list[tuple[Any, Scansets, list[int]]]:
    """Per group 0..n_groups-1 of a batch of pairs (`group` ascending, each
    pair's read cell, written cell or None, and count; every pair naming a
    table): the ranks of its tables, ascending, its merged scansets of ids
    (id = place among those ranks + 1) and their summed counts."""
    import numpy as np

    n_ranks = cells.n_ranks
    # per pair: the ranks of its cells (read and written), ascending
    flat_pair, flat_rank = _expand(read, cells.start, cells.length, cells.rank)
    if written is not None:
        written_pair, written_rank = _expand(written, cells.start, cells.length, cells.rank)
        shift = max(n_ranks - 1, 1).bit_length()
        both = _sorted_unique(np.concatenate([flat_pair << shift | flat_rank,
                                              written_pair << shift | written_rank]))
        flat_pair, flat_rank = both >> shift, (both & ((1 << shift) - 1)).astype(np.int32)
        del both, written_pair, written_rank
    lengths = np.bincount(flat_pair, minlength=len(group))

    # per group the ids of its ranks (1 = its first name in sorted order), and each (pair, rank)'s id
    flat_group = group[flat_pair]
    del flat_pair
    combined = flat_group * n_ranks
    combined += flat_rank
    del flat_rank
    if n_groups * n_ranks <= max(_DENSE_PER_ITEM * len(combined), 1 << 16):
        used = np.zeros(n_groups * n_ranks + 1, dtype=bool)
        used[combined + 1] = True
        position = np.cumsum(used, dtype=np.int64)
        present = np.nonzero(used[1:])[0]
        group_start = position[np.arange(n_groups) * n_ranks]
        flat_id = (position[combined + 1] - group_start[flat_group]).astype(np.int32)
        group_start = np.append(group_start, len(present))
        del used, position
    else:
        present = _sorted_unique(combined)
        group_start = np.searchsorted(present // n_ranks, np.arange(n_groups + 1))
        flat_id = (np.searchsorted(present, combined) - group_start[flat_group] + 1).astype(np.int32)
    del combined, flat_group

    # equal (group, ids) merged, sorted by group then ids
    merged_group, merged_counts, id_array, bounds = _merge_sets(group, counts, flat_id, lengths)
    del flat_id
    row_start = np.searchsorted(merged_group, np.arange(n_groups + 1)).tolist()
    ranks = present % n_ranks
    out = []
    for g in range(n_groups):
        lo, hi = row_start[g], row_start[g + 1]
        out.append((
            ranks[group_start[g] : group_start[g + 1]],
            Scansets(id_array[bounds[lo] : bounds[hi]], bounds[lo : hi + 1] - bounds[lo]),
            merged_counts[lo:hi],
        ))
    return out


def release_arrow_memory() -> None:
    """Memory Arrow's pool has freed handed back to the system: what follows
    allocates through NumPy and Python, which would not reuse it."""
    import pyarrow as pa

    pa.default_memory_pool().release_unused()


def _release_heap() -> None:
    """Memory the C heap holds freed handed back to the system, where the C
    library can (glibc): NumPy's arrays of a few MiB come from the heap, and
    the freed ones would stay counted against the process."""
    trim = _malloc_trim()
    if trim is not None:
        trim(0)


@functools.cache
def _malloc_trim() -> Any:
    """glibc's malloc_trim among the process's own symbols, or None."""
    import ctypes

    try:
        trim = ctypes.CDLL(None).malloc_trim
    except (OSError, AttributeError, TypeError):  # not glibc; no process handle on Windows
        return None
    trim.argtypes = [ctypes.c_size_t]
    return trim


# Rows times words of packed ids up to which equal sets are found by sorting
# the words; longer sets are sorted as Arrow binaries.
_PACKED_LIMIT = 1 << 27


def _merge_sets(group: Any, counts: Any, flat_id: Any, lengths: Any) -> tuple[Any, list[int], Any, Any]:
    """The distinct (group, ids) rows of the rows `group` (int64) with ids
    `flat_id` (each row's ids ascending, `lengths` of them, every row at
    least one id), sorted by group then ids as lists sort, with their
    summed `counts`: (group of each, summed counts, their ids flat, the
    offsets of each row's ids, one more than rows)."""
    import numpy as np

    n_rows = len(group)
    if n_rows == 0:
        return group[:0], [], np.zeros(0, dtype=np.int32), np.zeros(1, dtype=np.int64)
    ends = np.cumsum(lengths, dtype=np.int64)
    starts = ends - lengths
    bits = max(int(flat_id.max()).bit_length(), 1)
    group_bits = max(int(group.max()).bit_length(), 1)
    if bits > 32 or group_bits + bits > 64:
        return _merge_sets_arrow(group, counts, flat_id, lengths, ends)
    # each row's ids packed into words, most significant first and 0 after the last id (ids count
    # from 1), so that the words compare as the lists do: the first word under the group, then
    # `per_word` ids a word
    first_slots, per_word = (64 - group_bits) // bits, 64 // bits
    words = 1 + max(0, -(-(int(lengths.max()) - first_slots) // per_word))
    if n_rows * words > _PACKED_LIMIT or len(flat_id) >= 2**31:
        return _merge_sets_arrow(group, counts, flat_id, lengths, ends)
    # per id: its place in its row, the word it goes to, and its shift in that word (as int32)
    at = np.arange(len(flat_id), dtype=np.int32)
    at -= np.repeat(starts.astype(np.int32), lengths)
    head = at < first_slots
    later = at - first_slots
    np.maximum(later, 0, out=later)
    cell = np.repeat(np.arange(n_rows, dtype=np.int32) * words, lengths)
    if words > 1:
        word = later // per_word
        word += 1
        word[head] = 0
        cell += word
        del word
    shift = later % per_word
    np.subtract(per_word - 1, shift, out=shift)
    np.copyto(shift, first_slots - 1 - at, where=head)
    shift *= bits
    del at, later, head
    parts = flat_id.astype(np.uint64)
    parts <<= shift.astype(np.uint64)
    del shift
    first = np.flatnonzero(np.concatenate([[True], cell[1:] != cell[:-1]]))
    packed = np.zeros(n_rows * words, dtype=np.uint64)
    packed[cell[first]] = np.bitwise_or.reduceat(parts, first)
    del cell, parts, first
    packed = packed.reshape(n_rows, words)
    packed[:, 0] |= group.astype(np.uint64) << np.uint64(first_slots * bits)
    # sorted by the first word; the rows it leaves tied then by the others
    order = np.argsort(packed[:, 0])
    lead = packed[order, 0]
    tied = np.zeros(n_rows, dtype=bool)
    if words > 1 and n_rows > 1:
        equal = lead[1:] == lead[:-1]
        tied[1:] |= equal
        tied[:-1] |= equal
        at = np.flatnonzero(tied)
        if len(at):
            rows = order[at]
            order[at] = rows[np.lexsort([packed[rows, w] for w in range(words - 1, -1, -1)])]
    sorted_group = group[order]
    same = np.zeros(n_rows, dtype=bool)
    same[1:] = lead[1:] == lead[:-1]
    for w in range(1, words):
        column = packed[order, w]
        same[1:] &= column[1:] == column[:-1]
    del packed, lead
    run_start = np.flatnonzero(~same)
    merged_counts = np.add.reduceat(counts[order], run_start).tolist()
    kept = order[run_start]
    kept_lengths = lengths[kept]
    bounds = np.zeros(len(kept) + 1, dtype=np.int64)
    np.cumsum(kept_lengths, out=bounds[1:])
    # each kept row's ids, in the merged order
    offsets = np.repeat(starts[kept] - bounds[:-1], kept_lengths) + np.arange(int(bounds[-1]), dtype=np.int64)
    return sorted_group[run_start], merged_counts, flat_id[offsets].astype(np.int32, copy=False), bounds


def _merge_sets_arrow(group: Any, counts: Any, flat_id: Any, lengths: Any, ends: Any) -> tuple[Any, list[int], Any, Any]:
    """`_merge_sets` by sorting the rows as Arrow binaries of big-endian
    ids, whose bytes sort as the lists do."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc

    offsets = np.concatenate([[0], ends * 4])
    keys = pa.LargeBinaryArray.from_buffers(
        pa.large_binary(), len(group), [None, pa.py_buffer(offsets), pa.py_buffer(flat_id.astype(">u4").tobytes())]
    )
    table = pa.table({"g": pa.array(group), "key": keys, "c": pa.array(counts, pa.uint64())})
    del keys, offsets
    # sorted, then runs of equal (group, ids) summed: no hash table of the binary keys
    table = table.take(pc.sort_indices(table, sort_keys=[("g", "ascending"), ("key", "ascending")]))
    sorted_group = table.column("g").to_numpy()
    sorted_keys = table.column("key").combine_chunks()
    n_sorted = len(sorted_keys)
    same = np.zeros(n_sorted, dtype=bool)
    if n_sorted > 1:
        equal = pc.equal(sorted_keys.slice(1), sorted_keys.slice(0, n_sorted - 1))
        same[1:] = np.asarray(equal) & (sorted_group[1:] == sorted_group[:-1])
    run_start = np.nonzero(~same)[0]
    merged_keys = sorted_keys.take(pa.array(run_start))
    merged_counts = np.add.reduceat(table.column("c").to_numpy(), run_start).tolist() if n_sorted else []
    del table, sorted_keys, same
    key_offsets = np.frombuffer(merged_keys.buffers()[1], dtype=np.int64)[
        merged_keys.offset : merged_keys.offset + len(merged_keys) + 1
    ]
    id_array = np.frombuffer(merged_keys.buffers()[2], dtype=">u4").astype(np.int32)
    return sorted_group[run_start], merged_counts, id_array, key_offsets // 4


def _encode(column: Any) -> tuple[Any, Any]:
    """The distinct values of an Arrow column (nulls as one value) and each
    value's position among them, as int64."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc

    if isinstance(column, pa.ChunkedArray) and column.num_chunks > 1:
        # one array first: Arrow cannot unify chunks' dictionaries that encode nulls
        column = column.combine_chunks()
    encoded = pc.dictionary_encode(column, null_encoding="encode")
    if isinstance(encoded, pa.ChunkedArray):
        chunks = encoded.chunks
        if not chunks:
            return pa.array([], column.type), np.zeros(0, dtype=np.int64)
        dictionary = chunks[0].dictionary
        codes = np.concatenate([np.asarray(c.indices) for c in chunks]).astype(np.int64)
        return dictionary, codes
    return encoded.dictionary, np.asarray(encoded.indices).astype(np.int64)


def _encode_parted(column: Any, threads: int) -> tuple[Any, Any]:
    """`_encode` of a text column, hashed in parts on `threads` threads:
    texts of different byte lengths are never equal, so the texts are parted
    by their length and each part encoded on its own (nulls, of length 0,
    stay apart from "" within their part)."""
    import numpy as np
    import pyarrow as pa

    if threads <= 1 or len(column) < _PARTED_LEAST:
        return _encode(column)
    column = column.combine_chunks() if isinstance(column, pa.ChunkedArray) else column
    wide = pa.types.is_large_string(column.type)
    offsets = np.frombuffer(column.buffers()[1], dtype=np.int64 if wide else np.int32)[
        column.offset : column.offset + len(column) + 1
    ]
    parts = min(4 * threads, 64)
    part = (np.diff(offsets) % parts).astype(np.int8)
    del offsets
    order = np.argsort(part, kind="stable")
    bounds = np.searchsorted(part[order], np.arange(parts + 1)).tolist()
    del part

    def encoded(p: int) -> tuple[Any, Any]:
        return _encode(column.take(pa.array(order[bounds[p] : bounds[p + 1]])))

    done = _on_threads(encoded, list(range(parts)), threads)
    codes = np.empty(len(column), dtype=np.int64)
    base = 0
    for p, (values, part_codes) in enumerate(done):
        codes[order[bounds[p] : bounds[p + 1]]] = part_codes + base
        base += len(values)
    return pa.concat_arrays([values for values, _ in done]), codes


# Texts from which `_encode_parted` hashes parts on threads.
_PARTED_LEAST = 1 << 16


def _sorted_unique(values: Any) -> Any:
    """np.unique of an int64 array by sorting (faster than its hash table)."""
    import numpy as np

    values = np.sort(values, kind="stable")  # timsort: the values often come in sorted runs
    if len(values) < 2:
        return values
    keep = np.empty(len(values), dtype=bool)
    keep[0] = True
    np.not_equal(values[1:], values[:-1], out=keep[1:])
    return values[keep]


def _expand(cell_of_pair: Any, cell_start: Any, cell_len: Any, rank_of_key: Any) -> tuple[Any, Any]:
    """Every (pair, rank) of the pairs' cells, in pair order."""
    import numpy as np

    lengths = cell_len[cell_of_pair]
    total = int(lengths.sum())
    pair = np.repeat(np.arange(len(cell_of_pair), dtype=np.int64), lengths)
    ends = np.cumsum(lengths)
    offsets = np.repeat(cell_start[cell_of_pair] - (ends - lengths), lengths)
    return pair, rank_of_key[offsets + np.arange(total)]


def _positions(indices: Any) -> Any:
    """An index_in answer as int64 positions (every value is present)."""
    import numpy as np

    return np.asarray(indices.combine_chunks() if hasattr(indices, "combine_chunks") else indices).astype(np.int64)


def _numbers(column: Any) -> Any:
    import numpy as np

    return np.asarray(column.combine_chunks() if hasattr(column, "combine_chunks") else column)


def _split_cells(
    cells: Any, list_mark: str, separator: str, pairs: Any, cell_codes: Any, where: Any, tables: str,
    written_column: str, threads: int = 1,
) -> tuple[list[tuple[Any, Any]], list[str]]:
    """The names of each distinct cell, as parts of (cell index, name code)
    arrays, every name of a cell in one part, and the name of each code (a
    name may have two codes): cells of numeric ids read as numbers, other
    plain ASCII cells split by Arrow kernels, the rest one by one."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc

    index_type = np.int32 if len(cells) < 2**31 else np.int64
    # in slices, so that the kernels' passing arrays stay small
    def split(start: int) -> tuple[Any, Any, Any, Any, list[int]]:
        part = cells.slice(start, _SPLIT_CELLS)
        is_numeric = pc.fill_null(pc.match_substring_regex(part, _NUMERIC_CELL), False)
        numeric = pc.indices_nonzero(is_numeric)
        index, values = _split_numeric(pc.take(part, numeric))
        numeric_at = np.asarray(numeric).astype(index_type)[index] + index_type(start)
        if len(values) and int(values.max()) < 2**31:
            values = values.astype(np.int32)
        rest = pc.indices_nonzero(pc.invert(is_numeric))
        if len(rest) == 0:
            return numeric_at, values, np.zeros(0, dtype=index_type), pa.array([], pa.string()), []
        rest_index = np.asarray(rest).astype(index_type)
        index, items, left = _split_plain(pc.take(part, rest), list_mark, separator)
        return (numeric_at, values, rest_index[index] + index_type(start), items.cast(pa.string()),
                [int(rest_index[i]) + start for i in left])

    # the slices on threads of our own, kept in order
    done = _on_threads(split, list(range(0, len(cells), _SPLIT_CELLS)), threads)
    numeric_cell = [numeric_at for numeric_at, _, _, _, _ in done]
    numbers = [values for _, values, _, _, _ in done]
    cell_index = [text_at for _, _, text_at, _, _ in done]
    names = [items for _, _, _, items, _ in done]
    slow = [i for _, _, _, _, left in done for i in left]
    del done

    # the rest, one by one (each distinct cell once), as a part of their own; the first fault by row
    # order raised
    if slow:
        faults: list[tuple[int, str]] = []
        slow_index: list[int] = []
        slow_names: list[str] = []
        values = pc.take(cells, pa.array(slow, pa.int64())).to_pylist()
        for i, cell in zip(slow, values):
            try:
                if cell.startswith(list_mark):
                    found = cell_tables(cell[1:].split(separator) if len(cell) > 1 else [])
                else:
                    found = cell_tables(cell)
            except CellError as error:
                # the first row holding it, read or written
                n_pairs = pairs.num_rows
                held = cell_codes == i
                read = held[:n_pairs]
                written = held[n_pairs:] if len(held) > n_pairs else np.zeros(n_pairs, dtype=bool)
                firsts = _numbers(pairs.column("r"))
                row = int(firsts[read | written].min())
                column = tables if read.any() and int(firsts[read].min()) == row else written_column
                faults.append((row, column, str(error)))
                continue
            slow_index.extend([i] * len(found))
            slow_names.extend(found)
        if faults:
            row, column, message = min(faults)
            raise LogError(f"{where(row)}: column {column!r} holds {message}")
        numeric_cell.append(np.zeros(0, dtype=index_type))
        numbers.append(np.zeros(0, dtype=np.int32))
        cell_index.append(np.array(slow_index, dtype=index_type))
        names.append(pa.array(slow_names, pa.string()))

    # the numbers' codes first (by a table of flags while they are small), then the names'
    largest = max((int(values.max()) for values in numbers if len(values)), default=-1)
    if largest < _DENSE_NUMBERS:
        seen = np.zeros(largest + 1, dtype=bool)
        for values in numbers:
            seen[values] = True
        distinct_numbers = np.flatnonzero(seen)
        code_of_number = np.cumsum(seen, dtype=np.int32)
        code_of_number -= 1
        del seen

        def number_code(values: Any) -> Any:
            return code_of_number[values]
    else:
        distinct_numbers = _sorted_unique(np.concatenate([values.astype(np.int64) for values in numbers]))

        def number_code(values: Any) -> Any:
            return np.searchsorted(distinct_numbers, values).astype(np.int32)
    text_names, text_code = _encode(pa.concat_arrays([pa.array([], pa.string()), *names]))
    text_bounds = np.cumsum([0] + [len(items) for items in names]).tolist()
    del names
    text_code = text_code.astype(np.int32)
    text_code += len(distinct_numbers)
    parts = []
    for k in range(len(numbers)):
        parts.append((
            np.concatenate([numeric_cell[k], cell_index[k]]),
            np.concatenate([number_code(numbers[k]), text_code[text_bounds[k] : text_bounds[k + 1]]]),
        ))
        numeric_cell[k] = numbers[k] = cell_index[k] = None
    return parts, [str(n) for n in distinct_numbers.tolist()] + text_names.to_pylist()


# A cell of numeric ids as logs write them: ids of at most 18 digits, separated
# by commas, with spaces about them, inside a bracket pair or not; each run of
# digits in it is one id.
_ITEMS = "(?: *[0-9]{1,18} *)?(?:,(?: *[0-9]{1,18} *)?)*"
_NUMERIC_CELL = rf"^ *(?:{_ITEMS}|\[{_ITEMS}\]|\{{{_ITEMS}\}}|\({_ITEMS}\)) *$"
# Numbers below which their codes are found through a table of flags.
_DENSE_NUMBERS = 1 << 26


def _split_numeric(cells: Any) -> tuple[Any, Any]:
    """The ids of cells of numeric ids (`_NUMERIC_CELL`), as (cell position,
    id) arrays: split by commas and cast by Arrow's kernels."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc

    if len(cells) == 0:
        return np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int64)
    split = pc.split_pattern(pc.ascii_trim(cells, " []{}()"), ",")
    items = pc.ascii_trim(pc.list_flatten(split), " ")
    parent = pc.list_parent_indices(split)
    keep = pc.not_equal(items, "")
    values = pc.cast(pc.filter(items, keep), pa.int64())
    return np.asarray(pc.filter(parent, keep)).astype(np.int64), np.asarray(values)


# Distinct cells split by the kernels at a time.
_SPLIT_CELLS = 1 << 16


def _split_plain(cells: Any, list_mark: str, separator: str) -> tuple[Any, Any, list[int]]:
    """The names of the plain ASCII cells among `cells` by Arrow kernels, as
    (cell position, name) arrays, and the positions of the cells left to
    the row-by-row parser (quotes, non-ASCII text, unclosed brackets)."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc

    valid = pc.is_valid(cells)
    ascii_ = pc.fill_null(pc.string_is_ascii(cells), False)
    is_list = pc.fill_null(pc.starts_with(cells, list_mark), False)
    quoted = pc.fill_null(pc.match_substring_regex(cells, "['\"]"), False)
    # text cells: stripped; a bracket pair around them taken off, an unclosed one left to the parser
    text = pc.utf8_trim(pc.fill_null(cells, ""), _ASCII_SPACE)
    opening = pc.utf8_slice_codeunits(text, 0, 1)
    closing = pc.utf8_slice_codeunits(text, -1, 2**31 - 1)
    bracketed = pc.is_in(opening, value_set=pa.array(list(_CLOSING)))
    matched = pc.and_(pc.greater_equal(pc.utf8_length(text), 2), pc.or_(
        pc.or_(pc.and_(pc.equal(opening, "["), pc.equal(closing, "]")),
               pc.and_(pc.equal(opening, "{"), pc.equal(closing, "}"))),
        pc.and_(pc.equal(opening, "("), pc.equal(closing, ")")),
    ))
    plain_text = pc.and_(pc.and_(valid, ascii_), pc.and_(pc.invert(is_list), pc.invert(quoted)))
    plain_text = pc.and_(plain_text, pc.or_(pc.invert(bracketed), matched))
    plain_list = pc.and_(pc.and_(valid, ascii_), is_list)
    body = pc.if_else(
        pc.and_(bracketed, matched), pc.utf8_slice_codeunits(text, 1, -1), text
    )
    body = pc.if_else(plain_list, pc.utf8_slice_codeunits(pc.fill_null(cells, ""), 1, None), body)
    fast = pc.or_(plain_text, plain_list)
    fast_index = pc.indices_nonzero(fast)
    fast_body = pc.take(body, fast_index)
    fast_list = pc.take(plain_list, fast_index)
    # each cell split once: by commas, or by the separator of a joined list
    lists = pc.sum(fast_list).as_py() or 0
    if lists == 0:
        split = pc.split_pattern(fast_body, ",")
    elif lists == len(fast_list):
        split = pc.split_pattern(fast_body, separator)
    else:
        split = pc.if_else(fast_list, pc.split_pattern(fast_body, separator), pc.split_pattern(fast_body, ","))
    items = pc.utf8_trim(pc.list_flatten(split), _ASCII_SPACE)
    parent = pc.take(fast_index, pc.list_parent_indices(split))
    keep = pc.not_equal(items, "")
    items, parent = pc.filter(items, keep), pc.filter(parent, keep)
    digits = pc.ascii_is_decimal(items)
    stripped = pc.utf8_ltrim(items, "0")
    numbers = pc.if_else(pc.equal(stripped, ""), "0", stripped)
    items = pc.if_else(digits, numbers, items)
    slow = pc.indices_nonzero(pc.and_(valid, pc.invert(fast))).to_pylist()
    return parent.to_numpy(zero_copy_only=False).astype(np.int64), items, slow

