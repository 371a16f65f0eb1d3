"""How many threads the compiled loops of cpp_core use."""
from . import _ext
from ._validation import is_integer, shown

__all__ = ["get_num_threads", "set_num_threads"]

_MAX_THREADS = 1024


def set_num_threads(n: int) -> None:
    """Set the number of threads a large call splits its work over.

    The default is the number of cores, capped by the environment variable
    ``CPP_CORE_NUM_THREADS`` when it holds a positive whole number. Results
    are bit-identical for every thread count.

    Parameters
    ----------
    n : int
        Number of threads, from 1 to 1024.

    Raises
    ------
    TypeError
        If `n` is not an integer.
    ValueError
        If `n` is outside 1 to 1024.
    """
    if not is_integer(n):
        raise TypeError(f"n must be an int, not {type(n).__name__}")
    if not 1 <= int(n) <= _MAX_THREADS:
        raise ValueError(f"n must be between 1 and {_MAX_THREADS}, got {shown(n)}")
    _ext.set_num_threads(int(n))


def get_num_threads() -> int:
    """Return the number of threads a large call splits its work over."""
    return int(_ext.get_num_threads())
