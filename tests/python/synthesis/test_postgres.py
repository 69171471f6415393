"""The statements run on PostgreSQL as written: a server the test starts
itself (PostgreSQL's own initdb, pg_ctl and psql), loaded with the TPC-H and
TPC-DS data DuckDB generates at scale factor 0.01, and JOB's tables empty."""

import itertools
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from corvanta.synthesis import read_statement
from corvanta.synthesis.real import real_queries
from corvanta.targets import load_schema, load_target

from .test_read_statement import TPCDS_CASES, TPCDS_SETS


def _tool(name):
    for folder in sorted(Path("/usr/lib/postgresql").glob("*/bin"), reverse=True):
        if (folder / name).is_file():
            return str(folder / name)
    return shutil.which(name)


def _as_server_user(argv):
    # initdb refuses root: run the server's tools as the postgres account
    if os.geteuid() == 0:
        return ["runuser", "-u", "postgres", "--", *argv]
    return argv


def _server_env():
    # The server's programs are not the tests' own: no sanitizer runtime
    # preloaded into them when the tests run under one (initdb hangs in it).
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return str(probe.getsockname()[1])


def _stop(pid):
    """Stops the server by its pid: a fast shutdown, then a kill after 30 s."""
    os.kill(pid, signal.SIGINT)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)


@pytest.fixture(scope="module")
def postgres(tmp_path_factory, tpch_duckdb, tpcds_duckdb):
    """psql's argv prefix for a fresh server holding TPC-H, TPC-DS and JOB, each
    in a schema of its name."""
    tools = {name: _tool(name) for name in ("initdb", "pg_ctl", "psql")}
    if not all(tools.values()):
        pytest.skip("PostgreSQL's initdb, pg_ctl and psql are not installed")
    if os.geteuid() == 0:
        try:
            pwd.getpwnam("postgres")
        except KeyError:
            pytest.fail("running as root, the server needs an unprivileged account named postgres")
        if shutil.which("runuser") is None:
            pytest.fail("running as root, the server's tools need runuser to drop to the postgres account")
    root = tmp_path_factory.mktemp("postgres")
    # The server's folders sit outside pytest's private one, which its
    # account could not enter.
    server = Path(tempfile.mkdtemp(prefix="corvanta-postgres-"))
    data, sockets = server / "data", server / "socket"
    sockets.mkdir()
    if os.geteuid() == 0:
        for path in (server, sockets):
            shutil.chown(path, "postgres")
    subprocess.run(_as_server_user([tools["initdb"], "-D", str(data), "-A", "trust", "-U", "bench"]),
                   check=True, capture_output=True, env=_server_env())  # fmt: skip
    port = _free_port()
    options = f"-p {port} -k {sockets} -c listen_addresses=''"
    started = subprocess.run(_as_server_user([tools["pg_ctl"], "-D", str(data), "-o", options, "-w", "-l", str(server / "log"), "start"]),
                             capture_output=True, text=True, env=_server_env())  # fmt: skip
    pid_file = data / "postmaster.pid"
    pid = int(pid_file.read_text().split()[0]) if pid_file.is_file() else None
    psql = [tools["psql"], "-h", str(sockets), "-p", port, "-U", "bench", "-d", "postgres", "-X", "-q", "-v", "ON_ERROR_STOP=1"]
    try:
        assert started.returncode == 0 and pid is not None, started.stderr + (server / "log").read_text()
        for name, connection in (("tpch", tpch_duckdb), ("tpcds", tpcds_duckdb), ("job", None)):
            script = [f"CREATE SCHEMA {name};", f"SET search_path = {name};"]
            for table in load_schema(name).tables.values():
                columns = ", ".join(f"{c.name} {c.type}" for c in table.columns)
                script.append(f"CREATE TABLE {table.name} ({columns}, PRIMARY KEY ({', '.join(table.primary_key)}));")
                if connection is None:
                    continue
                path = root / f"{name}_{table.name}.csv"
                connection.execute(f"COPY {table.name} TO '{path}' (HEADER false)")
                os.chmod(path, 0o644)
                script.append(f"\\copy {table.name} FROM '{path}' WITH (FORMAT csv)")
            script.append("ANALYZE;")
            subprocess.run(psql, input="\n".join(script), text=True, check=True, capture_output=True, env=_server_env())
        yield psql
    finally:
        if pid is not None:
            _stop(pid)
        shutil.rmtree(server, ignore_errors=True)


def run_all(psql, target, statements):
    """Runs each (label, sql) on the server in `target`'s schema; every
    failing statement is named with PostgreSQL's message."""
    script = [f"SET search_path = {target};", "SET statement_timeout = '60s';", "\\set ON_ERROR_STOP 0"]
    for label, sql in statements:
        script += [f"\\echo @@ {label}", sql.rstrip().rstrip(";") + ";"]
    result = subprocess.run(
        [*psql, "-o", os.devnull], input="\n".join(script), text=True, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, timeout=600, env=_server_env(),
    )  # fmt: skip
    failures, label = [], None
    for line in result.stdout.splitlines():
        if line.startswith("@@ "):
            label = line[3:]
        elif line.startswith(("ERROR:", "psql:")):
            failures.append(f"{label}: {line}")
    assert result.returncode == 0 and not failures, "\n".join(failures) or result.stdout


def _synthesized_sets(target):
    """All subsets of TPC-H; for TPC-DS the real queries' sets and the sets
    with folds, of dimensions only, of facts with their returns; for JOB
    (empty tables) the real queries' sets."""
    if target == "tpch":
        names = load_target("tpch").table_names
        return [t for size in range(1, len(names) + 1) for t in itertools.combinations(names, size)]
    if target == "tpcds":
        return TPCDS_SETS + [tuple(case) for case in TPCDS_CASES]
    return sorted({q.reads for q in real_queries(target)})


@pytest.mark.parametrize("target", ["tpch", "tpcds", "job"])
def test_synthesized_statements_run_on_postgres(postgres, target):
    statements = []
    for number, tables in enumerate(_synthesized_sets(target)):
        statement = read_statement(target, tables, source="synthesized", variant=number, seed=1)
        statements.append((f"{target} " + "+".join(tables), statement.sql))
    run_all(postgres, target, statements)


@pytest.mark.parametrize("target", ["tpch", "tpcds", "job"])
def test_real_queries_and_their_wrapped_variants_run_on_postgres(postgres, target):
    statements = []
    groups = {}
    for query in real_queries(target):
        groups.setdefault(query.reads, []).append(query)
    for tables, group in groups.items():
        for variant in (0, len(group)):  # the text itself, and a wrapped round
            statement = read_statement(target, tables, variant=variant)
            statements.append((f"{statement.origin} variant {variant}", statement.sql))
        for query in group[1:]:
            statements.append((query.name, query.sql))
    run_all(postgres, target, statements)
