"""Fixtures of the replay's tests: a tiny TPC-DS in an embedded DuckDB, and a
PostgreSQL server started for the session (initdb into a temporary folder,
pg_ctl on a free port, as an unprivileged user; stopped by its own pid)."""

import shutil

import pytest

from postgres_server import postgres_server as start_postgres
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


@pytest.fixture(scope="session")
def postgres_server():
    """(url with the password, port): a PostgreSQL server of the session's own,
    password login for the user that runs it."""
    with start_postgres(PASSWORD) as server:
        yield server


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
