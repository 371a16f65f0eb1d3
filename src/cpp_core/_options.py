"""The option side of cpp_core: Black implied volatility, price, vega and the
other Greeks, SABR and Heston over whole arrays.

Each function is a thin wrapper over a NumPy ufunc of the compiled extension:
it checks and names its arguments, then lets the ufunc broadcast, cast to
float64, fill ``out=`` and hand dask (or any ``__array_ufunc__``) arrays their
lazy evaluation.
"""
from __future__ import annotations

from typing import Any, NamedTuple, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._validation import broadcast_shape, call_flags, choice, operand, out_array

__all__ = ["black_price", "black_vega", "heston_price", "implied_volatility", "sabr_vol",
           "black_delta", "black_gamma", "black_theta", "black_vanna", "black_volga",
           "heston_delta", "heston_gamma", "BlackGreeks", "black_greeks"]

#: A float for scalar input, an ndarray of float64 otherwise (or the lazy
#: array type of the input, such as a dask array).
FloatOrArray = Union[float, NDArray[np.float64], Any]


def call_ufunc(ufunc: np.ufunc, names: tuple[str, ...], values: tuple[Any, ...],
               out: NDArray[np.float64] | None) -> FloatOrArray:
    """`ufunc` over the arguments `values`, each checked under its name
    (`is_call` as flags) and broadcast together; a float for a float result
    of scalar input (other scalars, such as quote codes, as they come)."""
    operands = [call_flags(value) if name == "is_call" else operand(name, value)
                for name, value in zip(names, values)]
    shape = broadcast_shape(names, operands)
    if out is None:
        result = ufunc(*operands)
        return float(result) if isinstance(result, np.floating) else result
    return ufunc(*operands, out=out_array(out, shape))


