# The compiled half of cpp_core. The option functions are NumPy ufuncs; the
# package's Python modules wrap them with keyword names and argument checks.
import enum

import numpy as np

implied_volatility: np.ufunc
black_price: np.ufunc
black_vega: np.ufunc
sabr_vol: np.ufunc
heston_trapezoid: np.ufunc
heston_accurate: np.ufunc

def get_num_threads() -> int: ...
def set_num_threads(n: int) -> None: ...

# Options, chosen once from the caller's strings by the package's Python side.
class Trend(enum.Enum):
    NONE = 0
    CONSTANT = 1
    CONSTANT_TREND = 2
    CONSTANT_TREND_QUADRATIC = 3

class LagCriterion(enum.Enum):
    AIC = 0
    BIC = 1
    T_STAT = 2
    NONE = 3

class KpssLags(enum.Enum):
    AUTO = 0
    LEGACY = 1
    FIXED = 2

class NanPolicy(enum.Enum):
    PROPAGATE = 0
    OMIT = 1

# Time-series side: whole panels per call; the wrappers in _timeseries check
# every option first.
def adf_panel(
    y: np.ndarray, max_lag: int, regression: Trend, autolag: LagCriterion, nan_policy: NanPolicy,
) -> dict[str, np.ndarray]: ...
def kpss_panel(
    y: np.ndarray, regression: Trend, lag_rule: KpssLags, lags: int, nan_policy: NanPolicy,
) -> dict[str, np.ndarray]: ...
def kpss_critical_values(regression: Trend) -> tuple[float, float, float, float]: ...
def coint_groups(
    Y: np.ndarray, groups: np.ndarray, trend: Trend, max_lag: int, autolag: LagCriterion,
    nan_policy: NanPolicy,
) -> dict[str, np.ndarray]: ...
def rolling_ols(
    y: np.ndarray, X: np.ndarray, window: int, min_obs: int, ridge: float, add_constant: bool,
) -> dict[str, np.ndarray]: ...

# calibration: residuals and Jacobians, one call per optimiser iteration
def heston_vol_residuals(
    spot: float, rate: float, strikes: np.ndarray, expiries: np.ndarray, is_call: np.ndarray,
    market_vols: np.ndarray, scales: np.ndarray, params: np.ndarray, jacobian: bool,
) -> tuple[np.ndarray, np.ndarray | None]: ...
class HestonFitSurface:
    def __init__(
        self, spot: float, rate: float, strikes: np.ndarray, expiries: np.ndarray,
        params: np.ndarray,
    ) -> None: ...
    def vol_residuals(
        self, is_call: np.ndarray, market_vols: np.ndarray, scales: np.ndarray,
        params: np.ndarray, jacobian: bool,
    ) -> tuple[np.ndarray, np.ndarray | None]: ...
    def prices(self, is_call: np.ndarray, params: np.ndarray) -> np.ndarray: ...
    def same_nodes(self, other: HestonFitSurface) -> bool: ...

def sabr_vol_residuals(
    forwards: np.ndarray, expiries: np.ndarray, strikes: np.ndarray, market_vols: np.ndarray,
    scales: np.ndarray, params: np.ndarray, beta: float,
) -> tuple[np.ndarray, np.ndarray]: ...
