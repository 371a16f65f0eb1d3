"""Reading an option chain before fitting it: which quotes can carry a
volatility (`quote_status`), and the forward and discount factor each expiry's
calls and puts imply by put-call parity (`implied_forward`)."""
from __future__ import annotations

import enum
import math
from collections.abc import Sequence
from typing import Any, NamedTuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext
from ._options import call_ufunc
from ._validation import broadcast_shape, float_array, positive_array

__all__ = ["ImpliedForward", "QuoteStatus", "implied_forward", "quote_status"]


class QuoteStatus(enum.IntEnum):
    """The verdict of `quote_status` on one quote, stored as an int8 code."""

    __module__ = "cpp_core"

    #: Strictly between intrinsic value and the bound: a volatility exists.
    OK = 0
    #: At discounted intrinsic value (a zero price out of the money
    #: included): the only volatility is 0, no information on the smile.
    AT_INTRINSIC = 1
    #: Below discounted intrinsic value: no volatility.
    BELOW_INTRINSIC = 2
    #: At or above the bound (discount times the forward for a call, the
    #: strike for a put; intrinsic value itself at expiry 0): no volatility.
    ABOVE_BOUND = 3
    #: The price or another input is NaN or infinite.
    NOT_FINITE = 4
    #: A non-positive forward or strike, a negative expiry, or a discount
    #: outside (0, 1.5].
    INVALID_INPUT = 5


def quote_status(price: ArrayLike, forward: ArrayLike, strike: ArrayLike, expiry: ArrayLike,
                 is_call: ArrayLike = True, *, discount: ArrayLike = 1.0
                 ) -> QuoteStatus | NDArray[np.int8] | Any:
    """Screen option quotes: whether each can carry a Black volatility, and
    why not.

    A discounted price ``price`` of a European option on a forward has a
    positive volatility exactly when ``discount * intrinsic < price <
    discount * bound``, with intrinsic value ``max(forward - strike, 0)``
    for a call (``max(strike - forward, 0)`` for a put) and the bound
    ``forward`` for a call (``strike`` for a put). A price counts as equal to
    intrinsic value or the bound when it lies within four units in the last
    place of that value (relative), so that a price computed as intrinsic
    value or as the bound is recognised whatever the rounding; intrinsic
    value 0 is matched by a zero price only, and a price of 1e-300 out of
    the money is ``OK``.

    The codes are tried in the order: ``NOT_FINITE``, ``INVALID_INPUT``,
    ``AT_INTRINSIC``, ``BELOW_INTRINSIC``, ``ABOVE_BOUND``, else ``OK``. A
    zero price on an option with time value to come (out of the money,
    expiry > 0) is ``AT_INTRINSIC``: its only volatility is 0, and a quote
    of 0 is a missing bid, not a smile. At expiry 0 intrinsic value is the
    only price, so anything above it is ``ABOVE_BOUND``.

    Parameters
    ----------
    price : array_like
        Option prices, discounted (undiscounted with ``discount=1``).
    forward, strike : array_like
        Forward price and strike.
    expiry : array_like
        Time to expiry in years.
    is_call : array_like of bool, default True
        True for calls, False for puts (the numbers 1 and 0 are accepted).
    discount : array_like, default 1.0
        Discount factor to expiry, in (0, 1.5].

    Returns
    -------
    QuoteStatus or ndarray of int8
        A `QuoteStatus` for scalar input, else an int8 array of its codes
        (compare with the enum's members: ``codes == QuoteStatus.OK``).

    Examples
    --------
    >>> quote_status(5.0, 100.0, 100.0, 1.0)
    <QuoteStatus.OK: 0>
    >>> quote_status([5.0, 0.0, 19.0, 101.0, np.nan], 100.0, [100.0, 120.0, 80.0, 100.0, 100.0], 1.0)
    array([0, 1, 2, 3, 4], dtype=int8)
    """
    codes = call_ufunc(_ext.quote_status, ("price", "forward", "strike", "expiry", "discount",
                                           "is_call"),
                       (price, forward, strike, expiry, discount, is_call), None)
    return QuoteStatus(int(codes)) if isinstance(codes, np.integer) else codes


