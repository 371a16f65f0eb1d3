"""Unit-root, stationarity and cointegration tests.

The tests follow the conventions of statsmodels' ``adfuller``, ``kpss`` and
``coint`` (samples, lag rules, p-values and critical values), so results line
up with them; they also test whole panels of series in one call, on every
core, with the interpreter lock released.
"""
from __future__ import annotations

import dataclasses
import warnings
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, ClassVar, TypeVar, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._lazy import is_dask, lazy_call, lazy_pairs, lazy_panel
from ._progress import progress_bar
from ._test_tables import TestTable
from ._validation import (
    NAN_POLICIES,
    NanHandling,
    aligned_on,
    answers_foreign_keywords,
    axis_index,
    choice,
    choice_or_count,
    counts_with_gaps,
    every_ordered_pair,
    flag,
    labelled_pairs,
    loaded_pandas,
    optional_count,
    real_scalar,
    refuse_non_finite,
    series,
    shown,
)

if TYPE_CHECKING:
    import pandas as pd

__all__ = [
    "ADFResult", "KPSSResult", "CointResult",
    "adf", "kpss", "coint", "coint_pairs",
]

_ADF_TRENDS: dict[str | None, _ext.Trend] = {
    "c": _ext.Trend.CONSTANT, "ct": _ext.Trend.CONSTANT_TREND,
    "ctt": _ext.Trend.CONSTANT_TREND_QUADRATIC, "n": _ext.Trend.NONE}
#: The trend options' names, for the results to say which terms were used.
_TREND_NAMES: dict[_ext.Trend, str] = {v: str(k) for k, v in _ADF_TRENDS.items()}
_KPSS_TRENDS: dict[str | None, _ext.Trend] = {
    "c": _ext.Trend.CONSTANT, "ct": _ext.Trend.CONSTANT_TREND}
_AUTOLAGS: dict[str | None, _ext.LagCriterion] = {
    "aic": _ext.LagCriterion.AIC, "bic": _ext.LagCriterion.BIC,
    "t-stat": _ext.LagCriterion.T_STAT, None: _ext.LagCriterion.NONE}
#: KPSS lag rules by name; an integer nlags is a fixed count.
_KPSS_LAG_RULES: dict[str, _ext.KpssLags] = {"auto": _ext.KpssLags.AUTO,
                                             "legacy": _ext.KpssLags.LEGACY}


#: statsmodels' (and SciPy's) keywords the tests answer with ours: a user's
#: habit meets a TypeError that says what to write instead.
_IN_THE_RESULT = "summary() or to_frame() of the result, which holds it all"
_ADF_SPELLINGS = {"x": "y", "maxlag": "max_lag", "maxlags": "max_lag", "lags": "max_lag",
                  "trend": "regression", "store": _IN_THE_RESULT, "regresults": _IN_THE_RESULT,
                  "result_object": "the result, always an object (it unpacks as the tuple)"}
_KPSS_SPELLINGS = {"x": "y", "lags": "nlags", "maxlag": "nlags", "trend": "regression",
                   "store": _IN_THE_RESULT}
_COINT_SPELLINGS = {"maxlag": "max_lag", "maxlags": "max_lag", "lags": "max_lag",
                    "regression": "trend", "return_results": _IN_THE_RESULT,
                    "method": "no method (the test is Engle-Granger's, statsmodels' 'aeg')"}
_COINT_PAIRS_SPELLINGS = {**_COINT_SPELLINGS, "alpha": "fdr", "q": "fdr"}

_LEVELS = ("1%", "5%", "10%")
_KPSS_LEVELS = ("10%", "5%", "2.5%", "1%")

#: A result per series: a float for one series, an array over the other axes
#: of a panel, a pandas Series labelled by a DataFrame's columns (or index).
PerSeries = Union[float, NDArray[np.float64], "pd.Series"]
#: A lag or observation count per series, shaped as `PerSeries`: whole
#: numbers, or floats with NaN where a series has none (see `counts_with_gaps`).
CountPerSeries = Union[int, float, NDArray[np.int64], NDArray[np.float64], "pd.Series"]


class InterpolationWarning(UserWarning):
    """A KPSS statistic outside the published table: the p-value is a bound."""