def implied_volatility(price: ArrayLike, forward: ArrayLike, strike: ArrayLike,
                       expiry: ArrayLike, is_call: ArrayLike = True, *,
                       discount: ArrayLike = 1.0,
                       out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """Black implied volatility of option prices.

    Jäckel's method (a rational initial guess polished by at most two
    Householder steps), element by element bit-identical to
    ``_cpp_core.implied_volatility(price, forward, strike, expiry, 1.0 if
    is_call else -1.0)`` wherever that gives a volatility.

    Parameters
    ----------
    price : array_like
        Option prices: in forward terms (undiscounted) with the default
        `discount`, else discounted by it.
    forward, strike : array_like
        Forward price and strike, both positive.
    expiry : array_like
        Time to expiry in years, non-negative.
    is_call : array_like of bool, default True
        True for calls, False for puts; 1 and 0 of any dtype too. Any other
        value (such as -1) raises ValueError.
    discount : array_like, default 1.0
        Discount factor to expiry, in (0, inf): the volatility of
        ``price / discount``. 1.0 leaves the price as it is (bit for bit);
        a discount outside (0, inf) or NaN gives NaN.
    out : ndarray, optional
        Array to write the result into; it must have the broadcast shape.

    Returns
    -------
    float or ndarray
        The annualised volatility; a float when every input is a scalar.
        0.0 at exactly intrinsic value. NaN where no volatility exists:
        a price below intrinsic value or at/above its bound (the forward for
        a call, the strike for a put), a positive time value at zero or
        infinite expiry (where every positive volatility prices at intrinsic
        value, or at the bound), a non-positive forward or strike, a negative
        expiry, or NaN input.

    Examples
    --------
    >>> implied_volatility([5.0, 6.0], 100.0, 100.0, 1.0)
    array([0.12541356, 0.15053972])
    """
    return call_ufunc(_ext.implied_volatility,
                 ("price", "forward", "strike", "expiry", "discount", "is_call"),
                 (price, forward, strike, expiry, discount, is_call), out)


def black_price(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                is_call: ArrayLike = True, *, discount: ArrayLike = 1.0,
                out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """Black price of European options, undiscounted unless `discount` is given.

    Intrinsic value plus ``sqrt(forward) * sqrt(strike) * b(x, s)`` with the
    normalised Black price ``b`` of the implied-volatility engine, which keeps
    full relative accuracy far out of the money (a few ulp; prices down to
    the underflow threshold), then times `discount`. The price never leaves
    [intrinsic value, bound] times the discount (bound: the forward for a
    call, the strike for a put), so ``implied_volatility`` inverts it
    wherever it lies strictly between them.

    Parameters
    ----------
    forward, strike : array_like
        Forward price and strike, both positive.
    expiry : array_like
        Time to expiry in years, non-negative.
    vol : array_like
        Black volatility, non-negative.
    is_call : array_like of bool, default True
        True for calls, False for puts; 1 and 0 of any dtype too. Any other
        value (such as -1) raises ValueError.
    discount : array_like, default 1.0
        Discount factor to expiry, in (0, inf); the price in forward terms
        times it. 1.0 is not multiplied by (bit for bit the undiscounted
        price); a discount outside (0, inf) or NaN gives NaN.
    out : ndarray, optional
        Array to write the result into.

    Returns
    -------
    float or ndarray
        The price, in forward terms times `discount`. The intrinsic value when
        ``vol * sqrt(expiry)`` is 0, the bound (forward for a call, strike for
        a put) when it is infinite (a positive vol at an infinite expiry: the
        limit of the price). NaN for a non-positive forward or strike, a
        negative expiry or vol, zero vol at an infinite expiry (0 * inf), or
        NaN input.

    Examples
    --------
    >>> round(black_price(100.0, 100.0, 1.0, 0.2), 10)
    7.9655674554
    >>> implied_volatility(black_price(100.0, [50.0, 400.0], 1.0, 0.2), 100.0, [50.0, 400.0], 1.0)
    array([0.2, 0.2])
    """
    return call_ufunc(_ext.black_price, ("forward", "strike", "expiry", "vol", "discount", "is_call"),
                 (forward, strike, expiry, vol, discount, is_call), out)


def black_vega(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike, *,
               discount: ArrayLike = 1.0,
               out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """Black vega, the derivative of the price by the volatility.

    ``sqrt(forward * strike * expiry) * exp(-(h**2 + t**2)/2) / sqrt(2*pi)``
    with ``h = x/s``, ``t = s/2``, ``x = ln(forward/strike)``,
    ``s = vol*sqrt(expiry)``, times `discount`; the same for calls and puts.

    Parameters
    ----------
    forward, strike : array_like
        Forward price and strike, both positive.
    expiry : array_like
        Time to expiry in years, non-negative.
    vol : array_like
        Black volatility, non-negative.
    discount : array_like, default 1.0
        Discount factor to expiry, in (0, inf), as in `black_price`.
    out : ndarray, optional
        Array to write the result into.

    Returns
    -------
    float or ndarray
        The vega. At ``vol * sqrt(expiry) = 0`` its limit:
        ``sqrt(forward * strike * expiry / (2*pi))`` at the money, else 0.
        NaN outside the domain of `black_price`.

    Examples
    --------
    >>> round(black_vega(100.0, 100.0, 1.0, 0.2), 10)
    39.6952547477
    """
    return call_ufunc(_ext.black_vega, ("forward", "strike", "expiry", "vol", "discount"),
                 (forward, strike, expiry, vol, discount), out)


def sabr_vol(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, alpha: ArrayLike,
             beta: ArrayLike, rho: ArrayLike, nu: ArrayLike, *,
             out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """SABR lognormal implied volatility by Hagan et al. (2002).

    Equation (2.17a) of "Managing smile risk" as written, with its
    at-the-money form (2.18) as the limit K -> F: no at-the-money gap, no
    floor, no clamp on `rho`. Each piece is evaluated where it keeps its
    digits (ln(F/K) by log1p near the money, z/x(z) without cancellation and
    by its series 1 - rho z/2 below |z| = 1e-8), so the result is within
    1e-12 relative of the formula in high precision at any forward level,
    near the money and far from it. ``_cpp_core.sabr_implied_vol_hagan``
    keeps its own shortcuts (strikes within 1e-7 of the forward taken at the
    money, z/x(z) = 1 below |z| = 1e-7, |rho| clamped at 0.9999, a 1e-4 floor)
    and so differs from this function where those apply.

    Parameters
    ----------
    forward, strike : array_like
        Forward and strike, positive.
    expiry : array_like
        Time to expiry in years, positive and finite.
    alpha : array_like
        Volatility level, positive.
    beta : array_like
        CEV exponent, in [0, 1] (the backbones the expansion was derived for).
    rho : array_like
        Correlation, in (-1, 1).
    nu : array_like
        Volatility of volatility, non-negative.
    out : ndarray, optional
        Array to write the result into.

    Returns
    -------
    float or ndarray
        The Black volatility. NaN outside the domain above, for NaN input, and
        where the expansion gives no positive finite volatility (its time
        correction can fall below -1 for large ``nu**2 * expiry`` with
        ``rho**2 > 2/3``).

    Examples
    --------
    >>> np.round(sabr_vol(100.0, [90.0, 100.0, 110.0], 1.0, 2.0, 0.5, -0.3, 0.4), 4)
    array([0.2147, 0.2018, 0.1924])
    """
    return call_ufunc(_ext.sabr_vol, ("forward", "strike", "expiry", "alpha", "beta", "rho", "nu"),
                 (forward, strike, expiry, alpha, beta, rho, nu), out)


#: The compiled pricer behind each `method` of heston_price.
_HESTON_METHODS: dict[str | None, np.ufunc] = {"accurate": _ext.heston_accurate,
                                               "trapezoid": _ext.heston_trapezoid}
_HESTON_NAMES = ("spot", "strike", "expiry", "rate", "dividend", "v0", "kappa", "theta", "sigma",
                 "rho", "is_call")


def heston_price(spot: ArrayLike, strike: ArrayLike, expiry: ArrayLike, rate: ArrayLike,
                 v0: ArrayLike, kappa: ArrayLike, theta: ArrayLike, sigma: ArrayLike,
                 rho: ArrayLike, is_call: ArrayLike = True, method: str = "accurate", *,
                 dividend: ArrayLike = 0.0,
                 out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """Discounted European option prices under the Heston model.

    The forward is ``spot * exp((rate - dividend) * expiry)`` and the
    discount factor ``exp(-rate * expiry)``. Elements that share (spot,
    expiry, rate, dividend, v0, kappa, theta, sigma, rho) wherever they sit,
    such as the strikes of one expiry in a chain listed in any order, share
    the characteristic-function evaluations; each price is the same to the
    last bit whatever the order of the elements.

    Parameters
    ----------
    spot, strike : array_like
        Spot price and strike.
    expiry : array_like
        Time to expiry in years.
    rate : array_like
        Continuously compounded zero rate to each expiry: a scalar, or an
        array broadcast with the other inputs to hold a term structure (the
        rate of each quote's expiry, as read off a curve).
    v0, kappa, theta, sigma, rho : array_like
        Initial variance, speed of mean reversion, long-run variance,
        volatility of variance and correlation.
    is_call : array_like of bool, default True
        True for calls, False for puts; 1 and 0 of any dtype too. Any other
        value (such as -1) raises ValueError.
    method : {"accurate", "trapezoid"}, default "accurate"
        ``"accurate"``: Lewis's single integral with a Black–Scholes control
        variate on an error-controlled Gauss–Legendre rule, within 1e-8 of a
        converged reference at spot 100 (expiries 1 day to 30 years, sigma up
        to 2, abs(rho) up to 0.95, strikes 0.2 to 5 times the forward), never
        below intrinsic value. ``"trapezoid"``: the fixed 201-node rule of
        ``_cpp_core.heston_call_price``, bit-identical to it for calls; puts
        by parity, ``(call - spot*exp(-dividend*expiry)) + exp(-rate*expiry)*strike``.
    dividend : array_like, default 0.0
        Continuous dividend yield to each expiry, scalar or broadcast like
        `rate`. The default prices with no dividend, bit for bit as before
        the argument existed.
    out : ndarray, optional
        Array to write the result into.

    Returns
    -------
    float or ndarray
        The price. NaN for NaN input and for an infinite expiry (whose price
        is a limit the quadrature does not reach); ``method="accurate"`` also
        gives NaN outside the model's domain (non-positive spot or strike,
        negative expiry, v0, kappa, theta or sigma, abs(rho) > 1; sigma = 0
        gives the Black-Scholes price).

    Examples
    --------
    >>> np.round(heston_price(100.0, [90.0, 100.0, 110.0], 1.0, 0.05,
    ...                       0.04, 2.0, 0.04, 0.3, -0.7), 6)
    array([17.07531 , 10.394219,  5.430339])

    An index paying a 1.5% yield, with a zero rate per expiry; calls and
    puts then satisfy parity, ``C - P = S exp(-qT) - K exp(-rT)``:

    >>> T, r = np.array([0.5, 1.0, 2.0]), np.array([0.030, 0.035, 0.040])
    >>> call = heston_price(4500.0, 4400.0, T, r, 0.04, 2.0, 0.045, 0.5, -0.7, dividend=0.015)
    >>> put = heston_price(4500.0, 4400.0, T, r, 0.04, 2.0, 0.045, 0.5, -0.7, False,
    ...                    dividend=0.015)
    >>> parity = 4500.0 * np.exp(-0.015 * T) - 4400.0 * np.exp(-r * T)
    >>> bool(np.allclose(call - put, parity, rtol=0.0, atol=1e-8))
    True
    """
    ufunc = choice("method", method, _HESTON_METHODS, fold_case=False)
    return call_ufunc(ufunc, _HESTON_NAMES,
                 (spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho, is_call),
                 out)


def heston_delta(spot: ArrayLike, strike: ArrayLike, expiry: ArrayLike, rate: ArrayLike,
                 v0: ArrayLike, kappa: ArrayLike, theta: ArrayLike, sigma: ArrayLike,
                 rho: ArrayLike, is_call: ArrayLike = True, *, dividend: ArrayLike = 0.0,
                 out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """Delta of European options under the Heston model: d price/d spot.

    The derivative of ``heston_price(method="accurate")`` by `spot`, from the
    characteristic function on the accurate pricer's own nodes: Lewis's
    integral and its Black-Scholes control variate differentiated
    analytically in the forward ``F = spot*exp((rate - dividend)*expiry)``,
    then ``d/dspot = (F/spot) d/dF``. Within 1e-8 of converged references.
    The arguments are those of `heston_price` (`rate` and `dividend` scalars
    or arrays; equal models share the nodes wherever they sit).

    Returns
    -------
    float or ndarray
        The delta, discounted like the price (a call's lies in
        [0, exp(-dividend*expiry)]). NaN wherever `heston_price` gives NaN.
        At zero expiry or variance the derivative of the intrinsic value.

    Examples
    --------
    >>> round(heston_delta(100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7), 6)
    0.691867
    """
    return call_ufunc(_ext.heston_delta, _HESTON_NAMES,
                 (spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho, is_call),
                 out)


def heston_gamma(spot: ArrayLike, strike: ArrayLike, expiry: ArrayLike, rate: ArrayLike,
                 v0: ArrayLike, kappa: ArrayLike, theta: ArrayLike, sigma: ArrayLike,
                 rho: ArrayLike, is_call: ArrayLike = True, *, dividend: ArrayLike = 0.0,
                 out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """Gamma of European options under the Heston model: d2 price/d spot2.

    The second derivative of ``heston_price(method="accurate")`` by `spot`,
    computed as `heston_delta` is (``d2/dspot2 = (F/spot)**2 d2/dF2``), the
    same for calls and puts. Within 1e-8 of converged references.

    Returns
    -------
    float or ndarray
        The gamma; NaN wherever `heston_price` gives NaN; 0 at zero expiry or
        variance.

    Examples
    --------
    >>> round(heston_gamma(100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7), 6)
    0.017409
    """
    return call_ufunc(_ext.heston_gamma, _HESTON_NAMES,
                 (spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho, is_call),
                 out)


# -- Black Greeks --------------------------------------------------------------------

_GREEK_NAMES = ("forward", "strike", "expiry", "vol", "discount", "is_call")

_GREEKS_NOTES = """
    The Greeks are those of the discounted Black price in the forward
    measure, ``V = discount * Black(forward, strike, expiry, vol)``, with the
    forward and the discount factor held fixed: `black_delta` is
    ``dV/dforward`` (``discount * N(d1)`` for a call, ``-discount * N(-d1)``
    for a put), `black_gamma` ``d2V/dforward2``, `black_theta`
    ``-dV/dexpiry``, `black_vanna` ``d2V/dforward dvol`` and `black_volga`
    ``d2V/dvol2``, with ``d1 = ln(forward/strike)/s + s/2``, ``d2 = d1 - s``
    and ``s = vol*sqrt(expiry)``. Normal tails come from an erfc, never
    from ``1 - N``, so deep wings keep their relative accuracy (a few ulp
    times the conditioning, about ``d1**2``).

    Spot Greeks follow by the chain rule. With spot ``S``, rate ``r``,
    dividend yield ``q``, ``forward = S*exp((r - q)*T)`` and
    ``discount = exp(-r*T)``: spot delta ``dV/dS = exp((r - q)*T) *
    black_delta``, spot gamma ``exp(2*(r - q)*T) * black_gamma``; spot vanna
    ``exp((r - q)*T) * black_vanna``; volga is unchanged. The calendar theta
    at fixed spot and rates adds the carry of the forward and of the
    discount: ``black_theta - (r - q)*forward*black_delta + r*V``.
"""


def _greek_doc(summary: str, limits: str, example: str) -> str:
    return f"""{summary}
{_GREEKS_NOTES}
    Parameters
    ----------
    forward, strike : array_like
        Forward price and strike, both positive.
    expiry : array_like
        Time to expiry in years, non-negative.
    vol : array_like
        Black volatility, non-negative.
    is_call : array_like of bool, default True
        True for calls, False for puts; 1 and 0 of any dtype too. Any other
        value (such as -1) raises ValueError.
    discount : array_like, default 1.0
        Discount factor to expiry, in (0, inf); NaN outside.
    out : ndarray, optional
        Array to write the result into.

    Returns
    -------
    float or ndarray
        The Greek; a float when every input is a scalar. {limits} NaN outside
        the domain of `black_price` and for NaN input.

    Examples
    --------
{example}
"""


def black_delta(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                is_call: ArrayLike = True, *, discount: ArrayLike = 1.0,
                out: NDArray[np.float64] | None = None) -> FloatOrArray:
    return call_ufunc(_ext.black_delta, _GREEK_NAMES, (forward, strike, expiry, vol, discount, is_call),
                 out)


def black_gamma(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                is_call: ArrayLike = True, *, discount: ArrayLike = 1.0,
                out: NDArray[np.float64] | None = None) -> FloatOrArray:
    return call_ufunc(_ext.black_gamma, _GREEK_NAMES, (forward, strike, expiry, vol, discount, is_call),
                 out)


def black_theta(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                is_call: ArrayLike = True, *, discount: ArrayLike = 1.0,
                out: NDArray[np.float64] | None = None) -> FloatOrArray:
    return call_ufunc(_ext.black_theta, _GREEK_NAMES, (forward, strike, expiry, vol, discount, is_call),
                 out)


def black_vanna(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                is_call: ArrayLike = True, *, discount: ArrayLike = 1.0,
                out: NDArray[np.float64] | None = None) -> FloatOrArray:
    return call_ufunc(_ext.black_vanna, _GREEK_NAMES, (forward, strike, expiry, vol, discount, is_call),
                 out)


def black_volga(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                is_call: ArrayLike = True, *, discount: ArrayLike = 1.0,
                out: NDArray[np.float64] | None = None) -> FloatOrArray:
    return call_ufunc(_ext.black_volga, _GREEK_NAMES, (forward, strike, expiry, vol, discount, is_call),
                 out)


black_delta.__doc__ = _greek_doc(
    "Black delta, the derivative of the discounted price by the forward.",
    "At ``vol*sqrt(expiry) = 0`` its limit: discount, 0 or -discount by the side of the money "
    "(half of it at the money); at an infinite one, discount for a call and 0 for a put.",
    """    >>> round(black_delta(100.0, 100.0, 1.0, 0.2), 12)
    0.539827837277
    >>> round(black_delta(100.0, 100.0, 1.0, 0.2, False), 12)
    -0.460172162723""")
black_gamma.__doc__ = _greek_doc(
    "Black gamma, the second derivative of the discounted price by the forward; the same for "
    "calls and puts.",
    "At ``vol*sqrt(expiry) = 0``: inf at the money, else 0; 0 at an infinite one.",
    """    >>> round(black_gamma(100.0, 100.0, 1.0, 0.2), 12)
    0.019847627374""")
black_theta.__doc__ = _greek_doc(
    "Black theta, minus the derivative of the discounted price by the expiry at fixed forward "
    "and discount; the same for calls and puts.",
    "0 at zero vol (the price is intrinsic value at every expiry) and at an infinite "
    "``vol*sqrt(expiry)``; at zero expiry with a positive vol, -inf at the money and 0 elsewhere.",
    """    >>> round(black_theta(100.0, 100.0, 1.0, 0.2), 12)
    -3.96952547477""")
black_vanna.__doc__ = _greek_doc(
    "Black vanna, the derivative of `black_delta` by the volatility; the same for calls and "
    "puts.",
    "At ``vol*sqrt(expiry) = 0`` its limit: ``sqrt(expiry/(2*pi))/2`` times the discount at the "
    "money, else 0; 0 at an infinite one.",
    """    >>> round(black_vanna(100.0, 100.0, 1.0, 0.2), 12)
    0.198476273739""")
black_volga.__doc__ = _greek_doc(
    "Black volga (vomma), the derivative of `black_vega` by the volatility; the same for calls "
    "and puts.",
    "0 at ``vol*sqrt(expiry) = 0`` and at an infinite one.",
    """    >>> round(black_volga(100.0, 120.0, 1.0, 0.2), 12)
    117.815379418398""")


# -- the five Black Greeks at once ---------------------------------------------------

class BlackGreeks(NamedTuple):
    """The five Greeks of `black_greeks`, each a float for scalar input and an
    array otherwise."""
    delta: FloatOrArray
    gamma: FloatOrArray
    theta: FloatOrArray
    vanna: FloatOrArray
    volga: FloatOrArray


def black_greeks(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                 is_call: ArrayLike = True, *, discount: ArrayLike = 1.0) -> BlackGreeks:
    values = (forward, strike, expiry, vol, discount, is_call)
    operands = [call_flags(value) if name == "is_call" else operand(name, value)
                for name, value in zip(_GREEK_NAMES, values)]
    broadcast_shape(_GREEK_NAMES, operands)
    results = _ext.black_greeks(*operands)
    return BlackGreeks(*(float(r) if isinstance(r, np.floating) else r for r in results))


black_greeks.__doc__ = """Black delta, gamma, theta, vanna and volga in one pass.

    The five Greeks of `black_delta`, `black_gamma`, `black_theta`,
    `black_vanna` and `black_volga`, bit for bit, from one call: the logarithm,
    the square root and the normal density are taken once per quote instead of
    once per Greek, and the inputs are read once. The same arguments, limits
    and special values as those functions.

    Parameters
    ----------
    forward, strike : array_like
        Forward price and strike, both positive.
    expiry : array_like
        Time to expiry in years, non-negative.
    vol : array_like
        Black volatility, non-negative.
    is_call : array_like of bool, default True
        True for calls, False for puts; 1 and 0 of any dtype too. Any other
        value (such as -1) raises ValueError. Only delta depends on it.
    discount : array_like, default 1.0
        Discount factor to expiry, in (0, inf); NaN outside.

    Returns
    -------
    BlackGreeks
        A named tuple (delta, gamma, theta, vanna, volga) of floats when
        every input is a scalar, else of arrays of the broadcast shape.

    Examples
    --------
    >>> greeks = black_greeks(100.0, [90.0, 110.0], 1.0, 0.2, [True, False], discount=0.97)
    >>> np.round(greeks.delta, 6)
    array([ 0.712568, -0.627344])
    >>> greeks.gamma == black_gamma(100.0, [90.0, 110.0], 1.0, 0.2, discount=0.97)
    array([ True,  True])
    """
