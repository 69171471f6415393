"""Fixtures of the replay's tests: a tiny TPC-DS in an embedded DuckDB, and a
PostgreSQL server started for the session (initdb into a temporary folder,
pg_ctl on a free port, as an unprivileged user; stopped by its own pid)."""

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

from replay_streams import PASSWORD, SCALE


@pytest.fixture(scope="session")
def tpcds_duckdb(tmp_path_factory):
    """A DuckDB file with TPC-DS at scale 0.01, loaded by the load step."""
    from corvanta.engines import open_engine
    from corvanta.engines.load import load

    path = tmp_path_factory.mktemp("duckdb") / "tpcds.duckdb"
    engine = open_engine(f"duckdb://{path}")
    try:
        assert load(engine, "tpcds", SCALE)
    finally:
        engine.close()
    return path


@pytest.fixture
def duckdb_copy(tpcds_duckdb, tmp_path):
    """A fresh copy of the loaded DuckDB file, for a test that writes."""
    path = tmp_path / "tpcds.duckdb"
    shutil.copy(tpcds_duckdb, path)
    return path


def _postgres_bin():
    for folder in sorted(Path("/usr/lib/postgresql").glob("*/bin"), reverse=True):
        if (folder / "initdb").exists() and (folder / "pg_ctl").exists():
            return folder
    found = shutil.which("pg_ctl")
    return Path(found).parent if found and shutil.which("initdb") else None


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="session")
def postgres_server():
    """(url with the password, port): a PostgreSQL server of the session's own,
    password login for the user postgres."""
    binaries = _postgres_bin()
    if binaries is None:
        pytest.skip("PostgreSQL's initdb and pg_ctl are not installed (Debian package postgresql)")
    as_root = os.geteuid() == 0
    if as_root:
        try:
            account = pwd.getpwnam("postgres")
        except KeyError:
            pytest.skip("running as root, and there is no unprivileged user postgres to run the server")
    folder = Path(tempfile.mkdtemp(prefix="corvanta-pg-"))
    data = folder / "data"
    pwfile = folder / "pw"
    pwfile.write_text(PASSWORD + "\n")
    if as_root:
        for path in (folder, pwfile):
            os.chown(path, account.pw_uid, account.pw_gid)
    prefix = ["runuser", "-u", "postgres", "--"] if as_root else []
    user = "postgres" if as_root else pwd.getpwuid(os.geteuid()).pw_name
    port = _free_port()
    # The server's programs are not the tests' own: no sanitizer runtime
    # preloaded into them when the tests run under one.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}
    subprocess.run(
        [*prefix, str(binaries / "initdb"), "-D", str(data), "-U", user, "--auth=scram-sha-256",
         f"--pwfile={pwfile}", "-E", "UTF8", "--locale=C"],
        check=True, capture_output=True, env=env,
    )  # fmt: skip
    subprocess.run(
        [*prefix, str(binaries / "pg_ctl"), "-D", str(data), "-l", str(folder / "log"), "-w", "-t", "60",
         "-o", f"-p {port} -k {folder} -c listen_addresses=127.0.0.1 -c fsync=off", "start"],
        check=True, capture_output=True, env=env,
    )  # fmt: skip
    pid = int((data / "postmaster.pid").read_text().split()[0])
    try:
        yield f"postgresql://{user}:{PASSWORD}@127.0.0.1:{port}/postgres", port
    finally:
        os.kill(pid, signal.SIGINT)  # fast shutdown
        for _ in range(300):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="session")
def tpcds_postgres(postgres_server):
    """The session's server with TPC-DS at scale 0.01 in a database of its
    own, loaded by the load step."""
    import psycopg

    url, port = postgres_server
    with psycopg.connect(url, autocommit=True) as connection:
        connection.execute("CREATE DATABASE tpcds")
    url = url.rsplit("/", 1)[0] + "/tpcds"
    from corvanta.engines import open_engine
    from corvanta.engines.load import load

    engine = open_engine(url)
    try:
        assert load(engine, "tpcds", SCALE)
    finally:
        engine.close()
    return url
