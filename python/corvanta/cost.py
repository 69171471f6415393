"""Moved to `corvanta.mapping.cost`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.cost", "corvanta.mapping.cost")

from corvanta.mapping.cost import *  # noqa: E402,F403
from corvanta.mapping.cost import __all__  # noqa: E402,F401
