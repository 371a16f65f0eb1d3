import pytest

import _cpp_core


def require(name):
    """Skip a test whose function is not part of the module yet."""
    return pytest.mark.skipif(not hasattr(_cpp_core, name), reason=f"{name} not built")
