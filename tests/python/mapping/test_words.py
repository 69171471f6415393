"""The words of the summary and report fit what was done: the advice after
each method, weight instead of queries when the counts are a column's
weights, the marks of undecided placements and the name options of
`corvanta map`."""

import json
from dataclasses import replace
from pathlib import Path

import pytest

from corvanta.cli import main
from corvanta.mapping import map_workload
from corvanta.mapping.report import judge_restarts, markdown_report, summary_lines
from corvanta.workload import from_sql

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"
SSB = Path(__file__).parent.parent / "data" / "ssb.sql"


@pytest.fixture(scope="module")
def result():
    return map_workload(from_sql(SSB.read_text()), threads=2)


@pytest.mark.parametrize(
    ("method", "proven", "workers_at_best", "stop", "says", "never"),
    [
        ("exact", True, 8, "proof", ["nothing to raise"], ["restarts", "iterations"]),
        ("exact", False, 8, "time limit", ["time for the proof", "longer time limit (`--time-limit`"], ["restarts"]),
        # ILS workers share their bests: how many hold it is no evidence.
        ("ils", False, 1, "budget", ["says little", "twice the iterations", "(`--iterations`"], ["restarts", "rare find:"]),
        ("ils", False, 8, "budget", ["says little"], ["restarts", "unlikely"]),
        ("ils", False, 8, "time limit", ["before the workers agreed", "a longer time limit may"], ["restarts"]),
        ("ils", False, 1, "agreed", ["agreed on this best", "unlikely to find"], ["restarts", "rare find:"]),
        ("restarts", False, 1, "budget", ["more restarts may well", "raise the restarts (`--restarts`"], ["iterations"]),
    ],
)
def test_the_advice_fits_the_method(result, method, proven, workers_at_best, stop, says, never):
    summary = replace(
        result.summary, method=method, proven_optimal=proven, workers_at_best=workers_at_best, stop_reason=stop
    )
    shown = replace(result, summary=summary)
    judged = judge_restarts(shown)
    report = markdown_report(shown).split("## Judging the search")[1]
    for words in says:
        assert words in judged + report
    for words in never:
        assert words not in judged and words not in report


def test_a_count_column_is_called_weight_not_queries(tmp_path, capsys):
    out_json = tmp_path / "r.json"
    argv = ["map", str(EXAMPLES / "query_log.csv"), "--count", "runs", "--group", "cluster=east", "--target", "tpch",
            "--threads", "1", "--json", str(out_json), "--report", str(tmp_path / "r.md")]
    assert main(argv) == 0
    out = capsys.readouterr().out
    data = json.loads(out_json.read_text())
    assert f"total weight {data['summary']['queries']:,} (runs)" in out
    assert " per unit of runs; " in out and "of the weight lands exactly" in out
    assert " queries\n" not in out.split("target:")[0]
    assert data["summary"]["weight_name"] == "runs"
    assert "| mean distance per unit of runs |" in (tmp_path / "r.md").read_text()


def test_map_marks_undecided_placements_and_takes_the_name_options(tmp_path, capsys):
    assert main(["map", str(SSB), "--threads", "2"]) == 0
    out = capsys.readouterr().out
    mapping = out.split("mapping (target table <- workload tables):\n")[1]
    assert "store_sales <- lineorder=" in mapping and "customer*" in mapping
    assert "  * tied: " in mapping and "  = read by the same queries" in mapping
    assert "names: broke ties with 1 swap at the same distance" in out

    assert main(["map", str(SSB), "--threads", "2", "--no-name-ties"]) == 0
    plain = capsys.readouterr().out
    assert "names: did not break ties (off)" in plain and "store_sales <- lineorder" not in plain

    hints = tmp_path / "hints.json"
    hints.write_text(json.dumps({"customer": "store"}))
    assert main(["map", str(SSB), "--threads", "2", "--name-hints", str(hints)]) == 0
    assert "store       <- customer*" in capsys.readouterr().out
    hints.write_text(json.dumps({"customer": ["store"]}))
    assert main(["map", str(SSB), "--threads", "2", "--name-hints", str(hints)]) == 2
    assert "must hold one object of table names" in capsys.readouterr().err
    assert main(["map", str(SSB), "--name-hints", str(hints), "--json", str(hints)]) == 2
    assert "is the file of --name-hints too" in capsys.readouterr().err
