"""The command line, `corvanta solve | map | demo`. Nothing in the package
imports it; `--help` loads neither the search nor the extension."""

from __future__ import annotations

from corvanta.cli.app import main

__all__ = ["main"]
