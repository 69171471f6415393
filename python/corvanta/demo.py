"""Moved to `corvanta.cli.demo`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.demo", "corvanta.cli.demo")

from corvanta.cli.demo import *  # noqa: E402,F403
from corvanta.cli.demo import __all__  # noqa: E402,F401
