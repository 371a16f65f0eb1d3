"""Unit-root, stationarity and cointegration tests, and rolling least squares.

The tests follow the conventions of statsmodels' ``adfuller``, ``kpss`` and
``coint`` (samples, lag rules, p-values and critical values), so results line
up with them; they also test whole panels of series in one call, on every
core, with the interpreter lock released.
"""
from __future__ import annotations

import dataclasses
import warnings
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, NamedTuple, TypeVar, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._lazy import is_dask, lazy_call, lazy_pairs, lazy_panel
from ._progress import progress_bar
from ._validation import (
    aligned_on,
    axis_index,
    choice,
    choice_or_count,
    count,
    flag,
    index_pairs,
    loaded_pandas,
    optional_count,
    real_scalar,
    refuse_non_finite,
    series,
)

if TYPE_CHECKING:
    import pandas as pd

__all__ = [
    "ADFResult", "KPSSResult", "CointResult", "RollingOLSResult",
    "adf", "kpss", "coint", "coint_pairs", "rolling_ols",
]

_ADF_TRENDS: dict[str | None, _ext.Trend] = {
    "c": _ext.Trend.CONSTANT, "ct": _ext.Trend.CONSTANT_TREND,
    "ctt": _ext.Trend.CONSTANT_TREND_QUADRATIC, "n": _ext.Trend.NONE}
_KPSS_TRENDS: dict[str | None, _ext.Trend] = {
    "c": _ext.Trend.CONSTANT, "ct": _ext.Trend.CONSTANT_TREND}
_AUTOLAGS: dict[str | None, _ext.LagCriterion] = {
    "aic": _ext.LagCriterion.AIC, "bic": _ext.LagCriterion.BIC,
    "t-stat": _ext.LagCriterion.T_STAT, None: _ext.LagCriterion.NONE}
#: KPSS lag rules by name; an integer nlags is a fixed count.
_KPSS_LAG_RULES: dict[str, _ext.KpssLags] = {"auto": _ext.KpssLags.AUTO,
                                             "legacy": _ext.KpssLags.LEGACY}


class _NanHandling(NamedTuple):
    """What a nan_policy asks for: whether non-finite input is refused before
    any work, and what the compiled loops do with the non-finite values."""
    refuse: bool
    policy: _ext.NanPolicy


_NAN_POLICIES: dict[str | None, _NanHandling] = {
    "propagate": _NanHandling(False, _ext.NanPolicy.PROPAGATE),
    # checked on the whole input first, so the loops meet finite values only
    "raise": _NanHandling(True, _ext.NanPolicy.PROPAGATE),
    "omit": _NanHandling(False, _ext.NanPolicy.OMIT),
}
_LEVELS = ("1%", "5%", "10%")
_KPSS_LEVELS = ("10%", "5%", "2.5%", "1%")

#: A result per series: a float for one series, an array over the other axes
#: of a panel, a pandas Series labelled by a DataFrame's columns (or index).
PerSeries = Union[float, NDArray[np.float64], "pd.Series"]
#: A lag or observation count per series, shaped as `PerSeries`: whole
#: numbers, or floats with NaN where a series has none (see `_counts`).
CountPerSeries = Union[int, float, NDArray[np.int64], NDArray[np.float64], "pd.Series"]


class InterpolationWarning(UserWarning):
    """A KPSS statistic outside the published table: the p-value is a bound."""


def _panel(name: str, y: ArrayLike, axis: int, nan: _NanHandling
           ) -> tuple[NDArray[np.float64], tuple[int, ...], pd.Index | None]:
    """(rows of a 2-d view, shape of the results, pandas labels or None)."""
    labels = None
    pandas = loaded_pandas()
    if pandas is not None and isinstance(y, pandas.DataFrame):
        labels = y.columns if axis_index(axis, 2) == 0 else y.index
    array = series(name, y)
    ax = axis_index(axis, array.ndim)
    moved = np.moveaxis(array, ax, -1)
    shape = moved.shape[:-1]
    rows = moved.reshape(int(np.prod(shape)), moved.shape[-1])  # not -1: no time points
    if nan.refuse:
        refuse_non_finite(name, rows)
    return rows, shape, labels


# ----------------------------------------------------------------- results


