"""Heston prices and fits in a chain's own terms: a dividend yield and zero
rates per expiry, against QuantLib's analytic engine on flat and piecewise
curves, put-call parity, and a fit that recovers its model."""
import numpy as np
import pytest

import cpp_core

MODEL = dict(v0=0.04, kappa=2.0, theta=0.045, sigma=0.5, rho=-0.7)
SPOT = 4500.0
EXPIRIES = np.array([0.1, 0.5, 1.0, 2.0, 3.0])
STRIKES = np.array([3200.0, 4000.0, 4500.0, 5000.0, 6000.0])


def quantlib_prices(ql_curve, ql_dividend, strikes, days, is_call):
    """QuantLib's analytic Heston engine at tight tolerance."""
    ql = pytest.importorskip("QuantLib")
    today = ql.Date(15, 3, 2024)
    ql.Settings.instance().evaluationDate = today
    process = ql.HestonProcess(ql_curve, ql_dividend, ql.QuoteHandle(ql.SimpleQuote(SPOT)),
                               *MODEL.values())
    engine = ql.AnalyticHestonEngine(ql.HestonModel(process), 1e-13, 1000000)
    prices = []
    for K, d, call in zip(strikes, days, is_call):
        option = ql.EuropeanOption(
            ql.PlainVanillaPayoff(ql.Option.Call if call else ql.Option.Put, float(K)),
            ql.EuropeanExercise(today + int(d)))
        option.setPricingEngine(engine)
        prices.append(option.NPV())
    return np.array(prices)


@pytest.mark.parametrize("curve", ["flat", "piecewise"])
def test_dividend_and_rate_curve_against_quantlib(curve):
    ql = pytest.importorskip("QuantLib")
    today = ql.Date(15, 3, 2024)
    ql.Settings.instance().evaluationDate = today
    dc = ql.Actual365Fixed()
    days = np.round(EXPIRIES * 365).astype(int)
    K, d = (a.ravel() for a in np.meshgrid(STRIKES, days))
    T = d / 365.0
    is_call = np.arange(K.size) % 2 == 0
    if curve == "flat":
        r_curve = ql.FlatForward(today, 0.04, dc, ql.Continuous)
        q_curve = ql.FlatForward(today, 0.015, dc, ql.Continuous)
    else:  # an upward rate curve and a falling dividend curve, linear in zero rates
        pillars = [today + n for n in (0, 60, 400, 1200)]
        r_curve = ql.ZeroCurve(pillars, [0.02, 0.03, 0.045, 0.05], dc)
        q_curve = ql.ZeroCurve(pillars, [0.025, 0.02, 0.012, 0.01], dc)
    r = np.array([r_curve.zeroRate(t, ql.Continuous).rate() for t in T])
    q = np.array([q_curve.zeroRate(t, ql.Continuous).rate() for t in T])
    expected = quantlib_prices(ql.YieldTermStructureHandle(r_curve),
                               ql.YieldTermStructureHandle(q_curve), K, d, is_call)
    accurate = cpp_core.heston_price(SPOT, K, T, r, *MODEL.values(), is_call, dividend=q)
    # QuantLib at its tightest tolerance agrees to about 1e-9 of the spot here
    np.testing.assert_allclose(accurate, expected, rtol=0, atol=1e-8 * SPOT)
    trapezoid = cpp_core.heston_price(SPOT, K, T, r, *MODEL.values(), is_call,
                                      method="trapezoid", dividend=q)
    # the fixed rule's own error (its step is about 1) at a 4500 spot
    np.testing.assert_allclose(trapezoid, expected, rtol=0, atol=2e-5 * SPOT)


@pytest.mark.parametrize("method", ["accurate", "trapezoid"])
def test_put_call_parity_with_a_dividend(method):
    K, T = (a.ravel() for a in np.meshgrid(STRIKES, EXPIRIES))
    r, q = 0.03 + 0.005 * T, 0.02 - 0.002 * T
    call = cpp_core.heston_price(SPOT, K, T, r, *MODEL.values(), True, method, dividend=q)
    put = cpp_core.heston_price(SPOT, K, T, r, *MODEL.values(), False, method, dividend=q)
    parity = SPOT * np.exp(-q * T) - K * np.exp(-r * T)
    # accurate: each price to its 1e-12 relative rule; trapezoid: puts are made by parity
    np.testing.assert_allclose(call - put, parity, rtol=0, atol=1e-11 * SPOT)


def test_dividend_scales_the_spot():
    # With deterministic rates a yield q is the spot S e^(-qT) without one:
    # the two computations meet to the rule's accuracy, not bit for bit.
    K, T = (a.ravel() for a in np.meshgrid(STRIKES, EXPIRIES))
    with_q = cpp_core.heston_price(SPOT, K, T, 0.04, *MODEL.values(), dividend=0.03)
    scaled = cpp_core.heston_price(SPOT * np.exp(-0.03 * T), K, T, 0.04, *MODEL.values())
    np.testing.assert_allclose(with_q, scaled, rtol=0, atol=1e-9 * SPOT)


