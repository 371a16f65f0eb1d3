"""Further tests of the time-series side: Lo and MacKinlay's variance ratio
(as arch's ``VarianceRatio``) and Johansen's cointegration test for baskets
(as statsmodels' ``coint_johansen``).

Rows are observations: ``y`` is one series of shape (n,), a panel of shape
(n, m) whose columns are series, or a DataFrame whose columns are series (the
results are then pandas Series labelled by the columns). A panel's series are
tested on every core with the interpreter lock released, each bit for bit as
it would be alone.
"""
from __future__ import annotations

import dataclasses
from collections.abc import Mapping
from statistics import NormalDist
from typing import TYPE_CHECKING, Any, ClassVar, NamedTuple, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._lazy import is_dask, lazy_panel
from ._progress import progress_bar
from ._test_tables import TestTable
from ._validation import (
    NAN_POLICIES,
    choice,
    count,
    flag,
    is_integer,
    loaded_pandas,
    per_series,
    refuse_non_finite,
    series,
    series_columns,
)

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["VarianceRatioResult", "variance_ratio", "JohansenRank", "JohansenResult",
           "coint_johansen"]

#: A value per series: a float for one series, an array for a panel, a pandas
#: Series labelled by a DataFrame's columns.
PerSeries = Union[float, NDArray[np.float64], "pd.Series"]
CountPerSeries = Union[int, NDArray[np.int64], "pd.Series"]


_VR_TRENDS: dict[str | None, _ext.Trend] = {"c": _ext.Trend.CONSTANT, "n": _ext.Trend.NONE}


# Normal quantiles of the statistic, as arch reports them.
_VR_LEVELS = (("1%", 0.01), ("5%", 0.05), ("10%", 0.10), ("90%", 0.90), ("95%", 0.95),
              ("99%", 0.99))
_VR_CRITICAL = {name: NormalDist().inv_cdf(p) for name, p in _VR_LEVELS}


@dataclasses.dataclass(frozen=True, repr=False)
class VarianceRatioResult(TestTable):
    """Lo-MacKinlay variance-ratio test: fields as arch's ``VarianceRatio``.

    ``stat`` is sqrt(nq)·(VR - 1) over its asymptotic standard deviation,
    ``pvalue`` two-sided from the standard normal, ``vr`` the ratio itself
    and ``critical_values`` the normal quantiles at 1 %, 5 %, 10 %, 90 %,
    95 % and 99 %. A panel gives an array (or labelled Series) per field.
    """
    title: ClassVar[str] = "Variance-ratio test"
    trend_field: ClassVar[str] = "trend"
    headline: ClassVar[tuple[tuple[str, str], ...]] = (
        ("stat", "Test statistic"), ("pvalue", "P-value"), ("vr", "Variance ratio"),
        ("lags", "Lags"), ("nobs", "Observations"))
    settings: ClassVar[tuple[str, ...]] = ("critical_values", "debiased", "robust", "overlap")
    stat: PerSeries
    pvalue: PerSeries
    vr: PerSeries
    lags: int
    nobs: CountPerSeries
    critical_values: dict[str, float]
    trend: str
    debiased: bool
    robust: bool
    overlap: bool
    null_hypothesis: str = "The process is a random walk."
    alternative_hypothesis: str = "The process is not a random walk."

    def _notes(self) -> list[str]:
        method = "overlapping" if self.overlap else "non-overlapping"
        variance = ("heteroskedasticity-robust" if self.robust and self.overlap
                    else "homoskedastic")
        return [f"Computed with {method} blocks, {variance} variance"
                + (", debiased" if self.debiased and self.overlap else "")]


