"""The start of the `corvanta` command (the console script and `python -m
corvanta`): Ctrl-C at any moment, also while the command line's modules are
still being imported or after it has finished, ends it with one line and
status 130 instead of a traceback."""

# Only modules the interpreter has loaded before any of ours runs: `signal`
# would import enum first, long enough for a Ctrl-C to land in it.
import _signal
import os


def _interrupted(signum: int, frame: object) -> None:
    try:
        os.write(2, b"corvanta: interrupted\n")
    except OSError:
        pass
    os._exit(130)


def main() -> int:
    """Runs the command line with Ctrl-C handled outside it as well: the
    command line takes Ctrl-C over (as KeyboardInterrupt) once it runs."""
    _signal.signal(_signal.SIGINT, _interrupted)
    # NumPy's BLAS starts a thread per core when it is imported (about 1.4 s
    # of CPU on 15 cores, in this process and in every worker process it
    # starts), and corvanta runs no BLAS routine: one thread, unless the
    # user's environment says otherwise. The command's own process only; a
    # program that imports corvanta keeps its settings.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    from corvanta.cli import main as run

    try:
        status = run(None, interrupts_from=_interrupted)
    finally:
        _signal.signal(_signal.SIGINT, _interrupted)
    return status