@pytest.mark.parametrize("dividend", [np.nan, np.inf])
def test_a_non_finite_dividend_prices_nan(dividend):
    got = cpp_core.heston_price(SPOT, STRIKES, 1.0, 0.04, *MODEL.values(), dividend=dividend)
    assert np.all(np.isnan(got))


@pytest.mark.parametrize("kind", ["vol", "price"])
def test_calibration_with_a_dividend_and_a_rate_per_quote(kind):
    pytest.importorskip("scipy")
    K, T = (a.ravel() for a in np.meshgrid(np.linspace(3600.0, 5400.0, 9), EXPIRIES))
    r, q = 0.03 + 0.01 * np.sqrt(T), np.where(T < 1.0, 0.02, 0.015)
    is_call = K >= SPOT * np.exp((r - q) * T)  # out of the money
    prices = cpp_core.heston_price(SPOT, K, T, r, *MODEL.values(), is_call, dividend=q)
    forward = SPOT * np.exp((r - q) * T)
    market = prices if kind == "price" else cpp_core.implied_volatility(
        prices * np.exp(r * T), forward, K, T, is_call)
    fit = cpp_core.calibrate_heston(SPOT, r, K, T, market, dividend=q, kind=kind,
                                    is_call=is_call)
    assert fit.success and fit.rmse < 1e-9
    np.testing.assert_allclose(list(fit.params.values()), list(MODEL.values()), rtol=1e-6)
    # the same fit without the dividend is biased: the forward is wrong
    biased = cpp_core.calibrate_heston(SPOT, r, K, T, market, kind=kind, is_call=is_call)
    assert biased.rmse > 1e-4


def test_calibration_rates_per_row_of_strikes():
    # strikes one row per expiry take one rate and one yield per row
    pytest.importorskip("scipy")
    K = np.tile(np.linspace(3800.0, 5200.0, 7), (3, 1))
    T, r, q = np.array([0.5, 1.0, 2.0]), np.array([0.03, 0.035, 0.04]), np.array([0.02, 0.015, 0.01])
    prices = cpp_core.heston_price(SPOT, K, T[:, None], r[:, None], *MODEL.values(),
                                   dividend=q[:, None])
    fit = cpp_core.calibrate_heston(SPOT, r, K, T, prices, dividend=q, kind="price")
    assert fit.residuals.shape == K.shape
    np.testing.assert_allclose(list(fit.params.values()), list(MODEL.values()), rtol=1e-6)


@pytest.mark.parametrize("kwargs, message", [
    (dict(dividend=np.nan), "dividend must be a finite number"),
    (dict(dividend=[0.01, np.inf, 0.0]), "dividend must be finite"),
    (dict(rate=[0.01, 0.02]), "rate of shape"),
    (dict(dividend="0.01"), "dividend"),
])
def test_calibration_refuses_bad_rates_and_dividends(kwargs, message):
    pytest.importorskip("scipy")
    args = dict(rate=0.01, dividend=0.0)
    args.update(kwargs)
    with pytest.raises((ValueError, TypeError), match=message):
        cpp_core.calibrate_heston(100.0, args.pop("rate"), [90.0, 100.0, 110.0], 1.0,
                                  [0.21, 0.2, 0.195], **args)


def shuffled_chain(n_strikes):
    """8 expiries of n_strikes each, a rate and a yield per expiry, calls and
    puts, some quotes outside the domain (NaN spot, negative strike)."""
    T = np.repeat(np.linspace(0.1, 3.0, 8), n_strikes)
    K = np.tile(np.linspace(3000.0, 6500.0, n_strikes), 8)
    K[5] = -1.0
    spot = np.full(K.size, SPOT)
    spot[7] = np.nan
    return spot, K, T, 0.03 + 0.004 * T, 0.02 - 0.002 * T, np.arange(K.size) % 3 != 0


@pytest.mark.parametrize("method", ["accurate", "trapezoid"])
@pytest.mark.parametrize("n_strikes", [50, 300])  # 300: runs longer than a piece
def test_any_chain_order_prices_bit_for_bit_as_the_sorted_chain(method, n_strikes):
    spot, K, T, r, q, is_call = shuffled_chain(n_strikes)
    order = np.random.default_rng(n_strikes).permutation(K.size)
    sorted_prices = cpp_core.heston_price(spot, K, T, r, *MODEL.values(), is_call, method,
                                          dividend=q)
    shuffled = cpp_core.heston_price(spot[order], K[order], T[order], r[order],
                                     *MODEL.values(), is_call[order], method, dividend=q[order])
    assert np.array_equal(shuffled.view(np.int64), sorted_prices[order].view(np.int64))
    assert np.isnan(sorted_prices[[5, 7]]).all() and np.isfinite(np.delete(sorted_prices, [5, 7])).all()
    # interleaved expiries (every row a new model), as a chain listed by strike
    by_strike = np.lexsort((T, K))
    interleaved = cpp_core.heston_price(spot[by_strike], K[by_strike], T[by_strike],
                                        r[by_strike], *MODEL.values(), is_call[by_strike],
                                        method, dividend=q[by_strike])
    assert np.array_equal(interleaved.view(np.int64), sorted_prices[by_strike].view(np.int64))


