"""SABR fits of many smiles.

The compiled loop (``optimizer="lm"``, `sabr_fit_compiled`) fits every
smile on its own, the smiles spread over the threads, in one call. With
SciPy (`sabr_fit`, `sabr_fit_beta`) smiles are fitted a few at a time as one least-squares problem each: the
Jacobian is block-diagonal (a smile's residuals move with its own three
parameters only), so the minimum is every smile's own, while the optimiser's
per-iteration cost in Python is paid once per group rather than once per
smile. The optimiser factors the dense Jacobian at every iteration, at a cost
growing with the cube of the group's size, hence groups of a few smiles
rather than one problem for all.
"""
from __future__ import annotations

import math
from typing import NamedTuple

import numpy as np
from numpy.typing import NDArray

from . import _ext
from ._least_squares import least_squares, status_message
from ._progress import fit_report
from ._validation import Array

#: Smiles per least-squares problem.
SABR_GROUP = 5


class SmileFits(NamedTuple):
    """Per smile: (alpha, rho, nu) in rows, (iterations, evaluations) in
    rows, and the verdict and message of the smile's group."""
    x: Array
    counts: NDArray[np.int_]
    success: NDArray[np.bool_]
    message: NDArray[np.object_]


def sabr_fit(F1: Array, T1: Array, K2: Array, V2: Array, scales: Array, starts: Array,
             beta: float, lower: Array, upper: Array, max_evaluations: int) -> SmileFits:
    """Least squares of each smile (row) of `V2`, forward `F1` and expiry
    `T1` per smile, from its row of `starts`; C-contiguous arrays."""
    m, n = V2.shape
    x = np.empty((m, 3))
    counts = np.empty((m, 2), dtype=int)
    success = np.empty(m, dtype=bool)
    message = np.empty(m, dtype=object)
    for first in range(0, m, SABR_GROUP):
        group = slice(first, min(first + SABR_GROUP, m))
        size = group.stop - first
        quote = np.arange(size * n)[:, None]
        column = 3 * np.repeat(np.arange(size), n)[:, None] + np.arange(3)

        def residuals_and_jacobian(p: Array, jacobian: bool, group: slice = group,
                                   size: int = size, quote: NDArray[np.int_] = quote,
                                   column: NDArray[np.int_] = column) -> tuple[Array, Array]:
            r, rows = _ext.sabr_vol_residuals(F1[group], T1[group], K2[group], V2[group],
                                              scales[group], p.reshape(size, 3), beta)
            jac = np.zeros((size * n, 3 * size))
            jac[quote, column] = rows.reshape(size * n, 3)
            return r.ravel(), jac

        fit = least_squares(residuals_and_jacobian, starts[group].ravel(),
                            np.tile(lower, size), np.tile(upper, size), max_evaluations)
        x[group] = fit.x.reshape(size, 3)
        counts[group] = fit.njev, fit.nfev
        success[group], message[group] = fit.success, fit.message
    return SmileFits(x, counts, success, message)


#: Step of the central difference by beta (about the cube root of the double
#: precision: truncation and rounding errors near 1e-10 relative).
BETA_STEP = 6e-6


