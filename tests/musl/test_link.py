"""The extension modules built for x86-64 musl (`make musl`), as a musl
loader would see them: they need nothing outside musl's libc, the C++ runtime
that auditwheel grafts into a musllinux wheel, and the interpreter's own
symbols."""

import os
import re
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest
import ziglang

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("CORVANTA_MUSL_BUILD", ROOT / "build" / "musl"))
ZIG = Path(ziglang.__file__).with_name("zig")
# musl's export list, which zig assembles into the libc.so it links against
MUSL_EXPORTS = ZIG.parent / "lib" / "libc" / "musl" / "libc.S"

# musl's libc (soname libc.so: the only system library a musllinux wheel may
# need), and the C++ runtime and compiler support library auditwheel grafts.
ALLOWED_NEEDED = {"libc.so", "libstdc++.so.6", "libgcc_s.so.1"}


def run(*args) -> str:
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True).stdout


def needed_libraries(path) -> list[str]:
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run("readelf", "-d", path))


def dynamic_symbols(path, *flags) -> dict[str, str]:
    """Dynamic symbol name (version kept) -> nm's symbol type letter."""
    return {fields[-1]: fields[-2] for fields in map(str.split, run("nm", "-D", *flags, path).splitlines())}


def musl_exports() -> set[str]:
    """The symbols musl's libc.so exports on x86-64."""
    listing = run(ZIG, "cc", "-target", "x86_64-linux-musl", "-E", "-P", "-x", "assembler-with-cpp",
                  "-DPTR64", "-DARCH_x86_64", "-DFAMILY_x86", MUSL_EXPORTS)
    return set(re.findall(r"^(\w+):$", listing, re.M))


def interpreter_exports() -> set[str]:
    """The symbols CPython 3.12 exports to extension modules: those of the
    interpreter and of its libpython, if it has one (never its libc)."""
    python = Path(sys.executable).resolve()
    providers = [python]
    libdir = sysconfig.get_config_var("LIBDIR")
    if sysconfig.get_config_var("Py_ENABLE_SHARED"):
        providers.append(Path(libdir) / sysconfig.get_config_var("INSTSONAME"))
    return {name for p in providers for name in dynamic_symbols(p, "--defined-only")}


EXTENSIONS = sorted(p for p in BUILD.glob("_*.so"))


def module_name(path: Path) -> str:
    return path.name.split(".", 1)[0]


@pytest.fixture(scope="module")
def provided() -> set[str]:
    musl = musl_exports()
    # Seen here, these show the lists are read: a glibc-only function is absent.
    assert {"malloc", "pthread_create", "__tls_get_addr"} <= musl and "gnu_get_libc_version" not in musl
    python = interpreter_exports()
    assert "PyModuleDef_Init" in python and "malloc" not in python
    return musl | python


def test_extensions_were_built_for_x86_64():
    assert sys.version_info[:2] == (3, 12)
    assert "_corvanta" in [module_name(p) for p in EXTENSIONS], f"no extension modules in {BUILD}"
    for path in EXTENSIONS:
        header = run("readelf", "-h", path)
        assert re.search(r"Type:\s+DYN", header) and re.search(r"Machine:\s+Advanced Micro Devices X86-64", header)


@pytest.mark.parametrize("path", EXTENSIONS, ids=module_name)
def test_extension_needs_only_musl_and_the_grafted_cxx_runtime(path, provided):
    needed = needed_libraries(path)
    assert "libc.so" in needed and set(needed) <= ALLOWED_NEEDED, needed
    undefined = dynamic_symbols(path, "--undefined-only")
    versioned = sorted(name for name in undefined if "@" in name)
    assert not versioned, f"{path.name} binds versioned (glibc) symbols: {versioned}"
    # libc++ is linked into the modules: no C++ runtime symbol is left open either.
    missing = sorted(set(undefined) - provided)
    assert not missing, f"{path.name} needs symbols that neither musl nor CPython 3.12 export: {missing}"

