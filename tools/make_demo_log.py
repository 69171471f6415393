"""Writes the demo query log shipped with the package (python/corvanta/data/demo/):
a few thousand rows shaped like a public warehouse log (instance_id,
database_id, arrival_timestamp, query_type, read_table_ids, write_table_ids,
feature_fingerprint), over three databases, with repeated fingerprints,
dashboard bursts, loads, updates, deletes and maintenance statements; and a
catalogue of its table names. The same seed always writes the same bytes:
    python tools/make_demo_log.py [FOLDER]"""

from __future__ import annotations

import csv
import io
import random
import sys
from datetime import datetime, timedelta
from pathlib import Path

DEFAULT_FOLDER = Path(__file__).resolve().parent.parent / "python" / "corvanta" / "data" / "demo"
LOG_FILE = "query_log.csv"
CATALOG_FILE = "catalog.csv"
COLUMNS = [
    "instance_id", "database_id", "arrival_timestamp", "query_type",
    "read_table_ids", "write_table_ids", "feature_fingerprint",
]  # fmt: skip
SEED = 20240304
START = datetime(2024, 3, 4, 8, 0, 0)
HOURS = 6

# Each database: its fact tables, dimension tables, staging and audit tables.
DATABASES = [
    (1, 1, "shop", ["orders", "order_items", "returns"], ["customers", "products", "stores", "calendar", "promotions"]),
    (1, 2, "web", ["page_views", "sessions"], ["visitors", "pages", "campaigns", "calendar"]),
    (2, 3, "stock", ["stock_moves", "inventory"], ["warehouses", "products", "suppliers", "calendar"]),
]


def _tables() -> tuple[dict[tuple[int, int], dict[str, int]], dict[int, str]]:
    ids: dict[tuple[int, int], dict[str, int]] = {}
    catalogue: dict[int, str] = {}
    next_id = 101
    for instance, database, schema, facts, dims in DATABASES:
        own: dict[str, int] = {}
        for name in facts + dims + ["staging", "audit_log"]:
            own[name] = next_id
            catalogue[next_id] = f"{schema}.{name}"
            next_id += 1
        ids[(instance, database)] = own
    return ids, catalogue


def _cell(ids: list[int]) -> str:
    return ",".join(str(i) for i in sorted(ids))


def demo_rows(seed: int = SEED) -> tuple[list[list[str]], dict[int, str]]:
    """The log's rows (cells as text, in arrival order) and the catalogue."""
    rng = random.Random(seed)
    ids, catalogue = _tables()
    events: list[tuple[datetime, int, int, str, list[int], list[int], str]] = []
    fingerprint = 5000
    for instance, database, _schema, facts, dims in DATABASES:
        own = ids[(instance, database)]
        # Read templates: a fact with a few dimensions, or dimensions alone.
        templates = []
        for _ in range(40):
            fingerprint += 1
            if rng.random() < 0.8:
                chosen = rng.sample(facts, rng.choice([1, 1, 2]))
                chosen += rng.sample(dims, rng.randint(1, min(4, len(dims))))
            else:
                chosen = rng.sample(dims, rng.randint(1, 2))
            templates.append((str(fingerprint), [own[t] for t in chosen]))
        weights = [1.0 / (rank + 1) ** 1.2 for rank in range(len(templates))]
        dashboard = templates[:6]
        moment = START
        end = START + timedelta(hours=HOURS)
        while moment < end:
            moment += timedelta(seconds=rng.expovariate(1 / 30.0))
            roll = rng.random()
            if roll < 0.78:
                fp, reads = rng.choices(templates, weights)[0]
                events.append((moment, instance, database, "select", reads, [], fp))
            elif roll < 0.86:
                fact = own[rng.choice(facts)]
                events.append((moment, instance, database, "insert", [own["staging"]], [fact], f"load-{fact}"))
            elif roll < 0.89:
                events.append((moment, instance, database, "copy", [], [own["staging"]], f"copy-{database}"))
            elif roll < 0.92:
                dim = own[rng.choice(dims)]
                events.append((moment, instance, database, "update", [dim], [dim], f"update-{dim}"))
            elif roll < 0.94:
                fact = own[facts[0]]
                events.append((moment, instance, database, "delete", [fact], [fact], f"purge-{fact}"))
            elif roll < 0.96:
                events.append((moment, instance, database, "insert", [], [own["audit_log"]], f"audit-{database}"))
            elif roll < 0.98:
                events.append((moment, instance, database, "vacuum", [], [], ""))
            else:
                events.append((moment, instance, database, "analyze", [], [], ""))
        # Dashboard refreshes: every hour, the same queries within a minute.
        for hour in range(HOURS):
            at = START + timedelta(hours=hour, minutes=rng.randint(5, 50))
            for _ in range(60):
                fp, reads = rng.choice(dashboard)
                events.append((at + timedelta(seconds=rng.uniform(0, 45)), instance, database, "select", reads, [], fp))
    events.sort(key=lambda e: (e[0], e[1], e[2], e[6]))
    rows = [
        [str(inst), str(db), moment.strftime("%Y-%m-%d %H:%M:%S.%f"), kind, _cell(reads), _cell(writes), fp]
        for moment, inst, db, kind, reads, writes, fp in events
    ]
    return rows, catalogue


def demo_files(seed: int = SEED) -> dict[str, bytes]:
    """File name -> bytes of the demo folder."""
    rows, catalogue = demo_rows(seed)
    log = io.StringIO()
    writer = csv.writer(log, lineterminator="\n")
    writer.writerow(COLUMNS)
    writer.writerows(rows)
    names = io.StringIO()
    writer = csv.writer(names, lineterminator="\n")
    writer.writerow(["id", "name"])
    writer.writerows([[key, value] for key, value in sorted(catalogue.items())])
    return {LOG_FILE: log.getvalue().encode(), CATALOG_FILE: names.getvalue().encode()}


def main(argv: list[str]) -> int:
    folder = Path(argv[1]) if len(argv) > 1 else DEFAULT_FOLDER
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in demo_files().items():
        (folder / name).write_bytes(data)
        print(f"wrote {folder / name} ({len(data):,} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
