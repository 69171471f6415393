"""Moved to `corvanta.search.problem`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.problem", "corvanta.search.problem")

from corvanta.search.problem import *  # noqa: E402,F403
from corvanta.search.problem import __all__  # noqa: E402,F401