def _frame_columns(y: object, axis: int) -> tuple[int, pd.Index | None]:
    """(the time axis, the series' labels): a DataFrame's columns are its
    series and its index is time whatever `axis` says (which must still be
    an axis of it); any other input keeps `axis` and has no labels."""
    pandas = loaded_pandas()
    if pandas is not None and isinstance(y, pandas.DataFrame):
        axis_index(axis, 2)
        return 0, y.columns
    return axis, None  # checked against the array's shape by the caller


def _panel(name: str, y: ArrayLike, axis: int, nan: NanHandling
           ) -> tuple[NDArray[np.float64], tuple[int, ...], pd.Index | None]:
    """(rows of a 2-d view, shape of the results, pandas labels or None)."""
    axis, labels = _frame_columns(y, axis)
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
        return pandas.Series(out, index=labels, copy=False)
    return out


def _critical(table: NDArray[np.float64], shape: tuple[int, ...], labels: pd.Index | None,
              names: tuple[str, ...] = _LEVELS) -> dict[str, PerSeries]:
    return {level: _shaped(np.ascontiguousarray(table[:, j]), shape, labels)
            for j, level in enumerate(names)}


@dataclasses.dataclass(frozen=True, repr=False)
class ADFResult(TestTable):
    """Augmented Dickey-Fuller test. Unpacks like statsmodels' ``adfuller``
    tuple: statistic, pvalue, used_lag, nobs, critical_values, icbest.

    ``used_lag`` and ``nobs`` are whole numbers; where a series has none (no
    lag search could fit, or NaN input under ``nan_policy="propagate"``)
    that entry is NaN, and a panel's array of them is float64."""
    title: ClassVar[str] = "Augmented Dickey-Fuller test"
    null: ClassVar[str] = "the series has a unit root (it is not stationary)."
    alternative: ClassVar[str] = "the series is stationary (around its trend terms)."
    trend_field: ClassVar[str] = "regression"
    statistic: PerSeries
    pvalue: PerSeries
    used_lag: CountPerSeries
    nobs: CountPerSeries
    critical_values: dict[str, PerSeries]
    icbest: PerSeries
    regression: str = "c"

    def __iter__(self) -> Iterator[Any]:
        return iter((self.statistic, self.pvalue, self.used_lag, self.nobs,
                     self.critical_values, self.icbest))


@dataclasses.dataclass(frozen=True, repr=False)
class KPSSResult(TestTable):
    """KPSS test. Unpacks like statsmodels' ``kpss`` tuple: statistic,
    pvalue, used_lag, critical_values."""
    title: ClassVar[str] = "KPSS stationarity test"
    null: ClassVar[str] = "the series is stationary (around its trend terms)."
    alternative: ClassVar[str] = "the series has a unit root."
    trend_field: ClassVar[str] = "regression"
    statistic: PerSeries
    pvalue: PerSeries
    used_lag: CountPerSeries
    nobs: CountPerSeries
    critical_values: dict[str, PerSeries]
    regression: str = "c"

    def __iter__(self) -> Iterator[Any]:
        return iter((self.statistic, self.pvalue, self.used_lag, self.critical_values))


@dataclasses.dataclass(frozen=True, repr=False)
class CointResult(TestTable):
    """Engle-Granger cointegration test. Unpacks like statsmodels' ``coint``
    tuple: statistic, pvalue, critical_values (as an array, 1 %, 5 %, 10 %).

    From ``coint_pairs(..., fdr=q)`` also ``pvalue_bh``, the p-values
    adjusted by Benjamini and Hochberg's step-up rule, and ``reject``, where
    ``pvalue_bh <= q``; both None otherwise."""
    title: ClassVar[str] = "Engle-Granger cointegration test"
    null: ClassVar[str] = "no cointegration (the residuals of y0 on y1 have a unit root)."
    alternative: ClassVar[str] = "the series are cointegrated."
    trend_field: ClassVar[str] = "trend"
    item: ClassVar[str] = "tests"  # a pair, or y0 on its regressors
    statistic: PerSeries
    pvalue: PerSeries
    critical_values: dict[str, PerSeries]
    used_lag: CountPerSeries
    nobs: CountPerSeries
    icbest: PerSeries
    trend: str = "c"
    pvalue_bh: PerSeries | None = None
    reject: PerSeries | None = None

    def __iter__(self) -> Iterator[Any]:
        crit = np.array([self.critical_values[level] for level in _LEVELS])
        return iter((self.statistic, self.pvalue, crit))


