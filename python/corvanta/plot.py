"""Moved to `corvanta.mapping.plot`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.plot", "corvanta.mapping.plot")

from corvanta.mapping.plot import *  # noqa: E402,F403
from corvanta.mapping.plot import __all__  # noqa: E402,F401
