"""A PostgreSQL server of a test session's own: initdb into a temporary
folder, pg_ctl on a free port as an unprivileged user (initdb refuses root),
stopped by its own pid at the end."""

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
    # The server's programs are not the tests' own: no sanitizer runtime
    # preloaded into them when the tests run under one (initdb hangs in it).
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}
    subprocess.run(
        [*prefix, str(binaries / "initdb"), "-D", str(data), "-U", user, *auth, "-E", "UTF8", "--locale=C"],
        check=True, capture_output=True, env=env,
    )  # fmt: skip
    subprocess.run(
        [*prefix, str(binaries / "pg_ctl"), "-D", str(data), "-l", str(folder / "log"), "-w", "-t", "60",
         "-o", f"-p {port} -k {folder} -c listen_addresses=127.0.0.1 -c fsync=off", "start"],
        check=True, capture_output=True, env=env,
    )  # fmt: skip
    pid = int((data / "postmaster.pid").read_text().split()[0])
    login = user if password is None else f"{user}:{password}"
    try:
        yield f"postgresql://{login}@127.0.0.1:{port}/postgres", port
    finally:
        os.kill(pid, signal.SIGINT)  # fast shutdown
        for _ in range(300):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        shutil.rmtree(folder, ignore_errors=True)
