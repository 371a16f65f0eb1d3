"""The option side of cpp_core: Black implied volatility, price and vega, SABR
and Heston over whole arrays.

Each function is a thin wrapper over a NumPy ufunc of the compiled extension:
it checks and names its arguments, then lets the ufunc broadcast, cast to
float64, fill ``out=`` and hand dask (or any ``__array_ufunc__``) arrays their
lazy evaluation.
"""
from __future__ import annotations

from typing import Any, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._validation import broadcast_shape, choice, operand, out_array

__all__ = ["black_price", "black_vega", "heston_price", "implied_volatility", "sabr_vol",
           "heston_delta", "heston_gamma"]

#: A float for scalar input, an ndarray of float64 otherwise (or the lazy
#: array type of the input, such as a dask array).
FloatOrArray = Union[float, NDArray[np.float64], Any]


def _call(ufunc: np.ufunc, names: tuple[str, ...], values: tuple[Any, ...],
          out: NDArray[np.float64] | None) -> FloatOrArray:
    operands = [operand(name, value) for name, value in zip(names, values)]
    shape = broadcast_shape(names, operands)
    if out is None:
        result = ufunc(*operands)
        return float(result) if isinstance(result, np.floating) else result
    return ufunc(*operands, out=out_array(out, shape))


def implied_volatility(price: ArrayLike, forward: ArrayLike, strike: ArrayLike,
                       expiry: ArrayLike, is_call: ArrayLike = True, *,
                       out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """Black implied volatility of undiscounted option prices.

    Jäckel's method (a rational initial guess polished by at most two
    Householder steps), element by element bit-identical to
    ``_cpp_core.implied_volatility(price, forward, strike, expiry, 1.0 if
    is_call else -1.0)`` wherever that gives a volatility.

    Parameters
    ----------
    price : array_like
        Option prices in forward terms (undiscounted).
    forward, strike : array_like
        Forward price and strike, both positive.
    expiry : array_like
        Time to expiry in years, non-negative.
    is_call : array_like of bool, default True
        True for calls, False for puts (any non-zero number counts as True).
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
    return _call(_ext.implied_volatility, ("price", "forward", "strike", "expiry", "is_call"),
                 (price, forward, strike, expiry, is_call), out)


def black_price(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                is_call: ArrayLike = True, *,
                out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """Undiscounted Black price of European options.

    Intrinsic value plus ``sqrt(forward) * sqrt(strike) * b(x, s)`` with the
    normalised Black price ``b`` of the implied-volatility engine, which keeps
    full relative accuracy far out of the money (a few ulp; prices down to
    the underflow threshold). ``implied_volatility`` inverts it.

    Parameters
    ----------
    forward, strike : array_like
        Forward price and strike, both positive.
    expiry : array_like
        Time to expiry in years, non-negative.
    vol : array_like
        Black volatility, non-negative.
    is_call : array_like of bool, default True
        True for calls, False for puts.
    out : ndarray, optional
        Array to write the result into.

    Returns
    -------
    float or ndarray
        The price in forward terms. The intrinsic value when
        ``vol * sqrt(expiry)`` is 0, the bound (forward for a call, strike for
        a put) when it is infinite (a positive vol at an infinite expiry: the
        limit of the price). NaN for a non-positive forward or strike, a
        negative expiry or vol, zero vol at an infinite expiry (0 * inf), or
        NaN input.

    Examples
    --------
    >>> round(black_price(100.0, 100.0, 1.0, 0.2), 10)
    7.965567455
    >>> implied_volatility(black_price(100.0, [50.0, 400.0], 1.0, 0.2), 100.0, [50.0, 400.0], 1.0)
    array([0.2, 0.2])
    """
    return _call(_ext.black_price, ("forward", "strike", "expiry", "vol", "is_call"),
                 (forward, strike, expiry, vol, is_call), out)


def black_vega(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike, *,
               out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """Black vega, the derivative of the undiscounted price by the volatility.

    ``sqrt(forward * strike * expiry) * exp(-(h**2 + t**2)/2) / sqrt(2*pi)``
    with ``h = x/s``, ``t = s/2``, ``x = ln(forward/strike)``,
    ``s = vol*sqrt(expiry)``; the same for calls and puts.

    Parameters
    ----------
    forward, strike : array_like
        Forward price and strike, both positive.
    expiry : array_like
        Time to expiry in years, non-negative.
    vol : array_like
        Black volatility, non-negative.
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
    return _call(_ext.black_vega, ("forward", "strike", "expiry", "vol"),
                 (forward, strike, expiry, vol), out)


def sabr_vol(forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike, alpha: ArrayLike,
             beta: ArrayLike, rho: ArrayLike, nu: ArrayLike, *,
             out: NDArray[np.float64] | None = None) -> FloatOrArray:
    """SABR lognormal implied volatility by Hagan et al. (2002).

    Bit-identical to ``_cpp_core.sabr_implied_vol_hagan`` for inputs in the
    model's domain.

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
        Correlation, in [-1, 1] (the closed form uses at most 0.9999 in size).
    nu : array_like
        Volatility of volatility, non-negative.
    out : ndarray, optional
        Array to write the result into.

    Returns
    -------
    float or ndarray
        The Black volatility. NaN outside the domain above (where
        ``_cpp_core`` gives 0.0 or clamps `rho`) and for NaN input. Away from
        the money the closed form is floored at 1e-4.

    Examples
    --------
    >>> np.round(sabr_vol(100.0, [90.0, 100.0, 110.0], 1.0, 2.0, 0.5, -0.3, 0.4), 4)
    array([0.2147, 0.2018, 0.1924])
    """
    return _call(_ext.sabr_vol, ("forward", "strike", "expiry", "alpha", "beta", "rho", "nu"),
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
        True for calls, False for puts.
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
    return _call(ufunc, _HESTON_NAMES,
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
    return _call(_ext.heston_delta, _HESTON_NAMES,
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
    return _call(_ext.heston_gamma, _HESTON_NAMES,
                 (spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho, is_call),
                 out)
