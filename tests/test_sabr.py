"""sabr_implied_vol_hagan against the documented cases and an independent
transcription of Hagan et al. (2002)."""
import math

import numpy as np
import pytest

from _cpp_core import sabr_implied_vol_hagan as sabr


def hagan_2002(F, K, T, alpha, beta, rho, nu):
    """Hagan's lognormal expansion in its textbook form, in NumPy."""
    F, K = np.float64(F), np.float64(K)
    fk = F * K
    logm = np.log(F / K)
    w = 1.0 - beta
    z = nu / alpha * fk ** (w / 2) * logm
    xz = np.log((np.sqrt(1 - 2 * rho * z + z * z) + z - rho) / (1 - rho))
    ratio = np.where(np.abs(z) < 1e-7, 1.0, z / np.where(xz == 0, 1.0, xz))
    denom = fk ** (w / 2) * (1 + w**2 / 24 * logm**2 + w**4 / 1920 * logm**4)
    correction = 1 + (w**2 / 24 * alpha**2 / fk**w
                      + rho * beta * nu * alpha / (4 * fk ** (w / 2))
                      + (2 - 3 * rho**2) / 24 * nu**2) * T
    return alpha / denom * ratio * correction


def atm_correction(F, alpha, beta, rho, nu):
    w = 1 - beta
    return (w**2 / 24 * alpha**2 / F ** (2 * w) + rho * beta * nu * alpha / (4 * F**w)
            + (2 - 3 * rho**2) / 24 * nu**2) + 1


@pytest.mark.parametrize("args, expected, tol", [
    # at the money: alpha/F^(1-beta) times the time correction
    ((100, 100, 1, 2, 0.5, -0.3, 0.4), 0.2 * atm_correction(100, 2, 0.5, -0.3, 0.4), 1e-15 * 0.2),
    ((100, 110, 1, 2, 0.5, -0.3, 0.4), 0.192, 5e-4),
    ((100, 90, 2, 0.25, 1, 0.2, 0.5), 0.259, 5e-4),
    ((0.03, 0.04, 5, 0.02, 0.5, -0.2, 0.3), 0.113, 5e-4),
    ((100, 120, 1, 2, 0.5, 2.0, 0.4), 0.226, 5e-4),
    # the at-the-money branch is not floored; away from the money it is
    ((100, 100, 1, 5e-5, 1, 0, 0), 5e-5, 0.0),
    ((100, 110, 1, 5e-5, 1, 0, 0), 1e-4, 0.0),
])
def test_documented_values(args, expected, tol):
    assert sabr(*args) == pytest.approx(expected, rel=0, abs=tol)


def test_rho_is_clamped_to_0_9999():
    base = (100.0, 120.0, 1.0, 2.0, 0.5)
    assert sabr(*base, 2.0, 0.4) == sabr(*base, 0.9999, 0.4)
    assert sabr(*base, -5.0, 0.4) == sabr(*base, -0.9999, 0.4)
    assert sabr(*base, math.nan, 0.4) == sabr(*base, -0.9999, 0.4)


@pytest.mark.parametrize("bad", [
    dict(F=0.0), dict(F=-1.0), dict(K=0.0), dict(K=-5.0), dict(T=0.0), dict(T=-1.0),
    dict(alpha=0.0), dict(alpha=-0.1), dict(nu=-1e-12),
])
def test_refused_inputs_give_zero(bad):
    args = dict(F=100.0, K=110.0, T=1.0, alpha=0.3, beta=0.7, rho=-0.2, nu=0.5) | bad
    assert sabr(**args) == 0.0


def test_special_inputs():
    # nu = 0 is accepted (z = 0, ratio 1) and finite
    assert math.isfinite(sabr(100.0, 110.0, 1.0, 2.0, 0.5, -0.3, 0.0))
    # the at-the-money test is absolute: 1e-8 and 5e-8 are "at the money"
    tiny = sabr(1e-8, 5e-8, 1.0, 0.01, 1.0, 0.0, 0.0)
    assert tiny == 0.01
    # NaN passes the ordered domain test and propagates
    assert math.isnan(sabr(math.nan, 100.0, 1.0, 0.2, 0.5, 0.0, 0.4))
    assert math.isnan(sabr(100.0, 110.0, math.nan, 0.2, 0.5, 0.0, 0.4))
    # beta is not examined
    assert math.isfinite(sabr(100.0, 110.0, 1.0, 0.2, 3.0, 0.0, 0.4))


def test_agrees_with_hagan_transcription():
    rng = np.random.default_rng(2002)
    checked = 0
    for _ in range(3000):
        F = float(np.exp(rng.uniform(np.log(0.01), np.log(500))))
        K = F * float(np.exp(rng.uniform(-1.0, 1.0)))
        T = float(rng.uniform(0.01, 30))
        beta = float(rng.choice([0.0, 0.3, 0.5, 0.7, 1.0]))
        alpha = 0.2 * F ** (1 - beta) * float(rng.uniform(0.3, 3))
        rho = float(rng.uniform(-0.95, 0.95))
        nu = float(rng.uniform(0.0, 1.5))
        if abs(F - K) < 1e-6:
            continue
        expected = float(hagan_2002(F, K, T, alpha, beta, rho, nu))
        if expected <= 2e-4:
            continue  # the floor applies there
        got = sabr(F, K, T, alpha, beta, rho, nu)
        assert got == pytest.approx(expected, rel=1e-13, abs=0), (F, K, T, alpha, beta, rho, nu)
        checked += 1
    assert checked > 2500