_UnitRootResult = TypeVar("_UnitRootResult", ADFResult, KPSSResult)


def _unit_root_result(cls: type[_UnitRootResult], raw: _ext._UnitRootPanel,
                      shape: tuple[int, ...], labels: pd.Index | None, **extra: Any) -> _UnitRootResult:
    fields: dict[str, Any] = dict(
        statistic=_shaped(raw["statistic"], shape, labels),
        pvalue=_shaped(raw["pvalue"], shape, labels),
        used_lag=_shaped(counts_with_gaps(raw["used_lag"], raw["used_lag"] < 0), shape, labels),
        nobs=_shaped(counts_with_gaps(raw["nobs"], raw["nobs"] <= 0), shape, labels),
    )
    if "critical_values" not in extra:  # KPSS brings its own table
        fields["critical_values"] = _critical(raw["critical_values"], shape, labels)
    fields.update(extra)
    return cls(**fields)


# ------------------------------------------------------------------- tests


@answers_foreign_keywords(_ADF_SPELLINGS)
def adf(y: ArrayLike, max_lag: int | None = None, regression: str = "c",
        autolag: str | None = "aic", *, axis: int = 0, nan_policy: str = "propagate",
        progress: bool = False) -> ADFResult:
    """Augmented Dickey-Fuller unit-root test, as statsmodels' ``adfuller``.

    Parameters
    ----------
    y : array_like or pandas.Series or pandas.DataFrame
        One series, or a panel whose `axis` holds the observations (rows by
        default: an (n, m) array is m series). A DataFrame's columns are its
        series and its index is time, whatever `axis` says.
    max_lag : int or None
        The largest lag of the differences; None takes Schwert's
        12 * (n / 100) ** (1 / 4), at most n // 2 - terms - 1.
    regression : {"c", "ct", "ctt", "n"}
        Deterministic terms: constant, linear trend, quadratic trend, none.
    autolag : {"aic", "bic", "t-stat", None}
        How the lag is chosen from 0 .. max_lag; None uses max_lag itself.
    axis : int
        The axis of observations of an array (ignored for a DataFrame).
    nan_policy : {"propagate", "raise", "omit"}
        A series with NaN or infinity gives NaN, raises ValueError, or is
        tested on its finite values.
    progress : bool
        Show a tqdm progress bar (when tqdm is installed).

    Returns
    -------
    ADFResult
        statistic, pvalue, used_lag, nobs, critical_values (1%, 5%, 10%) and
        icbest: floats for one series, arrays over a panel's other axes,
        pandas Series labelled by a DataFrame's columns. ``to_frame()`` and
        ``summary()`` give a table; it unpacks like adfuller's tuple.

    Notes
    -----
    Equals statsmodels ``adfuller(y, maxlag=max_lag, regression=regression,
    autolag=autolag)`` (statistics to about 1e-11, lags and nobs exactly),
    with MacKinnon's (2010) p-values and critical values. A series needs at
    least 3 ("n"), 4 ("c"), 6 ("ct") or 8 ("ctt") observations, and
    2 * (max_lag + terms + 1) with a given max_lag; a shorter one raises
    ValueError naming the minimum.

    Examples
    --------
    >>> import numpy as np, pandas as pd, cpp_core
    >>> y = np.cumsum(np.random.default_rng(0).standard_normal(500))
    >>> r = cpp_core.adf(y)
    >>> r.used_lag, r.nobs, round(r.statistic, 4), round(r.pvalue, 4)
    (0, 499, -1.0742, 0.7252)
    >>> prices = pd.DataFrame({"AAA": y, "BBB": np.cumsum(y)})
    >>> cpp_core.adf(prices).pvalue.round(4).to_dict()
    {'AAA': 0.7252, 'BBB': 0.8546}
    """
    if is_dask(y):
        return lazy_panel(adf, y, axis, dict(max_lag=max_lag, regression=regression,
                                             autolag=autolag, nan_policy=nan_policy))
    trend = choice("regression", regression, _ADF_TRENDS)
    criterion = choice("autolag", autolag, _AUTOLAGS)
    nan = choice("nan_policy", nan_policy, NAN_POLICIES)
    lags = optional_count("max_lag", max_lag)
    rows, shape, labels = _panel("y", y, axis, nan)
    with progress_bar(flag("progress", progress), len(rows), "adf") as report:
        raw = _ext.adf_panel(rows, -1 if lags is None else lags, trend, criterion, nan.policy, report)
    icbest = _shaped(raw["icbest"], shape, labels)
    return _unit_root_result(ADFResult, raw, shape, labels, icbest=icbest,
                             regression=_TREND_NAMES[trend])


