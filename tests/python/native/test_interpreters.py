"""Interpreters that must refuse the extension modules: a newer CPython,
which must get pybind11's version-mismatch ImportError (not a loader error),
and an isolated sub-interpreter of CPython 3.12, which enforces the modules'
declaration that they do not support multiple interpreters."""

import ast
import shutil
import subprocess
import sys
import textwrap

import pytest

from package_extensions import extension_files, module_name, pyenv_python

EXTENSIONS = extension_files()


def copy_as_top_level(path, folder):
    """The extension file as '<name>.so' in folder, importable as a top-level module."""
    target = folder / f"{module_name(path)}.so"
    shutil.copy(path, target)
    return target


@pytest.mark.parametrize("path", EXTENSIONS, ids=module_name)
def test_cpython_313_gets_the_version_mismatch_error(path, tmp_path):
    python313 = pyenv_python("3.13")
    if python313 is None:
        pytest.skip("no CPython 3.13 under pyenv")
    copy_as_top_level(path, tmp_path)
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import {module_name(path)}
        except BaseException as error:
            print(repr((sys.version, type(error).__name__, str(error))))
        else:
            print(repr((sys.version, None, "imported")))
    """)
    run = subprocess.run([python313, "-I", "-c", script], cwd=tmp_path, capture_output=True, text=True, check=True)
    version, kind, message = ast.literal_eval(run.stdout)
    assert version.startswith("3.13.")
    assert (kind, message) == (
        "ImportError",
        "Python version mismatch: module was compiled for Python 3.12, "
        f"but the interpreter version is incompatible: {version}.",
    )


@pytest.mark.parametrize("path", EXTENSIONS, ids=module_name)
def test_isolated_subinterpreter_refuses_the_module(path, tmp_path):
    copy_as_top_level(path, tmp_path)
    name = module_name(path)
    result = tmp_path / "result.txt"
    inner = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import {name}
        except BaseException as error:
            outcome = type(error).__name__ + ": " + str(error)
        else:
            outcome = "imported"
        with open({str(result)!r}, "w") as out:
            out.write(outcome)
    """)
    # The default sub-interpreter of _xxsubinterpreters is isolated: its own
    # lock, and check_multi_interp_extensions on.
    outer = textwrap.dedent(f"""
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        interpreters.run_string(interp, {inner!r})
        interpreters.destroy(interp)
    """)
    subprocess.run([sys.executable, "-I", "-c", outer], cwd=tmp_path, check=True, capture_output=True)
    assert result.read_text() == f"ImportError: module {name} does not support loading in subinterpreters"
