"""Calibration: Heston to a volatility surface, SABR to each smile.

Both fits minimise implied-volatility residuals (model volatility minus
market volatility, each times the square root of its weight) inside bounds.
By default the whole least-squares loop is compiled (Levenberg-Marquardt,
batch/least_squares.h): one call per fit with the interpreter lock released,
SABR's smiles fitted each on its own over the threads. ``optimizer="scipy"``
keeps SciPy's trust-region-reflective ``least_squares`` for comparison,
every evaluation then one call into the compiled extension. Either way the
residuals come with their analytic Jacobian: for Heston from the closed-form derivatives of the
characteristic function on the accurate pricer's own quadrature nodes, built
once per round of the fit and rebuilt at its result, turned into volatility
terms by the chain rule (d vol/dp = (d price/dp)/vega); for SABR from the
exact derivatives of Hagan's expansion, a few smiles per problem.

Residuals are taken in volatility terms rather than as vega-weighted price
errors because the quality of a fit is judged in volatility terms: the
optimiser then minimises exactly the RMSE it reports. The two agree to first
order; the compiled side falls back to the vega-weighted price error at the
market volatility for a quote whose model price has no volatility.

SciPy is needed by ``optimizer="scipy"`` only (``pip install cpp-core[calibration]``).

This module holds the two public functions and their results; the argument
checks are in `_validation`, the optimiser's driver in `_least_squares`, the
starting values in `_starting_values`, the rounds of the Heston fit on fixed
nodes in `_heston_fit` and the grouping of SABR smiles in `_sabr_fit`.
"""
from __future__ import annotations

import enum
import math
import warnings
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._heston_fit import heston_fit, heston_fit_compiled
from ._least_squares import OPTIMIZERS, Fit, Optimizer, require_scipy, weighted_root_mean_square
from ._options import implied_volatility
from ._progress import fit_progress
from ._sabr_fit import SABR_GROUP, sabr_fit, sabr_fit_atm, sabr_fit_beta, sabr_fit_compiled
from ._starting_values import heston_start, perturbed_starts, sabr_start
from ._validation import (
    SMALLEST_NORMAL,
    Array,
    broadcast_to_quotes,
    call_flags,
    choice,
    count,
    finite_array,
    flag,
    initial_point,
    parameter_bounds,
    positive_array,
    quote_table,
    quote_weights,
    real_scalar,
)

__all__ = ["HestonCalibration", "SabrCalibration", "calibrate_heston", "calibrate_sabr"]

#: Names and default bounds of the Heston parameters, in the order of every
#: parameter vector here: initial variance, speed of mean reversion, long-run
#: variance, volatility of variance, correlation.
HESTON_PARAMETERS = ("v0", "kappa", "theta", "sigma", "rho")
HESTON_BOUNDS = ((1e-6, 1e-3, 1e-6, 1e-3, -0.999), (4.0, 50.0, 4.0, 10.0, 0.999))
#: The SABR parameters fitted (beta is fixed) and their default bounds; rho
#: stays inside (-1, 1), where sabr_vol has a value.
SABR_PARAMETERS = ("alpha", "rho", "nu")
SABR_BOUNDS = ((1e-10, -0.9999, 0.0), (np.inf, 0.9999, 50.0))
#: The most starts calibrate_heston tries: each is a full fit, and beyond a
#: few dozen more starts find no better minimum, only spend time.
MAX_STARTS = 1000


class _Quotes(enum.Enum):
    """What the market quotes of calibrate_heston are."""
    VOLATILITIES = "vol"
    PRICES = "price"


_QUOTE_KINDS: dict[str | None, _Quotes] = {kind.value: kind for kind in _Quotes}
#: The pricer behind each `method` of calibrate_heston: the accurate one, the
#: only one with analytic derivatives.
_HESTON_FIT_PRICERS: dict[str | None, np.ufunc] = {"accurate": _ext.heston_accurate}


def usable_forwards(what: str, forward: Array, K: Array) -> None:
    """ValueError unless every forward is a positive normal double whose
    log-moneyness ln(strike/forward) is finite: the starting values and the
    pricers work in it."""
    with np.errstate(over="ignore", under="ignore", divide="ignore"):
        moneyness = np.log(K / forward)
    bad = np.flatnonzero(~((forward >= SMALLEST_NORMAL) & (forward < np.inf)
                           & np.isfinite(moneyness)))
    if bad.size:
        i = bad[0]
        raise ValueError(f"{what} a forward of {float(forward[i])!r} for the strike "
                         f"{float(K[i])!r} of quote {i}: "
                         "it must be a finite positive normal number with a finite ln(strike/forward)")


