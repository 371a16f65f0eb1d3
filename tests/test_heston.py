"""heston_call_price, its characteristic function, integrands and trapezoidal rule.

Oracles: a NumPy transcription of the same characteristic function and rule,
Lewis's single-integral formula over an independently written (Gatheral-form)
characteristic function integrated by scipy.integrate.quad, QuantLib's
AnalyticHestonEngine, and Black-Scholes.
"""
import itertools
import math

import numpy as np
import pytest
from scipy.integrate import quad

import _cpp_core_internal as internal
from _cpp_core import heston_call_price as heston

TYPICAL = (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7)
# (S, T, r, v_init, kappa, theta, sigma, rho): psi takes no strike
PSI_CASES = [
    (100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7),
    (80.0, 3.0, 0.01, 0.09, 0.5, 0.06, 1.1, 0.4),
    (1.5, 0.1, -0.02, 0.01, 4.0, 0.02, 0.05, -0.99),
]
A, B, N = 1e-5, 200.0, 200


def nodes():
    """The rule's 201 nodes in ascending order, the last one b itself."""
    h = (B - A) / N
    x = np.array([internal.trapezoid_node(i, A, B) for i in range(N + 1)])
    return x, h


def test_trapezoid_nodes():
    x, h = nodes()
    np.testing.assert_array_equal(x[1:-1], np.arange(1, N) * h + A)
    assert (x[0], x[-1]) == (A, B)


def psi_numpy(u, S, T, r, v_init, kappa, theta, sigma, rho):
    """The little-trap characteristic function of ln S_T, written in NumPy."""
    iu = 1j * u
    b = kappa - sigma * rho * iu
    d = np.sqrt(b * b + sigma**2 * (u * u + iu))
    g = (b - d) / (b + d)
    e = np.exp(-d * T)
    C = kappa * theta / sigma**2 * ((b - d) * T - 2 * np.log((1 - g * e) / (1 - g)))
    D = (b - d) * (1 - e) / (1 - g * e)
    return np.exp(C + v_init / sigma**2 * D + iu * (np.log(S) + r * T))


def price_numpy(S, K, T, r, v_init, kappa, theta, sigma, rho):
    x, h = nodes()
    model = (S, T, r, v_init, kappa, theta, sigma, rho)
    phase = np.exp(-1j * x * np.log(K))
    f1 = (psi_numpy(x - 1j, *model) * phase / (1j * x * S * np.exp(r * T))).real
    f2 = (psi_numpy(x + 0j, *model) * phase / (1j * x)).real

    def trapezoid(f):
        return h * (f.sum() - 0.5 * (f[0] + f[-1]))

    p1 = 0.5 + trapezoid(f1) / math.pi
    p2 = 0.5 + trapezoid(f2) / math.pi
    return p1 * S - math.exp(-r * T) * K * p2


def price_lewis(S, K, T, r, v_init, kappa, theta, sigma, rho):
    """Lewis (2000): C = S - sqrt(S K e^-rT)/pi * int Re[e^-iuk phi(u - i/2)]/(u^2 + 1/4),
    phi the characteristic function of ln(S_T/F) in Gatheral's form, k = ln(K/F)."""
    F = S * math.exp(r * T)
    k = math.log(K / F)

    def phi(u):
        beta = kappa - rho * sigma * 1j * u
        d = np.sqrt(beta * beta + sigma**2 * (u * u + 1j * u))
        r_minus = (beta - d) / sigma**2
        g = r_minus / ((beta + d) / sigma**2)
        e = np.exp(-d * T)
        big_d = r_minus * (1 - e) / (1 - g * e)
        big_c = kappa * (r_minus * T - 2 / sigma**2 * np.log((1 - g * e) / (1 - g)))
        return np.exp(big_c * theta + big_d * v_init)

    integral, _ = quad(lambda u: (np.exp(-1j * u * k) * phi(u - 0.5j)).real / (u * u + 0.25),
                       0, np.inf, limit=500, epsabs=1e-12, epsrel=1e-12)
    return math.exp(-r * T) * F * (1 - math.exp(k / 2) / math.pi * integral)


def black_scholes_call(S, K, T, r, vol):
    d1 = (math.log(S / K) + (r + 0.5 * vol * vol) * T) / (vol * math.sqrt(T))
    d2 = d1 - vol * math.sqrt(T)
    cdf = lambda x: 0.5 * math.erfc(-x / math.sqrt(2))  # noqa: E731
    return S * cdf(d1) - K * math.exp(-r * T) * cdf(d2)


