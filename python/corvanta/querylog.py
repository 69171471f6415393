"""Moved to `corvanta.workload.querylog`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.querylog", "corvanta.workload.querylog")

from corvanta.workload.querylog import *  # noqa: E402,F403
from corvanta.workload.querylog import __all__  # noqa: E402,F401
