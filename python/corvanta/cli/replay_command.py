"""`corvanta replay`."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from typing import Any


def add_replay_parser(commands: Any) -> None:
    commands.add_parser("replay", help="(not yet built)")


def run_replay(args: argparse.Namespace, progress: bool, say: Callable[[str], None]) -> int:
    say("corvanta replay: not yet built")
    return 2
