"""Module paths of earlier releases, kept for one release. Importing one gives
a module holding the public names of its new home; a path that only
duplicates the new one also warns (DeprecationWarning). No file stands at
the old paths, so that each module's history follows it to its new place.

Only modules the interpreter has loaded at start are imported here, since the
package imports this first: the command line's Ctrl-C handler is installed
only once the package is imported."""

import sys

from _frozen_importlib import ModuleSpec  # importlib.machinery.ModuleSpec

__all__ = ["MOVED", "install"]

MOVED: "dict[str, tuple[str, bool]]" = {
    # old path: (new home, whether importing the old path warns)
    "corvanta.sql": ("corvanta.workload.sql", True),
    "corvanta.querylog": ("corvanta.workload.querylog", True),
    "corvanta.problem": ("corvanta.search.problem", True),
    "corvanta.options": ("corvanta.search.options", True),
    "corvanta.run": ("corvanta.search.run", True),
    "corvanta.results": ("corvanta.search.results", True),
    "corvanta.cost": ("corvanta.mapping.cost", True),
    "corvanta.report": ("corvanta.mapping.report", True),
    "corvanta.plot": ("corvanta.mapping.plot", True),
    "corvanta.map_command": ("corvanta.cli.map_command", True),
    "corvanta.demo": ("corvanta.cli.demo", True),
    # the documented path of the cluster search: no warning
    "corvanta.distributed": ("corvanta.search.distributed", False),
}


class _Loader:
    def __init__(self, home: str, warn: bool) -> None:
        self.home = home
        self.warn = warn

    def create_module(self, spec: "ModuleSpec") -> None:
        return None  # the default module

    def exec_module(self, module: object) -> None:
        import importlib
        import warnings

        name = module.__name__  # type: ignore[attr-defined]
        if self.warn:
            warnings.warn(
                f"{name} is deprecated; import from {self.home} instead",
                DeprecationWarning,
                stacklevel=2,
                skip_file_prefixes=("<frozen importlib",),
            )
        home = importlib.import_module(self.home)
        names = list(getattr(home, "__all__", [n for n in vars(home) if not n.startswith("_")]))
        vars(module).update({n: getattr(home, n) for n in names}, __all__=names, __doc__=home.__doc__)


class _Finder:
    @staticmethod
    def find_spec(fullname: str, path: object = None, target: object = None) -> "ModuleSpec | None":
        if fullname not in MOVED:
            return None
        return ModuleSpec(fullname, _Loader(*MOVED[fullname]))  # type: ignore[arg-type]


def install() -> None:
    """Puts the finder of the old paths first on sys.meta_path, once."""
    if _Finder not in sys.meta_path:
        sys.meta_path.insert(0, _Finder)  # type: ignore[arg-type]
