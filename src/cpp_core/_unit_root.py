"""Unit-root tests with arch's definitions, defaults and option names.

Every test takes one series of shape (n,), a panel of shape (n, m) whose
columns are series (rows are observations), or a DataFrame whose columns are
series; a panel's columns are tested on every core with the interpreter lock
released, each bit for bit as alone. Results carry arch's fields (``stat``,
``pvalue``, ``lags``, ``nobs``, ``critical_values``, the hypotheses), a
``summary()`` text table and ``to_frame()``.
"""
from __future__ import annotations

import dataclasses
import math
from collections.abc import Callable, Mapping
from typing import TYPE_CHECKING, Any, ClassVar, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._lazy import is_dask, lazy_panel
from ._progress import progress_bar
from ._test_tables import TestTable
from ._validation import (
    NAN_POLICIES,
    choice,
    counts_with_gaps,
    flag,
    optional_count,
    per_series,
    real_scalar,
    series_columns,
)

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["DFGLSResult", "PhillipsPerronResult", "ZivotAndrewsResult", "dfgls", "phillips_perron",
           "zivot_andrews"]

#: A value per series: a float for one series, an array over a panel's
#: columns, a pandas Series labelled by a DataFrame's columns.
PerSeries = Union[float, NDArray[np.float64], "pd.Series"]

_TRENDS: dict[str | None, _ext.Trend] = {
    "n": _ext.Trend.NONE, "c": _ext.Trend.CONSTANT, "ct": _ext.Trend.CONSTANT_TREND}
_LEVELS = ("1%", "5%", "10%")
_UNIT_ROOT = "The process contains a unit root."
_STATIONARY = "The process is weakly stationary."


# The compiled side's test_status codes (timeseries/.../unit_root_tests.h).
_TOO_SHORT, _MAX_LAG_TOO_LARGE, _CONSTANT, _LAGS_TOO_LARGE, _OUT_OF_MEMORY = 1, 2, 3, 4, 5


@dataclasses.dataclass(frozen=True, repr=False)
class _UnitRootTestResult(TestTable):
    """What every test of this module reports, per series, under arch's
    field names; the tables are the shared ones of every test's result."""
    trend_field: ClassVar[str] = "trend"
    headline: ClassVar[tuple[tuple[str, str], ...]] = (
        ("stat", "Test statistic"), ("pvalue", "P-value"), ("lags", "Lags"),
        ("nobs", "Observations"))
    stat: PerSeries
    pvalue: PerSeries
    lags: PerSeries
    nobs: PerSeries
    critical_values: dict[str, PerSeries]
    trend: str
    null_hypothesis: str
    alternative_hypothesis: str

    def __str__(self) -> str:  # as arch's results print
        return self.summary()


@dataclasses.dataclass(frozen=True, repr=False)
class PhillipsPerronResult(_UnitRootTestResult):
    """Phillips-Perron test, as arch's ``PhillipsPerron``: ``test_type`` is
    "tau" (the corrected t statistic, Z-tau) or "rho" (the corrected
    normalised bias, Z-alpha)."""
    title: ClassVar[str] = "Phillips-Perron test"
    test_type: str = "tau"

    def _notes(self) -> list[str]:
        return ["Statistic: Z-tau, the corrected t statistic" if self.test_type == "tau"
                else "Statistic: Z-alpha, the corrected normalised bias T(rho - 1)"]


@dataclasses.dataclass(frozen=True, repr=False)
class DFGLSResult(_UnitRootTestResult):
    """DF-GLS test of Elliott, Rothenberg and Stock, as arch's ``DFGLS``;
    ``method`` is how the lag was chosen ("aic", "bic", "t-stat", "maic", or
    None for the lags given)."""
    title: ClassVar[str] = "Dickey-Fuller GLS test"
    settings: ClassVar[tuple[str, ...]] = ("max_lags",)
    method: str | None = "aic"
    max_lags: int | None = None

    def _notes(self) -> list[str]:
        if self.method is None:
            return ["Lags: as given"]
        bound = "the default bound" if self.max_lags is None else str(self.max_lags)
        return [f"Lags: chosen by {self.method}, at most {bound}"]


