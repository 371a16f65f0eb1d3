"""The examples' own dependencies, checked before any work is done."""
import importlib.util
import sys


def require_examples_extra(*modules: str) -> None:
    """Exit with the install command when a module of the `examples` extra is
    missing, instead of failing once the work before its first use is done."""
    missing = [m for m in modules if importlib.util.find_spec(m) is None]
    if missing:
        sys.exit(f"{sys.argv[0]} needs {', '.join(missing)}, from the examples extra: "
                 "pip install 'cpp-core[examples]' (or pip install '.[examples]' in a checkout)")