# -- Heston -------------------------------------------------------------------

def per_quote(name: str, value: ArrayLike, shape: tuple[int, ...]) -> Array:
    """A rate or dividend yield for each quote: a finite number for all, or
    a finite array broadcast to the quotes' shape (one value per row of
    two-dimensional strikes taken per row, as the expiries are)."""
    if np.ndim(value) == 0:
        return np.full(shape, real_scalar(name, value))
    values = finite_array(name, value)
    if len(shape) == 2 and values.ndim == 1 and values.shape[0] == shape[0]:
        values = values[:, None]  # one per row of strikes
    return np.array(broadcast_to_quotes(name, values, shape), dtype=np.float64)


@dataclass(frozen=True)
class HestonCalibration:
    """The result of `calibrate_heston`.

    ``residuals`` are the model's implied volatilities minus the market's,
    in the order of the quotes given; ``rmse`` is the weighted RMSE the
    optimiser minimises, sqrt(sum(w * r**2) / sum(w)) with weights w and
    residuals r (quotes of weight zero do not count; NaN if every quote is
    weighted out). ``iterations`` and ``evaluations`` add up over all starts.
    ``feller`` says whether ``2 kappa theta >= sigma**2`` (reported, not
    imposed).
    """

    v0: float
    kappa: float
    theta: float
    sigma: float
    rho: float
    rmse: float
    residuals: Array = field(repr=False)
    model_vols: Array = field(repr=False)
    iterations: int
    evaluations: int
    success: bool
    message: str
    feller: bool

    @property
    def params(self) -> dict[str, float]:
        """The five parameters by name, as `heston_price` takes them."""
        return {k: getattr(self, k) for k in HESTON_PARAMETERS}


