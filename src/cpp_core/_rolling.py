"""Rolling least squares over a trailing window."""
from __future__ import annotations

import dataclasses
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._progress import progress_bar
from ._validation import (
    aligned_on,
    answers_foreign_keywords,
    count,
    flag,
    loaded_pandas,
    optional_count,
    real_scalar,
    series,
)

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["RollingOLSResult", "rolling_ols"]

#: statsmodels' RollingOLS (and fit()) keywords, and what to use here instead.
_STATSMODELS_SPELLINGS = {
    "endog": "y",
    "exog": "X",
    "min_nobs": "min_obs",
    "missing": "min_obs (rows with a non-finite value always leave their windows)",
    "params_only": "coefficients; bse and tvalues come with every window's fit",
    "cov_type": "bse, the nonrobust covariance's, the one every window's fit gives",
    "cov_kwds": "bse, the nonrobust covariance's, the one every window's fit gives",
    "use_t": "tvalues, the t statistics of every window's fit",
    "method": "the default, one solve of each window's normal equations",
    "reset": "the default: each window's sums are renewed exactly every window rows",
}


@dataclasses.dataclass(frozen=True)
class RollingOLSResult:
    """Rolling least squares: coefficients (n, constant + k), r2, fitted
    values, the usable rows of each window, and the coefficients' standard
    errors and t-values (NaN where no fit)."""
    coefficients: NDArray[np.float64] | pd.DataFrame
    r2: NDArray[np.float64] | pd.Series
    fitted: NDArray[np.float64] | pd.Series
    nobs: NDArray[np.int64] | pd.Series
    bse: NDArray[np.float64] | pd.DataFrame
    tvalues: NDArray[np.float64] | pd.DataFrame


@answers_foreign_keywords(_STATSMODELS_SPELLINGS)
def rolling_ols(y: ArrayLike, X: ArrayLike, window: int, *, min_obs: int | None = None,
                ridge: float = 0.0, add_constant: bool = True, expanding: bool = False,
                progress: bool = False) -> RollingOLSResult:
    """Least squares of y on X (and a constant) over a trailing window.

    Row i is fitted on the rows i - window + 1 .. i where y and every column
    of X are finite. The window's sums are updated row by row, so the cost
    per row does not depend on the window's length.

    Parameters
    ----------
    y : array_like, shape (n,)
        The regressand; a pandas Series labels the results with its index.
    X : array_like, shape (n,) or (n, k)
        The regressors, one per column; a DataFrame's columns name the
        coefficients (a Series' name names its one).
    window : int
        Rows per window, at least the number of coefficients (k, plus one
        with a constant) unless ridge > 0.
    min_obs : int, optional
        Usable rows a window needs for a fit, at most `window`; by default
        the number of coefficients.
    ridge : float, default 0.0
        A penalty >= 0 added to the diagonal of the regressors' centred
        cross products (the constant is not penalised).
    add_constant : bool, default True
        Whether to fit an intercept, the first coefficient ("const").
    expanding : bool, default False
        Also fit the rows before window - 1, on rows 0 .. i, once they hold
        min_obs usable rows.
    progress : bool, default False
        Show a progress bar (tqdm) on long calls.

    Returns
    -------
    RollingOLSResult
        ``coefficients`` (n, p) with the constant first, ``bse`` and
        ``tvalues`` (n, p), ``r2`` and ``fitted`` (n,), NaN where a row has
        no fit, and ``nobs`` (n,), the usable rows of each window; pandas
        objects with y's (or X's) index when the input is pandas.

    Raises
    ------
    ValueError
        For a window shorter than the number of coefficients (without
        ridge), min_obs above window, or X and y of different lengths.
    TypeError
        For statsmodels' keywords, naming ours (``min_nobs`` -> ``min_obs``).

    Notes
    -----
    Equals statsmodels' ``RollingOLS(y, add_constant(X), window,
    expanding=expanding).fit()`` with its defaults (``missing="drop"``,
    ``cov_type="nonrobust"``, ``use_t=False``): ``params``, ``bse``,
    ``tvalues`` and (with a constant) ``rsquared`` agree to 1e-8 relative,
    and the coefficients are within about 1e-14 of an exact solve where
    statsmodels' own sums lose digits (series far from zero). ``bse`` is
    sqrt(diag(s2 (X'X)^-1)) with s2 = SSE / (nobs - p). Where they differ:
    ``bse`` and ``tvalues`` are NaN when nobs <= p (statsmodels: inf) and
    for ``ridge > 0``; ``nobs`` counts the usable rows of every window
    (statsmodels: 0 where there is no fit); ``r2`` without a constant is
    about the mean of y (statsmodels: about zero).

    Examples
    --------
    >>> import numpy as np, cpp_core
    >>> x = np.arange(10.0); y = 1.0 + 2.0 * x
    >>> r = cpp_core.rolling_ols(y, x, 4)
    >>> np.round(r.coefficients[3], 12).tolist(), float(r.r2[3]), int(r.nobs[3])
    ([1.0, 2.0], 1.0, 4)
    >>> noisy = y + np.array([0.1, -0.1] * 5)
    >>> r = cpp_core.rolling_ols(noisy, x, 6, expanding=True)
    >>> r.nobs.tolist()
    [1, 2, 3, 4, 5, 6, 6, 6, 6, 6]
    >>> np.round(r.coefficients[2], 4).tolist(), np.round(r.bse[9], 4).tolist()
    ([1.0333, 2.0], [0.1881, 0.028])
    >>> np.round(r.tvalues[9], 2).tolist()
    [5.91, 70.83]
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
    if window < p and ridge == 0.0:
        # fewer rows than coefficients: every window's system is singular
        raise ValueError(f"window must be at least the number of coefficients, {p} "
                         f"({'a constant and ' if add_constant else ''}{Xa.shape[1]} "
                         f"column{'s' if Xa.shape[1] != 1 else ''} of X), unless ridge > 0; "
                         f"got {window}")
    expanding = flag("expanding", expanding)
    with progress_bar(flag("progress", progress), len(ya), "rolling_ols") as report:
        raw = _ext.rolling_ols(ya, Xa, window, min_obs, ridge, add_constant, expanding, report)
    if pandas is None or index is None:
        return RollingOLSResult(raw["coefficients"], raw["r2"], raw["fitted"], raw["nobs"],
                                raw["bse"], raw["tvalues"])
    names = (["const"] if add_constant else []) + (
        columns if columns is not None else [f"x{j}" for j in range(Xa.shape[1])])
    return RollingOLSResult(
        coefficients=pandas.DataFrame(raw["coefficients"], index=index, columns=names, copy=False),
        r2=pandas.Series(raw["r2"], index=index, name="r2", copy=False),
        fitted=pandas.Series(raw["fitted"], index=index, name="fitted", copy=False),
        nobs=pandas.Series(raw["nobs"], index=index, name="nobs", copy=False),
        bse=pandas.DataFrame(raw["bse"], index=index, columns=names, copy=False),
        tvalues=pandas.DataFrame(raw["tvalues"], index=index, columns=names, copy=False),
    )