def _shaped(values: NDArray[Any], shape: tuple[int, ...], labels: pd.Index | None) -> Any:
    """One series' value as a Python number; a panel's as an array of the
    panel's other axes, or a pandas Series with the DataFrame's labels."""
    if shape == ():
        value = values[0]
        return value.item() if isinstance(value, np.generic) else value
    out = values.reshape(shape + values.shape[1:])
    pandas = loaded_pandas()
    if labels is not None and out.ndim == 1 and pandas is not None:
        return pandas.Series(out, index=labels)
    return out


def _counts(values: NDArray[np.int64], missing: NDArray[np.bool_]) -> NDArray[Any]:
    """Lag or observation counts, as floats with NaN where `missing` when a
    series has no count (no lag was chosen, no observation was tested), as
    pandas holds whole numbers with gaps; int64 when every series has one."""
    if not missing.any():
        return values
    counts = values.astype(np.float64)
    counts[missing] = np.nan
    return counts


def _critical(table: NDArray[np.float64], shape: tuple[int, ...], labels: pd.Index | None,
              names: tuple[str, ...] = _LEVELS) -> dict[str, PerSeries]:
    return {level: _shaped(np.ascontiguousarray(table[:, j]), shape, labels)
            for j, level in enumerate(names)}


@dataclasses.dataclass(frozen=True)
class ADFResult:
    """Augmented Dickey-Fuller test. Unpacks like statsmodels' ``adfuller``
    tuple: statistic, pvalue, used_lag, nobs, critical_values, icbest.

    ``used_lag`` and ``nobs`` are whole numbers; where a series has none (no
    lag search could fit, or NaN input under ``nan_policy="propagate"``)
    that entry is NaN, and a panel's array of them is float64."""
    statistic: PerSeries
    pvalue: PerSeries
    used_lag: CountPerSeries
    nobs: CountPerSeries
    critical_values: dict[str, PerSeries]
    icbest: PerSeries

    def __iter__(self) -> Iterator[Any]:
        return iter((self.statistic, self.pvalue, self.used_lag, self.nobs,
                     self.critical_values, self.icbest))


@dataclasses.dataclass(frozen=True)
class KPSSResult:
    """KPSS test. Unpacks like statsmodels' ``kpss`` tuple: statistic,
    pvalue, used_lag, critical_values."""
    statistic: PerSeries
    pvalue: PerSeries
    used_lag: CountPerSeries
    nobs: CountPerSeries
    critical_values: dict[str, PerSeries]

    def __iter__(self) -> Iterator[Any]:
        return iter((self.statistic, self.pvalue, self.used_lag, self.critical_values))


@dataclasses.dataclass(frozen=True)
class CointResult:
    """Engle-Granger cointegration test. Unpacks like statsmodels' ``coint``
    tuple: statistic, pvalue, critical_values (as an array, 1 %, 5 %, 10 %)."""
    statistic: PerSeries
    pvalue: PerSeries
    critical_values: dict[str, PerSeries]
    used_lag: CountPerSeries
    nobs: CountPerSeries
    icbest: PerSeries

    def __iter__(self) -> Iterator[Any]:
        crit = np.array([self.critical_values[level] for level in _LEVELS])
        return iter((self.statistic, self.pvalue, crit))


@dataclasses.dataclass(frozen=True)
class RollingOLSResult:
    """Rolling least squares: coefficients (n, constant + k), r2, fitted
    values and the usable rows of each window (NaN where no fit)."""
    coefficients: NDArray[np.float64] | pd.DataFrame
    r2: NDArray[np.float64] | pd.Series
    fitted: NDArray[np.float64] | pd.Series
    nobs: NDArray[np.int64] | pd.Series


_UnitRootResult = TypeVar("_UnitRootResult", ADFResult, KPSSResult)


def _unit_root_result(cls: type[_UnitRootResult], raw: _ext._UnitRootPanel,
                      shape: tuple[int, ...], labels: pd.Index | None, **extra: Any) -> _UnitRootResult:
    fields: dict[str, Any] = dict(
        statistic=_shaped(raw["statistic"], shape, labels),
        pvalue=_shaped(raw["pvalue"], shape, labels),
        used_lag=_shaped(_counts(raw["used_lag"], raw["used_lag"] < 0), shape, labels),
        nobs=_shaped(_counts(raw["nobs"], raw["nobs"] <= 0), shape, labels),
        critical_values=_critical(raw["critical_values"], shape, labels),
    )
    fields.update(extra)
    return cls(**fields)