def calibrate_heston(spot: float, rate: ArrayLike, strikes: ArrayLike, expiries: ArrayLike,
                     market: ArrayLike, *, dividend: ArrayLike = 0.0, kind: str = "vol",
                     is_call: ArrayLike = True,
                     weights: ArrayLike | None = None,
                     initial: Sequence[float] | dict[str, float] | None = None,
                     bounds: tuple[Sequence[float], Sequence[float]] | None = None,
                     method: str = "accurate", n_starts: int = 1,
                     max_evaluations: int = 200, progress: bool = False,
                     optimizer: str = "lm") -> HestonCalibration:
    """Fit the Heston model to quoted volatilities or prices.

    Minimises sum(weights * (model vol - market vol)**2) over (v0, kappa,
    theta, sigma, rho) inside `bounds` by least squares, compiled
    Levenberg-Marquardt by default (the whole fit in one call, the
    interpreter lock released), the model priced by
    ``heston_price(method="accurate")`` and the Jacobian from the analytic
    derivatives of the characteristic function on the same quadrature nodes.

    Parameters
    ----------
    spot : float
        Spot price, positive.
    rate : float or array_like
        Continuously compounded zero rate to each quote's expiry: one rate
        for all, or an array broadcast to the quotes (one per quote, or one
        per row of `strikes`), as read off a curve.
    strikes : array_like
        Strikes, positive: a flat array of quotes, or one row per expiry.
    expiries : array_like
        Times to expiry in years, positive normal numbers: one per quote, or
        one per row of `strikes`, or a single expiry. With `spot`, `rate`
        and `dividend` they must give forwards
        ``spot * exp((rate - dividend) * expiry)`` that are positive normal
        numbers with a finite ln(strike/forward).
    market : array_like
        Quotes of the same shape as `strikes`: Black volatilities
        (``kind="vol"``) or discounted option prices (``kind="price"``,
        as `heston_price` gives them).
    dividend : float or array_like, default 0.0
        Continuous dividend yield to each quote's expiry, broadcast like
        `rate`. Fitting a dividend-paying underlying without it biases every
        parameter (the forward is wrong), with ``success`` still True.
    kind : {"vol", "price"}
    is_call : array_like of bool, default True
        Calls or puts, broadcast to the quotes (it matters for prices; the
        volatility of a call and a put of the same strike is the same).
        True/False or 1/0 of any dtype; any other value raises ValueError.
    weights : array_like, optional
        Non-negative weights of the squared residuals, broadcast to the quotes.
    initial : sequence or dict, optional
        Starting values (v0, kappa, theta, sigma, rho). None: from the ATM
        term structure (v0, theta, kappa) and the smiles' slope (rho) and
        curvature (sigma).
    bounds : (lower, upper), optional
        Five finite lower and five finite upper bounds (the starts are placed
        inside them). Default: v0 and theta in
        [1e-6, 4], kappa in [1e-3, 50], sigma in [1e-3, 10], rho in
        [-0.999, 0.999].
    method : {"accurate"}
        The pricer (the only one with analytic derivatives).
    n_starts : int, default 1
        Number of starts, at most 1000: the first from `initial` (or the
        heuristic), the others perturbed around it; the fit with the lowest
        cost is kept.
    max_evaluations : int, default 200
        Limit on residual evaluations per start.
    progress : bool, default False
        Show the evaluations as a tqdm bar, when tqdm is installed.
    optimizer : {"lm", "scipy"}, default "lm"
        The least-squares loop: "lm", compiled Levenberg-Marquardt with
        bounds by projection and the Jacobian's column norms as scaling;
        "scipy", SciPy's trust-region-reflective ``least_squares`` (the
        earlier loop, for comparison; needs SciPy). Both stop by SciPy's
        rules and words (ftol 1e-12, xtol 1e-10, gtol 1e-12).

    Returns
    -------
    HestonCalibration
        The parameters, the RMSE in implied-volatility terms, the residuals,
        iteration and evaluation counts, ``success`` with ``message``, and
        whether the Feller condition holds. A fit that does not converge
        returns its best point with ``success`` False.

    Raises
    ------
    ValueError
        For NaN, infinite or non-positive quotes, strikes or expiries, shapes
        that do not match, prices without an implied volatility, or bad
        `weights`, `bounds`, `initial`, `kind`, `method`, `n_starts`,
        `max_evaluations` or `optimizer`.
    ImportError
        For ``optimizer="scipy"`` without SciPy.

    Warns
    -----
    UserWarning
        When quoted volatilities look like percentages (median above 3, e.g.
        20 for 20%): the fit expects fractions (0.20).

    Examples
    --------
    >>> import numpy as np
    >>> from cpp_core import calibrate_heston, heston_price
    >>> true = dict(v0=0.04, kappa=1.5, theta=0.06, sigma=0.5, rho=-0.7)
    >>> T = np.repeat([0.25, 1.0, 2.0], 9)
    >>> K = np.tile(np.linspace(70.0, 130.0, 9), 3)
    >>> prices = heston_price(100.0, K, T, 0.02, **true)
    >>> fit = calibrate_heston(100.0, 0.02, K, T, prices, kind="price")
    >>> fit.success, fit.rmse < 1e-10
    (True, True)
    >>> {k: round(v, 6) for k, v in fit.params.items()}
    {'v0': 0.04, 'kappa': 1.5, 'theta': 0.06, 'sigma': 0.5, 'rho': -0.7}
    """
    loop = choice("optimizer", optimizer, OPTIMIZERS, fold_case=False)
    if loop is Optimizer.SCIPY:
        require_scipy()
    spot = real_scalar("spot", spot, above=0.0)
    quoted = choice("kind", kind, _QUOTE_KINDS, fold_case=False)
    pricer = choice("method", method, _HESTON_FIT_PRICERS, fold_case=False)
    n_starts = count("n_starts", n_starts, minimum=1, maximum=MAX_STARTS)
    max_evaluations = count("max_evaluations", max_evaluations, minimum=1)
    K, T, quotes = quote_table(strikes, expiries, market)
    shape = K.shape
    r, q = per_quote("rate", rate, shape).ravel(), per_quote("dividend", dividend, shape).ravel()
    calls = np.array(broadcast_to_quotes("is_call", np.asarray(call_flags(is_call)).astype(bool),
                                         shape)).ravel()
    w = quote_weights(weights, shape).ravel()
    K, T, quotes = K.ravel(), T.ravel(), quotes.ravel()
    with np.errstate(over="ignore", under="ignore", invalid="ignore"):
        growth = np.exp(r * T)  # undiscounts a price
        # (r - 0.0) * T is r * T: no dividend keeps the forward's bits.
        forward = spot * np.exp((r - q) * T)
    usable_forwards("spot, rate and expiries give", forward, K)
    if quoted is _Quotes.PRICES:
        vols = np.asarray(implied_volatility(quotes * growth, forward, K, T, calls))
        bad = np.flatnonzero(~(vols > 0.0))
        if bad.size:
            raise ValueError(f"market price at index {bad[0]} has no implied volatility "
                             "(at or outside its no-arbitrage bounds)")
    else:
        vols = quotes
        warn_percent_vols(vols)
    lower, upper = parameter_bounds("bounds", bounds, HESTON_BOUNDS, finite=True)
    if initial is None:
        x0 = heston_start(spot, r - q, K, T, vols, lower, upper)
    else:
        x0 = initial_point(initial, HESTON_PARAMETERS, lower, upper)

    def fit_from(start: Array) -> tuple[Fit, Array | None]:
        """The fit from `start` and the discounted prices at its point on the
        nodes built there (None without nodes)."""
        if loop is Optimizer.LM:
            return heston_fit_compiled(spot, r, q, K, T, calls, vols, np.sqrt(w), start, lower,
                                       upper, max_evaluations)
        fit, surface = heston_fit(spot, r, q, K, T, calls, vols, np.sqrt(w), start, lower, upper,
                                  max_evaluations)
        return fit, None if surface is None else surface.prices(calls, fit.x)

    with fit_progress(flag("progress", progress), max_evaluations * n_starts, "calibrate_heston"):
        fits = [fit_from(start) for start in [x0] + perturbed_starts(x0, n_starts - 1, lower, upper)]
    best, on_nodes = min(fits, key=lambda f: f[0].cost if math.isfinite(f[0].cost) else math.inf)
    v0, kappa, theta, sigma, rho = (float(v) for v in best.x)
    prices = (on_nodes if on_nodes is not None else
              pricer(spot, K, T, r, q, v0, kappa, theta, sigma, rho, calls))
    model = np.asarray(implied_volatility(prices * growth, forward, K, T, calls))
    residuals = (model - vols).reshape(shape)
    return HestonCalibration(
        v0=v0, kappa=kappa, theta=theta, sigma=sigma, rho=rho,
        rmse=float(weighted_root_mean_square(residuals, w.reshape(shape))),
        residuals=residuals, model_vols=model.reshape(shape),
        iterations=sum(f.njev for f, _ in fits), evaluations=sum(f.nfev for f, _ in fits),
        success=best.success, message=best.message,
        feller=bool(2.0 * kappa * theta >= sigma * sigma))


