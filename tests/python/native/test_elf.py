"""The extension files as the dynamic loader sees them: no libpython, only
libc, the C++ runtime and the compiler's support library as run-time needs,
and every interpreter symbol that newer CPythons dropped referenced weakly
(so that they load the file far enough to refuse it with a clear error)."""

import re
import subprocess
from pathlib import Path

import pytest

from package_extensions import PACKAGE_DIR, extension_files, module_name, pyenv_python

EXTENSIONS = extension_files()
WEAK_LIST = Path(__file__).resolve().parents[3] / "src" / "binding" / "weak_python_symbols.hpp"

# libc (glibc or musl), libm, the C++ runtime and the compiler's support library
ALLOWED_NEEDED = re.compile(r"(libc\.so\.\d+|libc\.musl-x86_64\.so\.1|libm\.so\.\d+|libstdc\+\+\.so\.\d+|libgcc_s\.so\.\d+)")


def needed_libraries(path) -> list[str]:
    out = subprocess.run(["readelf", "-d", str(path)], check=True, capture_output=True, text=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


def dynamic_symbols(path, *flags) -> dict[str, str]:
    """Dynamic symbol name (version stripped) -> nm's symbol type letter."""
    out = subprocess.run(["nm", "-D", *flags, str(path)], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            symbols[fields[-1].split("@", 1)[0]] = fields[-2]
    return symbols


def resolved_libraries(path) -> list[str]:
    """Paths of the shared libraries the loader resolves for path (ldd)."""
    out = subprocess.run(["ldd", str(path)], check=True, capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"=> (/\S+)", out)]


def test_extensions_are_found():
    assert [module_name(p) for p in EXTENSIONS].count("_corvanta") == 1


@pytest.mark.parametrize("path", EXTENSIONS, ids=module_name)
def test_extension_needs_no_libpython(path):
    needed = needed_libraries(path)
    assert not [lib for lib in needed if "python" in lib]
    assert all(ALLOWED_NEEDED.fullmatch(lib) for lib in needed), needed
    assert path.parent == PACKAGE_DIR and PACKAGE_DIR.name == "corvanta"


@pytest.mark.parametrize("path", EXTENSIONS, ids=module_name)
def test_symbols_missing_from_cpython_313_are_weak(path):
    python313 = pyenv_python("3.13")
    if python313 is None:
        pytest.skip("no CPython 3.13 under pyenv")
    provided = set()
    for provider in [python313, *resolved_libraries(python313), *resolved_libraries(path)]:
        provided |= set(dynamic_symbols(provider, "--defined-only"))
    undefined = dynamic_symbols(path, "--undefined-only")
    missing = {name: kind for name, kind in undefined.items() if name not in provided}
    if module_name(path) == "_corvanta":
        # pybind11 compiled for 3.12 reads the thread state through a function
        # that 3.13 no longer exports; seeing it here shows the comparison works.
        assert "_PyThreadState_UncheckedGet" in missing
    strong = sorted(name for name, kind in missing.items() if kind not in ("w", "v"))
    assert not strong, f"{path.name} binds {strong} strongly; CPython 3.13 lacks them: declare them in {WEAK_LIST}"
    declared = set(re.findall(r"^#pragma weak (\w+)", WEAK_LIST.read_text(), re.M))
    python_missing = {name for name in missing if name.startswith(("Py", "_Py"))}
    assert python_missing <= declared
