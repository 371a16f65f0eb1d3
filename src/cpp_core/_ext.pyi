# The compiled half of cpp_core. The option functions are NumPy ufuncs; the
# package's Python modules wrap them with keyword names and argument checks.
import enum
from collections.abc import Callable
from typing import TypedDict

import numpy as np
from numpy.typing import ArrayLike, NDArray

implied_volatility: np.ufunc
black_price: np.ufunc
black_vega: np.ufunc
sabr_vol: np.ufunc
heston_trapezoid: np.ufunc
heston_accurate: np.ufunc
black_delta: np.ufunc
black_gamma: np.ufunc
black_theta: np.ufunc
black_vanna: np.ufunc
black_volga: np.ufunc
# (price, forward, strike, expiry, discount, is_call) -> int8 code of QuoteStatus
quote_status: np.ufunc
heston_delta: np.ufunc
heston_gamma: np.ufunc
# (forward, strike, expiry, vol, discount, is_call) -> (delta, gamma, theta, vanna, volga)
black_greeks: np.ufunc

def get_num_threads() -> int: ...
def set_num_threads(n: int) -> None: ...

# Options, chosen once from the caller's strings by the package's Python side.
# Each is a native enum.Enum; pybind11 keeps its record of the binding in the
# class, under __pybind11_native_enum__.
class Trend(enum.Enum):
    __pybind11_native_enum__: object
    NONE = 0
    CONSTANT = 1
    CONSTANT_TREND = 2
    CONSTANT_TREND_QUADRATIC = 3

class LagCriterion(enum.Enum):
    __pybind11_native_enum__: object
    AIC = 0
    BIC = 1
    T_STAT = 2
    NONE = 3
    MAIC = 4

class KpssLags(enum.Enum):
    __pybind11_native_enum__: object
    AUTO = 0
    LEGACY = 1
    FIXED = 2

class NanPolicy(enum.Enum):
    __pybind11_native_enum__: object
    PROPAGATE = 0
    OMIT = 1

# Time-series side: whole panels per call (a series per row); the wrappers in
# _timeseries check every option first. The results are plain dicts of arrays
# at run time; their keys are typed here only.
class _UnitRootPanel(TypedDict):
    """One entry per series; critical values at 1%, 5% and 10% in columns."""

    statistic: NDArray[np.float64]
    pvalue: NDArray[np.float64]
    used_lag: NDArray[np.int64]
    nobs: NDArray[np.int64]
    critical_values: NDArray[np.float64]
    icbest: NDArray[np.float64]

class _RollingOLS(TypedDict):
    """One row per observation; coefficients (n, constant + k)."""

    coefficients: NDArray[np.float64]
    r2: NDArray[np.float64]
    fitted: NDArray[np.float64]
    nobs: NDArray[np.int64]
    bse: NDArray[np.float64]
    tvalues: NDArray[np.float64]

def adf_panel(
    y: ArrayLike, max_lag: int, regression: Trend, autolag: LagCriterion, nan_policy: NanPolicy,
    progress: Callable[[int], object] | None = None,
) -> _UnitRootPanel: ...
def kpss_panel(
    y: ArrayLike, regression: Trend, lag_rule: KpssLags, lags: int, nan_policy: NanPolicy,
    progress: Callable[[int], object] | None = None,
) -> _UnitRootPanel: ...

# at 10%, 5%, 2.5% and 1%
def kpss_critical_values(regression: Trend) -> list[float]: ...
def coint_groups(
    Y: ArrayLike, groups: ArrayLike, trend: Trend, max_lag: int, autolag: LagCriterion,
    nan_policy: NanPolicy, progress: Callable[[int], object] | None = None,
) -> _UnitRootPanel: ...
def rolling_ols(
    y: ArrayLike, X: ArrayLike, window: int, min_obs: int, ridge: float, add_constant: bool,
    expanding: bool, progress: Callable[[int], object] | None = None,
) -> _RollingOLS: ...

# calibration: residuals and Jacobians, one call per optimiser iteration
def heston_vol_residuals(
    spot: float, rate: ArrayLike, strikes: ArrayLike, expiries: ArrayLike, is_call: ArrayLike,
    market_vols: ArrayLike, scales: ArrayLike, params: ArrayLike, jacobian: bool,
    dividend: ArrayLike = 0.0,
) -> tuple[NDArray[np.float64], NDArray[np.float64] | None]: ...

# pybind11 makes its classes with a metaclass of its own (a subclass of type
# with nothing to type).
class _pybind11_type(type): ...

