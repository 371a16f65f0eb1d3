"""Calibration: Heston to a volatility surface, SABR to each smile.

Both fits minimise implied-volatility residuals (model volatility minus
market volatility, each times the square root of its weight) with SciPy's
trust-region-reflective ``least_squares`` inside bounds. Every evaluation is
one call into the compiled extension, made with the interpreter lock
released, that returns the residuals and (when the optimiser asks) their
analytic Jacobian: for Heston from the closed-form derivatives of the
characteristic function on the accurate pricer's own quadrature nodes, built
once per round of the fit and rebuilt at its result, turned into volatility
terms by the chain rule (d vol/dp = (d price/dp)/vega); for SABR from the
exact derivatives of Hagan's expansion, a few smiles per problem.

Residuals are taken in volatility terms rather than as vega-weighted price
errors because the quality of a fit is judged in volatility terms: the
optimiser then minimises exactly the RMSE it reports. The two agree to first
order; the compiled side falls back to the vega-weighted price error at the
market volatility for a quote whose model price has no volatility.

SciPy is needed by these two functions only (``pip install cpp-core[calibration]``).
"""
from __future__ import annotations

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._options import implied_volatility

__all__ = ["HestonCalibration", "SabrCalibration", "calibrate_heston", "calibrate_sabr"]

Array = NDArray[np.float64]

#: Names and default bounds of the Heston parameters, in the order of every
#: parameter vector here: initial variance, speed of mean reversion, long-run
#: variance, volatility of variance, correlation.
HESTON_PARAMETERS = ("v0", "kappa", "theta", "sigma", "rho")
HESTON_BOUNDS = ((1e-6, 1e-3, 1e-6, 1e-3, -0.999), (4.0, 50.0, 4.0, 10.0, 0.999))
#: SABR (alpha, rho, nu); rho stays inside the closed form's clamp at 0.9999.
SABR_BOUNDS = ((1e-10, -0.9999, 0.0), (np.inf, 0.9999, 50.0))
#: Smiles per least-squares problem in calibrate_sabr.
_SABR_GROUP = 5

# Tolerances of least_squares: a noise-free surface is recovered to about
# 1e-10 relative, and a noisy one stops once the cost no longer moves.
_TOLERANCES = dict(ftol=1e-12, xtol=1e-10, gtol=1e-12)


def _require_scipy() -> Callable[..., Any]:
    try:
        from scipy.optimize import least_squares
    except ImportError:  # pragma: no cover - exercised only without SciPy
        raise ImportError("calibration needs SciPy: pip install 'cpp-core[calibration]' "
                          "(or pip install scipy)") from None
    return least_squares


# -- argument checks ----------------------------------------------------------

def _real_array(name: str, value: Any) -> Array:
    try:
        array = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number or an array of numbers") from None
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{name} must be finite (found NaN or infinity)")
    return array


def _positive_array(name: str, value: Any) -> Array:
    array = _real_array(name, value)
    if np.any(array <= 0.0):
        raise ValueError(f"{name} must be positive")
    return array


def _positive_scalar(name: str, value: Any) -> float:
    array = _positive_array(name, value)
    if array.ndim != 0:
        raise ValueError(f"{name} must be a scalar")
    return float(array)


def _broadcast(name: str, value: Any, shape: tuple[int, ...]) -> Array:
    try:
        return np.broadcast_to(value, shape)
    except ValueError:
        raise ValueError(f"{name} of shape {np.shape(value)} does not match the quotes' shape "
                         f"{shape}") from None


def _weights(weights: ArrayLike | None, shape: tuple[int, ...]) -> Array:
    if weights is None:
        return np.ones(shape)
    w = _broadcast("weights", _real_array("weights", weights), shape)
    if np.any(w < 0.0) or not np.any(w > 0.0):
        raise ValueError("weights must be non-negative and not all zero")
    return np.asarray(w, dtype=np.float64)


