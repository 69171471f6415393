"""Moved to `corvanta.mapping.report`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.report", "corvanta.mapping.report")

from corvanta.mapping.report import *  # noqa: E402,F403
from corvanta.mapping.report import __all__  # noqa: E402,F401
