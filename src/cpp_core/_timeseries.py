"""Unit-root, stationarity and cointegration tests, and rolling least squares.

The tests follow the conventions of statsmodels' ``adfuller``, ``kpss`` and
``coint`` (samples, lag rules, p-values and critical values), so results line
up with them; they also test whole panels of series in one call, on every
core, with the interpreter lock released.
"""
from __future__ import annotations

import dataclasses
import numbers
import warnings
from typing import Any

import numpy as np

from . import _ext

__all__ = [
    "ADFResult", "KPSSResult", "CointResult", "RollingOLSResult",
    "adf", "kpss", "coint", "coint_pairs", "rolling_ols",
]

_TRENDS = {"n": _ext.Trend.NONE, "c": _ext.Trend.CONSTANT, "ct": _ext.Trend.CONSTANT_TREND,
           "ctt": _ext.Trend.CONSTANT_TREND_QUADRATIC}
_ADF_REGRESSIONS = ("c", "ct", "ctt", "n")
_KPSS_REGRESSIONS = ("c", "ct")
_AUTOLAGS = ("aic", "bic", "t-stat", None)
_CRITERIA = {"aic": _ext.LagCriterion.AIC, "bic": _ext.LagCriterion.BIC,
             "t-stat": _ext.LagCriterion.T_STAT, None: _ext.LagCriterion.NONE}
_NAN_POLICIES = ("propagate", "raise", "omit")
_LEVELS = ("1%", "5%", "10%")


class InterpolationWarning(UserWarning):
    """A KPSS statistic outside the published table: the p-value is a bound."""


# ----------------------------------------------------------------- options


def _accepted(values) -> str:
    return ", ".join(repr(v) for v in values)


def _choice(name: str, value, accepted) -> Any:
    """The option in lower case, or ValueError naming the accepted values."""
    if value is None and None in accepted:
        return None
    if isinstance(value, str) and value.lower() in accepted:
        return value.lower()
    raise ValueError(f"{name} must be one of {_accepted(accepted)}; got {value!r}")


def _count(name: str, value, *, allow_none: bool, minimum: int = 0) -> int | None:
    """A whole number >= minimum (numpy integers too, bools not)."""
    if value is None and allow_none:
        return None
    if isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_)):
        if int(value) >= minimum:
            return int(value)
    what = "None or " if allow_none else ""
    raise ValueError(f"{name} must be {what}an integer >= {minimum}; got {value!r}")


def _axis(value, ndim: int) -> int:
    if not isinstance(value, numbers.Integral) or isinstance(value, (bool, np.bool_)) \
            or not -ndim <= int(value) < ndim:
        raise ValueError(f"axis must be an integer from {-ndim} to {ndim - 1}; got {value!r}")
    return int(value) % ndim


# ------------------------------------------------------------------ inputs


def _pandas():
    """pandas when it is already imported (it stays optional: a user who
    passes pandas objects has imported it)."""
    import sys
    return sys.modules.get("pandas")


def _as_float_array(name: str, value) -> np.ndarray:
    pd = _pandas()
    if pd is not None and isinstance(value, (pd.Series, pd.DataFrame)):
        value = value.to_numpy(dtype=np.float64, copy=False)
    try:
        array = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} must be array-like of numbers: {error}") from None
    if array.ndim == 0:
        raise ValueError(f"{name} must be a series (at least one-dimensional); got a scalar")
    return array


def _panel(name: str, y, axis, nan_policy: str):
    """(rows of a 2-d view, shape of the results, pandas labels or None)."""
    labels = None
    pd = _pandas()
    if pd is not None and isinstance(y, pd.DataFrame):
        labels = y.columns if _axis(axis, 2) == 0 else y.index
    array = _as_float_array(name, y)
    ax = _axis(axis, array.ndim)
    moved = np.moveaxis(array, ax, -1)
    shape = moved.shape[:-1]
    rows = moved.reshape(-1, moved.shape[-1])
    if nan_policy == "raise" and not np.isfinite(rows).all():
        raise ValueError(f"{name} holds NaN or infinite values and nan_policy is 'raise' "
                         "(use 'propagate' or 'omit')")
    return rows, shape, labels


# ----------------------------------------------------------------- results


def _shaped(values, shape, labels):
    if shape == ():
        value = values[0]
        return value.item() if isinstance(value, np.generic) else value
    out = values.reshape(shape + values.shape[1:])
    if labels is not None and out.ndim == 1:
        return _pandas().Series(out, index=labels)
    return out