def _bounds(name: str, bounds: Any, default: tuple[tuple[float, ...], tuple[float, ...]]
            ) -> tuple[Array, Array]:
    if bounds is None:
        return np.array(default[0], dtype=float), np.array(default[1], dtype=float)
    try:
        lower, upper = (np.asarray(b, dtype=np.float64) for b in bounds)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a pair (lower, upper) of sequences") from None
    n = len(default[0])
    if lower.shape != (n,) or upper.shape != (n,) or np.any(np.isnan(lower)) \
            or np.any(np.isnan(upper)) or np.any(lower >= upper):
        raise ValueError(f"{name} must be a pair (lower, upper) of {n} values with lower < upper")
    return lower, upper


def _initial(initial: Any, names: Sequence[str], lower: Array, upper: Array) -> Array:
    if isinstance(initial, dict):
        try:
            initial = [initial[k] for k in names]
        except KeyError as missing:
            raise ValueError(f"initial lacks {missing}") from None
    x0 = _real_array("initial", initial)
    if x0.shape != (len(names),):
        raise ValueError(f"initial must hold the {len(names)} values {', '.join(names)}")
    if np.any(x0 < lower) or np.any(x0 > upper):
        raise ValueError("initial must lie within the bounds")
    return x0


# -- the optimiser ------------------------------------------------------------

@dataclass
class _Fit:
    x: Array
    cost: float
    nfev: int
    njev: int
    success: bool
    message: str


def _least_squares(evaluate: Callable[[Array, bool], tuple[Array, Array | None]], x0: Array,
                   lower: Array, upper: Array, max_evaluations: int,
                   jacobian_with_residuals: bool = True) -> _Fit:
    """least_squares on evaluate(x, jacobian) -> (residuals, Jacobian or None).

    With `jacobian_with_residuals` every evaluation returns the Jacobian too
    (for when it costs little beside the residuals), kept for the
    optimiser's request at the same point; otherwise the Jacobian is computed
    only at the points the optimiser accepts. Never raises: a failure inside
    the optimiser returns the best point seen.
    """
    least_squares = _require_scipy()
    cache: dict[str, Any] = {}
    best = {"x": x0.copy(), "cost": math.inf}

    def fun(x: Array) -> Array:
        r, jac = evaluate(x, jacobian_with_residuals)
        cache["x"], cache["jac"] = x.copy(), jac
        cost = 0.5 * float(r @ r)
        if cost < best["cost"]:  # NaN compares False
            best["x"], best["cost"] = x.copy(), cost
        return r

    def jac(x: Array) -> Array:
        if cache.get("jac") is None or not np.array_equal(cache["x"], x):
            cache["x"], cache["jac"] = x.copy(), evaluate(x, True)[1]
        return cache["jac"]

    try:
        result = least_squares(fun, x0, jac=jac, bounds=(lower, upper), method="trf",
                               x_scale="jac", max_nfev=max_evaluations, **_TOLERANCES)
    except Exception as error:  # noqa: BLE001 - reported, never raised
        return _Fit(best["x"], best["cost"], 0, 0, False, f"the optimiser failed: {error}")
    x = np.asarray(result.x, dtype=np.float64)
    cost = float(result.cost)
    if not math.isfinite(cost) or best["cost"] < cost:
        x, cost = best["x"], best["cost"]
    success = bool(result.status > 0) and math.isfinite(cost)
    message = str(result.message) if math.isfinite(cost) else "no finite residuals were reached"
    return _Fit(x, cost, int(result.nfev), int(result.njev or 0), success, message)


# -- Heston -------------------------------------------------------------------

