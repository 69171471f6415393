"""The driver: statements dispatched on N client threads, each with its own
session. Open loop (the default): a client takes the next statement in
order and starts it at its arrival time, whatever the statements before it
do; when every client is busy the statement starts late, and that lag is
recorded. Closed loop: each client starts the next statement as soon as it
is free. The engines' drivers release the interpreter lock while a
statement runs."""

from __future__ import annotations

import itertools
import threading
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field

from corvanta.engines.base import Engine, Session

__all__ = ["GRACE_S", "Dispatch", "dispatch"]

# Seconds Ctrl-C waits for the statements in flight before cancelling them.
GRACE_S = 1.0
# Seconds from opening the sessions to the stream's time 0, so that every
# client is waiting when the first statement is due.
_LEAD_S = 0.05

TIMEOUT_ERROR = "statement timeout after {:g} s"
INTERRUPTED_ERROR = "cancelled: the replay was interrupted"


@dataclass
class Dispatch:
    """What the driver recorded: one tuple per statement dispatched,
    (seq, client, start_s, latency_s, rows, error), times in seconds from
    the stream's time 0; the wall time; why it stopped ("end of stream",
    "duration" or "interrupted")."""

    records: list[tuple[int, int, float, float, int | None, str | None]] = field(default_factory=list)
    wall_s: float = 0.0
    stop_reason: str = "end of stream"


class _Client:
    """One client's session and what the timeout watch needs to see."""

    def __init__(self, index: int, session: Session) -> None:
        self.index = index
        self.session = session
        self.lock = threading.Lock()
        self.running: int | None = None  # seq in flight
        self.started = 0.0
        self.cancelled: dict[int, str] = {}  # seq -> why it was cancelled
        self.records: list[tuple[int, int, float, float, int | None, str | None]] = []


def _message(error: BaseException) -> str:
    text = " ".join(str(error).split())
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


def dispatch(
    engine: Engine,
    arrival_s: Sequence[float],
    statements: Sequence[str],
    writes: Sequence[bool],
    *,
    clients: int = 1,
    closed: bool = False,
    duration: float | None = None,
    statement_timeout: float | None = None,
    on_progress: Callable[[int], object] | None = None,
) -> Dispatch:
    """Runs statement i (`statements[i]`, a write when `writes[i]`) at
    `arrival_s[i]` (open loop) or as soon as a client is free (`closed`),
    on `clients` sessions of `engine`, until the end, `duration` seconds of
    the stream's time, or Ctrl-C (which stops dispatching, waits GRACE_S
    for the statements in flight, cancels the rest and returns what was
    recorded). A statement running longer than `statement_timeout` is
    cancelled and recorded as an error. `on_progress(n)` is called from the
    calling thread with the count of statements done."""
    n = len(statements)
    if duration is not None and not closed:
        n = next((i for i, t in enumerate(arrival_s) if t >= duration), n)
    sessions: list[_Client] = []
    try:
        for index in range(clients):
            sessions.append(_Client(index, engine.connect()))
    except BaseException:
        for client in sessions:
            client.session.close()
        raise
    stop = threading.Event()
    counter = itertools.count()
    result = Dispatch()
    t0 = time.perf_counter() + _LEAD_S
    deadline = None if duration is None or not closed else t0 + duration

    def run(client: _Client) -> None:
        session, records = client.session, client.records
        clock, wait = time.perf_counter, stop.wait
        while not stop.is_set():
            i = next(counter)
            if i >= n:
                return
            if closed:
                if deadline is not None and clock() >= deadline:
                    return
            else:
                delay = t0 + arrival_s[i] - clock()
                if delay > 0 and wait(delay):
                    return
            with client.lock:
                client.running, client.started = i, clock()
            start = clock()
            try:
                rows: int | None = session.execute(statements[i], write=writes[i])
                error = None
            except Exception as failure:  # every failure of a statement is recorded
                rows, error = None, _message(failure)
            end = clock()
            with client.lock:
                client.running = None
                why = client.cancelled.pop(i, None)
            if why is not None and error is not None:
                error = why
            records.append((i, client.index, start - t0, end - start, rows, error))

    threads = [threading.Thread(target=run, args=(c,), name=f"corvanta-client-{c.index}", daemon=True) for c in sessions]
    watch = None
    if statement_timeout is not None:
        watch = threading.Thread(target=_watch, args=(sessions, statement_timeout, stop, threads), daemon=True)
    for thread in threads:
        thread.start()
    if watch is not None:
        watch.start()

    def done() -> int:
        return sum(len(c.records) for c in sessions)

    try:
        for thread in threads:
            while thread.is_alive():
                thread.join(0.1)
                if on_progress is not None:
                    on_progress(done())
    except KeyboardInterrupt:
        stop.set()
        result.stop_reason = "interrupted"
        _drain(sessions, threads)
    if result.stop_reason != "interrupted":
        if duration is not None and n < len(statements):
            result.stop_reason = "duration"
        elif closed and deadline is not None and done() < n:
            result.stop_reason = "duration"
    stop.set()
    result.wall_s = max(time.perf_counter() - t0, 0.0)
    if watch is not None:
        watch.join(1.0)
    if on_progress is not None:
        on_progress(done())
    for client in sessions:
        result.records.extend(client.records)
        try:
            client.session.close()
        except Exception:  # a session cancelled mid-statement may refuse to close cleanly
            pass
    result.records.sort()
    return result


def _drain(sessions: list[_Client], threads: list[threading.Thread]) -> None:
    """After Ctrl-C: GRACE_S for the statements in flight (a second Ctrl-C
    cuts it short), then the rest cancelled and recorded as such."""
    end = time.perf_counter() + GRACE_S
    try:
        for thread in threads:
            thread.join(max(end - time.perf_counter(), 0.0))
    except KeyboardInterrupt:
        pass
    for client in sessions:
        with client.lock:
            seq = client.running
            if seq is not None:
                client.cancelled[seq] = INTERRUPTED_ERROR
        if any(t.is_alive() for t in threads):
            try:
                client.session.cancel()
            except Exception:
                pass
    for thread in threads:
        thread.join(2.0)


def _watch(sessions: list[_Client], timeout: float, stop: threading.Event, threads: list[threading.Thread]) -> None:
    """Cancels each statement that has run longer than `timeout`."""
    message = TIMEOUT_ERROR.format(timeout)
    step = min(max(timeout / 10, 0.005), 0.1)
    while any(t.is_alive() for t in threads):
        now = time.perf_counter()
        for client in sessions:
            with client.lock:
                seq = client.running
                if seq is None or now - client.started < timeout or seq in client.cancelled:
                    continue
                client.cancelled[seq] = message
                try:
                    client.session.cancel()
                except Exception:
                    pass
        time.sleep(step)