def _critical(table, shape, labels, names=_LEVELS):
    return {level: _shaped(np.ascontiguousarray(table[:, j]), shape, labels)
            for j, level in enumerate(names)}


@dataclasses.dataclass(frozen=True)
class ADFResult:
    """Augmented Dickey-Fuller test. Unpacks like statsmodels' ``adfuller``
    tuple: statistic, pvalue, used_lag, nobs, critical_values, icbest."""
    statistic: Any
    pvalue: Any
    used_lag: Any
    nobs: Any
    critical_values: dict
    icbest: Any

    def __iter__(self):
        return iter((self.statistic, self.pvalue, self.used_lag, self.nobs,
                     self.critical_values, self.icbest))


@dataclasses.dataclass(frozen=True)
class KPSSResult:
    """KPSS test. Unpacks like statsmodels' ``kpss`` tuple: statistic,
    pvalue, used_lag, critical_values."""
    statistic: Any
    pvalue: Any
    used_lag: Any
    nobs: Any
    critical_values: dict

    def __iter__(self):
        return iter((self.statistic, self.pvalue, self.used_lag, self.critical_values))


@dataclasses.dataclass(frozen=True)
class CointResult:
    """Engle-Granger cointegration test. Unpacks like statsmodels' ``coint``
    tuple: statistic, pvalue, critical_values (as an array, 1 %, 5 %, 10 %)."""
    statistic: Any
    pvalue: Any
    critical_values: dict
    used_lag: Any
    nobs: Any
    icbest: Any

    def __iter__(self):
        crit = np.array([self.critical_values[level] for level in _LEVELS])
        return iter((self.statistic, self.pvalue, crit))


@dataclasses.dataclass(frozen=True)
class RollingOLSResult:
    """Rolling least squares: coefficients (n, constant + k), r2, fitted
    values and the usable rows of each window (NaN where no fit)."""
    coefficients: Any
    r2: Any
    fitted: Any
    nobs: Any


def _unit_root_result(cls, raw, shape, labels, **extra):
    fields = dict(
        statistic=_shaped(raw["statistic"], shape, labels),
        pvalue=_shaped(raw["pvalue"], shape, labels),
        used_lag=_shaped(raw["used_lag"], shape, labels),
        nobs=_shaped(raw["nobs"], shape, labels),
        critical_values=_critical(raw["critical_values"], shape, labels),
    )
    fields.update(extra)
    return cls(**fields)


# ------------------------------------------------------------------- tests


def adf(y, max_lag=None, regression="c", autolag="aic", *, axis=-1, nan_policy="propagate"):
    """Augmented Dickey-Fuller unit-root test, as statsmodels' ``adfuller``.

    >>> import numpy as np, cpp_core
    >>> y = np.cumsum(np.random.default_rng(0).standard_normal(500))
    >>> r = cpp_core.adf(y)
    >>> r.used_lag, r.nobs, round(r.statistic, 4), round(r.pvalue, 4)
    (0, 499, -1.0742, 0.7252)
    """
    regression = _choice("regression", regression, _ADF_REGRESSIONS)
    autolag = _choice("autolag", autolag, _AUTOLAGS)
    nan_policy = _choice("nan_policy", nan_policy, _NAN_POLICIES)
    max_lag = _count("max_lag", max_lag, allow_none=True)
    rows, shape, labels = _panel("y", y, axis, nan_policy)
    raw = _ext.adf_panel(rows, -1 if max_lag is None else max_lag, _TRENDS[regression],
                         _CRITERIA[autolag], _ext_policy(nan_policy))
    icbest = _shaped(raw["icbest"], shape, labels)
    return _unit_root_result(ADFResult, raw, shape, labels, icbest=icbest)


