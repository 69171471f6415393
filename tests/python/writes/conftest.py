"""Fixtures of the writes' tests: a PostgreSQL server of the session's
own (initdb into a temporary folder, on a free port, as an unprivileged
user; stopped by its pid)."""

import pytest

from postgres_server import postgres_server


@pytest.fixture(scope="session")
def postgres_url():
    """The URL of a PostgreSQL server started for the session (trust login
    on 127.0.0.1 for the user that runs it)."""
    pytest.importorskip("psycopg")
    with postgres_server() as (url, _):
        yield url