# -- SABR ---------------------------------------------------------------------

@dataclass(frozen=True)
class SabrCalibration:
    """The result of `calibrate_sabr`.

    For one smile the parameters, ``rmse``, ``iterations``, ``evaluations``,
    ``success`` and ``message`` are scalars; for several smiles they are
    arrays with one entry per smile. The compiled loop fits each smile on its
    own; with ``optimizer="scipy"`` the smiles are fitted a few at a time, as
    one problem with a block-diagonal Jacobian per group, and
    ``iterations``, ``evaluations``, ``success`` and ``message`` are those of
    the smile's group. ``residuals`` (model vol minus market vol) has
    the shape of the quotes; ``rmse`` is per smile the weighted RMSE the
    optimiser minimises, sqrt(sum(w * r**2) / sum(w)) over the smile's quotes
    with weights w and residuals r (quotes of weight zero do not count; NaN
    for a smile weighted out entirely).
    """

    alpha: float | Array
    beta: float | Array
    rho: float | Array
    nu: float | Array
    rmse: float | Array
    residuals: Array = field(repr=False)
    iterations: int | NDArray[np.int_]
    evaluations: int | NDArray[np.int_]
    success: bool | NDArray[np.bool_]
    message: str | NDArray[np.object_]
    #: The forward and expiry of each smile (as given for the matrix call;
    #: the smiles' keys, sorted by expiry then forward, for the long format).
    forward: float | Array | None = None
    expiry: float | Array | None = None
    #: Long format only: the smile of each quote (an index into the results).
    smile: NDArray[np.int_] | None = field(default=None, repr=False)

    def to_frame(self) -> Any:
        """One row per smile (expiry, forward, alpha, beta, rho, nu, rmse,
        iterations, evaluations, success, message) as a pandas DataFrame;
        needs pandas."""
        try:
            import pandas as pd
        except ImportError:
            raise ImportError("SabrCalibration.to_frame needs pandas") from None
        columns = ("expiry", "forward", "alpha", "beta", "rho", "nu", "rmse", "iterations",
                   "evaluations", "success", "message")
        values = {c: np.atleast_1d(np.asarray(getattr(self, c))) for c in columns}
        rows = max(v.shape[0] for v in values.values())
        return pd.DataFrame({c: np.broadcast_to(v, (rows,)) for c, v in values.items()})