# ------------------------------------------------------------------- tests


def adf(y: ArrayLike, max_lag: int | None = None, regression: str = "c",
        autolag: str | None = "aic", *, axis: int = -1, nan_policy: str = "propagate",
        progress: bool = False) -> ADFResult:
    """Augmented Dickey-Fuller unit-root test, as statsmodels' ``adfuller``.

    >>> import numpy as np, cpp_core
    >>> y = np.cumsum(np.random.default_rng(0).standard_normal(500))
    >>> r = cpp_core.adf(y)
    >>> r.used_lag, r.nobs, round(r.statistic, 4), round(r.pvalue, 4)
    (0, 499, -1.0742, 0.7252)
    """
    if is_dask(y):
        return lazy_panel(adf, y, axis, dict(max_lag=max_lag, regression=regression,
                                             autolag=autolag, nan_policy=nan_policy),
                          ADFResult, _LEVELS)
    trend = choice("regression", regression, _ADF_TRENDS)
    criterion = choice("autolag", autolag, _AUTOLAGS)
    nan = choice("nan_policy", nan_policy, _NAN_POLICIES)
    lags = optional_count("max_lag", max_lag)
    rows, shape, labels = _panel("y", y, axis, nan)
    with progress_bar(flag("progress", progress), len(rows), "adf") as report:
        raw = _ext.adf_panel(rows, -1 if lags is None else lags, trend, criterion, nan.policy, report)
    icbest = _shaped(raw["icbest"], shape, labels)
    return _unit_root_result(ADFResult, raw, shape, labels, icbest=icbest)


def kpss(y: ArrayLike, regression: str = "c", nlags: str | int = "auto", *, axis: int = -1,
         nan_policy: str = "propagate", progress: bool = False) -> KPSSResult:
    """KPSS stationarity test, as statsmodels' ``kpss``.

    The p-value is interpolated in Kwiatkowski et al. (1992), Table 1; outside
    the table it is the bound (0.1 or 0.01) and an InterpolationWarning says so.

    >>> import numpy as np, cpp_core
    >>> y = np.cumsum(np.random.default_rng(0).standard_normal(500))
    >>> r = cpp_core.kpss(y)
    >>> r.used_lag, r.pvalue, r.critical_values["5%"]
    (12, 0.01, 0.463)
    """
    if is_dask(y):
        return lazy_panel(kpss, y, axis, dict(regression=regression, nlags=nlags,
                                              nan_policy=nan_policy),
                          KPSSResult, _KPSS_LEVELS)
    trend = choice("regression", regression, _KPSS_TRENDS)
    nan = choice("nan_policy", nan_policy, _NAN_POLICIES)
    rule_or_count = choice_or_count("nlags", nlags, _KPSS_LAG_RULES)
    if isinstance(rule_or_count, _ext.KpssLags):
        rule, lags = rule_or_count, 0
    else:
        rule, lags = _ext.KpssLags.FIXED, rule_or_count
    rows, shape, labels = _panel("y", y, axis, nan)
    with progress_bar(flag("progress", progress), len(rows), "kpss") as report:
        raw = _ext.kpss_panel(rows, trend, rule, lags, nan.policy, report)
    # The critical values depend on the regression alone: every series gets
    # them, also one whose statistic is NaN.
    table = _ext.kpss_critical_values(trend)  # 10%, 5%, 2.5%, 1%
    critical = {level: _shaped(np.full(len(rows), value), shape, labels)
                for level, value in zip(_KPSS_LEVELS, table)}
    stat = raw["statistic"]
    with np.errstate(invalid="ignore"):
        if np.any(stat > table[3]):
            warnings.warn("The test statistic is outside of the range of p-values available in "
                          "the look-up table. The actual p-value is smaller than the p-value "
                          "returned.", InterpolationWarning, stacklevel=2)
        if np.any(stat < table[0]):
            warnings.warn("The test statistic is outside of the range of p-values available in "
                          "the look-up table. The actual p-value is greater than the p-value "
                          "returned.", InterpolationWarning, stacklevel=2)
    return _unit_root_result(KPSSResult, raw, shape, labels, critical_values=critical)


