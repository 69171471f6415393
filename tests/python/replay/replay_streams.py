"""Streams for the replay's tests, written as `corvanta stream` writes them,
and the figures the fixtures share (in a module of its own name: the
conftest modules of the test folders all share the name conftest)."""

import json
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq

from corvanta.synthesis import read_statement

SCALE = 0.01
PASSWORD = "s3cret-pw"

# A short stream of reads and writes on TPC-DS: reads that return known row
# counts, an update that changes 3 rows, and inserts of fresh keys each
# followed, later, by the delete of the inserted range, so that the table
# neither drains nor grows.
READS = [
    ("SELECT i_item_sk FROM item WHERE i_item_sk <= 7", ["item"]),
    ("SELECT count(*) FROM store_sales JOIN date_dim ON ss_sold_date_sk = d_date_sk WHERE d_year = 2000", ["store_sales", "date_dim"]),
    ("SELECT s_store_sk, s_store_name FROM store ORDER BY 1", ["store"]),
    (read_statement("tpcds", ["customer", "store_sales"]).sql, ["customer", "store_sales"]),
]  # fmt: skip
WRITES = [
    ("UPDATE item SET i_current_price = i_current_price WHERE i_item_sk <= 3", "update", ["item"], ["item"]),
    ("INSERT INTO reason SELECT r_reason_sk + 1000000, r_reason_id, r_reason_desc FROM reason WHERE r_reason_sk = 1",
     "insert", ["reason"], ["reason"]),
    ("DELETE FROM reason WHERE r_reason_sk >= 1000000", "delete", ["reason"], ["reason"]),
]  # fmt: skip


def write_stream(folder, templates, statements, target="tpcds"):
    """A stream folder: `templates` as (sql, reads, writes), `statements` as
    (arrival_s, kind, template)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    rows = [
        {"seq": i, "arrival_s": float(t), "kind": kind, "template": number, "source_row": i,
         "reads": templates[number][1] if number < len(templates) else [],
         "writes": templates[number][2] if number < len(templates) else []}
        for i, (t, kind, number) in enumerate(statements)
    ]  # fmt: skip
    schema = pa.schema([
        ("seq", pa.int64()), ("arrival_s", pa.float64()), ("kind", pa.string()), ("template", pa.int64()),
        ("source_row", pa.int64()), ("reads", pa.list_(pa.string())), ("writes", pa.list_(pa.string())),
    ])  # fmt: skip
    pq.write_table(pa.Table.from_pylist(rows, schema=schema), folder / "stream.parquet")
    pq.write_table(
        pa.Table.from_pylist(
            [{"template": i, "sql": sql, "origin": "synthesized", "reads": r, "writes": w} for i, (sql, r, w) in enumerate(templates)],
            schema=pa.schema([("template", pa.int64()), ("sql", pa.string()), ("origin", pa.string()),
                              ("reads", pa.list_(pa.string())), ("writes", pa.list_(pa.string()))]),
        ),
        folder / "templates.parquet",
    )  # fmt: skip
    (folder / "mapping.json").write_text(json.dumps({"target": target}))
    return folder


def mixed_stream(folder, cycles=12, gap=0.02):
    """READS and WRITES in cycles: an insert, the reads, the update, the
    delete of what the insert added; `gap` seconds apart, so that on two
    clients the insert has long finished when its delete starts."""
    templates = [(sql, tables, []) for sql, tables in READS] + [(sql, r, w) for sql, _, r, w in WRITES]
    kinds = ["select"] * len(READS) + [kind for _, kind, _, _ in WRITES]
    insert, delete = len(READS) + 1, len(READS) + 2
    order = [insert, *range(len(READS) + 1), delete]
    statements = [(gap * k, kinds[n], n) for k, n in enumerate(order * cycles)]
    return write_stream(folder, templates, statements)