def long_smiles(F: Array, K: Array, T: Array, V: Array, w: Array
                ) -> tuple[Array, Array, Array, Array, Array, NDArray[np.intp], NDArray[np.intp],
                           NDArray[np.intp]]:
    """Quotes in long format (one row each) grouped into smiles by (expiry,
    forward), sorted by expiry then forward: per smile the forward and expiry,
    and strikes, vols and weights as rows padded to the longest smile (the
    padding repeats the smile's first quote at weight zero, so it moves
    neither the fit nor its RMSE); with the quotes' order in the rows and
    their (smile, column) places."""
    n = V.shape[0]
    Fq, Tq, Kq = (np.asarray(broadcast_to_quotes(name, a, (n,)), dtype=np.float64)
                  for name, a in (("forward", F), ("expiry", T), ("strikes", K)))
    wq = np.asarray(w, dtype=np.float64)
    order = np.lexsort((Fq, Tq))
    Fs, Ts = Fq[order], Tq[order]
    first = np.flatnonzero(np.r_[True, (Ts[1:] != Ts[:-1]) | (Fs[1:] != Fs[:-1])])
    row = np.cumsum(np.isin(np.arange(n), first)) - 1
    column = np.arange(n) - first[row]
    m, width = first.shape[0], int(column.max()) + 1
    K2 = np.repeat(Kq[order][first][:, None], width, axis=1)
    V2 = np.repeat(V[order][first][:, None], width, axis=1)
    w2 = np.zeros((m, width))
    K2[row, column], V2[row, column], w2[row, column] = Kq[order], V[order], wq[order]
    return (Fs[first], Ts[first], np.asarray(K2, dtype=np.float64),
            np.asarray(V2, dtype=np.float64), w2, order, row.astype(np.intp),
            column.astype(np.intp))


def smile_atm_vols(atm_vol: ArrayLike | str, F1: Array, K2: Array, V2: Array,
                   real: NDArray[np.bool_], long: tuple[NDArray[np.intp], NDArray[np.intp]] | None,
                   quotes: int) -> Array:
    """The ATM volatility of each smile from `atm_vol`: "quotes" (read off the
    smile's `real` quotes), a scalar, one per smile or, long format (`long`
    holds the quotes' sort order and smile), one per quote."""
    m = V2.shape[0]
    if isinstance(atm_vol, str):
        if atm_vol != "quotes":
            raise ValueError(f'atm_vol must be a volatility, an array of them or "quotes"; '
                             f"got {atm_vol!r}")
        return np.array([quoted_atm_vol(i, float(F1[i]), K2[i][real[i]], V2[i][real[i]])
                         for i in range(m)])
    given = positive_array("atm_vol", atm_vol)
    if given.ndim == 0:
        return np.full(m, float(given))
    if given.ndim == 1 and given.shape[0] == m and (long is None or m != quotes):
        return np.array(given, dtype=np.float64)
    if long is not None and given.ndim == 1 and given.shape[0] == quotes:
        order, row = long
        per_smile = np.full(m, np.nan)
        per_smile[row] = given[order]
        if np.any(per_smile[row] != given[order]):
            raise ValueError("atm_vol must be the same for every quote of a smile")
        return per_smile
    raise ValueError(f"atm_vol must be a scalar or hold one value per smile ({m})"
                     + (f" or per quote ({quotes})" if long is not None else "")
                     + f"; got shape {given.shape}")