# -- characteristic function and integrands ------------------------------------

@pytest.mark.parametrize("model", PSI_CASES)
def test_psi_normalisation_and_martingale(model):
    S, T, r = model[:3]
    psi = internal.heston_characteristic_function
    assert psi(0j, *model) == 1.0
    assert psi(-1j, *model) == pytest.approx(S * math.exp(r * T), rel=1e-14)


@pytest.mark.parametrize("model", PSI_CASES)
def test_psi_against_numpy(model):
    u = np.array([1e-5, 0.5, 3.0, 17.0, 150.0])
    for z in np.concatenate([u, u - 1j, -u + 0.3j]):
        got = internal.heston_characteristic_function(complex(z), *model)
        assert got == pytest.approx(psi_numpy(z, *model), rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("integrand", [internal.p1_integrand, internal.p2_integrand])
def test_integrands_at_zero_frequency_and_zero_maturity(integrand):
    # phi == 0 (either sign) is fixed at 0.0, whatever the inputs
    for phi in (0.0, -0.0):
        for args in (TYPICAL, (math.nan,) * 9, (100.0, 100.0, 1.0, 0.0, 0.04, 1.0, 0.04, 0.0, 0.0)):
            assert integrand(phi, *args) == 0.0
    assert math.isnan(integrand(math.nan, *TYPICAL))
    # T = 0: psi(u) = exp(i u ln S), both integrands reduce to sin(phi ln(S/K))/phi
    for S, K in ((110.0, 100.0), (100.0, 100.0), (50.0, 80.0)):
        args = (S, K, 0.0, 0.03, 0.04, 1.0, 0.04, 0.3, -0.4)
        for phi in (1e-5, 0.3, 1.7, 25.0, 199.9):
            assert integrand(phi, *args) == pytest.approx(
                math.sin(phi * math.log(S / K)) / phi, rel=1e-12, abs=1e-14)


@pytest.mark.parametrize("integrand", [internal.p1_integrand, internal.p2_integrand])
def test_integrands_nan_for_zero_vol_of_variance_or_nan_input(integrand):
    assert math.isnan(integrand(0.7, *TYPICAL[:7], 0.0, TYPICAL[8]))
    for i in range(9):
        args = list(TYPICAL)
        args[i] = math.nan
        assert math.isnan(integrand(0.7, *args)), i


# -- the trapezoidal rule ------------------------------------------------------

def test_trapezoid_node_order_and_sum():
    seen = []

    def f(x):
        seen.append(x)
        return math.cos(x)

    got = internal.trapezoid_integral(f, A, B)
    x, h = nodes()
    assert seen == [x[0], x[-1], *x[1:-1]]
    assert seen[-1] == 199 * h + A
    # accumulated as (f(b) + f(a))/2 and then the interior nodes left to right
    s = (math.cos(B) + math.cos(A)) * 0.5
    for xi in x[1:-1]:
        s = s + math.cos(xi)
    assert got == s * h
    assert internal.trapezoid_integral(lambda t: t * t, 0.0, 3.0) == pytest.approx(
        9.0 + 27.0 / (6 * N * N), rel=1e-14)


def test_trapezoid_passes_failures_through():
    def boom(x):
        raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        internal.trapezoid_integral(boom, 0.0, 1.0)
    with pytest.raises(TypeError):
        internal.trapezoid_integral(None, 0.0, 1.0)


def test_constants():
    assert (internal.heston_lower_limit, internal.heston_upper_limit,
            internal.trapezoid_intervals) == (A, B, N)


# -- the pricer ----------------------------------------------------------------

@pytest.mark.parametrize("args", [TYPICAL, (100.0, 300.0, 0.5, 0.0, 0.04, 2.0, 0.04, 0.3, -0.7),
                                  (42.0, 40.0, 7.0, -0.01, 0.2, 0.2, 0.1, 2.0, 0.9)])
def test_price_assembles_the_integrals_exactly(args):
    # Same integrands, same rule, same final formula, summed in Python: equal bits.
    x, h = nodes()
    S, K, T, r = args[:4]
    order = [x[0], x[-1], *x[1:-1]]
    p = []
    for integrand in (internal.p1_integrand, internal.p2_integrand):
        f = [integrand(xi, *args) for xi in order]
        s = (f[1] + f[0]) * 0.5
        for fi in f[2:]:
            s = s + fi
        p.append(s * h * 0.3183098861837907 + 0.5)
    assert heston(*args) == p[0] * S - (math.exp((-r) * T) * K) * p[1]


def test_price_against_numpy_over_a_grid():
    failures = []
    grid = itertools.product([60.0, 90.0, 100.0, 115.0, 160.0], [0.05, 0.5, 2.0, 10.0],
                             [0.05, 0.4, 1.2], [-0.95, 0.0, 0.6], [(0.3, 0.0), (3.0, 0.04)])
    for K, T, sigma, rho, (kappa, r) in grid:
        args = (100.0, K, T, r, 0.05, kappa, 0.06, sigma, rho)
        got, expected = heston(*args), price_numpy(*args)
        if not abs(got - expected) <= 1e-12 * max(abs(expected), args[0]):
            failures.append((args, got, expected))
    assert not failures


@pytest.mark.parametrize("args", [
    TYPICAL,
    (100.0, 80.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7),
    (100.0, 120.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7),
    (100.0, 110.0, 2.0, 0.03, 0.02, 1.0, 0.05, 0.4, 0.3),
    (100.0, 90.0, 0.5, 0.0, 0.05, 3.0, 0.05, 0.8, -0.9),
])
def test_price_against_a_fine_integral(args):
    # The fixed 201-node rule is good to a few 1e-5 on ordinary inputs
    # (its step is about 1); the typical case to about 2e-5.
    tol = 2e-5 if args == TYPICAL else 5e-5
    assert heston(*args) == pytest.approx(price_lewis(*args), rel=0, abs=tol)


@pytest.mark.parametrize("K, days, rho", [(100.0, 365, -0.7), (85.0, 730, -0.3), (125.0, 1095, 0.2)])
def test_price_against_quantlib(K, days, rho):
    ql = pytest.importorskip("QuantLib")
    S, r, v0, kappa, theta, sigma = 100.0, 0.03, 0.04, 1.5, 0.05, 0.5
    today = ql.Date(15, 3, 2024)
    ql.Settings.instance().evaluationDate = today
    dc = ql.Actual365Fixed()
    curve = ql.YieldTermStructureHandle(ql.FlatForward(today, r, dc, ql.Continuous))
    flat_zero = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.0, dc, ql.Continuous))
    process = ql.HestonProcess(curve, flat_zero, ql.QuoteHandle(ql.SimpleQuote(S)),
                               v0, kappa, theta, sigma, rho)
    option = ql.EuropeanOption(ql.PlainVanillaPayoff(ql.Option.Call, K),
                               ql.EuropeanExercise(today + days))
    option.setPricingEngine(ql.AnalyticHestonEngine(ql.HestonModel(process), 1e-12, 100000))
    expected = option.NPV()
    # agreement to the fixed rule's own error, which grows to ~6e-5 at three years
    assert heston(S, K, days / 365, r, v0, kappa, theta, sigma, rho) == pytest.approx(
        expected, rel=0, abs=1e-4)


