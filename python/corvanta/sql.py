"""Moved to `corvanta.workload.sql`; this path is kept for one release and warns on import."""

from corvanta._moved import warn_moved

warn_moved("corvanta.sql", "corvanta.workload.sql")

from corvanta.workload.sql import *  # noqa: E402,F403
from corvanta.workload.sql import __all__  # noqa: E402,F401