def variance_ratio(y: ArrayLike, lags: int = 2, trend: str = "c", debiased: bool = True,
                   robust: bool = True, overlap: bool = True, *, nan_policy: str = "propagate",
                   progress: bool = False) -> VarianceRatioResult:
    """Lo and MacKinlay's (1988) variance-ratio test of a random walk, as
    arch's ``VarianceRatio(y, lags, trend, debiased, robust, overlap)``.

    ``y`` holds levels (log prices), shape (n,), (n, m) or a DataFrame of
    series in columns. ``trend="c"`` removes the mean increment (drift),
    ``"n"`` does not. Without ``overlap`` the levels after the last whole
    block of ``lags`` increments are dropped (``nobs`` says how many were
    used). A series needs at least 4 observations, and ``lags`` at most
    n - 2 (overlapping) or n // 2 (non-overlapping).

    >>> import numpy as np, cpp_core
    >>> y = np.cumsum(np.random.default_rng(0).standard_normal(1000))
    >>> r = cpp_core.variance_ratio(y, lags=5)
    >>> round(r.vr, 4), round(r.stat, 4), round(r.pvalue, 4), r.nobs
    (1.0208, 0.3096, 0.7568, 1000)
    """
    if is_dask(y):
        return lazy_panel(variance_ratio, y, None, dict(lags=lags, trend=trend, debiased=debiased,
                                                        robust=robust, overlap=overlap,
                                                        nan_policy=nan_policy))
    q = count("lags", lags, minimum=2)
    terms = choice("trend", trend, _VR_TRENDS)
    debiased = flag("debiased", debiased)
    robust = flag("robust", robust)
    overlap = flag("overlap", overlap)
    nan = choice("nan_policy", nan_policy, NAN_POLICIES)
    rows, panel, labels = series_columns("y", y, nan)
    n = rows.shape[1]
    if n < 4:
        raise ValueError(f"y must have at least 4 observations for the variance ratio; got {n}")
    largest = n - 2 if overlap else n // 2
    if q > largest:
        raise ValueError(f"lags must be at most {largest} for {n} observations with "
                         f"overlap={overlap}; got {q}")
    with progress_bar(flag("progress", progress), len(rows), "variance_ratio") as report:
        raw = _ext.variance_ratio_panel(rows, q, terms, debiased, robust, overlap, nan.policy,
                                        report)
    return VarianceRatioResult(
        stat=per_series(raw["statistic"], panel, labels),
        pvalue=per_series(raw["pvalue"], panel, labels),
        vr=per_series(raw["vr"], panel, labels),
        lags=q,
        nobs=per_series(raw["nobs"], panel, labels),
        critical_values=dict(_VR_CRITICAL),
        trend=str(trend).lower(),
        debiased=debiased, robust=robust, overlap=overlap,
    )


# ---------------------------------------------------------------- Johansen

_JOHANSEN_LEVELS = ("90%", "95%", "99%")
_JOHANSEN_ALPHAS = {0.10: 0, 0.05: 1, 0.01: 2}


class JohansenRank(NamedTuple):
    """The cointegration rank chosen by each rule: the first r whose
    statistic is below its critical value (p when none is)."""
    trace: Any
    max_eig: Any


class _Alias:
    """Another name for a field of a result (statsmodels' names of
    Johansen's)."""

    def __init__(self, field: str) -> None:
        self.field = field

    def __get__(self, result: object, owner: type | None = None) -> Any:
        return self if result is None else getattr(result, self.field)


