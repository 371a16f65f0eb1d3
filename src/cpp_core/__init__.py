"""Whole option chains and time series in one call: the public package over the
compiled core that also serves ``_cpp_core``.

Every function takes scalars or arrays, broadcasts like a NumPy ufunc, returns
a float for scalar input and an ndarray otherwise, accepts ``out=``, releases
the interpreter lock while it computes and splits large inputs over threads
(see `set_num_threads`). Numeric trouble gives NaN, never a sentinel.
"""
from ._calibration import HestonCalibration, SabrCalibration, calibrate_heston, calibrate_sabr
from ._chain import ImpliedForward, QuoteStatus, implied_forward, quote_status
from ._options import (
    BlackGreeks,
    black_delta,
    black_gamma,
    black_greeks,
    black_price,
    black_theta,
    black_vanna,
    black_vega,
    black_volga,
    heston_delta,
    heston_gamma,
    heston_price,
    implied_volatility,
    sabr_vol,
)
from ._rolling import RollingOLSResult, rolling_ols
from ._stattests import (
    JohansenRank,
    JohansenResult,
    VarianceRatioResult,
    coint_johansen,
    variance_ratio,
)
from ._threads import get_num_threads, set_num_threads
from ._timeseries import (
    ADFResult,
    CointResult,
    InterpolationWarning,
    KPSSResult,
    adf,
    coint,
    coint_pairs,
    kpss,
)
from ._unit_root import (
    DFGLSResult,
    PhillipsPerronResult,
    ZivotAndrewsResult,
    dfgls,
    phillips_perron,
    zivot_andrews,
)
from ._validation import NumberTypeError
from ._version import __version__

__all__ = [
    "__version__",
    # option side
    "black_price",
    "black_vega",
    "heston_price",
    "implied_volatility",
    "sabr_vol",
    "black_delta",
    "black_gamma",
    "black_theta",
    "black_vanna",
    "black_volga",
    "heston_delta",
    "heston_gamma",
    "BlackGreeks",
    "black_greeks",
    # calibration (SciPy is imported when a fit is called)
    "HestonCalibration",
    "SabrCalibration",
    "calibrate_heston",
    "calibrate_sabr",
    # reading a chain: quote screening and parity forwards
    "ImpliedForward",
    "QuoteStatus",
    "implied_forward",
    "quote_status",
    # time-series side
    "ADFResult",
    "CointResult",
    "InterpolationWarning",
    "KPSSResult",
    "RollingOLSResult",
    "adf",
    "coint",
    "coint_pairs",
    "kpss",
    "rolling_ols",
    # errors
    "NumberTypeError",
    # threads
    "get_num_threads",
    "set_num_threads",
    # unit-root tests with arch's definitions
    "PhillipsPerronResult",
    "phillips_perron",
    "DFGLSResult",
    "dfgls",
    "ZivotAndrewsResult",
    "zivot_andrews",
    # further time-series tests
    "VarianceRatioResult",
    "variance_ratio",
    "JohansenRank",
    "JohansenResult",
    "coint_johansen",
]
