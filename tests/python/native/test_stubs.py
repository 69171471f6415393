"""The type stubs of the extension modules, checked against the built
modules: mypy's stubtest for the names, kinds and classes, and pybind11's
rendered signatures for the parameters and return types, which stubtest
cannot read from native functions."""

import ast
import importlib
import re
import subprocess
import sys
from pathlib import Path

import pytest

from package_extensions import PACKAGE_DIR, extension_files, module_name

EXTENSIONS = extension_files()
ALLOWLIST = Path(__file__).with_name("stubtest_allowlist.txt")


def stub_path(extension: Path) -> Path:
    return extension.with_name(module_name(extension) + ".pyi")


def test_package_is_typed_and_every_extension_has_stubs():
    assert (PACKAGE_DIR / "py.typed").is_file()
    assert [p.name for p in EXTENSIONS if not stub_path(p).is_file()] == []


def test_stubtest_accepts_the_stubs(tmp_path):
    modules = [f"corvanta.{module_name(p)}" for p in EXTENSIONS]
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", *modules, "--allowlist", str(ALLOWLIST)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr


def render_stub_function(function: ast.FunctionDef, owner: str | None) -> str:
    """A stub's def written the way pybind11 renders a signature; defaults
    are shown as '...'."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    params = []
    for index, (arg, default) in enumerate(zip(positional, defaults)):
        text = arg.arg
        if arg.annotation is not None:
            text += ": " + ast.unparse(arg.annotation)
        elif owner is not None and index == 0:
            text += ": " + owner
        if default is not None:
            text += " = ..."
        params.append(text)
    if args.vararg is not None:
        params.append("*" + args.vararg.arg)
    elif args.kwonlyargs:
        params.append("*")
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        params.append(f"{arg.arg}: {ast.unparse(arg.annotation)}" + (" = ..." if default is not None else ""))
    returns = ast.unparse(function.returns) if function.returns is not None else "None"
    return f"{function.name}({', '.join(params)}) -> {returns}"


def stub_functions(path: Path):
    """(owner class or None, def) for every plain function and method of a stub;
    decorated defs (properties, overloads) and dunders other than __init__ are left out."""
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, ast.FunctionDef) and not node.decorator_list:
            yield None, node
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if (
                    isinstance(item, ast.FunctionDef)
                    and not item.decorator_list
                    and (item.name == "__init__" or not item.name.startswith("__"))
                ):
                    yield node.name, item


def runtime_signature(module, owner: str | None, name: str) -> str | None:
    """The first line of pybind11's __doc__, with the module's own prefix
    dropped from type names and default values shown as '...'."""
    obj = getattr(getattr(module, owner) if owner else module, name)
    first = (obj.__doc__ or "").split("\n", 1)[0]
    if not first.startswith(name + "("):
        return None  # not a pybind11-rendered signature (e.g. the default __init__)
    first = first.replace(module.__name__ + ".", "")
    return re.sub(r" = (<[^<>]*>|[\w.'\"-]+)", " = ...", first)


def signature_cases():
    for extension in EXTENSIONS:
        if stub_path(extension).is_file():
            for owner, function in stub_functions(stub_path(extension)):
                qualified = ".".join(filter(None, [module_name(extension), owner, function.name]))
                yield pytest.param(extension, owner, function, id=qualified)


@pytest.mark.parametrize("extension, owner, function", list(signature_cases()))
def test_stub_signature_matches_the_rendered_one(extension, owner, function):
    module = importlib.import_module(f"corvanta.{module_name(extension)}")
    runtime = runtime_signature(module, owner, function.name)
    if runtime is None:
        pytest.skip("the runtime object shows no pybind11 signature")
    assert render_stub_function(function, owner) == runtime
