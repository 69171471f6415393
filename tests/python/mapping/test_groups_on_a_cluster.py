"""Groups mapped as tasks of a local Dask cluster give the local answers;
clusters whose workers lack corvanta or run another version are refused
before any task; a shard that starts after the call's deadline runs no
worker; `corvanta map --scheduler` writes what the local run writes."""

import json
import os
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

distributed = pytest.importorskip("distributed")

import corvanta  # noqa: E402
from corvanta.cli import main  # noqa: E402
from corvanta.cli import map_command  # noqa: E402
from corvanta.errors import ArgumentValueError  # noqa: E402
from corvanta.mapping.groups import map_groups  # noqa: E402
from corvanta.search import distributed as corvanta_distributed  # noqa: E402
from corvanta.search.methods import MethodPlan  # noqa: E402
from corvanta.search.problem import Problem, SearchSize  # noqa: E402
from corvanta.targets import load_target  # noqa: E402
from corvanta.workload import generate_workload  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"
TPCDS = load_target("tpcds")
# Groups of different sizes, so that the largest-first order differs from
# the order of the groups.
GROUPS = {f"db{k}": generate_workload(n, 3 * n, seed=k) for k, n in enumerate((6, 25, 12, 40))}
OPTIONS = dict(iterations=60, name_ties=False)


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as cluster, distributed.Client(cluster) as client:
        yield cluster, client


def comparable(result):
    return result.best_distance, result.tables, result.search.assignment, result.search.work


def test_groups_on_a_cluster_equal_the_local_run_and_run_largest_first(cluster):
    _, client = cluster
    local = map_groups(GROUPS, threads=2, **OPTIONS)
    with distributed.get_task_stream(client) as stream:
        remote = map_groups(GROUPS, client=client, **OPTIONS)
    assert list(remote) == list(GROUPS)  # the order of the groups, whatever the order of the tasks
    assert {value: comparable(r) for value, r in remote.items()} == {value: comparable(r) for value, r in local.items()}
    tasks = sorted((t for t in stream.data if "corvanta-groups-" in str(t["key"])), key=lambda t: t["startstops"][0]["start"])
    assert len(tasks) == len(GROUPS)
    # The two largest groups start first, one on each worker thread.
    first = {int(str(t["key"]).rsplit("-", 1)[1]) for t in tasks[:2]}
    assert first == {1, 3}


def test_the_options_of_each_mapping_are_not_taken_for_daskss_own(cluster):
    _, client = cluster
    # `workers` is a keyword of Client.submit too: here it is the search's.
    got = map_groups({"a": GROUPS["db0"]}, client=client, workers=range(3), **OPTIONS)
    assert sorted(got["a"].search.workers) == [0, 1, 2]


def test_a_shard_that_starts_after_the_deadline_runs_no_worker(cluster):
    _, client = cluster
    w = GROUPS["db1"]
    problem = Problem.prepare(w.scansets, w.counters, TPCDS.scansets, w.n_tables, TPCDS.n_tables, size=SearchSize(2, 1, 1))
    plan = MethodPlan(method="ils", budget=None, time_limit=30.0)
    event = distributed.Event("corvanta-test-cancel", client=client)
    late = client.submit(corvanta_distributed._solve_shard, problem, [0, 1], plan, 1, event.name, time.time() - 1, pure=False)
    assert late.result() == []
    on_time = client.submit(
        corvanta_distributed._solve_shard, problem, [0], MethodPlan(method="ils", budget=5), 1, event.name, None, pure=False
    )
    assert [row[0] for row in on_time.result()] == [0]


def test_a_call_with_the_same_problem_sends_it_once(cluster):
    _, client = cluster
    w = GROUPS["db2"]
    args = (w.scansets, w.counters, TPCDS.scansets, w.n_tables, TPCDS.n_tables)
    first = corvanta_distributed.solve(*args, client=client, restarts=1, workers=range(2))
    sent = corvanta_distributed._SENT[client][1].key
    again = corvanta_distributed.solve(*args, client=client, restarts=1, workers=range(2))
    assert again == first and corvanta_distributed._SENT[client][1].key == sent
    other = generate_workload(7, 9, seed=99)
    corvanta_distributed.solve(
        other.scansets, other.counters, TPCDS.scansets, other.n_tables, TPCDS.n_tables,
        client=client, restarts=1, workers=range(2),
    )  # fmt: skip
    assert corvanta_distributed._SENT[client][1].key != sent


