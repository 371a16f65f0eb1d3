"""Optimization module with Jackel IV and Heston Calibration"""
import typing

import numpy
import numpy.typing

def implied_volatility(
    arg0: typing.SupportsFloat | typing.SupportsIndex,
    arg1: typing.SupportsFloat | typing.SupportsIndex,
    arg2: typing.SupportsFloat | typing.SupportsIndex,
    arg3: typing.SupportsFloat | typing.SupportsIndex,
    arg4: typing.SupportsFloat | typing.SupportsIndex,
    /,
) -> float:
    """Jäckel IV

    Black volatility of an undiscounted price: (price, F, K, T, q), q < 0 for a put.
    """

def heston_call_price(
    arg0: typing.SupportsFloat | typing.SupportsIndex,
    arg1: typing.SupportsFloat | typing.SupportsIndex,
    arg2: typing.SupportsFloat | typing.SupportsIndex,
    arg3: typing.SupportsFloat | typing.SupportsIndex,
    arg4: typing.SupportsFloat | typing.SupportsIndex,
    arg5: typing.SupportsFloat | typing.SupportsIndex,
    arg6: typing.SupportsFloat | typing.SupportsIndex,
    arg7: typing.SupportsFloat | typing.SupportsIndex,
    arg8: typing.SupportsFloat | typing.SupportsIndex,
    /,
) -> float:
    """Heston Pricing (Trapezoidal)

    European call: (S, K, T, r, v_init, kappa, theta, sigma, rho).
    """

def sabr_implied_vol_hagan(
    F: typing.SupportsFloat | typing.SupportsIndex,
    K: typing.SupportsFloat | typing.SupportsIndex,
    T: typing.SupportsFloat | typing.SupportsIndex,
    alpha: typing.SupportsFloat | typing.SupportsIndex,
    beta: typing.SupportsFloat | typing.SupportsIndex,
    rho: typing.SupportsFloat | typing.SupportsIndex,
    nu: typing.SupportsFloat | typing.SupportsIndex,
) -> float:
    """SABR Implied Volatility (Hagan 2002)"""

def rolling_ols(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    x1: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    x2: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    window: typing.SupportsIndex,
    min_obs: typing.SupportsIndex,
    ridge_lambda: typing.SupportsFloat | typing.SupportsIndex = 0.0,
) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """Rolling OLS (3 Regressors)

    Keys: "alpha", "beta_B", "beta_Index", "r2", "yhat".
    """

def fast_adf(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    max_lag: typing.SupportsIndex,
    regression: str = "c",
    autolag: str = "AIC",
) -> dict[str, float]:
    """Fast Augmented Dickey-Fuller Test

    Keys: "adf_stat", "best_aic", "p_value", "used_lag" (no "best_aic" for a
    series too short to test).
    """

def fast_kpss(
    y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    regression: str = "c",
    nlags: str = "auto",
) -> dict[str, float]:
    """Fast KPSS Test

    Keys: "kpss_stat", "lags", "p_value".
    """
