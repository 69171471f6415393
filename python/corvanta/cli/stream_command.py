"""`corvanta stream`."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from typing import Any


def add_stream_parser(commands: Any) -> None:
    commands.add_parser("stream", help="(not yet built)")


def run_stream(args: argparse.Namespace, progress: bool, say: Callable[[str], None]) -> int:
    say("corvanta stream: not yet built")
    return 2