@dataclasses.dataclass(frozen=True, repr=False)
class JohansenResult(TestTable):
    """Johansen's cointegration test of a basket: fields as statsmodels'
    ``coint_johansen`` result (``lr1`` is ``trace_stat``, ``lr2``
    ``max_eig_stat``, ``cvt`` ``trace_crit``, ``cvm`` ``max_eig_crit``).

    ``eig`` holds the p eigenvalues, largest first; column j of ``evec`` the
    eigenvector of ``eig[j]`` scaled to v'·S11·v = 1 (statsmodels' scale)
    with its first element non-negative (statsmodels' sign is arbitrary);
    entry r of ``trace_stat`` and ``max_eig_stat`` tests rank r, and row r of
    the critical values holds their 90 %, 95 % and 99 % values. For a panel
    of baskets every field gains a leading axis of baskets.
    """
    title: ClassVar[str] = "Johansen cointegration test"
    trend_field: ClassVar[str] = "det_order"
    trend_words: ClassVar[Mapping[Any, str]] = {
        -1: "none", 0: "constant", 1: "constant and linear trend"}
    headline: ClassVar[tuple[tuple[str, str], ...]] = (
        ("eig", "Eigenvalues"), ("trace_stat", "Trace statistics"),
        ("max_eig_stat", "Maximum-eigenvalue statistics"), ("nobs", "Observations"))
    item: ClassVar[str] = "baskets"
    item_ndim: ClassVar[int] = 1  # one basket's test is a row per rank
    eig: NDArray[np.float64]
    evec: NDArray[np.float64] | pd.DataFrame
    trace_stat: NDArray[np.float64]
    max_eig_stat: NDArray[np.float64]
    trace_crit: NDArray[np.float64]
    max_eig_crit: NDArray[np.float64]
    nobs: int | NDArray[np.int64]
    det_order: int
    k_ar_diff: int
    null_hypothesis: str = "The basket has at most r cointegrating relations."
    alternative_hypothesis: str = ("trace: more than r relations; max_eig: exactly r + 1 "
                                   "relations.")

    lr1 = _Alias("trace_stat")
    lr2 = _Alias("max_eig_stat")
    cvt = _Alias("trace_crit")
    cvm = _Alias("max_eig_crit")

    def rank(self, alpha: float = 0.05) -> JohansenRank:
        """The rank chosen at level `alpha` (0.10, 0.05 or 0.01) by the trace
        and the maximum-eigenvalue rules: the first r whose statistic is
        below its critical value, p when every one is above (NaN where the
        statistics are NaN)."""
        column = _JOHANSEN_ALPHAS.get(float(alpha)) if isinstance(alpha, (int, float)) else None
        if column is None:
            raise ValueError(f"alpha must be one of 0.1, 0.05 or 0.01; got {alpha!r}")

        def chosen(stat: NDArray[np.float64], crit: NDArray[np.float64]) -> Any:
            below = stat < crit[..., column]
            p = stat.shape[-1]
            r = np.where(below.any(axis=-1), below.argmax(axis=-1), p)
            if stat.ndim == 1:
                return int(r) if not np.isnan(stat).any() else float("nan")
            return np.where(np.isnan(stat).any(axis=-1), np.nan, r)

        return JohansenRank(chosen(self.trace_stat, self.trace_crit),
                            chosen(self.max_eig_stat, self.max_eig_crit))

    def _columns(self) -> dict[str, Any]:
        """A row per rank r under test (per basket and rank for a panel): the
        eigenvalue, both statistics and their critical values."""
        columns: dict[str, Any] = {"eig": self.eig, "trace_stat": self.trace_stat}
        columns.update({f"trace_crit_{level}": self.trace_crit[..., j]
                        for j, level in enumerate(_JOHANSEN_LEVELS)})
        columns["max_eig_stat"] = self.max_eig_stat
        columns.update({f"max_eig_crit_{level}": self.max_eig_crit[..., j]
                        for j, level in enumerate(_JOHANSEN_LEVELS)})
        return columns

    def _summary_columns(self) -> dict[str, Any]:
        return {name: value for name, value in self._columns().items()
                if "crit" not in name or name.endswith("95%")}

    def _index(self) -> pd.Index:
        import pandas

        baskets, p = np.atleast_2d(self.eig).shape
        if not self._panel:
            return pandas.RangeIndex(p, name="r")
        return pandas.MultiIndex.from_product([range(baskets), range(p)], names=["basket", "r"])

    def _header(self) -> str:
        return (f"Observations {self.nobs}, lagged differences {self.k_ar_diff}, "
                f"deterministic terms: {self._trend()}")

    def _notes(self) -> list[str]:
        chosen = self.rank(0.05)
        return [f"Rank at 5%: {chosen.trace} (trace), {chosen.max_eig} (max-eig)"]

    def summary(self) -> str:
        """The test as a text table per basket: both statistics against their
        95 % critical values for each rank, and the ranks chosen at 5 %."""
        if not self._panel:
            return super().summary()
        return "\n\n".join(
            dataclasses.replace(self, eig=self.eig[b], evec=np.asarray(self.evec)[b],
                                trace_stat=self.trace_stat[b], max_eig_stat=self.max_eig_stat[b],
                                trace_crit=self.trace_crit[b], max_eig_crit=self.max_eig_crit[b],
                                nobs=int(np.asarray(self.nobs)[b])).summary()
            for b in range(len(self.eig)))