def sabr_fit_beta(F1: Array, T1: Array, K2: Array, V2: Array, scales: Array, starts: Array,
                  lower: Array, upper: Array, max_evaluations: int) -> SmileFits:
    """As sabr_fit with beta fitted too, one smile per problem, `starts` and
    the result rows (alpha, rho, nu, beta), beta within [0, 1].

    The optimiser moves the level a = alpha F^(beta - 1) (about the ATM
    volatility) rather than alpha, whose scale F^(1 - beta) changes with
    beta: with alpha itself the valley along which beta and rho trade off
    is bent by that scale and the fit crawls. `lower` and `upper` bound a,
    rho and nu. The residuals and the columns of (alpha, rho, nu) are the
    compiled ones; the column of beta is a central difference (one-sided at
    the ends of [0, 1])."""
    m, n = V2.shape
    x = np.empty((m, 4))
    counts = np.empty((m, 2), dtype=int)
    success = np.empty(m, dtype=bool)
    message = np.empty(m, dtype=object)
    for i in range(m):
        smile = slice(i, i + 1)
        log_forward = float(np.log(F1[i]))

        def residuals(a: float, p: Array, beta: float, smile: slice = smile,
                      log_forward: float = log_forward) -> tuple[Array, Array, float]:
            alpha = a * np.exp((1.0 - beta) * log_forward)
            q = np.array([[alpha, p[1], p[2]]])
            r, rows = _ext.sabr_vol_residuals(F1[smile], T1[smile], K2[smile], V2[smile],
                                              scales[smile], q, beta)
            return r.ravel(), rows.reshape(n, 3), alpha

        def residuals_and_jacobian(p: Array, jacobian: bool,
                                   log_forward: float = log_forward) -> tuple[Array, Array]:
            beta = float(p[3])
            r, rows, alpha = residuals(float(p[0]), p, beta)
            up, down = min(beta + BETA_STEP, 1.0), max(beta - BETA_STEP, 0.0)
            by_beta = (residuals(float(p[0]), p, up)[0]
                       - residuals(float(p[0]), p, down)[0]) / (up - down)
            by_level = rows[:, 0] * (alpha / p[0])
            return r, np.column_stack([by_level, rows[:, 1], rows[:, 2], by_beta])

        start = starts[i].copy()
        start[0] *= np.exp((start[3] - 1.0) * log_forward)
        start[:3] = np.clip(start[:3], lower, upper)
        fit = least_squares(residuals_and_jacobian, start, np.r_[lower, 0.0],
                            np.r_[upper, 1.0], max_evaluations)
        x[i] = fit.x
        x[i, 0] = fit.x[0] * np.exp((1.0 - fit.x[3]) * log_forward)
        counts[i] = fit.njev, fit.nfev
        success[i], message[i] = fit.success, fit.message
    return SmileFits(x, counts, success, message)


def atm_alpha(atm_vol: float, F: float, T: float, beta: float, rho: float, nu: float
              ) -> tuple[float, float, float]:
    """The alpha at which Hagan's at-the-money volatility equals `atm_vol`,
    with its derivatives by rho and by nu (NaN, NaN, NaN when there is none).

    Hagan's ATM volatility times F^(1 - beta) is the cubic in alpha
    c3 a^3 + c2 a^2 + c1 a with c3 = T (1 - beta)^2 / (24 F^(2 - 2 beta)),
    c2 = T rho beta nu / (4 F^(1 - beta)) and c1 = 1 + T (2 - 3 rho^2) nu^2 / 24;
    the alpha is its smallest positive root (West, "Calibration of the SABR
    model in illiquid markets", 2005), polished by Newton steps on the real
    polynomial. The derivatives follow from differentiating the cubic at its
    root: d alpha/d p = -(d cubic/d p) / (d cubic/d alpha)."""
    scale = F ** (1.0 - beta)
    c3 = T * (1.0 - beta) ** 2 / (24.0 * scale * scale)
    c2 = T * rho * beta * nu / (4.0 * scale)
    c1 = 1.0 + T * (2.0 - 3.0 * rho * rho) * nu * nu / 24.0
    target = atm_vol * scale
    roots = np.roots([c3, c2, c1, -target])  # leading zero coefficients are dropped
    real = roots.real[(np.abs(roots.imag) <= 1e-9 * np.abs(roots)) & (roots.real > 0.0)]
    if real.size == 0:
        return math.nan, math.nan, math.nan
    a = float(real.min())
    for _ in range(2):
        slope = (3.0 * c3 * a + 2.0 * c2) * a + c1
        a -= (((c3 * a + c2) * a + c1) * a - target) / slope
    slope = (3.0 * c3 * a + 2.0 * c2) * a + c1
    by_rho = T * (a * a * beta * nu / (4.0 * scale) - a * rho * nu * nu / 4.0)
    by_nu = T * (a * a * rho * beta / (4.0 * scale) + a * (2.0 - 3.0 * rho * rho) * nu / 12.0)
    return a, -by_rho / slope, -by_nu / slope