def quoted_atm_vol(i: int, F: float, K: Array, V: Array) -> float:
    """Smile i's volatility at its forward: linear in ln(K/F) between the
    nearest strikes below and above it, or the quote at the forward."""
    x = np.log(K / F)
    at = x == 0.0
    if at.any():
        return float(np.mean(V[at]))
    below, above = x < 0.0, x > 0.0
    if not (below.any() and above.any()):
        raise ValueError(f'atm_vol="quotes": smile {i} (forward {F:g}) has no strikes on '
                         "both sides of its forward; pass its atm_vol")
    lo = int(np.flatnonzero(below)[np.argmax(x[below])])
    hi = int(np.flatnonzero(above)[np.argmin(x[above])])
    return float(V[lo] + (V[hi] - V[lo]) * (-x[lo] / (x[hi] - x[lo])))


#: Median volatility above which quotes look like percentages (20 for 20%).
PERCENT_VOLS = 3.0


def warn_percent_vols(vols: Array) -> None:
    """Warn (UserWarning) when `vols` look like percentages rather than
    fractions: a fit of 20 for 20% runs to its evaluation limit otherwise."""
    with np.errstate(over="ignore"):  # the middle two of vols near 1.8e308 sum to inf
        median = float(np.median(vols))
    if median > PERCENT_VOLS:
        warnings.warn(f"vols look like percentages (median {median:g} > {PERCENT_VOLS:g}); "
                      "pass volatilities as fractions (0.20 for 20%)", UserWarning, stacklevel=3)


