"""The sample outputs in the documentation, made by running the commands they
show: `python tools/sample_outputs.py` rewrites every sample, `--check`
exits 1 when one is stale (run by the tests). A sample is a fenced block
between

    <!-- sample: corvanta map examples/queries.sql -->
    <!-- end sample -->

in a page under docs/ or the README, run from the repository's root; its
"time:" line, which varies from run to run, is compared as "time: ...".
Each command runs once: its copies on several pages are written alike,
and `--check` also finds copies that differ from each other, time line
included.
"""

from __future__ import annotations

import contextlib
import io
import re
import shlex
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SAMPLE = re.compile(r"(<!-- sample: (?P<command>.+?) -->\n)(?P<body>.*?)(<!-- end sample -->)", re.S)
TIME = re.compile(r"^time: .*$", re.M)


def run(command: str) -> str:
    from corvanta.cli import main

    argv = shlex.split(command)
    if argv[0] != "corvanta":
        raise SystemExit(f"a sample runs corvanta, not {argv[0]!r}")
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
        status = main(argv[1:])
    if status != 0:
        raise SystemExit(f"{command!r} exited with {status}")
    return f"```text\n$ {command}\n{out.getvalue()}```\n"


def pages() -> list[Path]:
    return [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]


def main(argv: list[str]) -> int:
    check = argv == ["--check"]
    stale = []
    outputs: dict[str, str] = {}  # command -> its output, run once
    copies: dict[str, str] = {}  # command -> the first copy found
    for page in pages():
        text = page.read_text()

        def fresh(match: re.Match[str]) -> str:
            command = match["command"]
            if command not in outputs:
                outputs[command] = run(command)
            body = outputs[command]
            where = f"{page.relative_to(ROOT)}: {command}"
            if TIME.sub("time: ...", body) != TIME.sub("time: ...", match["body"]):
                stale.append(where)
            elif copies.setdefault(command, match["body"]) != match["body"]:
                stale.append(f"{where} (differs from its other copy)")
            return match.group(1) + body + match.group(4)

        updated = SAMPLE.sub(fresh, text)
        if not check and updated != text:
            page.write_text(updated)
    if check and stale:
        print("stale samples (python tools/sample_outputs.py rewrites them):\n  " + "\n  ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    import os

    os.chdir(ROOT)
    sys.exit(main(sys.argv[1:]))