class ImpliedForward(NamedTuple):
    """Forward and discount factor implied by put-call parity.

    Per expiry (sorted) when `implied_forward` was given expiries, else
    floats for the one expiry of the quotes."""

    #: Forward price to each expiry.
    forward: float | NDArray[np.float64]
    #: Discount factor to each expiry.
    discount: float | NDArray[np.float64]
    #: The distinct expiries, sorted (None when none were given).
    expiry: NDArray[np.float64] | None
    #: Per quote: True where the quote took part in the final fit (False for
    #: a missing price and for a quote rejected as an outlier).
    inliers: NDArray[np.bool_]


#: Residuals beyond this many robust standard deviations (1.4826 times the
#: median absolute residual: the standard deviation for Gaussian noise) mark
#: an outlier.
_OUTLIER_CUTOFF = 3.0
#: Residuals within this many ulp of the quotes' size are rounding, never
#: outliers: on noise-free quotes the robust scale itself is rounding.
_ROUNDING_ULPS = 64.0 * float(np.finfo(np.float64).eps)


def _parity_line(K: NDArray[np.float64], y: NDArray[np.float64], size: NDArray[np.float64]
                 ) -> tuple[float, float, NDArray[np.bool_]]:
    """(forward, discount, inliers) of the line y = D (F - K) through one
    expiry's quotes, by the robust fit described in `implied_forward`."""
    nan = (math.nan, math.nan, np.zeros(K.shape, dtype=bool))
    order = np.argsort(K, kind="stable")
    Ks, ys = K[order], y[order]
    half = K.size // 2
    span = Ks[half:half + K.size - half] - Ks[:K.size - half]
    wide = span > 0.0
    if not np.any(wide):
        return nan
    slopes = (ys[half:half + K.size - half] - ys[:K.size - half])[wide] / span[wide]
    d0 = -float(np.median(slopes))
    level = float(np.median(y + d0 * K))  # D F
    residuals = y - (level - d0 * K)
    scale = 1.4826 * float(np.median(np.abs(residuals)))
    inliers = np.abs(residuals) <= _OUTLIER_CUTOFF * scale + _ROUNDING_ULPS * size
    Ki, yi = K[inliers], y[inliers]
    if Ki.size < 2 or not np.any(Ki != Ki[0]):
        return nan
    # least squares about the mean strike, where slope and level decouple
    mean_K = float(np.mean(Ki))
    centred = Ki - mean_K
    discount = -float(np.dot(centred, yi) / np.dot(centred, centred))
    if not (discount > 0.0 and math.isfinite(discount)):
        return nan
    forward = mean_K + float(np.mean(yi)) / discount
    if not (forward > 0.0 and math.isfinite(forward)):
        return nan
    return forward, discount, inliers


def _parity_fits(flat: Sequence[NDArray[Any]], grouped: bool
                 ) -> tuple[NDArray[np.float64], NDArray[np.float64],
                            NDArray[np.float64] | None, NDArray[np.bool_]]:
    """Forwards, discounts, distinct expiries and inliers (flat) of the
    flat quotes (strikes, calls, puts[, expiries])."""
    y = flat[1] - flat[2]
    quoted = np.isfinite(y)
    size = np.maximum(np.maximum(np.abs(flat[1]), np.abs(flat[2])), flat[0])
    inliers = np.zeros(y.shape, dtype=bool)
    if not grouped:
        rows = [np.flatnonzero(quoted)]
        unique_T = None
    else:
        unique_T, group = np.unique(flat[3], return_inverse=True)
        group = group.ravel()
        rows = [np.flatnonzero(quoted & (group == g)) for g in range(unique_T.size)]
    forwards = np.full(len(rows), math.nan)
    discounts = np.full(len(rows), math.nan)
    for g, r in enumerate(rows):
        if r.size >= 2:
            forwards[g], discounts[g], kept = _parity_line(flat[0][r], y[r], size[r])
            inliers[r] = kept
    return forwards, discounts, unique_T, inliers


