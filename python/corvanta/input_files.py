"""Files named on the command line: read with a size limit (a device or an
endless stream must not be read until memory runs out), and their names
shown as text whatever bytes they hold."""

from __future__ import annotations

import os

__all__ = ["MAX_INPUT_BYTES", "read_limited", "read_text_limited", "shown_path"]

MAX_INPUT_BYTES = 1 << 30
"""The largest SQL file or constraints file read whole."""


def shown_path(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> str:
    """`path` as printable text: bytes that are not UTF-8 (a file name of
    another encoding) are shown as \\xNN escapes instead of failing to print."""
    name = os.fsdecode(path)
    return name.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def read_limited(path: str | os.PathLike[str], limit: int, what: str, error: type[Exception]) -> bytes:
    """The bytes of `path`, refused with `error` when it holds more than
    `limit` bytes: regular files by their size, devices and pipes once more
    than `limit` bytes came."""
    name = shown_path(path)
    too_large = f"{name} is larger than the limit of {limit} bytes for {what}"
    try:
        with open(path, "rb") as file:
            if os.fstat(file.fileno()).st_size > limit:
                raise error(too_large)
            data = file.read(limit + 1)
    except OSError as failure:
        raise error(f"cannot read {name}: {failure.strerror or failure}") from None
    if len(data) > limit:
        raise error(too_large)
    return data


def read_text_limited(path: str | os.PathLike[str], limit: int, what: str, error: type[Exception]) -> str:
    """As `read_limited`, decoded as UTF-8 (a byte-order mark dropped)."""
    data = read_limited(path, limit, what, error)
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as failure:
        raise error(f"{shown_path(path)} is not UTF-8 text: {failure.reason} at byte {failure.start}") from None