def test_black_scholes_limit():
    got = heston(100.0, 100.0, 1.0, 0.0, 0.04, 1.0, 0.04, 0.0001, 0.0)
    assert got == pytest.approx(black_scholes_call(100.0, 100.0, 1.0, 0.0, 0.2), rel=0, abs=2e-5)


@pytest.mark.parametrize("args, expected, tol", [
    # T = 0 at the money: both integrands vanish, P1 = P2 = 1/2
    ((100.0, 100.0, 0.0, 0.0, 0.04, 1.0, 0.04, 0.3, 0.0), 0.0, 1e-12),
    # T = 0 in the money: the truncated sine integral is not pi/2, so not 10
    ((110.0, 100.0, 0.0, 0.0, 0.04, 1.0, 0.04, 0.3, 0.0), 9.8359, 1e-4),
    # far out of the money the rule's error shows as a small negative price
    ((100.0, 300.0, 0.5, 0.0, 0.04, 2.0, 0.04, 0.3, -0.7), -6.856e-4, 1e-6),
])
def test_documented_oddities(args, expected, tol):
    assert heston(*args) == pytest.approx(expected, rel=0, abs=tol)


def test_nan_for_zero_vol_of_variance_and_nan_inputs():
    assert math.isnan(heston(*TYPICAL[:7], 0.0, TYPICAL[8]))
    for i in range(9):
        args = list(TYPICAL)
        args[i] = math.nan
        assert math.isnan(heston(*args)), i
    assert isinstance(heston(100, 100, 1, 0, 0.04, 2, 0.04, 0.3, -0.7), float)