def coint(y0: ArrayLike, y1: ArrayLike, trend: str = "c", max_lag: int | None = None,
          autolag: str | None = "aic", *, axis: int = -1, nan_policy: str = "propagate",
          progress: bool = False) -> CointResult:
    """Engle-Granger two-step cointegration test, as statsmodels' ``coint``.

    ``y0`` is one series of n values; ``y1`` one regressor of n values or
    several, as a 2-d array whose `axis` is time (``axis=0`` for statsmodels'
    (n, k) layout or a DataFrame).

    >>> import numpy as np, cpp_core
    >>> rng = np.random.default_rng(0)
    >>> x = np.cumsum(rng.standard_normal(500))
    >>> r = cpp_core.coint(2 * x + rng.standard_normal(500), x)
    >>> r.pvalue < 0.01, r.critical_values["5%"] < -3.3
    (True, True)
    """
    if is_dask(y0) or is_dask(y1):
        _coint_options(trend, max_lag, autolag, nan_policy)  # bad options raise now
        return lazy_call(coint, (y0, y1), dict(trend=trend, max_lag=max_lag, autolag=autolag,
                                               axis=axis, nan_policy=nan_policy),
                         CointResult, _LEVELS)
    deterministic, lags, criterion, nan = _coint_options(trend, max_lag, autolag, nan_policy)
    y1 = aligned_on("y0", y0, "y1", y1, axis)
    a0 = series("y0", y0)
    if a0.ndim != 1:
        raise ValueError(f"y0 must be one-dimensional; got shape {a0.shape}")
    a1 = series("y1", y1)
    if a1.ndim == 1:
        a1 = a1[None, :]
    elif a1.ndim == 2:
        a1 = np.moveaxis(a1, axis_index(axis, 2), -1)
    else:
        raise ValueError(f"y1 must be one- or two-dimensional; got shape {a1.shape}")
    if a1.shape[-1] != a0.shape[0]:
        raise ValueError(f"y1 must have len(y0) = {a0.shape[0]} values along axis; got shape "
                         f"{np.shape(y1)} (for an (n, k) array pass axis=0)")
    Y = np.concatenate([a0[None, :], a1])
    if nan.refuse:
        refuse_non_finite("y0 or y1", Y)
    groups = np.arange(len(Y), dtype=np.int64)[None, :]
    with progress_bar(flag("progress", progress), 1, "coint") as report:
        raw = _ext.coint_groups(Y, groups, deterministic, lags, criterion, nan.policy, report)
    return _coint_result(raw, (), None)


def _coint_options(trend: object, max_lag: object, autolag: object, nan_policy: object
                   ) -> tuple[_ext.Trend, int, _ext.LagCriterion, _NanHandling]:
    """Checked options, with max_lag as the extension takes it (-1: none given)."""
    deterministic = choice("trend", trend, _ADF_TRENDS)
    criterion = choice("autolag", autolag, _AUTOLAGS)
    nan = choice("nan_policy", nan_policy, _NAN_POLICIES)
    lags = optional_count("max_lag", max_lag)
    return deterministic, -1 if lags is None else lags, criterion, nan


def _coint_result(raw: _ext._UnitRootPanel, shape: tuple[int, ...], labels: pd.Index | None
                  ) -> CointResult:
    return CointResult(
        statistic=_shaped(raw["statistic"], shape, labels),
        pvalue=_shaped(raw["pvalue"], shape, labels),
        critical_values=_critical(raw["critical_values"], shape, labels),
        used_lag=_shaped(_counts(raw["used_lag"], raw["used_lag"] < 0), shape, labels),
        nobs=_shaped(_counts(raw["nobs"], raw["nobs"] <= 0), shape, labels),
        icbest=_shaped(raw["icbest"], shape, labels),
    )