@dataclass(frozen=True)
class HestonCalibration:
    """The result of `calibrate_heston`.

    ``rmse`` is the root mean square of ``residuals``, the model's implied
    volatilities minus the market's, in the order of the quotes given
    (unweighted). ``iterations`` and ``evaluations`` add up over all starts.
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


def _quote_table(strikes: ArrayLike, expiries: ArrayLike, market: ArrayLike
                 ) -> tuple[Array, Array, Array]:
    K = _positive_array("strikes", strikes)
    T = _positive_array("expiries", expiries)
    if K.ndim == 2 and T.ndim == 1 and T.shape[0] == K.shape[0]:
        T = T[:, None]  # one expiry per row of strikes
    T = np.array(_broadcast("expiries", T, K.shape))
    quotes = _real_array("market", market)
    if quotes.shape != K.shape:
        raise ValueError(f"market of shape {quotes.shape} does not match strikes of shape "
                         f"{K.shape}")
    if np.any(quotes <= 0.0):
        raise ValueError("market must be positive (volatilities or prices)")
    if K.size == 0:
        raise ValueError("strikes must hold at least one quote")
    return K, T, quotes


def _smile_coefficients(k: Array, vols: Array, scale: float) -> tuple[float, float, float]:
    """ATM level, slope and curvature of vol(k) by a least-squares quadratic
    near the money (log-moneyness within about two standard deviations)."""
    near = np.abs(k) <= 2.0 * scale
    if near.sum() < 3:
        near = np.argsort(np.abs(k))[:min(len(k), 5)]
    kk, vv = k[near], vols[near]
    degree = min(2, len(kk) - 1)
    if degree <= 0:
        return float(vv.mean()), 0.0, 0.0
    coefficients = np.polyfit(kk, vv, degree)[::-1]
    level = float(coefficients[0])
    slope = float(coefficients[1])
    curvature = float(coefficients[2]) if degree == 2 else 0.0
    if not level > 0.0:
        level = float(np.median(vv))
    return level, slope, curvature


def _heston_start(spot: float, rate: float, K: Array, T: Array, vols: Array,
                  lower: Array, upper: Array) -> Array:
    """Starting values from the ATM term structure and the smiles.

    ATM variance ~ the expected average variance
    theta + (v0 - theta)(1 - exp(-kappa T))/(kappa T): linear in v0 and
    theta for each kappa of a grid. Short-expiry Heston behaves like SABR
    with beta = 1, alpha = sqrt(v0) and nu = sigma/(2 sqrt(v0)), whose smile
    is alpha + (rho nu/2) k + (2 - 3 rho^2) nu^2/(12 alpha) k^2; the slopes of
    later expiries decay by 2 (kappa T - 1 + exp(-kappa T))/(kappa T)^2.
    """
    expiries = np.unique(T)
    atm, slope, curvature = [], [], []
    for t in expiries:
        row = T == t
        forward = spot * math.exp(rate * t)
        k = np.log(K[row] / forward)
        level, b, c = _smile_coefficients(k, vols[row], 0.25 * math.sqrt(t))
        atm.append(level)
        slope.append(b)
        curvature.append(c)
    atm_var = np.square(atm)
    if len(expiries) == 1:
        v0 = theta = float(atm_var[0])
        kappa = 2.0
    else:
        best = (math.inf, 2.0, float(atm_var[0]), float(atm_var[-1]))
        for kappa_try in np.geomspace(0.1, 20.0, 40):
            x = kappa_try * expiries
            share = -np.expm1(-x) / x  # weight of v0 in the average variance
            design = np.column_stack([share, 1.0 - share])
            (v0_try, theta_try), *_ = np.linalg.lstsq(design, atm_var, rcond=None)
            if v0_try <= 0.0 or theta_try <= 0.0:
                continue
            error = float(np.sum((design @ [v0_try, theta_try] - atm_var) ** 2))
            if error < best[0]:
                best = (error, float(kappa_try), float(v0_try), float(theta_try))
        _, kappa, v0, theta = best
    alpha = math.sqrt(v0)
    x = kappa * expiries
    decay = 2.0 * (x - 1.0 + np.exp(-x)) / np.square(x)
    rho_sigma = float(np.median(4.0 * alpha * np.asarray(slope) / decay))
    # nu^2 = 6 alpha c + 6 b^2 from the shortest smile, rho nu = 2b
    b, c = slope[0], curvature[0]
    nu_squared = 6.0 * alpha * c + 6.0 * b * b
    sigma = 2.0 * alpha * math.sqrt(nu_squared) if nu_squared > 0.0 else abs(rho_sigma) / 0.7
    sigma = min(max(sigma, 0.1), 2.0)
    rho = min(max(rho_sigma / sigma, -0.9), 0.9)
    start = np.array([v0, kappa, theta, sigma, rho])
    return np.clip(start, lower + 1e-3 * (upper - lower), upper - 1e-3 * (upper - lower))


def _perturbed_starts(start: Array, count: int, lower: Array, upper: Array) -> list[Array]:
    """`count` further starts around `start`: positive parameters scaled by
    factors in [1/2, 2], the correlation shifted by up to 0.3 (fixed seed)."""
    rng = np.random.default_rng(20170101)
    starts = []
    for _ in range(count):
        x = start.copy()
        x[:-1] *= np.exp(rng.uniform(-math.log(2.0), math.log(2.0), len(x) - 1))
        x[-1] += rng.uniform(-0.3, 0.3)
        starts.append(np.clip(x, lower + 1e-3 * (upper - lower), upper - 1e-3 * (upper - lower)))
    return starts


# The fit below keeps a round's result once the nodes rebuilt there change
# no residual by more than this (volatility units, weighted): far below the
# noise of any quote, and below what moves the parameters by 1e-6 relative.
_REBUILT_AGREEMENT = 1e-11
_MAX_ROUNDS = 6


def _heston_fit(spot: float, rate: float, K: Array, T: Array, calls: Array, vols: Array,
                scales: Array, x0: Array, lower: Array, upper: Array,
                max_evaluations: int) -> tuple[_Fit, Any]:
    """Least squares on the accurate pricer's nodes held fixed, rebuilt at
    each round's result until the rebuilt nodes price the result alike.

    Fixed nodes make the objective smooth and each evaluation cheap (the
    characteristic function and its derivatives only); building them is the
    costly part, done once per round. Nodes built at one point stay accurate
    near it but not everywhere (a larger volatility of variance or a smaller
    variance needs more of them), hence the check. Returns the fit and the
    nodes built at its point, which price exactly as
    ``heston_price(method="accurate")``.
    """
    def residuals(surface: Any, p: Array) -> Array:
        return surface.vol_residuals(calls, vols, scales, p, False)[0]

    nfev = njev = 0
    try:
        surface = _ext.HestonFitSurface(spot, rate, K, T, x0)
    except ValueError:
        # No nodes outside the model's domain (bounds may allow sigma = 0 or a
        # negative variance): the nodes rebuilt at every evaluation instead,
        # which leaves such a start to the optimiser's own report.
        def accurate(p: Array, jacobian: bool) -> tuple[Array, Array | None]:
            return _ext.heston_vol_residuals(spot, rate, K, T, calls, vols, scales, p, jacobian)

        return _least_squares(accurate, x0, lower, upper, max_evaluations), None
    x = x0
    for _ in range(_MAX_ROUNDS):
        def evaluate(p: Array, jacobian: bool, surface: Any = surface
                     ) -> tuple[Array, Array | None]:
            return surface.vol_residuals(calls, vols, scales, p, jacobian)

        fit = _least_squares(evaluate, x, lower, upper, max_evaluations - nfev,
                             jacobian_with_residuals=False)
        nfev, njev = nfev + fit.nfev, njev + fit.njev
        x = fit.x
        try:
            rebuilt = _ext.HestonFitSurface(spot, rate, K, T, x)
        except ValueError:  # the result lies on the domain's edge (sigma = 0)
            return _Fit(x, fit.cost, nfev, njev, fit.success, fit.message), None
        if not fit.success or nfev >= max_evaluations or rebuilt.same_nodes(surface):
            break
        change = np.abs(residuals(rebuilt, x) - residuals(surface, x))
        if np.all(change <= _REBUILT_AGREEMENT):  # NaN on both sides: nothing to gain
            break
        surface = rebuilt
    return _Fit(x, fit.cost, nfev, njev, fit.success, fit.message), rebuilt


def calibrate_heston(spot: float, rate: float, strikes: ArrayLike, expiries: ArrayLike,
                     market: ArrayLike, *, kind: str = "vol", is_call: ArrayLike = True,
                     weights: ArrayLike | None = None,
                     initial: Sequence[float] | dict[str, float] | None = None,
                     bounds: tuple[Sequence[float], Sequence[float]] | None = None,
                     method: str = "accurate", n_starts: int = 1,
                     max_evaluations: int = 200) -> HestonCalibration:
    """Fit the Heston model (no dividends) to quoted volatilities or prices.

    Minimises sum(weights * (model vol - market vol)**2) over (v0, kappa,
    theta, sigma, rho) with SciPy's trust-region-reflective least squares
    inside `bounds`, the model priced by ``heston_price(method="accurate")``
    and the Jacobian from the analytic derivatives of the characteristic
    function on the same quadrature nodes.

    Parameters
    ----------
    spot, rate : float
        Spot price (positive) and continuously compounded rate.
    strikes : array_like
        Strikes, positive: a flat array of quotes, or one row per expiry.
    expiries : array_like
        Times to expiry in years, positive: one per quote, or one per row of
        `strikes`, or a single expiry.
    market : array_like
        Quotes of the same shape as `strikes`: Black volatilities
        (``kind="vol"``) or discounted option prices (``kind="price"``,
        as `heston_price` gives them).
    kind : {"vol", "price"}
    is_call : array_like of bool, default True
        Calls or puts, broadcast to the quotes (it matters for prices; the
        volatility of a call and a put of the same strike is the same).
    weights : array_like, optional
        Non-negative weights of the squared residuals, broadcast to the quotes.
    initial : sequence or dict, optional
        Starting values (v0, kappa, theta, sigma, rho). None: from the ATM
        term structure (v0, theta, kappa) and the smiles' slope (rho) and
        curvature (sigma).
    bounds : (lower, upper), optional
        Five lower and five upper bounds. Default: v0 and theta in
        [1e-6, 4], kappa in [1e-3, 50], sigma in [1e-3, 10], rho in
        [-0.999, 0.999].
    method : {"accurate"}
        The pricer (the only one with analytic derivatives).
    n_starts : int, default 1
        Number of starts: the first from `initial` (or the heuristic), the
        others perturbed around it; the fit with the lowest cost is kept.
    max_evaluations : int, default 200
        Limit on residual evaluations per start.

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
        `weights`, `bounds`, `initial`, `kind` or `method`.
    ImportError
        Without SciPy.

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
    _require_scipy()
    spot = _positive_scalar("spot", spot)
    rate_array = _real_array("rate", rate)
    if rate_array.ndim != 0:
        raise ValueError("rate must be a scalar")
    rate = float(rate_array)
    if kind not in ("vol", "price"):
        raise ValueError(f'kind must be "vol" or "price", got {kind!r}')
    if method != "accurate":
        raise ValueError(f'method must be "accurate" (the pricer with analytic derivatives), '
                         f'got {method!r}')
    if not isinstance(n_starts, (int, np.integer)) or n_starts < 1:
        raise ValueError("n_starts must be a positive whole number")
    K, T, quotes = _quote_table(strikes, expiries, market)
    shape = K.shape
    calls = np.array(_broadcast("is_call", np.asarray(is_call, dtype=bool), shape)).ravel()
    w = _weights(weights, shape).ravel()
    K, T, quotes = K.ravel(), T.ravel(), quotes.ravel()
    growth = np.exp(rate * T)  # undiscounts a price
    forward = spot * growth
    if kind == "price":
        vols = np.asarray(implied_volatility(quotes * growth, forward, K, T, calls))
        bad = np.flatnonzero(~(vols > 0.0))
        if bad.size:
            raise ValueError(f"market price at index {bad[0]} has no implied volatility "
                             "(at or outside its no-arbitrage bounds)")
    else:
        vols = quotes
    lower, upper = _bounds("bounds", bounds, HESTON_BOUNDS)
    if initial is None:
        x0 = _heston_start(spot, rate, K, T, vols, lower, upper)
    else:
        x0 = _initial(initial, HESTON_PARAMETERS, lower, upper)

    def fit_from(start: Array) -> tuple[_Fit, Any]:
        return _heston_fit(spot, rate, K, T, calls, vols, np.sqrt(w), start, lower, upper,
                           max_evaluations)

    fits = [fit_from(start) for start in [x0] + _perturbed_starts(x0, n_starts - 1, lower, upper)]
    best, surface = min(fits, key=lambda f: f[0].cost if math.isfinite(f[0].cost) else math.inf)
    v0, kappa, theta, sigma, rho = (float(v) for v in best.x)
    prices = (surface.prices(calls, best.x) if surface is not None else
              _ext.heston_accurate(spot, K, T, rate, v0, kappa, theta, sigma, rho, calls))
    model = np.asarray(implied_volatility(prices * growth, forward, K, T, calls))
    residuals = (model - vols).reshape(shape)
    return HestonCalibration(
        v0=v0, kappa=kappa, theta=theta, sigma=sigma, rho=rho,
        rmse=float(np.sqrt(np.mean(np.square(residuals)))),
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
    arrays with one entry per smile. The smiles are fitted a few at a time,
    as one problem with a block-diagonal Jacobian per group, so
    ``iterations``, ``evaluations``, ``success`` and ``message`` are those of
    the smile's group. ``residuals`` (model vol minus market vol) has
    the shape of the quotes; ``rmse`` is per smile, unweighted.
    """

    alpha: Any
    beta: float
    rho: Any
    nu: Any
    rmse: Any
    residuals: Array = field(repr=False)
    iterations: Any
    evaluations: Any
    success: Any
    message: Any


def _sabr_start(forward: float, expiry: float, K: Array, vols: Array, beta: float,
                lower: Array, upper: Array) -> Array:
    """Hagan's expansion to first order: the ATM level gives alpha =
    vol F^(1 - beta); slope and curvature in k = ln(K/F) give rho nu/2 =
    slope + (1 - beta) vol/2 (the backbone's share removed) and
    (2 - 3 rho^2) nu^2/(12 vol) = curvature."""
    level, slope, curvature = _smile_coefficients(np.log(K / forward), vols,
                                                  0.25 * math.sqrt(expiry))
    b = slope + 0.5 * (1.0 - beta) * level
    nu_squared = 6.0 * level * curvature + 6.0 * b * b
    nu = math.sqrt(nu_squared) if nu_squared > 0.0 else 2.0 * abs(b) / 0.7 + 0.1
    nu = min(max(nu, 0.05), 5.0)
    rho = min(max(2.0 * b / nu, -0.9), 0.9)
    start = np.array([level * forward ** (1.0 - beta), rho, nu])
    high = upper.copy()
    finite = np.isfinite(high)
    high[finite] -= 1e-6 * (upper[finite] - lower[finite])
    return np.clip(start, lower, high)


def calibrate_sabr(forward: ArrayLike, strikes: ArrayLike, expiry: ArrayLike, vols: ArrayLike,
                   *, beta: float = 1.0, weights: ArrayLike | None = None,
                   initial: Sequence[float] | None = None,
                   bounds: tuple[Sequence[float], Sequence[float]] | None = None,
                   max_evaluations: int = 200) -> SabrCalibration:
    """Fit SABR (alpha, rho, nu at fixed beta) to one smile or several.

    Minimises sum(weights * (sabr_vol - vols)**2) per smile with SciPy's
    trust-region-reflective least squares, the Jacobian from the exact
    derivatives of Hagan's expansion (the same closed form as `sabr_vol`).

    Parameters
    ----------
    forward : float or array_like
        Forward price of each smile, positive.
    strikes : array_like
        Strikes, positive: shape (n,) for one smile, (m, n) for m smiles (or
        (n,) shared by all).
    expiry : float or array_like
        Time to expiry of each smile in years, positive.
    vols : array_like
        Black volatilities, positive, shape (n,) or (m, n).
    beta : float, default 1.0
        The CEV exponent, fixed.
    weights : array_like, optional
        Non-negative weights of the squared residuals, broadcast to `vols`.
    initial : sequence, optional
        Starting (alpha, rho, nu) for every smile. None: from each smile's
        ATM level, slope and curvature.
    bounds : (lower, upper), optional
        Bounds on (alpha, rho, nu); default alpha > 0, rho in
        [-0.9999, 0.9999], nu in [0, 50].
    max_evaluations : int, default 200
        Limit on residual evaluations (per group of smiles fitted together).

    Returns
    -------
    SabrCalibration

    Raises
    ------
    ValueError
        For NaN, infinite or non-positive inputs, mismatched shapes, or bad
        `weights`, `bounds` or `initial`.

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
    _require_scipy()
    V = _positive_array("vols", vols)
    if V.ndim not in (1, 2) or V.shape[-1] == 0:
        raise ValueError("vols must be one smile (n,) or several (m, n)")
    single = V.ndim == 1
    V2 = V.reshape(1, -1) if single else V
    m, n = V2.shape
    K = _positive_array("strikes", strikes)
    K2 = np.array(_broadcast("strikes", K, (m, n)))
    F = _positive_array("forward", forward)
    T = _positive_array("expiry", expiry)
    if F.ndim > 1 or (F.ndim == 1 and F.shape[0] != m):
        raise ValueError(f"forward must be a scalar or hold one value per smile ({m})")
    if T.ndim > 1 or (T.ndim == 1 and T.shape[0] != m):
        raise ValueError(f"expiry must be a scalar or hold one value per smile ({m})")
    F1, T1 = np.broadcast_to(F, (m,)), np.broadcast_to(T, (m,))
    beta_value = _real_array("beta", beta)
    if beta_value.ndim != 0:
        raise ValueError("beta must be a scalar")
    beta = float(beta_value)
    scales = np.sqrt(_weights(weights, V.shape).reshape(m, n))
    lower, upper = _bounds("bounds", bounds, SABR_BOUNDS)
    x_given = None if initial is None else _initial(initial, ("alpha", "rho", "nu"), lower, upper)

    # Smiles are fitted a few at a time as one least-squares problem each: the
    # Jacobian is block-diagonal (a smile's residuals move with its own three
    # parameters only), so the minimum is every smile's own, while the
    # optimiser's per-iteration cost in Python is paid once per group rather
    # than once per smile. The optimiser factors the dense Jacobian at every
    # iteration, at a cost growing with the cube of the group's size, hence
    # groups of a few smiles rather than one problem for all.
    F1, T1 = (np.ascontiguousarray(a, dtype=np.float64) for a in (F1, T1))
    K2, V2, scales = (np.ascontiguousarray(a) for a in (K2, V2, scales))
    starts = np.array([x_given if x_given is not None else
                       _sabr_start(float(F1[i]), float(T1[i]), K2[i], V2[i], beta, lower, upper)
                       for i in range(m)])
    x = np.empty((m, 3))
    counts = np.empty((m, 2), dtype=int)
    success = np.empty(m, dtype=bool)
    message = np.empty(m, dtype=object)
    for first in range(0, m, _SABR_GROUP):
        group = slice(first, min(first + _SABR_GROUP, m))
        size = group.stop - first
        quote = np.arange(size * n)[:, None]
        column = 3 * np.repeat(np.arange(size), n)[:, None] + np.arange(3)

        def residuals_and_jacobian(p: Array, jacobian: bool, group: slice = group,
                                   size: int = size, quote: Array = quote,
                                   column: Array = column) -> tuple[Array, Array]:
            r, rows = _ext.sabr_vol_residuals(F1[group], T1[group], K2[group], V2[group],
                                              scales[group], p.reshape(size, 3), beta)
            jac = np.zeros((size * n, 3 * size))
            jac[quote, column] = rows.reshape(size * n, 3)
            return r.ravel(), jac

        fit = _least_squares(residuals_and_jacobian, starts[group].ravel(),
                             np.tile(lower, size), np.tile(upper, size), max_evaluations)
        x[group] = fit.x.reshape(size, 3)
        counts[group] = fit.njev, fit.nfev
        success[group], message[group] = fit.success, fit.message
    alpha, rho, nu = x[:, 0], x[:, 1], x[:, 2]
    residuals = _ext.sabr_vol(F1[:, None], K2, T1[:, None], alpha[:, None], beta, rho[:, None],
                              nu[:, None]) - V2

    def per_smile(values: Any, dtype: Any) -> Any:
        values = np.broadcast_to(np.asarray(values, dtype=dtype), (m,))
        first = values[0]
        return (first.item() if isinstance(first, np.generic) else first) if single \
            else np.array(values)

    return SabrCalibration(
        alpha=per_smile(alpha, float), beta=beta, rho=per_smile(rho, float),
        nu=per_smile(nu, float),
        rmse=per_smile(np.sqrt(np.mean(np.square(residuals), axis=1)), float),
        residuals=residuals[0] if single else residuals,
        iterations=per_smile(counts[:, 0], int), evaluations=per_smile(counts[:, 1], int),
        success=per_smile(success, bool), message=per_smile(message, object))