def kpss(y, regression="c", nlags="auto", *, axis=-1, nan_policy="propagate"):
    """KPSS stationarity test, as statsmodels' ``kpss``.

    The p-value is interpolated in Kwiatkowski et al. (1992), Table 1; outside
    the table it is the bound (0.1 or 0.01) and an InterpolationWarning says so.

    >>> import numpy as np, cpp_core
    >>> y = np.cumsum(np.random.default_rng(0).standard_normal(500))
    >>> r = cpp_core.kpss(y)
    >>> r.used_lag, r.pvalue, r.critical_values["5%"]
    (12, 0.01, 0.463)
    """
    regression = _choice("regression", regression, _KPSS_REGRESSIONS)
    nan_policy = _choice("nan_policy", nan_policy, _NAN_POLICIES)
    if isinstance(nlags, str) and nlags in ("auto", "legacy"):
        rule, lags = (_ext.KpssLags.AUTO if nlags == "auto" else _ext.KpssLags.LEGACY), 0
    else:
        try:
            lags = _count("nlags", nlags, allow_none=False)
        except ValueError:
            raise ValueError(f"nlags must be 'auto', 'legacy' or an integer >= 0; got {nlags!r}") from None
        rule = _ext.KpssLags.FIXED
    rows, shape, labels = _panel("y", y, axis, nan_policy)
    raw = _ext.kpss_panel(rows, _TRENDS[regression], rule, lags, _ext_policy(nan_policy))
    crit = raw["critical_values"]  # per series: 1%, 5%, 10%
    two_and_a_half = _ext.kpss_critical_values(_TRENDS[regression])[2]
    critical = {"10%": _shaped(crit[:, 2].copy(), shape, labels),
                "5%": _shaped(crit[:, 1].copy(), shape, labels),
                "2.5%": _shaped(np.full(len(crit), two_and_a_half), shape, labels),
                "1%": _shaped(crit[:, 0].copy(), shape, labels)}
    stat = raw["statistic"]
    with np.errstate(invalid="ignore"):
        if np.any(stat > crit[:, 0]):
            warnings.warn("The test statistic is outside of the range of p-values available in "
                          "the look-up table. The actual p-value is smaller than the p-value "
                          "returned.", InterpolationWarning, stacklevel=2)
        if np.any(stat < crit[:, 2]):
            warnings.warn("The test statistic is outside of the range of p-values available in "
                          "the look-up table. The actual p-value is greater than the p-value "
                          "returned.", InterpolationWarning, stacklevel=2)
    return _unit_root_result(KPSSResult, raw, shape, labels, critical_values=critical)


def _ext_policy(nan_policy: str):
    # "raise" has been checked on the whole input already.
    return _ext.NanPolicy.OMIT if nan_policy == "omit" else _ext.NanPolicy.PROPAGATE


def coint(y0, y1, trend="c", max_lag=None, autolag="aic", *, axis=-1, nan_policy="propagate"):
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
    trend, max_lag, autolag, nan_policy = _coint_options(trend, max_lag, autolag, nan_policy)
    a0 = _as_float_array("y0", y0)
    if a0.ndim != 1:
        raise ValueError(f"y0 must be one-dimensional; got shape {a0.shape}")
    a1 = _as_float_array("y1", y1)
    if a1.ndim == 1:
        a1 = a1[None, :]
    elif a1.ndim == 2:
        a1 = np.moveaxis(a1, _axis(axis, 2), -1)
    else:
        raise ValueError(f"y1 must be one- or two-dimensional; got shape {a1.shape}")
    if a1.shape[-1] != a0.shape[0]:
        raise ValueError(f"y1 must have len(y0) = {a0.shape[0]} values along axis; got shape "
                         f"{np.shape(y1)} (for an (n, k) array pass axis=0)")
    Y = np.concatenate([a0[None, :], a1])
    if nan_policy == "raise" and not np.isfinite(Y).all():
        raise ValueError("y0 or y1 holds NaN or infinite values and nan_policy is 'raise' "
                         "(use 'propagate' or 'omit')")
    groups = np.arange(len(Y), dtype=np.int64)[None, :]
    raw = _ext.coint_groups(Y, groups, trend, max_lag, autolag, _ext_policy(nan_policy))
    return _coint_result(raw, (), None)


def _coint_options(trend, max_lag, autolag, nan_policy):
    """Checked options, with max_lag and autolag as the extension takes them."""
    trend = _choice("trend", trend, _ADF_REGRESSIONS)
    autolag = _choice("autolag", autolag, _AUTOLAGS)
    nan_policy = _choice("nan_policy", nan_policy, _NAN_POLICIES)
    max_lag = _count("max_lag", max_lag, allow_none=True)
    return _TRENDS[trend], -1 if max_lag is None else max_lag, _CRITERIA[autolag], nan_policy


