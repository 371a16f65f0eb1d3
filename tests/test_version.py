"""cpp_core.__version__: the installed distribution's version, in PEP 440 form."""
import importlib.metadata

from packaging.version import Version

import cpp_core


def test_version_is_the_installed_distributions():
    # The build reads the version from cpp_core/_version.py, so a mismatch
    # means the metadata came from somewhere else (or a stale install).
    assert cpp_core.__version__ == importlib.metadata.version("cpp-core")


def test_version_is_pep440_in_normal_form():
    # packaging parses leniently ("v0.1", "0.1.0-1", "0.1.0.RC1"); requiring
    # its normalised spelling back refuses every such variant.
    version = cpp_core.__version__
    assert isinstance(version, str)
    assert str(Version(version)) == version