@dataclasses.dataclass(frozen=True, repr=False)
class ZivotAndrewsResult(_UnitRootTestResult):
    """Zivot-Andrews test, as arch's ``ZivotAndrews``; ``break_index`` is the
    index in y of the break chosen (statsmodels' ``bpidx``), ``trend`` where
    the break lies ("c" intercept, "t" trend, "ct" both)."""
    title: ClassVar[str] = "Zivot-Andrews test"
    trend_words: ClassVar[Mapping[Any, str]] = {
        "c": "constant and linear trend, break in the intercept",
        "t": "constant and linear trend, break in the trend",
        "ct": "constant and linear trend, break in both"}
    headline: ClassVar[tuple[tuple[str, str], ...]] = (
        *_UnitRootTestResult.headline, ("break_index", "Break index"))
    settings: ClassVar[tuple[str, ...]] = ("trim",)
    break_index: PerSeries = math.nan
    trim: float = 0.15

    def _notes(self) -> list[str]:
        return [f"Break dates searched: all but {self.trim:g} of the sample at each end"]


# ----------------------------------------------------------------- panels


def _check_status(raw: Mapping[str, Any], panel: bool, too_short: Callable[[int], str],
                  lags_too_large: Callable[[int], str]) -> None:
    """ValueError (MemoryError) for the first series that could not be tested."""
    status = raw["status"]
    if not status.any():
        return
    failed = np.flatnonzero(status != 0)
    i = int(failed[0])
    code, length = int(status[i]), int(raw["length"][i])
    if code == _OUT_OF_MEMORY:
        raise MemoryError("out of memory")
    if code == _TOO_SHORT:
        message = too_short(length)
    elif code in (_MAX_LAG_TOO_LARGE, _LAGS_TOO_LARGE):
        message = lags_too_large(length)
    elif code == _CONSTANT:
        message = "y is constant: a unit-root test needs a series that varies"
    else:
        message = "the test could not be computed on these values"
    raise ValueError(f"series {i}: {message}" if panel else message)


def _fields(raw: Mapping[str, Any], panel: bool, labels: pd.Index | None) -> dict[str, Any]:
    if not panel:  # plain Python numbers, without NumPy's per-call costs
        lags, nobs = int(raw["used_lag"][0]), int(raw["nobs"][0])
        return dict(stat=float(raw["statistic"][0]), pvalue=float(raw["pvalue"][0]),
                    lags=lags if lags >= 0 else math.nan, nobs=nobs if nobs >= 0 else math.nan,
                    critical_values=dict(zip(_LEVELS, raw["critical_values"][0].tolist())))
    return dict(
        stat=per_series(raw["statistic"], panel, labels),
        pvalue=per_series(raw["pvalue"], panel, labels),
        lags=per_series(counts_with_gaps(raw["used_lag"], raw["used_lag"] < 0), panel, labels),
        nobs=per_series(counts_with_gaps(raw["nobs"], raw["nobs"] < 0), panel, labels),
        critical_values={level: per_series(np.ascontiguousarray(raw["critical_values"][:, j]),
                                            panel, labels)
                         for j, level in enumerate(_LEVELS)},
    )


# ------------------------------------------------------------------ tests

_PP_TYPES: dict[str | None, _ext.PpStatistic] = {
    "tau": _ext.PpStatistic.TAU, "rho": _ext.PpStatistic.RHO}


def _schwert(n: int) -> int:
    return math.ceil(12.0 * math.pow(n / 100.0, 0.25))