class HestonFitSurface(metaclass=_pybind11_type):
    def __init__(
        self, spot: float, rate: ArrayLike, strikes: ArrayLike, expiries: ArrayLike,
        params: ArrayLike, dividend: ArrayLike = 0.0,
    ) -> None: ...
    def vol_residuals(
        self, is_call: ArrayLike, market_vols: ArrayLike, scales: ArrayLike, params: ArrayLike,
        jacobian: bool,
    ) -> tuple[NDArray[np.float64], NDArray[np.float64] | None]: ...
    def prices(self, is_call: ArrayLike, params: ArrayLike) -> NDArray[np.float64]: ...
    def same_nodes(self, other: HestonFitSurface) -> bool: ...

def sabr_vol_residuals(
    forwards: ArrayLike, expiries: ArrayLike, strikes: ArrayLike, market_vols: ArrayLike,
    scales: ArrayLike, params: ArrayLike, beta: float,
) -> tuple[NDArray[np.float64], NDArray[np.float64]]: ...

# unit-root tests with arch's definitions (register_unit_root.cpp)
class PpStatistic(enum.Enum):
    __pybind11_native_enum__: object
    TAU = 0
    RHO = 1

class _ArchUnitRootPanel(TypedDict):
    """One entry per series; critical values at 1%, 5% and 10% in columns;
    status the test_status code of each series, length its observations."""

    statistic: NDArray[np.float64]
    pvalue: NDArray[np.float64]
    used_lag: NDArray[np.int64]
    nobs: NDArray[np.int64]
    critical_values: NDArray[np.float64]
    icbest: NDArray[np.float64]
    status: NDArray[np.int8]
    length: NDArray[np.int64]

def phillips_perron_panel(
    y: ArrayLike, trend: Trend, lags: int, test_type: PpStatistic, nan_policy: NanPolicy,
    progress: Callable[[int], object] | None = None,
) -> _ArchUnitRootPanel: ...
def dfgls_panel(
    y: ArrayLike, trend: Trend, max_lags: int, method: LagCriterion, nan_policy: NanPolicy,
    progress: Callable[[int], object] | None = None,
) -> _ArchUnitRootPanel: ...
class ZaBreak(enum.Enum):
    __pybind11_native_enum__: object
    CONSTANT = 0
    TREND = 1
    BOTH = 2

class _ZivotAndrewsPanel(_ArchUnitRootPanel):
    break_index: NDArray[np.int64]

def zivot_andrews_panel(
    y: ArrayLike, trend: ZaBreak, trim: float, lags: int, max_lags: int, method: LagCriterion,
    nan_policy: NanPolicy, progress: Callable[[int], object] | None = None,
) -> _ZivotAndrewsPanel: ...
# calibration: the compiled least-squares loops, a whole fit per call
def sabr_calibrate(
    forwards: ArrayLike, expiries: ArrayLike, strikes: ArrayLike, market_vols: ArrayLike,
    scales: ArrayLike, starts: ArrayLike, beta: float, fit_beta: bool, lower: ArrayLike,
    upper: ArrayLike, max_evaluations: int, progress: Callable[[int], object] | None = None,
) -> tuple[NDArray[np.float64], NDArray[np.int64], NDArray[np.int32], NDArray[np.float64]]: ...
def heston_calibrate(
    spot: float, rate: ArrayLike, strikes: ArrayLike, expiries: ArrayLike, is_call: ArrayLike,
    market_vols: ArrayLike, scales: ArrayLike, x0: ArrayLike, lower: ArrayLike, upper: ArrayLike,
    max_evaluations: int, dividend: ArrayLike = 0.0,
    progress: Callable[[int], object] | None = None,
) -> tuple[NDArray[np.float64], float, int, int, int, NDArray[np.float64] | None]: ...
# further time-series tests (register_stattests.cpp)
class _VarianceRatioPanel(TypedDict):
    statistic: NDArray[np.float64]
    pvalue: NDArray[np.float64]
    vr: NDArray[np.float64]
    nobs: NDArray[np.int64]

def variance_ratio_panel(
    y: ArrayLike, lags: int, trend: Trend, debiased: bool, robust: bool, overlap: bool,
    nan_policy: NanPolicy, progress: Callable[[int], object] | None = None,
) -> _VarianceRatioPanel: ...

class _JohansenPanel(TypedDict):
    eig: NDArray[np.float64]
    evec: NDArray[np.float64]
    trace_stat: NDArray[np.float64]
    max_eig_stat: NDArray[np.float64]
    nobs: NDArray[np.int64]

def johansen_panel(
    Y: ArrayLike, p: int, det_order: int, k_ar_diff: int, nan_policy: NanPolicy,
    progress: Callable[[int], object] | None = None,
) -> _JohansenPanel: ...
# (trace, max_eig) critical values at 90, 95 and 99 %, one row per rank
def johansen_critical_values(
    p: int, det_order: int
) -> tuple[NDArray[np.float64], NDArray[np.float64]]: ...