@answers_foreign_keywords(_KPSS_SPELLINGS)
def kpss(y: ArrayLike, regression: str = "c", nlags: str | int = "auto", *, axis: int = 0,
         nan_policy: str = "propagate", progress: bool = False) -> KPSSResult:
    """KPSS stationarity test, as statsmodels' ``kpss``.

    Parameters
    ----------
    y : array_like or pandas.Series or pandas.DataFrame
        One series, or a panel whose `axis` holds the observations (rows by
        default); a DataFrame's columns are its series whatever `axis` says.
    regression : {"c", "ct"}
        Stationary around a constant, or around a linear trend.
    nlags : {"auto", "legacy"} or int
        The Bartlett window: Hobijn et al. (1998)'s automatic bandwidth,
        statsmodels' former 12 * (n / 100) ** (1 / 4), or a count below n.
    axis : int
        The axis of observations of an array (ignored for a DataFrame).
    nan_policy : {"propagate", "raise", "omit"}
        A series with NaN or infinity gives NaN, raises ValueError, or is
        tested on its finite values.
    progress : bool
        Show a tqdm progress bar (when tqdm is installed).

    Returns
    -------
    KPSSResult
        statistic, pvalue, used_lag, nobs and critical_values (10%, 5%, 2.5%,
        1%), shaped as in `adf`; ``to_frame()`` and ``summary()`` give a
        table; it unpacks like statsmodels' kpss tuple.

    Notes
    -----
    Equals statsmodels ``kpss(y, regression=regression, nlags=nlags)``. The
    p-value is interpolated in Kwiatkowski et al. (1992), Table 1; outside
    the table it is the bound (0.1 or 0.01) and an InterpolationWarning says
    so. A series needs at least 2 observations ("c") or 3 ("ct", or
    ``nlags="auto"``); a shorter one raises ValueError naming the minimum.

    Examples
    --------
    >>> import numpy as np, cpp_core
    >>> y = np.cumsum(np.random.default_rng(0).standard_normal(500))
    >>> r = cpp_core.kpss(y)
    >>> r.used_lag, r.pvalue, r.critical_values["5%"]
    (12, 0.01, 0.463)
    """
    if is_dask(y):
        return lazy_panel(kpss, y, axis, dict(regression=regression, nlags=nlags,
                                              nan_policy=nan_policy))
    trend = choice("regression", regression, _KPSS_TRENDS)
    nan = choice("nan_policy", nan_policy, NAN_POLICIES)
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
    return _unit_root_result(KPSSResult, raw, shape, labels, critical_values=critical,
                             regression=_TREND_NAMES[trend])