# A worker that lacks corvanta, or has another version, made by a
# sitecustomize module on the worker's path: it hides the installed package
# from imports and from the package metadata, or names another version.
_HIDE = """
import importlib.abc, importlib.metadata as metadata, sys
_version = metadata.version
def version(name):
    if name == "corvanta":
        {answer}
    return _version(name)
metadata.version = version
class _Hidden(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == "corvanta" or name.startswith("corvanta."):
            raise ModuleNotFoundError(name)
        return None
sys.meta_path.insert(0, _Hidden())
"""


@pytest.mark.parametrize(
    "answer, message",
    [
        ("raise metadata.PackageNotFoundError(name)", "without corvanta: tcp://"),
        ("return '0.0.1'", r"with another version: tcp://\S+ \(0\.0\.1\)"),
    ],
)
def test_a_cluster_whose_worker_lacks_our_corvanta_is_refused_before_any_task(tmp_path, answer, message):
    (tmp_path / "sitecustomize.py").write_text(textwrap.dedent(_HIDE.format(answer=answer)))
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        env = {**os.environ, "PYTHONPATH": str(tmp_path)}
        dask = Path(sys.executable).with_name("dask")
        worker = subprocess.Popen(
            [str(dask), "worker", cluster.scheduler_address, "--nthreads", "1", "--no-dashboard"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )  # fmt: skip
        try:
            with distributed.Client(cluster) as client:
                client.wait_for_workers(2, timeout=60)
                with pytest.raises(ArgumentValueError, match=message):
                    corvanta_distributed.check_workers(client)
                w = GROUPS["db0"]
                with pytest.raises(ArgumentValueError, match=message):
                    corvanta_distributed.solve(
                        w.scansets, w.counters, TPCDS.scansets, w.n_tables, TPCDS.n_tables, client=client, restarts=1
                    )
                with pytest.raises(ArgumentValueError, match=message):
                    map_groups(GROUPS, client=client, **OPTIONS)
                our_version = corvanta.__version__
                assert our_version in str(pytest.raises(ArgumentValueError, corvanta_distributed.check_workers, client).value)
        finally:
            worker.terminate()
            worker.wait(timeout=30)


def run(argv, capsys):
    try:
        code = main(argv)
    except SystemExit as exit:
        code = exit.code
    out, err = capsys.readouterr()
    return code, out, err


def test_corvanta_map_on_a_scheduler_writes_what_the_local_run_writes(cluster, tmp_path, capsys):
    scheduler, _ = cluster
    log = str(EXAMPLES / "query_log.csv")
    outputs = {}
    for where, extra in (("local", []), ("cluster", ["--scheduler", scheduler.scheduler_address])):
        folder = tmp_path / where
        folder.mkdir()
        argv = ["map", log, "--group", "cluster=*", "--count", "runs", "--iterations", "20", "--no-progress",
                "--json", str(folder / "r.json"), *extra]  # fmt: skip
        code, out, err = run(argv, capsys)
        assert code == 0, err
        assert "== group cluster=east ==" in out and "== group cluster=west ==" in out
        outputs[where] = {
            name: {k: v for k, v in json.loads((folder / name).read_text()).items() if k not in ("search", "time")}
            for name in sorted(os.listdir(folder))
        }
    assert list(outputs["cluster"]) == ["r-cluster-east.json", "r-cluster-west.json"]
    assert outputs["cluster"] == outputs["local"]


def test_a_scheduler_that_does_not_answer_is_one_line_and_status_2(capsys, monkeypatch):
    monkeypatch.setattr(map_command, "SCHEDULER_TIMEOUT", 1.0)
    log = str(EXAMPLES / "query_log.csv")
    code, out, err = run(["map", log, "--group", "cluster=*", "--scheduler", "tcp://127.0.0.1:9", "--no-progress"], capsys)
    assert code == 2
    assert err.count("\n") == 1 and "cannot reach the Dask scheduler at tcp://127.0.0.1:9" in err
