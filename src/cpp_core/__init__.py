"""Whole option chains and time series in one call: the public package over the
compiled core that also serves ``_cpp_core``.

Every function takes scalars or arrays, broadcasts like a NumPy ufunc, returns
a float for scalar input and an ndarray otherwise, accepts ``out=``, releases
the interpreter lock while it computes and splits large inputs over threads
(see `set_num_threads`). Numeric trouble gives NaN, never a sentinel.
"""
from ._options import black_price, black_vega, heston_price, implied_volatility, sabr_vol
from ._threads import get_num_threads, set_num_threads

__all__ = [
    "black_price",
    "black_vega",
    "get_num_threads",
    "heston_price",
    "implied_volatility",
    "sabr_vol",
    "set_num_threads",
]

# -- time-series side ---------------------------------------------------------