def sabr_fit_atm(F1: Array, T1: Array, K2: Array, V2: Array, scales: Array, starts: Array,
                 atm_vols: Array, beta: float | None, lower: Array, upper: Array,
                 max_evaluations: int) -> SmileFits:
    """As sabr_fit with alpha implied from each smile's ATM volatility
    (`atm_vols`, one per smile), so the optimiser moves rho and nu (and beta
    when `beta` is None, from the last column of `starts`) and every smile
    reprices its ATM volatility exactly. One smile per problem; `starts` and
    the result rows are (alpha, rho, nu[, beta]); `lower` and `upper` bound
    (alpha, rho, nu), of which the bounds on rho and nu apply."""
    fit_beta = beta is None
    fixed_beta = 0.0 if beta is None else beta
    m, n = V2.shape
    width = 4 if fit_beta else 3
    x = np.empty((m, width))
    counts = np.empty((m, 2), dtype=int)
    success = np.empty(m, dtype=bool)
    message = np.empty(m, dtype=object)
    for i in range(m):
        smile = slice(i, i + 1)
        F, T, vol = float(F1[i]), float(T1[i]), float(atm_vols[i])

        def residuals(p: Array, beta_i: float, smile: slice = smile, F: float = F,
                      T: float = T, vol: float = vol) -> tuple[Array, Array, float]:
            rho, nu = float(p[0]), float(p[1])
            alpha, by_rho, by_nu = atm_alpha(vol, F, T, beta_i, rho, nu)
            if math.isnan(alpha):  # no alpha reprices the ATM vol: a step to refuse
                return np.full(n, np.nan), np.full((n, 2), np.nan), alpha
            r, rows = _ext.sabr_vol_residuals(F1[smile], T1[smile], K2[smile], V2[smile],
                                              scales[smile], np.array([[alpha, rho, nu]]),
                                              beta_i)
            rows = rows.reshape(n, 3)
            jac = np.column_stack([rows[:, 1] + rows[:, 0] * by_rho,
                                   rows[:, 2] + rows[:, 0] * by_nu])
            return r.ravel(), jac, alpha

        def residuals_and_jacobian(p: Array, jacobian: bool) -> tuple[Array, Array]:
            beta_i = float(p[2]) if fit_beta else fixed_beta
            r, jac, _ = residuals(p, beta_i)
            if not fit_beta:
                return r, jac
            up, down = min(beta_i + BETA_STEP, 1.0), max(beta_i - BETA_STEP, 0.0)
            by_beta = (residuals(p, up)[0] - residuals(p, down)[0]) / (up - down)
            return r, np.column_stack([jac, by_beta])

        start = starts[i, 1:].copy()
        beta_start = float(start[2]) if fit_beta else fixed_beta
        if math.isnan(atm_alpha(vol, F, T, beta_start, start[0], start[1])[0]):
            start[1] = 0.0  # with nu = 0 the cubic always has a positive root
        low, high = lower[1:], upper[1:]
        if fit_beta:
            low, high = np.r_[low, 0.0], np.r_[high, 1.0]
        fit = least_squares(residuals_and_jacobian, start, low, high, max_evaluations)
        beta_i = float(fit.x[2]) if fit_beta else fixed_beta
        x[i, 0] = residuals(fit.x, beta_i)[2]
        x[i, 1:] = fit.x
        counts[i] = fit.njev, fit.nfev
        success[i], message[i] = fit.success, fit.message
    return SmileFits(x, counts, success, message)


def sabr_fit_compiled(F1: Array, T1: Array, K2: Array, V2: Array, scales: Array, starts: Array,
                      beta: float, fit_beta: bool, lower: Array, upper: Array,
                      max_evaluations: int) -> SmileFits:
    """Each smile (row) fitted on its own by the compiled Levenberg-Marquardt
    loop, in one call with the interpreter lock released; `starts` rows of
    (alpha, rho, nu), with beta as a fourth column when `fit_beta` (then
    beta within [0, 1] and the level a = alpha F^(beta - 1) moved in place of
    alpha, as in sabr_fit_beta); C-contiguous arrays."""
    x, counts, status, cost = _ext.sabr_calibrate(
        F1, T1, K2, V2, scales, np.ascontiguousarray(starts, dtype=np.float64), beta, fit_beta,
        lower, upper, max_evaluations, fit_report())
    finite = np.isfinite(cost)
    message = np.array([status_message(int(s), float(c)) for s, c in zip(status, cost)],
                       dtype=object)
    return SmileFits(x, counts.astype(int), (status > 0) & finite, message)
