"""Moved to `corvanta.search.run`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.run", "corvanta.search.run")

from corvanta.search.run import *  # noqa: E402,F403
from corvanta.search.run import __all__  # noqa: E402,F401
