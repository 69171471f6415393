"""The documentation's sample outputs are what the commands print today
(tools/sample_outputs.py rewrites them)."""

import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]


def test_sample_outputs_are_current():
    run = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "sample_outputs.py"), "--check"], capture_output=True, text=True
    )
    assert run.returncode == 0, run.stdout + run.stderr
