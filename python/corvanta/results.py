"""Moved to `corvanta.search.results`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.results", "corvanta.search.results")

from corvanta.search.results import *  # noqa: E402,F403
from corvanta.search.results import __all__  # noqa: E402,F401
