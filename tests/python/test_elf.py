"""The extension's ELF dynamic section: no libpython, only libc, the C++
runtime and the compiler's support library."""

import os
import subprocess
from pathlib import Path

import corvanta._corvanta


def needed_libraries(path: str) -> list[str]:
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


def test_extension_needs_no_libpython():
    needed = needed_libraries(corvanta._corvanta.__file__)
    assert not [lib for lib in needed if "python" in lib]
    allowed = ("libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "libpthread.so", "ld-linux")
    sanitizer = os.environ.get("CORVANTA_SANITIZER")
    if sanitizer:  # the tests run against a sanitizer build, which links its runtime
        runtime = {"address": "libasan.so", "thread": "libtsan.so"}[sanitizer]
        assert any(lib.startswith(runtime) for lib in needed), needed
        allowed += ("libasan.so", "libubsan.so", "libtsan.so")
    assert all(lib.startswith(allowed) for lib in needed), needed
    assert Path(corvanta._corvanta.__file__).parent.name == "corvanta"
