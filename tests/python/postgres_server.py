"""A PostgreSQL server of a test session's own: initdb into a temporary
folder, pg_ctl on a free port as an unprivileged user (initdb refuses root),
stopped by its own pid at the end; and how to run PostgreSQL's own client
programs (psql) beside it."""

import contextlib
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path

import pytest


def _postgres_bin() -> Path | None:
    for folder in sorted(Path("/usr/lib/postgresql").glob("*/bin"), reverse=True):
        if (folder / "initdb").exists() and (folder / "pg_ctl").exists():
            return folder
    found = shutil.which("pg_ctl")
    return Path(found).parent if found and shutil.which("initdb") else None


def postgres_program(name: str) -> str | None:
    """The path of PostgreSQL's program `name` (psql, ...), from the server's
    own folder first; None when it is not installed."""
    binaries = _postgres_bin()
    if binaries is not None and (binaries / name).is_file():
        return str(binaries / name)
    return shutil.which(name)


def server_env() -> dict[str, str]:
    """The environment to run PostgreSQL's programs in: the tests' own, less
    a sanitizer runtime preloaded when the tests run under one (initdb hangs
    in it, and these programs are not the tests' own)."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def postgres_server(password: str | None = None) -> Iterator[tuple[str, int]]:
    """Yields (url, port) of a fresh server on 127.0.0.1: trust login for the
    user that runs it, or password login when `password` is given (the url
    then carries it). Skips the test when the server's programs or, as root,
    an unprivileged account postgres are missing."""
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
    auth = ["--auth=trust"]
    owned = [folder]
    if password is not None:
        pwfile = folder / "pw"
        pwfile.write_text(password + "\n")
        auth = ["--auth=scram-sha-256", f"--pwfile={pwfile}"]
        owned.append(pwfile)
    if as_root:
        for path in owned:
            os.chown(path, account.pw_uid, account.pw_gid)
    prefix = ["runuser", "-u", "postgres", "--"] if as_root else []
    user = "postgres" if as_root else pwd.getpwuid(os.geteuid()).pw_name
    port = _free_port()
    env = server_env()
    subprocess.run(
        [*prefix, str(binaries / "initdb"), "-D", str(data), "-U", user, *auth, "-E", "UTF8", "--locale=C"],
        check=True, capture_output=True, env=env,
    )  # fmt: skip
    started = subprocess.run(
        [*prefix, str(binaries / "pg_ctl"), "-D", str(data), "-l", str(folder / "log"), "-w", "-t", "60",
         "-o", f"-p {port} -k {folder} -c listen_addresses=127.0.0.1 -c fsync=off", "start"],
        capture_output=True, text=True, env=env,
    )  # fmt: skip
    pid_file = data / "postmaster.pid"
    pid = int(pid_file.read_text().split()[0]) if pid_file.is_file() else None
    login = user if password is None else f"{user}:{password}"
    try:
        if started.returncode != 0 or pid is None:
            log = folder / "log"
            pytest.fail(f"the test's PostgreSQL server did not start: {started.stderr}{log.read_text() if log.is_file() else ''}")
        yield f"postgresql://{login}@127.0.0.1:{port}/postgres", port
    finally:
        if pid is not None:
            _stop(pid)
        shutil.rmtree(folder, ignore_errors=True)


def _stop(pid: int) -> None:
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