@answers_foreign_keywords(_COINT_SPELLINGS)
def coint(y0: ArrayLike, y1: ArrayLike, trend: str = "c", max_lag: int | None = None,
          autolag: str | None = "aic", *, axis: int = 0, nan_policy: str = "propagate",
          progress: bool = False) -> CointResult:
    """Engle-Granger two-step cointegration test, as statsmodels' ``coint``.

    Parameters
    ----------
    y0 : array_like or pandas.Series
        The series of n values regressed on `y1`.
    y1 : array_like or pandas.Series or pandas.DataFrame
        One regressor of n values, or k of them: an (n, k) array by default
        (statsmodels' layout), or a DataFrame whose columns are regressors.
        pandas inputs are aligned on their index.
    trend : {"c", "ct", "ctt", "n"}
        Deterministic terms of the first-stage regression.
    max_lag, autolag
        The lag search of the Dickey-Fuller test on the residuals, as in `adf`.
    axis : int
        The axis of observations of a 2-d `y1` array (ignored for a DataFrame).
    nan_policy : {"propagate", "raise", "omit"}
        A time point where any series is not finite gives NaN, raises
        ValueError, or is left out.
    progress : bool
        Show a tqdm progress bar (when tqdm is installed).

    Returns
    -------
    CointResult
        statistic, pvalue, critical_values (1%, 5%, 10%), used_lag, nobs and
        icbest; ``to_frame()`` and ``summary()`` give a table; it unpacks like
        coint's tuple (statistic, pvalue, critical values as an array).

    Notes
    -----
    Equals statsmodels ``coint(y0, y1, trend=trend, maxlag=max_lag,
    autolag=autolag)`` with MacKinnon's (2010) p-values for k + 1 series. A
    first stage with R^2 within 100 * sqrt(eps) of 1 gives -inf and p-value
    0, as statsmodels does. The sample needs at least terms + k + 1
    observations and at least 3 (the residuals' Dickey-Fuller test without
    terms), and 2 * (max_lag + 1) with a given max_lag; a shorter one raises
    ValueError naming the minimum (two points are refused, not certain).

    Examples
    --------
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
                                               axis=axis, nan_policy=nan_policy))
    deterministic, lags, criterion, nan = _coint_options(trend, max_lag, autolag, nan_policy)
    axis, _ = _frame_columns(y1, axis)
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
    return _coint_result(raw, (), None, deterministic)


def _coint_options(trend: object, max_lag: object, autolag: object, nan_policy: object
                   ) -> tuple[_ext.Trend, int, _ext.LagCriterion, NanHandling]:
    """Checked options, with max_lag as the extension takes it (-1: none given)."""
    deterministic = choice("trend", trend, _ADF_TRENDS)
    criterion = choice("autolag", autolag, _AUTOLAGS)
    nan = choice("nan_policy", nan_policy, NAN_POLICIES)
    lags = optional_count("max_lag", max_lag)
    return deterministic, -1 if lags is None else lags, criterion, nan


def _coint_result(raw: _ext._UnitRootPanel, shape: tuple[int, ...], labels: pd.Index | None,
                  trend: _ext.Trend) -> CointResult:
    return CointResult(
        statistic=_shaped(raw["statistic"], shape, labels),
        pvalue=_shaped(raw["pvalue"], shape, labels),
        critical_values=_critical(raw["critical_values"], shape, labels),
        used_lag=_shaped(counts_with_gaps(raw["used_lag"], raw["used_lag"] < 0), shape, labels),
        nobs=_shaped(counts_with_gaps(raw["nobs"], raw["nobs"] <= 0), shape, labels),
        icbest=_shaped(raw["icbest"], shape, labels),
        trend=_TREND_NAMES[trend],
    )


@answers_foreign_keywords(_COINT_PAIRS_SPELLINGS)
def coint_pairs(Y: ArrayLike, pairs: ArrayLike | None = None, trend: str = "c",
                max_lag: int | None = None, autolag: str | None = "aic", *,
                fdr: float | None = None, axis: int = 0, nan_policy: str = "propagate",
                progress: bool = False) -> CointResult:
    """Engle-Granger test of series i on series j for every pair (i, j).

    Parameters
    ----------
    Y : array_like or pandas.DataFrame
        m series with observations along `axis`: an (n, m) array by default,
        or a DataFrame whose columns are the series (dates x tickers).
    pairs : array_like or None
        p rows (i, j): integer positions, or for a DataFrame column labels
        (labels win where both could be meant). None: every ordered pair
        i != j, m * (m - 1) of them, in the order (0, 1), (0, 2), ... (1, 0), ...
    trend, max_lag, autolag
        As in `coint`.
    fdr : float in (0, 1] or None
        A false-discovery rate q: adds ``pvalue_bh``, the p-values adjusted by
        Benjamini and Hochberg's step-up rule, and ``reject``
        (``pvalue_bh <= q``).
    axis : int
        The axis of observations of an array (ignored for a DataFrame).
    nan_policy : {"propagate", "raise", "omit"}
        As in `coint`, for each pair's two series.
    progress : bool
        Show a tqdm progress bar (when tqdm is installed).

    Returns
    -------
    CointResult
        Fields with one entry per pair: arrays, or for a DataFrame pandas
        Series indexed by the pair of names (a MultiIndex ``y0``, ``y1``);
        ``to_frame()`` gives the screen as a DataFrame. Each pair's values
        are bit for bit those of ``coint(Y[:, i], Y[:, j])``.

    Notes
    -----
    Each pair equals statsmodels ``coint(Y[:, i], Y[:, j], trend, maxlag,
    autolag)``; ``pvalue_bh`` and ``reject`` equal statsmodels
    ``multipletests(pvalue, alpha=fdr, method="fdr_bh")``. A pair whose
    p-value is NaN (NaN input under "propagate", an unfittable regression)
    is no test: its adjusted p-value is NaN, its reject False, and it is
    left out of the count m of the adjustment. The minimum length is that
    of `coint` with one regressor. The pairs run on every core.

    Examples
    --------
    >>> import numpy as np, pandas as pd, cpp_core
    >>> rng = np.random.default_rng(0)
    >>> walk = np.cumsum(rng.standard_normal(500))
    >>> prices = pd.DataFrame({"AAA": walk, "BBB": 2 * walk + rng.standard_normal(500),
    ...                        "CCC": np.cumsum(rng.standard_normal(500))})
    >>> screen = cpp_core.coint_pairs(prices, fdr=0.05)
    >>> screen.reject[screen.reject].index.tolist()
    [('AAA', 'BBB'), ('BBB', 'AAA')]
    >>> cpp_core.coint_pairs(prices, [("AAA", "BBB")]).statistic.index.tolist()
    [('AAA', 'BBB')]
    """
    deterministic, lags, criterion, nan = _coint_options(trend, max_lag, autolag, nan_policy)
    rate = None if fdr is None else real_scalar("fdr", fdr, above=0.0)
    if rate is not None and rate > 1.0:
        raise ValueError(f"fdr must be a false-discovery rate in (0, 1]; got {shown(fdr)}")
    if is_dask(Y) or is_dask(pairs):
        if pairs is not None and not is_dask(pairs):  # names or positions, now
            names = getattr(Y, "columns", None)
            m = len(names) if names is not None else np.shape(Y)[1 - axis_index(axis, 2)]
            pairs = labelled_pairs("pairs", pairs, names, m)
        return lazy_pairs(coint_pairs, Y, pairs, dict(trend=trend, max_lag=max_lag,
                                                      autolag=autolag, axis=axis,
                                                      nan_policy=nan_policy),
                          rate, benjamini_hochberg)
    axis, columns = _frame_columns(Y, axis)
    array = series("Y", Y)
    if array.ndim != 2:
        raise ValueError(f"Y must be two-dimensional (n, m): m series; got shape {array.shape}")
    # Each series is read by every pair it is in: laid out series by series
    # once (a copy at memory speed), the pairs read it contiguously, not
    # one time point per cache line as from a dates x tickers array.
    rows = np.ascontiguousarray(np.moveaxis(array, axis_index(axis, 2), -1))
    index = every_ordered_pair(len(rows)) if pairs is None else labelled_pairs(
        "pairs", pairs, columns, len(rows))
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
    labels = None
    pandas = loaded_pandas()
    if columns is not None and pandas is not None:
        labels = pandas.MultiIndex.from_arrays([columns[index[:, 0]], columns[index[:, 1]]],
                                               names=["y0", "y1"])
    result = _coint_result(raw, (len(index),), labels, deterministic)
    if rate is None:
        return result
    adjusted = benjamini_hochberg(raw["pvalue"])
    return dataclasses.replace(result, pvalue_bh=_shaped(adjusted, (len(index),), labels),
                               reject=_shaped(adjusted <= rate, (len(index),), labels))


def benjamini_hochberg(pvalues: NDArray[np.float64]) -> NDArray[np.float64]:
    """p-values adjusted for the false-discovery rate by Benjamini and
    Hochberg's step-up rule (1995): the k-th smallest of m becomes
    min over j >= k of p_(j) * m / j, at most 1. A NaN p-value is no test: it
    stays NaN and is left out of m."""
    adjusted = np.full(pvalues.shape, np.nan)
    tested = np.flatnonzero(~np.isnan(pvalues))
    m = len(tested)
    if m == 0:
        return adjusted
    order = tested[np.argsort(pvalues[tested], kind="stable")]
    # p / (j / m), as statsmodels' fdr_bh divides by the empirical CDF
    scaled = pvalues[order] / (np.arange(1, m + 1) / m)
    adjusted[order] = np.minimum(np.minimum.accumulate(scaled[::-1])[::-1], 1.0)
    return adjusted

