"""The extension modules of the installed corvanta package, for tests that
inspect or load the built files themselves."""

import shutil
import subprocess
from pathlib import Path

import corvanta

PACKAGE_DIR = Path(corvanta.__file__).parent


def extension_files() -> list[Path]:
    """Every extension module file of the package, sorted by name."""
    return sorted(PACKAGE_DIR.glob("*.so"))


def module_name(path: Path) -> str:
    """The module name of an extension file: '_corvanta' for
    '_corvanta.cpython-312-x86_64-linux-gnu.so'."""
    return path.name.split(".", 1)[0]


def pyenv_python(version: str) -> Path | None:
    """The newest pyenv-installed CPython of a minor version ('3.13'), if any."""
    root = Path.home() / ".pyenv"
    if shutil.which("pyenv"):
        root = Path(subprocess.run(["pyenv", "root"], capture_output=True, text=True, check=True).stdout.strip())
    found = [p for p in root.glob(f"versions/{version}.*/bin/python{version}") if p.is_file()]
    by_patch = lambda p: [int(part) if part.isdigit() else -1 for part in p.parts[-3].split(".")]
    return max(found, key=by_patch, default=None)