def _baskets(Y: Any) -> tuple[NDArray[np.float64], bool, Any]:
    """(baskets as a (b, n, p) array, whether Y was a panel, the series'
    labels of a DataFrame or None)."""
    pandas = loaded_pandas()
    if pandas is not None and isinstance(Y, pandas.DataFrame):
        return series("Y", Y)[None, :, :], False, Y.columns
    if isinstance(Y, (list, tuple)) and Y and np.ndim(Y[0]) == 2:  # else one (n, p) basket
        arrays = [series(f"Y[{i}]", basket) for i, basket in enumerate(Y)]
        shapes = {a.shape for a in arrays}
        if len(shapes) != 1 or arrays[0].ndim != 2:
            raise ValueError("Y: the baskets of a list must be 2-d arrays of one shape (n, p); got "
                             f"shapes {sorted(shapes)}")
        return np.stack(arrays), True, None
    array = series("Y", Y)
    if array.ndim == 2:
        return array[None, :, :], False, None
    if array.ndim == 3:
        return array, True, None
    raise ValueError(f"Y must have shape (n, p), or (b, n, p) for b baskets; got shape "
                     f"{array.shape}")


def coint_johansen(Y: ArrayLike, det_order: int = 0, k_ar_diff: int = 1, *,
                   nan_policy: str = "propagate", progress: bool = False) -> JohansenResult:
    """Johansen's cointegration rank test, as statsmodels'
    ``coint_johansen(Y, det_order, k_ar_diff)``.

    ``Y`` holds p series in columns, shape (n, p) or a DataFrame; a list of
    such baskets (of one shape) or a 3-d array (b, n, p) tests every basket
    in one call, on every core. ``det_order`` is -1 (no deterministic
    terms), 0 (a constant) or 1 (a constant and a linear trend);
    ``k_ar_diff`` the number of lagged differences. With ``k_ar_diff=0`` the
    levels enter lagged one period, as Johansen has them (statsmodels then
    uses the current levels instead).

    >>> import numpy as np, cpp_core
    >>> rng = np.random.default_rng(0)
    >>> x = np.cumsum(rng.standard_normal(500))
    >>> Y = np.column_stack([x + rng.standard_normal(500), 2 * x + rng.standard_normal(500),
    ...                      np.cumsum(rng.standard_normal(500))])
    >>> cpp_core.coint_johansen(Y).rank(0.05)
    JohansenRank(trace=1, max_eig=1)
    """
    if not is_integer(det_order) or int(det_order) not in (-1, 0, 1):
        raise ValueError(f"det_order must be -1, 0 or 1; got {det_order!r}")
    det = int(det_order)
    k = count("k_ar_diff", k_ar_diff)
    nan = choice("nan_policy", nan_policy, NAN_POLICIES)
    baskets, panel, labels = _baskets(Y)
    b, n, p = baskets.shape
    if p < 1:
        raise ValueError("Y must hold at least one series (column)")
    rows = np.ascontiguousarray(baskets.transpose(0, 2, 1)).reshape(b * p, n)
    if nan.refuse:
        refuse_non_finite("Y", rows)
    shortest = k * p + p + (1 if det >= 0 else 0) + 2 + k
    if n < shortest:
        raise ValueError(f"Y must have at least {shortest} observations for {p} series with "
                         f"k_ar_diff={k} and det_order={det}; got {n}")
    with progress_bar(flag("progress", progress), b, "coint_johansen") as report:
        raw = _ext.johansen_panel(rows, p, det, k, nan.policy, report)
    trace_crit, max_crit = _ext.johansen_critical_values(p, det)
    if panel:
        return JohansenResult(
            raw["eig"], raw["evec"], raw["trace_stat"], raw["max_eig_stat"],
            np.broadcast_to(trace_crit, (b, p, 3)), np.broadcast_to(max_crit, (b, p, 3)),
            raw["nobs"], det, k)
    evec: Any = raw["evec"][0]
    pandas = loaded_pandas()
    if labels is not None and pandas is not None:
        evec = pandas.DataFrame(evec, index=labels)
    return JohansenResult(raw["eig"][0], evec, raw["trace_stat"][0], raw["max_eig_stat"][0],
                          trace_crit, max_crit, int(raw["nobs"][0]), det, k)
