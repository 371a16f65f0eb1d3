# The compiled half of cpp_core. The option functions are NumPy ufuncs; the
# package's Python modules wrap them with keyword names and argument checks.
import numpy as np

implied_volatility: np.ufunc
black_price: np.ufunc
black_vega: np.ufunc
sabr_vol: np.ufunc
heston_trapezoid: np.ufunc
heston_accurate: np.ufunc

def get_num_threads() -> int: ...
def set_num_threads(n: int) -> None: ...
def default_num_threads() -> int: ...