def calibrate_sabr(forward: ArrayLike, strikes: ArrayLike, expiry: ArrayLike, vols: ArrayLike,
                   *, beta: float | None = 1.0, weights: ArrayLike | None = None,
                   atm_vol: ArrayLike | str | None = None,
                   initial: Sequence[float] | None = None,
                   bounds: tuple[Sequence[float], Sequence[float]] | None = None,
                   max_evaluations: int = 200, progress: bool = False,
                   optimizer: str = "lm") -> SabrCalibration:
    """Fit SABR (alpha, rho, nu at fixed beta) to one smile or several.

    Minimises sum(weights * (sabr_vol - vols)**2) per smile by least
    squares, compiled Levenberg-Marquardt by default (every smile fitted on
    its own, the smiles spread over the threads, in one call with the
    interpreter lock released), the Jacobian from the exact derivatives of
    Hagan's expansion (the same closed form as `sabr_vol`).

    Two layouts. Smiles as rows: `vols` of shape (n,) (one smile) or (m, n)
    with one `forward` and `expiry` per smile. Long format, as desks hold the
    data: `vols`, `strikes` and `forward` and/or `expiry` are 1-D with one
    entry per quote (a scalar `forward` or `expiry` is shared); the quotes are
    grouped into smiles by (expiry, forward), of any lengths (ragged), in any
    order, and the results hold one entry per smile, sorted by expiry then
    forward, with ``forward``, ``expiry`` and, per quote, ``smile`` (the
    smile's index); ``residuals`` stay one per quote in the caller's order.
    ``to_frame()`` gives the results as a pandas DataFrame, a row per smile.

    Parameters
    ----------
    forward : float or array_like
        Forward price of each smile (or, long format, of each quote), positive.
    strikes : array_like
        Strikes, positive: shape (n,) for one smile, (m, n) for m smiles (or
        (n,) shared by all); long format, one per quote.
    expiry : float or array_like
        Time to expiry in years of each smile (or of each quote), positive.
    vols : array_like
        Black volatilities as fractions (0.20 for 20%), positive, shape (n,)
        or (m, n); long format, one per quote.
    beta : float or None, default 1.0
        The CEV exponent, fixed, in [0, 1]. None: fitted per smile within
        [0, 1] with (alpha, rho, nu), from 0.5 (``beta`` of the result is then
        one per smile). beta and rho move a smile much alike, so a fitted beta
        is well determined only by smiles that span a wide range of strikes.
        With beta None the optimiser moves alpha F^(beta - 1) (about the ATM
        volatility) in place of alpha, and the bounds on alpha apply to it.
    weights : array_like, optional
        Non-negative weights of the squared residuals, broadcast to `vols`.
    atm_vol : float, array_like or "quotes", optional
        The at-the-money volatility of each smile: given, alpha is implied
        from it (Hagan's ATM formula solved for alpha, its smallest positive
        root) at every step, the optimiser moves rho and nu (and beta) only,
        and each fitted smile reprices its ATM volatility exactly. A scalar
        (every smile), one value per smile, or, long format, one per quote
        (the same within a smile). "quotes": read off each smile's quotes,
        linear in ln(strike/forward) between the two strikes nearest the
        forward on either side (the quote at the forward, if one is there);
        quotes of weight zero do not count. None (default): alpha is fitted
        with the others.
    initial : sequence, optional
        Starting (alpha, rho, nu) for every smile. None: from each smile's
        ATM level, slope and curvature.
    bounds : (lower, upper), optional
        Bounds on (alpha, rho, nu); default alpha > 0, rho in
        [-0.9999, 0.9999], nu in [0, 50].
    max_evaluations : int, default 200
        Limit on residual evaluations per smile (per group of smiles fitted
        together with ``optimizer="scipy"``).
    progress : bool, default False
        Show the evaluations as a tqdm bar, when tqdm is installed.
    optimizer : {"lm", "scipy"}, default "lm"
        The least-squares loop: "lm", compiled Levenberg-Marquardt, each
        smile on its own; "scipy", SciPy's trust-region-reflective
        ``least_squares`` on a few smiles per problem (the earlier loop, for
        comparison; needs SciPy). Both stop by SciPy's rules and words. A fit
        with `atm_vol` runs SciPy's loop whatever `optimizer` says.

    Returns
    -------
    SabrCalibration

    Warns
    -----
    UserWarning
        When the volatilities look like percentages (median above 3, e.g. 20
        for 20%): the fit expects fractions (0.20).

    Raises
    ------
    ValueError
        For NaN, infinite, non-positive or subnormal inputs, no quotes,
        mismatched shapes, a ln(strike/forward) beyond the doubles, `beta`
        outside [0, 1], or bad `weights`, `bounds`, `initial`, `atm_vol`
        (not positive, or a smile with no strikes on one side of its forward
        for "quotes"), `max_evaluations` or `optimizer`.

    Examples
    --------
    >>> import numpy as np
    >>> from cpp_core import calibrate_sabr, sabr_vol
    >>> K = np.linspace(80.0, 120.0, 11)
    >>> vols = sabr_vol(100.0, K, 1.0, 0.25, 1.0, -0.4, 0.6)
    >>> fit = calibrate_sabr(100.0, K, 1.0, vols)
    >>> round(fit.alpha, 8), round(fit.rho, 8), round(fit.nu, 8), fit.success
    (0.25, -0.4, 0.6, True)
    """
    loop = choice("optimizer", optimizer, OPTIMIZERS, fold_case=False)
    if loop is Optimizer.SCIPY:
        require_scipy()
    V = positive_array("vols", vols)
    if V.ndim not in (1, 2) or V.size == 0:
        raise ValueError("vols must be one smile (n,) or several (m, n), at least one quote")
    warn_percent_vols(V)
    K = positive_array("strikes", strikes, normal=True)
    F = positive_array("forward", forward, normal=True)
    T = positive_array("expiry", expiry, normal=True)
    long = V.ndim == 1 and V.shape[0] > 1 and any(a.ndim == 1 and a.shape[0] == V.shape[0]
                                                  for a in (F, T))
    single = V.ndim == 1 and not long
    if long:
        F1, T1, K2, V2, w2, order, row, column = long_smiles(
            F, K, T, V, quote_weights(weights, V.shape))
        m, n = V2.shape
    else:
        V2 = V.reshape(1, -1) if single else V
        m, n = V2.shape
        K2 = np.array(broadcast_to_quotes("strikes", K, (m, n)))
        if F.ndim > 1 or (F.ndim == 1 and F.shape[0] != m):
            raise ValueError(f"forward must be a scalar or hold one value per smile ({m})")
        if T.ndim > 1 or (T.ndim == 1 and T.shape[0] != m):
            raise ValueError(f"expiry must be a scalar or hold one value per smile ({m})")
        F1, T1 = np.broadcast_to(F, (m,)), np.broadcast_to(T, (m,))
        w2 = quote_weights(weights, V.shape).reshape(m, n)
    fit_beta = beta is None
    beta = 0.5 if beta is None else real_scalar("beta", beta)  # 0.5: the fitted beta's start
    if not 0.0 <= beta <= 1.0:  # Hagan's expansion is the CEV model's for these only
        raise ValueError(f"beta must be in [0, 1]; got {beta!r} (or None to fit it)")
    usable_forwards("forward and strikes give", np.repeat(F1, n), K2.ravel())
    scales = np.sqrt(w2)
    lower, upper = parameter_bounds("bounds", bounds, SABR_BOUNDS)
    x_given = None if initial is None else initial_point(initial, SABR_PARAMETERS, lower, upper)
    max_evaluations = count("max_evaluations", max_evaluations, minimum=1)

    # The compiled residuals read C-contiguous arrays (a smile per row).
    F1, T1 = (np.ascontiguousarray(a, dtype=np.float64) for a in (F1, T1))
    K2, V2, scales = (np.ascontiguousarray(a) for a in (K2, V2, scales))
    real = w2 > 0.0 if long else np.ones((m, n), dtype=bool)  # no padding in the starts
    starts = np.array([x_given if x_given is not None else
                       sabr_start(float(F1[i]), float(T1[i]), K2[i][real[i]], V2[i][real[i]],
                                  beta, lower, upper) if real[i].any() else
                       sabr_start(float(F1[i]), float(T1[i]), K2[i], V2[i], beta, lower, upper)
                       for i in range(m)])
    atm = None if atm_vol is None else smile_atm_vols(
        atm_vol, F1, K2, V2, real, (order, row) if long else None, V.shape[0])
    groups = -(-m // SABR_GROUP)
    if fit_beta or atm is not None or loop is Optimizer.LM:
        groups = m
    with fit_progress(flag("progress", progress), max_evaluations * groups, "calibrate_sabr"):
        if atm is not None:
            if fit_beta:
                starts = np.column_stack([starts, np.full(m, beta)])
            x, counts, success, message = sabr_fit_atm(F1, T1, K2, V2, scales, starts, atm,
                                                        None if fit_beta else beta, lower,
                                                        upper, max_evaluations)
        elif loop is Optimizer.LM:
            if fit_beta:
                starts = np.column_stack([starts, np.full(m, beta)])
            x, counts, success, message = sabr_fit_compiled(F1, T1, K2, V2, scales, starts, beta,
                                                            fit_beta, lower, upper,
                                                            max_evaluations)
        elif fit_beta:
            starts = np.column_stack([starts, np.full(m, beta)])
            x, counts, success, message = sabr_fit_beta(F1, T1, K2, V2, scales, starts, lower,
                                                         upper, max_evaluations)
        else:
            x, counts, success, message = sabr_fit(F1, T1, K2, V2, scales, starts, beta,
                                                   lower, upper, max_evaluations)
    alpha, rho, nu = x[:, 0], x[:, 1], x[:, 2]
    betas: float | Array = x[:, 3] if fit_beta else beta
    residuals = _ext.sabr_vol(F1[:, None], K2, T1[:, None], alpha[:, None],
                              betas[:, None] if isinstance(betas, np.ndarray) else betas,
                              rho[:, None], nu[:, None]) - V2

    def per_smile(values: ArrayLike, dtype: type) -> Any:
        values = np.broadcast_to(np.asarray(values, dtype=dtype), (m,))
        first = values[0]
        return (first.item() if isinstance(first, np.generic) else first) if single \
            else np.array(values)

    rmse = weighted_root_mean_square(residuals, w2, axis=1)
    smile = None
    if long:  # back to one residual per quote, in the caller's order
        quotes = np.empty(V.shape[0])
        quotes[order] = residuals[row, column]
        residuals = quotes
        smile = np.empty(V.shape[0], dtype=int)
        smile[order] = row
    return SabrCalibration(
        alpha=per_smile(alpha, float), beta=per_smile(betas, float) if fit_beta else beta,
        rho=per_smile(rho, float),
        nu=per_smile(nu, float), rmse=per_smile(rmse, float),
        residuals=residuals[0] if single else residuals,
        iterations=per_smile(counts[:, 0], int), evaluations=per_smile(counts[:, 1], int),
        success=per_smile(success, bool), message=per_smile(message, object),
        forward=per_smile(F1, float), expiry=per_smile(T1, float), smile=smile)
