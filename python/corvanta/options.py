"""Moved to `corvanta.search.options`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.options", "corvanta.search.options")

from corvanta.search.options import *  # noqa: E402,F403
from corvanta.search.options import __all__  # noqa: E402,F401