def _coint_result(raw, shape, labels):
    return CointResult(
        statistic=_shaped(raw["statistic"], shape, labels),
        pvalue=_shaped(raw["pvalue"], shape, labels),
        critical_values=_critical(raw["critical_values"], shape, labels),
        used_lag=_shaped(raw["used_lag"], shape, labels),
        nobs=_shaped(raw["nobs"], shape, labels),
        icbest=_shaped(raw["icbest"], shape, labels),
    )


def coint_pairs(Y, pairs, trend="c", max_lag=None, autolag="aic", *, axis=-1,
                nan_policy="propagate"):
    """Engle-Granger test of Y[i] on Y[j] for every row (i, j) of `pairs`.

    Y holds m series along `axis` (shape (m, n) by default); each result is
    bit for bit that of ``coint(Y[i], Y[j])``, and the fields are arrays of
    length p.
    """
    trend, max_lag, autolag, nan_policy = _coint_options(trend, max_lag, autolag, nan_policy)
    array = _as_float_array("Y", Y)
    if array.ndim != 2:
        raise ValueError(f"Y must be two-dimensional (m series); got shape {array.shape}")
    rows = np.moveaxis(array, _axis(axis, 2), -1)
    index = np.asarray(pairs)
    if index.ndim != 2 or index.shape[1] != 2 or not (
            index.size == 0 or np.issubdtype(index.dtype, np.integer)):
        raise ValueError(f"pairs must be an integer array of shape (p, 2); got shape "
                         f"{index.shape} and dtype {index.dtype}")
    if nan_policy == "raise":
        used = np.unique(index)
        if not np.isfinite(rows[used]).all():
            raise ValueError("Y holds NaN or infinite values and nan_policy is 'raise' "
                             "(use 'propagate' or 'omit')")
    raw = _ext.coint_groups(rows, index.astype(np.int64, copy=False), trend, max_lag, autolag,
                            _ext_policy(nan_policy))
    return _coint_result(raw, (len(index),), None)


def rolling_ols(y, X, window, *, min_obs=None, ridge=0.0, add_constant=True):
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
    pd = _pandas()
    index = columns = None
    if pd is not None:
        if isinstance(y, pd.Series):
            index = y.index
        if isinstance(X, pd.DataFrame):
            columns = [str(c) for c in X.columns]
            index = X.index if index is None else index
        elif isinstance(X, pd.Series):
            columns = [str(X.name) if X.name is not None else "x"]
            index = X.index if index is None else index
    ya = _as_float_array("y", y)
    if ya.ndim != 1:
        raise ValueError(f"y must be one-dimensional; got shape {ya.shape}")
    Xa = _as_float_array("X", X)
    if Xa.ndim == 1:
        Xa = Xa[:, None]
    if Xa.ndim != 2 or Xa.shape[0] != ya.shape[0]:
        raise ValueError(f"X must have shape (n,) or (n, k) with n = len(y) = {ya.shape[0]}; "
                         f"got shape {np.shape(X)}")
    if not isinstance(add_constant, (bool, np.bool_)):
        raise ValueError(f"add_constant must be True or False; got {add_constant!r}")
    window = _count("window", window, allow_none=False, minimum=1)
    p = Xa.shape[1] + (1 if add_constant else 0)
    if p == 0:
        raise ValueError("X must have at least one column when add_constant is False")
    min_obs = _count("min_obs", min_obs, allow_none=True, minimum=1)
    if min_obs is None:
        min_obs = min(p, window)
    if min_obs > window:
        raise ValueError(f"min_obs must be at most window = {window}; got {min_obs}")
    if isinstance(ridge, (bool, np.bool_)) or not isinstance(ridge, numbers.Real) \
            or not (np.isfinite(ridge) and ridge >= 0):
        raise ValueError(f"ridge must be a finite number >= 0; got {ridge!r}")
    raw = _ext.rolling_ols(ya, Xa, window, min_obs, float(ridge), bool(add_constant))
    if index is None:
        return RollingOLSResult(raw["coefficients"], raw["r2"], raw["fitted"], raw["nobs"])
    names = (["const"] if add_constant else []) + (
        columns if columns is not None else [f"x{j}" for j in range(Xa.shape[1])])
    return RollingOLSResult(
        coefficients=pd.DataFrame(raw["coefficients"], index=index, columns=names, copy=False),
        r2=pd.Series(raw["r2"], index=index, name="r2", copy=False),
        fitted=pd.Series(raw["fitted"], index=index, name="fitted", copy=False),
        nobs=pd.Series(raw["nobs"], index=index, name="nobs", copy=False),
    )
