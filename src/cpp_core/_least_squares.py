"""The least-squares drivers of both calibrations.

By default (``optimizer="lm"``) a whole fit runs in the compiled layer, a
Levenberg-Marquardt loop with bounds by projection (batch/least_squares.h),
and comes back as SciPy's status number, which `compiled_fit` turns into the
same verdict and words SciPy gives. ``optimizer="scipy"`` runs SciPy's
trust-region-reflective ``least_squares`` on a function that gives residuals
and their Jacobian together, returning the best point it saw whatever
happens; SciPy is imported when such a fit runs, so that the package imports
without it.
"""
from __future__ import annotations

import enum
import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import numpy as np

from ._progress import fit_evaluated
from ._validation import Array

# Tolerances of least_squares: a noise-free surface is recovered to about
# 1e-10 relative, and a noisy one stops once the cost no longer moves.
_TOLERANCES = dict(ftol=1e-12, xtol=1e-10, gtol=1e-12)


class Optimizer(enum.Enum):
    """The least-squares loop of a calibration."""
    LM = "lm"        # compiled Levenberg-Marquardt, a whole fit per call
    SCIPY = "scipy"  # SciPy's least_squares, one compiled evaluation per call


#: The accepted values of the calibrations' `optimizer`.
OPTIMIZERS: dict[str | None, Optimizer] = {o.value: o for o in Optimizer}

#: The compiled loop numbers its stops as SciPy's least_squares does, with
#: the same words; its two failures are its own.
_STATUS_MESSAGES = {
    -2: "the optimiser failed: the Jacobian is not finite at an accepted point",
    -1: "the optimiser failed: residuals are not finite at the initial point",
    0: "The maximum number of function evaluations is exceeded.",
    1: "`gtol` termination condition is satisfied.",
    2: "`ftol` termination condition is satisfied.",
    3: "`xtol` termination condition is satisfied.",
    4: "Both `ftol` and `xtol` termination conditions are satisfied.",
}


def status_message(status: int, cost: float) -> str:
    """The words for a compiled fit's status and final cost."""
    if status >= 0 and not math.isfinite(cost):
        return "no finite residuals were reached"
    return _STATUS_MESSAGES[status]


def compiled_fit(x: Array, cost: float, nfev: int, njev: int, status: int) -> Fit:
    """A compiled fit's result as a Fit: success for a convergence (SciPy's
    status above zero) at a finite cost."""
    return Fit(np.asarray(x, dtype=np.float64), float(cost), int(nfev), int(njev),
               status > 0 and math.isfinite(cost), status_message(status, cost))


def require_scipy() -> Callable[..., Any]:
    """SciPy's least_squares, or ImportError saying how to install SciPy."""
    try:
        from scipy.optimize import least_squares
    except ImportError:  # pragma: no cover - exercised only without SciPy
        raise ImportError("optimizer='scipy' needs SciPy: pip install 'cpp-core[calibration]' "
                          "(or pip install scipy), or use the default optimizer='lm'") from None
    solver: Callable[..., Any] = least_squares  # SciPy ships no types
    return solver


@dataclass
class Fit:
    """Where a fit ended: the parameters, half the sum of squared residuals
    there, the evaluations of residuals and of Jacobians, and SciPy's
    verdict."""

    x: Array
    cost: float
    nfev: int
    njev: int
    success: bool
    message: str


def weighted_root_mean_square(residuals: Array, weights: Array, axis: int | None = None) -> Any:
    """sqrt(sum(w r^2) / sum(w)), the RMSE a weighted fit minimises: quotes
    of weight zero do not count (even with a NaN residual), and a set of
    quotes all weighted out has no RMSE (NaN)."""
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        squares = np.where(weights > 0.0, weights * np.square(residuals), 0.0)
        return np.sqrt(np.sum(squares, axis=axis) / np.sum(weights, axis=axis))


def least_squares(evaluate: Callable[[Array, bool], tuple[Array, Array | None]], x0: Array,
                  lower: Array, upper: Array, max_evaluations: int,
                  jacobian_with_residuals: bool = True) -> Fit:
    """least_squares on evaluate(x, jacobian) -> (residuals, Jacobian or None).

    With `jacobian_with_residuals` every evaluation returns the Jacobian too
    (for when it costs little beside the residuals), kept for the
    optimiser's request at the same point; otherwise the Jacobian is computed
    only at the points the optimiser accepts. Never raises: a failure inside
    the optimiser returns the best point seen.
    """
    scipy_least_squares = require_scipy()
    # the last point evaluated and its Jacobian (None: not computed there)
    cached_x = x0
    cached_jac: Array | None = None
    best_x, best_cost = x0.copy(), math.inf

    def fun(x: Array) -> Array:
        nonlocal cached_x, cached_jac, best_x, best_cost
        r, jac = evaluate(x, jacobian_with_residuals)
        fit_evaluated()
        cached_x, cached_jac = x.copy(), jac
        cost = 0.5 * float(r @ r)
        if cost < best_cost:  # NaN compares False
            best_x, best_cost = x.copy(), cost
        return r

    def jac(x: Array) -> Array | None:
        nonlocal cached_x, cached_jac
        if cached_jac is None or not np.array_equal(cached_x, x):
            cached_x, cached_jac = x.copy(), evaluate(x, True)[1]
        return cached_jac

    try:
        # Residuals that overflow or turn NaN at a trial point are expected
        # (the point is rejected and reported through the best point seen),
        # so the optimiser's arithmetic on them warns nobody.
        with np.errstate(all="ignore"):
            result = scipy_least_squares(fun, x0, jac=jac, bounds=(lower, upper), method="trf",
                                         x_scale="jac", max_nfev=max_evaluations, **_TOLERANCES)
    except Exception as error:  # noqa: BLE001 - reported, never raised
        return Fit(best_x, best_cost, 0, 0, False, f"the optimiser failed: {error}")
    x = np.asarray(result.x, dtype=np.float64)
    cost = float(result.cost)
    if not math.isfinite(cost) or best_cost < cost:
        x, cost = best_x, best_cost
    success = bool(result.status > 0) and math.isfinite(cost)
    message = str(result.message) if math.isfinite(cost) else "no finite residuals were reached"
    return Fit(x, cost, int(result.nfev), int(result.njev or 0), success, message)