def phillips_perron(y: ArrayLike, lags: int | None = None, trend: str = "c",
                    test_type: str = "tau", *, nan_policy: str = "propagate",
                    progress: bool = False) -> PhillipsPerronResult:
    """Phillips-Perron unit-root test, as arch's ``PhillipsPerron``.

    The Dickey-Fuller regression of y[t] on y[t-1] (and a constant, or a
    constant and a trend) without lagged differences, its statistic corrected
    for serial correlation by a Newey-West long-run variance of the residuals
    with ``lags`` Bartlett lags (default ``ceil(12·(n/100)^(1/4))``) over the
    T = n - 1 rows of the regression. ``test_type`` "tau" gives the corrected t statistic with
    MacKinnon's (1994) p-value and MacKinnon's (2010) critical values; "rho"
    the corrected normalised bias T·(rho - 1), whose p-value is read from
    this library's own simulation of its null distribution (no published
    surface exists; see docs/timeseries.md for its accuracy), and whose
    critical values are that simulation's 1 %, 5 % and 10 % quantiles.

    >>> import numpy as np, cpp_core
    >>> y = np.cumsum(np.random.default_rng(0).standard_normal(500))
    >>> r = cpp_core.phillips_perron(y)
    >>> r.lags, r.nobs, round(r.stat, 4), round(r.pvalue, 4)
    (18, 499, -0.9969, 0.7544)
    >>> r = cpp_core.phillips_perron(y, test_type="rho")  # simulated p-value
    >>> round(r.stat, 4), round(r.pvalue, 4)
    (-2.5084, 0.7246)
    """
    if is_dask(y):
        return lazy_panel(phillips_perron, y, None, dict(lags=lags, trend=trend,
                                                         test_type=test_type,
                                                         nan_policy=nan_policy))
    terms = choice("trend", trend, _TRENDS)
    kind = choice("test_type", test_type, _PP_TYPES)
    nan = choice("nan_policy", nan_policy, NAN_POLICIES)
    given = optional_count("lags", lags)
    rows, panel, labels = series_columns("y", y, nan)
    with progress_bar(flag("progress", progress), len(rows), "phillips_perron") as report:
        raw = _ext.phillips_perron_panel(rows, terms, -1 if given is None else given, kind,
                                         nan.policy, report)
    q = {"n": 0, "c": 1, "ct": 2}[str(trend).lower()]

    def too_short(length: int) -> str:
        minimum = q + 3
        if given is None:  # the default bandwidth must fit in the T = n - 1 rows
            while _schwert(minimum) > minimum - 1:
                minimum += 1
        lag_words = "" if given is not None else " and the default number of lags"
        return (f"y must have at least {minimum} observations for phillips_perron with trend "
                f"{str(trend).lower()!r}{lag_words}; got {length}")

    def lags_too_large(length: int) -> str:
        return f"lags must be at most n - 1 = {length - 1} for {length} observations; got {given}"

    _check_status(raw, panel, too_short, lags_too_large)
    return PhillipsPerronResult(
        **_fields(raw, panel, labels), trend=str(trend).lower(), null_hypothesis=_UNIT_ROOT,
        alternative_hypothesis=_STATIONARY, test_type=str(test_type).lower())


_METHODS: dict[str | None, _ext.LagCriterion] = {
    "aic": _ext.LagCriterion.AIC, "bic": _ext.LagCriterion.BIC,
    "t-stat": _ext.LagCriterion.T_STAT, "maic": _ext.LagCriterion.MAIC}
_DFGLS_TRENDS: dict[str | None, _ext.Trend] = {key: _TRENDS[key] for key in ("c", "ct")}


def dfgls(y: ArrayLike, lags: int | None = None, trend: str = "c", max_lags: int | None = None,
          method: str = "aic", *, nan_policy: str = "propagate", progress: bool = False
          ) -> DFGLSResult:
    """DF-GLS unit-root test of Elliott, Rothenberg and Stock (1996), as
    arch's ``DFGLS``.

    y is detrended by GLS on its quasi-differences at 1 + c/n (c = -7 for
    trend "c", -13.5 for "ct"); the detrended series is then tested by the
    Dickey-Fuller regression without deterministic terms, with ``lags``
    lagged differences, or the lag chosen by ``method`` ("aic", "bic",
    "t-stat" or "maic", Ng and Perron's (2001) modified AIC) up to
    ``max_lags`` (default ``ceil(12·(n/100)^(1/4))``, at most arch's bound
    (n - 1) // 2 - 1). As in arch, the lag is chosen on y detrended by least
    squares rather than GLS (Perron and Qu 2007), by statsmodels'
    ``adfuller`` search without deterministic terms on that series ("t-stat"
    with arch's SSR/N variance); the test then runs at that lag on the
    GLS-detrended series. With trend "c" the
    statistic has the Dickey-Fuller distribution without deterministic
    terms: MacKinnon's (1994) p-value and (2010) critical values. With "ct"
    the critical values are Elliott, Rothenberg and Stock's Table 1
    (interpolated in 1/n) and the p-value is read from this library's own
    simulation of the null distribution (no published surface exists).

    >>> import numpy as np, cpp_core
    >>> y = np.cumsum(np.random.default_rng(0).standard_normal(500))
    >>> r = cpp_core.dfgls(y)
    >>> r.lags, r.nobs, round(r.stat, 4), round(r.pvalue, 4)
    (0, 499, -0.8373, 0.3549)
    """
    if is_dask(y):
        return lazy_panel(dfgls, y, None, dict(lags=lags, trend=trend, max_lags=max_lags,
                                               method=method, nan_policy=nan_policy))
    terms = choice("trend", trend, _DFGLS_TRENDS)
    criterion = choice("method", method, _METHODS)
    nan = choice("nan_policy", nan_policy, NAN_POLICIES)
    given = optional_count("lags", lags)
    largest = optional_count("max_lags", max_lags)
    if given is not None:  # a fixed lag: no search
        criterion, largest = _ext.LagCriterion.NONE, given
    rows, panel, labels = series_columns("y", y, nan)
    with progress_bar(flag("progress", progress), len(rows), "dfgls") as report:
        raw = _ext.dfgls_panel(rows, terms, -1 if largest is None else largest, criterion,
                               nan.policy, report)

    def too_short(length: int) -> str:
        return f"y must have at least 3 observations for dfgls; got {length}"

    def lags_too_large(length: int) -> str:
        name = "lags" if given is not None else "max_lags"
        return (f"{name} must be at most (n - 1) // 2 - 1 = {(length - 1) // 2 - 1} for {length} "
                f"observations; got {largest}")

    _check_status(raw, panel, too_short, lags_too_large)
    return DFGLSResult(
        **_fields(raw, panel, labels), trend=str(trend).lower(), null_hypothesis=_UNIT_ROOT,
        alternative_hypothesis=_STATIONARY,
        method=None if given is not None else str(method).lower(), max_lags=largest)