def share_measure_integrals(S, K, T, r, q, v0, kappa, theta, sigma, rho):
    """P1 of Heston's two-probability formula and the density of ln S_T at
    ln K under the share measure (times K), by SciPy's quad on the textbook
    characteristic function (Heston 1993, Albrecher's form). The call's delta
    is exp(-qT) P1 (the price is homogeneous of degree one in S and K) and
    its gamma exp(-qT) times that density over S."""
    import cmath
    import math

    from scipy.integrate import quad

    x = math.log(S / K) + (r - q) * T

    def share_cf(phi):  # E[S_T e^(i phi ln(S_T/F))]/F, F the forward
        b = kappa - rho * sigma
        c = b - rho * sigma * 1j * phi
        d = cmath.sqrt(c * c - sigma**2 * (1j * phi - phi * phi))
        g = (c - d) / (c + d)
        e = cmath.exp(-d * T)
        C = kappa * theta / sigma**2 * ((c - d) * T - 2 * cmath.log((1 - g * e) / (1 - g)))
        D = (c - d) / sigma**2 * (1 - e) / (1 - g * e)
        return cmath.exp(C + D * v0 + 1j * phi * x)

    def integral(f):
        total, lo, width = 0.0, 0.0, 2.0
        while lo < 1e5:
            part = quad(f, lo, lo + width, epsabs=1e-15, epsrel=1e-14, limit=400)[0]
            total += part
            lo, width = lo + width, width * 1.5
            if abs(part) < 1e-17 and lo > 20:
                break
        return total / math.pi

    P1 = 0.5 + integral(lambda p: (share_cf(p) / (1j * p)).real if p > 0 else 0.0)
    density = integral(lambda p: share_cf(p).real)
    return P1, density


@pytest.mark.filterwarnings("ignore::scipy.integrate.IntegrationWarning")
@pytest.mark.parametrize("T, sigma, rho, v0", [
    (0.02, 0.9, -0.9, 0.09), (0.5, 0.5, -0.7, 0.04), (2.0, 1.5, 0.5, 0.02), (10.0, 0.3, -0.3, 0.06),
])
def test_heston_delta_and_gamma_against_an_independent_integral(T, sigma, rho, v0):
    pytest.importorskip("scipy")
    S, r, q, kappa, theta = 100.0, 0.04, 0.015, 1.2, 0.05
    F = S * np.exp((r - q) * T)
    K = F * np.exp(np.sqrt(v0 * T) * np.array([-4.0, -1.5, -0.3, 0.0, 0.4, 2.0, 4.0]))
    args = (S, K, T, r, v0, kappa, theta, sigma, rho)
    call_delta = cpp_core.heston_delta(*args, dividend=q)
    put_delta = cpp_core.heston_delta(*args, False, dividend=q)
    gamma = cpp_core.heston_gamma(*args, dividend=q)
    put_gamma = cpp_core.heston_gamma(*args, False, dividend=q)
    for k, cd, pd_, g, pg in zip(K, call_delta, put_delta, gamma, put_gamma):
        P1, density = share_measure_integrals(S, k, T, r, q, v0, kappa, theta, sigma, rho)
        dividend_discount = np.exp(-q * T)
        assert abs(cd - dividend_discount * P1) < 1e-8, (k, cd - dividend_discount * P1)
        assert abs(pd_ - dividend_discount * (P1 - 1.0)) < 1e-8, k
        assert abs(g - dividend_discount * density / S) < 1e-8, (k, g - dividend_discount * density / S)
        assert pg == pytest.approx(g, rel=0, abs=1e-12)


def test_heston_greeks_at_the_domain_edges():
    model = (0.04, 2.0, 0.04, 0.3, -0.7)
    # zero expiry: the intrinsic value's derivative; outside the domain: NaN
    delta = cpp_core.heston_delta(100.0, [90.0, 110.0, -1.0], 0.0, 0.03, *model)
    assert delta[0] == 1.0 and delta[1] == 0.0 and np.isnan(delta[2])
    gamma = cpp_core.heston_gamma([100.0, np.nan], 100.0, 1.0, 0.03, *model)
    assert np.isfinite(gamma[0]) and np.isnan(gamma[1])
