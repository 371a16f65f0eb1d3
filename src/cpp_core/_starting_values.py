"""Starting values of the calibrations, read off the quotes: the level,
slope and curvature of each smile near the money, matched to the short-expiry
expansions of Heston and SABR, so that the optimiser starts near the answer.
"""
from __future__ import annotations

import functools
import math
import warnings
from collections.abc import Callable
from typing import TypeVar

import numpy as np
from numpy.typing import NDArray

from ._validation import Array

Guess = TypeVar("Guess", bound=Callable[..., Array])


def _quietly(guess: Guess) -> Guess:
    """`guess` with its floating-point and fitting warnings silenced: the
    starting values are a heuristic, and quotes far outside any model's range
    (a volatility of 1e308, strikes of 1e-308) overflow it or leave its
    quadratic fit ill-conditioned. The optimiser then starts from a clipped
    point; the caller learns of such quotes from the fit, not from NumPy."""
    @functools.wraps(guess)
    def quiet(*args: object, **kwargs: object) -> Array:
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return guess(*args, **kwargs)
    return quiet  # type: ignore[return-value]


def smile_coefficients(k: Array, vols: Array, scale: float) -> tuple[float, float, float]:
    """ATM level, slope and curvature of vol(k) by a least-squares quadratic
    near the money (log-moneyness within about two standard deviations)."""
    near: NDArray[np.bool_] | NDArray[np.intp] = np.abs(k) <= 2.0 * scale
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


@_quietly
def heston_start(spot: float, carry: Array, K: Array, T: Array, vols: Array,
                 lower: Array, upper: Array) -> Array:
    """Starting values from the ATM term structure and the smiles.

    ATM variance ~ the expected average variance
    theta + (v0 - theta)(1 - exp(-kappa T))/(kappa T): linear in v0 and
    theta for each kappa of a grid. Short-expiry Heston behaves like SABR
    with beta = 1, alpha = sqrt(v0) and nu = sigma/(2 sqrt(v0)), whose smile
    is alpha + (rho nu/2) k + (2 - 3 rho^2) nu^2/(12 alpha) k^2; the slopes of
    later expiries decay by 2 (kappa T - 1 + exp(-kappa T))/(kappa T)^2.
    `carry` holds each quote's rate less its dividend yield.
    """
    expiries = np.unique(T)
    atm, slope, curvature = [], [], []
    for t in expiries:
        row = T == t
        forward = spot * np.array([math.exp(c * t) for c in carry[row]])
        k = np.log(K[row] / forward)
        level, b, c = smile_coefficients(k, vols[row], 0.25 * math.sqrt(t))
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
    with np.errstate(divide="ignore", invalid="ignore"):
        decay = 2.0 * (x - 1.0 + np.exp(-x)) / np.square(x)
    # For kappa T below about 1e-8 the difference above is lost to rounding
    # (0, or 0/0 once the square underflows): its limit there is 1.
    decay = np.where(np.isfinite(decay) & (decay > 0.0), decay, 1.0)
    rho_sigma = float(np.median(4.0 * alpha * np.asarray(slope) / decay))
    # nu^2 = 6 alpha c + 6 b^2 from the shortest smile, rho nu = 2b
    b, c = slope[0], curvature[0]
    nu_squared = 6.0 * alpha * c + 6.0 * b * b
    sigma = 2.0 * alpha * math.sqrt(nu_squared) if nu_squared > 0.0 else abs(rho_sigma) / 0.7
    sigma = min(max(sigma, 0.1), 2.0)
    rho = min(max(rho_sigma / sigma, -0.9), 0.9)
    start = np.array([v0, kappa, theta, sigma, rho])
    return np.clip(start, lower + 1e-3 * (upper - lower), upper - 1e-3 * (upper - lower))


def perturbed_starts(start: Array, count: int, lower: Array, upper: Array) -> list[Array]:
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


@_quietly
def sabr_start(forward: float, expiry: float, K: Array, vols: Array, beta: float,
               lower: Array, upper: Array) -> Array:
    """Hagan's expansion to first order: the ATM level gives alpha =
    vol F^(1 - beta); slope and curvature in k = ln(K/F) give rho nu/2 =
    slope + (1 - beta) vol/2 (the backbone's share removed) and
    (2 - 3 rho^2) nu^2/(12 vol) = curvature."""
    level, slope, curvature = smile_coefficients(np.log(K / forward), vols,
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
