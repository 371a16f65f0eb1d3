"""The package's version, written here and nowhere else.

The build reads it from this file (the regex metadata provider in
pyproject.toml), so the installed distribution's metadata and
``cpp_core.__version__`` cannot disagree.
"""

__version__ = "0.1.0"