_ZA_BREAKS: dict[str | None, _ext.ZaBreak] = {
    "c": _ext.ZaBreak.CONSTANT, "t": _ext.ZaBreak.TREND, "ct": _ext.ZaBreak.BOTH}


def zivot_andrews(y: ArrayLike, lags: int | None = None, trend: str = "c", trim: float = 0.15,
                  max_lags: int | None = None, method: str = "aic", *,
                  nan_policy: str = "propagate", progress: bool = False) -> ZivotAndrewsResult:
    """Zivot-Andrews unit-root test with one structural break, as arch's
    ``ZivotAndrews`` and statsmodels' ``zivot_andrews``.

    For every candidate break date from ``floor(trim·n)`` to
    ``n - floor(trim·n) - 1``, the Dickey-Fuller regression with a constant,
    a trend, ``lags`` lagged differences and the break terms: a shift in the
    intercept (``trend="c"``), in the trend (``"t"``) or both (``"ct"``); the
    statistic is the smallest t statistic of the lagged level, and
    ``break_index`` its date. Without ``lags`` the lag is chosen by
    ``method`` ("aic", "bic", "t-stat" or "maic", Ng and Perron's modified
    AIC) up to ``max_lags`` by the ADF regression with a constant and a
    trend on the whole series, as arch and statsmodels choose it. The
    regressions at the break dates are solved from cross-products updated
    from one date to the next, not refitted. Critical values: Zivot and
    Andrews (1992), Tables 2-4; the p-value (their tables give percentiles
    only) is read from this library's own simulation of the null
    distribution at ``trim=0.15``, and is NaN for any other trim.

    >>> import numpy as np, cpp_core
    >>> y = np.r_[np.zeros(100), np.full(100, 5.0)] + np.random.default_rng(0).standard_normal(200)
    >>> r = cpp_core.zivot_andrews(y)
    >>> r.break_index, r.stat < r.critical_values["1%"]
    (99, True)
    """
    if is_dask(y):
        return lazy_panel(zivot_andrews, y, None, dict(lags=lags, trend=trend, trim=trim,
                                                       max_lags=max_lags, method=method,
                                                       nan_policy=nan_policy))
    model = choice("trend", trend, _ZA_BREAKS)
    criterion = choice("method", method, _METHODS)
    nan = choice("nan_policy", nan_policy, NAN_POLICIES)
    given = optional_count("lags", lags)
    largest = optional_count("max_lags", max_lags)
    share = real_scalar("trim", trim, above=0.0)
    if not share <= 1.0 / 3.0:
        raise ValueError(f"trim must be in (0, 1/3]; got {trim!r}")
    rows, panel, labels = series_columns("y", y, nan)
    with progress_bar(flag("progress", progress), len(rows), "zivot_andrews") as report:
        raw = _ext.zivot_andrews_panel(rows, model, share, -1 if given is None else given,
                                       -1 if largest is None else largest, criterion, nan.policy,
                                       report)

    def too_short(length: int) -> str:
        return (f"y is too short for zivot_andrews with trend {str(trend).lower()!r}, trim "
                f"{share} and these lags: {length} observations leave no break date or no "
                "degree of freedom")

    def lags_too_large(length: int) -> str:
        return (f"max_lags must be at most n // 2 - 3 = {length // 2 - 3} for {length} "
                f"observations; got {largest}")

    _check_status(raw, panel, too_short, lags_too_large)
    breaks = raw["break_index"]
    return ZivotAndrewsResult(
        **_fields(raw, panel, labels), trend=str(trend).lower(),
        null_hypothesis="The process contains a unit root with a single structural break.",
        alternative_hypothesis="The process is trend and break stationary.",
        break_index=(int(breaks[0]) if breaks[0] >= 0 else math.nan) if not panel
        else per_series(counts_with_gaps(breaks, breaks < 0), panel, labels), trim=share)
