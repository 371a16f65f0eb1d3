"""The Heston fit on fixed quadrature nodes: rounds of least squares, each
on the accurate pricer's nodes built at the round's start, until nodes
rebuilt at the result price it alike.
"""
from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

from . import _ext
from ._least_squares import Fit, compiled_fit, least_squares
from ._progress import fit_report
from ._validation import Array

# The fit below keeps a round's result once the nodes rebuilt there change
# no residual by more than this (volatility units, weighted): far below the
# noise of any quote, and below what moves the parameters by 1e-6 relative.
_REBUILT_AGREEMENT = 1e-11
_MAX_ROUNDS = 6


def heston_fit(spot: float, rate: Array, dividend: Array, K: Array, T: Array,
               calls: NDArray[np.bool_],
               vols: Array, scales: Array, x0: Array, lower: Array, upper: Array,
               max_evaluations: int) -> tuple[Fit, _ext.HestonFitSurface | None]:
    """Least squares on the accurate pricer's nodes held fixed, rebuilt at
    each round's result until the rebuilt nodes price the result alike.

    Fixed nodes make the objective smooth and each evaluation cheap (the
    characteristic function and its derivatives only); building them is the
    costly part, done once per round. Nodes built at one point stay accurate
    near it but not everywhere (a larger volatility of variance or a smaller
    variance needs more of them), hence the check. Returns the fit and the
    nodes built at its point, which price exactly as
    ``heston_price(method="accurate")``. `rate` and `dividend` hold one
    value per quote.
    """
    def residuals(surface: _ext.HestonFitSurface, p: Array) -> Array:
        return surface.vol_residuals(calls, vols, scales, p, False)[0]

    nfev = njev = 0
    try:
        surface = _ext.HestonFitSurface(spot, rate, K, T, x0, dividend)
    except ValueError:
        # No nodes outside the model's domain (bounds may allow sigma = 0 or a
        # negative variance): the nodes rebuilt at every evaluation instead,
        # which leaves such a start to the optimiser's own report.
        def accurate(p: Array, jacobian: bool) -> tuple[Array, Array | None]:
            return _ext.heston_vol_residuals(spot, rate, K, T, calls, vols, scales, p, jacobian,
                                             dividend)

        return least_squares(accurate, x0, lower, upper, max_evaluations), None
    x = x0
    for _ in range(_MAX_ROUNDS):
        def evaluate(p: Array, jacobian: bool, surface: _ext.HestonFitSurface = surface
                     ) -> tuple[Array, Array | None]:
            return surface.vol_residuals(calls, vols, scales, p, jacobian)

        fit = least_squares(evaluate, x, lower, upper, max_evaluations - nfev,
                            jacobian_with_residuals=False)
        nfev, njev = nfev + fit.nfev, njev + fit.njev
        x = fit.x
        try:
            rebuilt = _ext.HestonFitSurface(spot, rate, K, T, x, dividend)
        except ValueError:  # the result lies on the domain's edge (sigma = 0)
            return Fit(x, fit.cost, nfev, njev, fit.success, fit.message), None
        if not fit.success or nfev >= max_evaluations or rebuilt.same_nodes(surface):
            break
        change = np.abs(residuals(rebuilt, x) - residuals(surface, x))
        if np.all(change <= _REBUILT_AGREEMENT):  # NaN on both sides: nothing to gain
            break
        surface = rebuilt
    return Fit(x, fit.cost, nfev, njev, fit.success, fit.message), rebuilt


def heston_fit_compiled(spot: float, rate: Array, dividend: Array, K: Array, T: Array,
                        calls: NDArray[np.bool_], vols: Array, scales: Array, x0: Array,
                        lower: Array, upper: Array, max_evaluations: int
                        ) -> tuple[Fit, Array | None]:
    """As heston_fit, the rounds and the least-squares loop compiled: one call
    with the interpreter lock released. Returns the fit and the discounted
    prices at its point on the nodes built there (None without nodes)."""
    x, cost, nfev, njev, status, prices = _ext.heston_calibrate(
        spot, rate, K, T, calls, vols, scales, x0, lower, upper, max_evaluations, dividend,
        fit_report())
    return compiled_fit(x, cost, nfev, njev, status), prices
