"""Moved to `corvanta.cli.map_command`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.map_command", "corvanta.cli.map_command")

from corvanta.cli.map_command import *  # noqa: E402,F403
from corvanta.cli.map_command import __all__  # noqa: E402,F401