def implied_forward(strikes: ArrayLike, call_prices: ArrayLike, put_prices: ArrayLike, *,
                    expiries: ArrayLike | None = None) -> ImpliedForward:
    """Forward and discount factor of each expiry from put-call parity.

    For European options on one underlying, a call and a put of the same
    strike ``K`` and expiry satisfy ``C - P = D * (F - K)``, with ``D`` the
    discount factor and ``F`` the forward to that expiry: ``C - P`` is a line
    in ``K`` of slope ``-D`` that crosses zero at ``F``. This is how a desk
    reads the forward (dividends and repo included) and the discount off the
    chain itself.

    Per expiry, the line is fitted robustly, then by least squares:

    1. a Theil-Sen slope: the median of the slopes between each quote and
       the quote half the sorted strikes away (pairs ``i`` and
       ``i + m//2`` of the ``m`` quotes, all of them wide), and the median
       intercept ``median(C - P + D K)``;
    2. outliers: quotes whose residual exceeds 3 robust standard deviations
       (1.4826 times the median absolute residual), or a few dozen ulp of
       the prices when the quotes are noise-free;
    3. ordinary least squares of ``C - P`` on ``K`` over the remaining
       quotes, about their mean strike, giving ``D`` and ``F``.

    Noise-free quotes give ``F`` and ``D`` to a few ulp (the least squares
    of an exact line); one bad quote in many moves neither. Fewer than half
    the quotes of an expiry may be wrong.

    Parameters
    ----------
    strikes : array_like
        Strikes, positive and finite; a call and a put per strike.
    call_prices, put_prices : array_like
        Discounted call and put prices, broadcast with the strikes. A NaN
        or infinite price marks a missing quote: its row is skipped.
    expiries : array_like, optional
        Time to expiry of each quote (non-negative, finite); the quotes are
        grouped by equal expiry. None: all quotes share one expiry.

    Returns
    -------
    ImpliedForward
        ``(forward, discount, expiry, inliers)``: per distinct expiry in
        increasing order (floats and ``expiry=None`` when `expiries` is
        None), and per quote whether it took part in the final fit. An
        expiry with fewer than two distinct strikes quoted on both sides, or
        whose fit gives a non-positive discount or forward, gets NaN.

    Examples
    --------
    >>> K = np.array([90.0, 100.0, 110.0])
    >>> C = 0.98 * (np.array([14.0, 7.0, 3.0]))
    >>> P = C - 0.98 * (102.0 - K)
    >>> fit = implied_forward(K, C, P)
    >>> round(fit.forward, 12), round(fit.discount, 12)
    (102.0, 0.98)
    """
    K = positive_array("strikes", strikes)
    C = float_array("call_prices", call_prices)
    P = float_array("put_prices", put_prices)
    names = ["strikes", "call_prices", "put_prices"]
    values = [K, C, P]
    if expiries is not None:
        T = float_array("expiries", expiries)
        if not np.all(np.isfinite(T)) or np.any(T < 0.0):
            raise ValueError("expiries must be finite and non-negative")
        names.append("expiries")
        values.append(T)
    shape = broadcast_shape(names, values)
    if len(shape) == 0:
        raise ValueError("strikes must hold at least two quotes; got a scalar")
    # a missing quote (inf - inf) or absurd prices give NaN here, not warnings
    flat = [np.broadcast_to(v, shape).ravel() for v in values]
    with np.errstate(all="ignore"):
        forwards, discounts, unique_T, inliers = _parity_fits(flat, expiries is not None)
    if unique_T is None:
        return ImpliedForward(float(forwards[0]), float(discounts[0]), None,
                              inliers.reshape(shape))
    return ImpliedForward(forwards, discounts, unique_T, inliers.reshape(shape))