def coint_pairs(Y: ArrayLike, pairs: ArrayLike, trend: str = "c", max_lag: int | None = None,
                autolag: str | None = "aic", *, axis: int = -1, nan_policy: str = "propagate",
                progress: bool = False) -> CointResult:
    """Engle-Granger test of Y[i] on Y[j] for every row (i, j) of `pairs`.

    Y holds m series along `axis` (shape (m, n) by default); each result is
    bit for bit that of ``coint(Y[i], Y[j])``, and the fields are arrays of
    length p.
    """
    if is_dask(Y) or is_dask(pairs):
        return lazy_pairs(coint_pairs, Y, pairs, dict(trend=trend, max_lag=max_lag,
                                                      autolag=autolag, axis=axis,
                                                      nan_policy=nan_policy),
                          CointResult, _LEVELS)
    deterministic, lags, criterion, nan = _coint_options(trend, max_lag, autolag, nan_policy)
    array = series("Y", Y)
    if array.ndim != 2:
        raise ValueError(f"Y must be two-dimensional (m series); got shape {array.shape}")
    rows = np.moveaxis(array, axis_index(axis, 2), -1)
    index = index_pairs("pairs", pairs, len(rows))
    if nan.refuse:
        refuse_non_finite("Y", rows[np.unique(index)])
    try:
        with progress_bar(flag("progress", progress), len(index), "coint_pairs") as report:
            raw = _ext.coint_groups(rows, index, deterministic, lags, criterion, nan.policy,
                                    report)
    except ValueError as error:
        if len(index) != 1:  # the message names the pair already
            raise
        raise ValueError(f"pair 0: {error}") from None
    return _coint_result(raw, (len(index),), None)


def rolling_ols(y: ArrayLike, X: ArrayLike, window: int, *, min_obs: int | None = None,
                ridge: float = 0.0, add_constant: bool = True, progress: bool = False
                ) -> RollingOLSResult:
    """Least squares of y on X (and a constant) over a trailing window.

    X has shape (n,) or (n, k). Row i is fitted on the rows i - window + 1 .. i
    where y and every column of X are finite, when at least `min_obs` of them
    (default: the number of coefficients) are. The cost per row does not
    depend on the window's length.

    >>> import numpy as np, cpp_core
    >>> x = np.arange(10.0); y = 1.0 + 2.0 * x
    >>> r = cpp_core.rolling_ols(y, x, 4)
    >>> np.round(r.coefficients[3], 12).tolist(), float(r.r2[3]), int(r.nobs[3])
    ([1.0, 2.0], 1.0, 4)
    """
    X = aligned_on("y", y, "X", X)
    pandas = loaded_pandas()
    index: pd.Index | None = None
    columns: list[str] | None = None
    if pandas is not None:
        if isinstance(y, pandas.Series):
            index = y.index
        if isinstance(X, pandas.DataFrame):
            columns = [str(c) for c in X.columns]
            index = X.index if index is None else index
        elif isinstance(X, pandas.Series):
            columns = [str(X.name) if X.name is not None else "x"]
            index = X.index if index is None else index
    ya = series("y", y)
    if ya.ndim != 1:
        raise ValueError(f"y must be one-dimensional; got shape {ya.shape}")
    Xa = series("X", X)
    if Xa.ndim == 1:
        Xa = Xa[:, None]
    if Xa.ndim != 2 or Xa.shape[0] != ya.shape[0]:
        raise ValueError(f"X must have shape (n,) or (n, k) with n = len(y) = {ya.shape[0]}; "
                         f"got shape {np.shape(X)}")
    add_constant = flag("add_constant", add_constant)
    window = count("window", window, minimum=1)
    p = Xa.shape[1] + (1 if add_constant else 0)
    if p == 0:
        raise ValueError("X must have at least one column when add_constant is False")
    min_obs = optional_count("min_obs", min_obs, minimum=1)
    if min_obs is None:
        min_obs = min(p, window)
    if min_obs > window:
        raise ValueError(f"min_obs must be at most window = {window}; got {min_obs}")
    ridge = real_scalar("ridge", ridge, at_least=0.0)
    with progress_bar(flag("progress", progress), len(ya), "rolling_ols") as report:
        raw = _ext.rolling_ols(ya, Xa, window, min_obs, ridge, add_constant, report)
    if pandas is None or index is None:
        return RollingOLSResult(raw["coefficients"], raw["r2"], raw["fitted"], raw["nobs"])
    names = (["const"] if add_constant else []) + (
        columns if columns is not None else [f"x{j}" for j in range(Xa.shape[1])])
    return RollingOLSResult(
        coefficients=pandas.DataFrame(raw["coefficients"], index=index, columns=names, copy=False),
        r2=pandas.Series(raw["r2"], index=index, name="r2", copy=False),
        fitted=pandas.Series(raw["fitted"], index=index, name="fitted", copy=False),
        nobs=pandas.Series(raw["nobs"], index=index, name="nobs", copy=False),
    )
