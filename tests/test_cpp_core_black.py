"""Black prices, implied volatilities and Greeks with a discount factor: the
Greeks against high-precision derivatives of the price, the price inside its
bounds, and is_call read as a boolean by every option function."""
import doctest
import math

import mpmath
import numpy as np
import pytest

import cpp_core
import cpp_core._options

EPS = np.finfo(np.float64).eps
GREEKS = ("delta", "gamma", "theta", "vanna", "volga")


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


# -- Greeks against mpmath -----------------------------------------------------------

def mp_price(F, K, T, vol, D, is_call):
    """The discounted Black price at the working precision, each side by its
    own tail (no cancellation for out-of-the-money options)."""
    s = vol * mpmath.sqrt(T)
    d1 = mpmath.log(F / K) / s + s / 2
    d2 = d1 - s
    N = lambda z: mpmath.erfc(-z / mpmath.sqrt(2)) / 2  # noqa: E731
    if is_call:
        return D * (F * N(d1) - K * N(d2))
    return D * (K * N(-d2) - F * N(-d1))


def mp_greeks(F, K, T, vol, D, is_call):
    """Each Greek as a numerical derivative of the price at 60 digits:
    independent of the closed forms the library evaluates."""
    mpmath.mp.dps = 60
    F, K, T, vol, D = (mpmath.mpf(v) for v in (F, K, T, vol, D))

    def V(f, t, v):
        return mp_price(f, K, t, v, D, is_call)

    return {
        "delta": mpmath.diff(lambda f: V(f, T, vol), F),
        "gamma": mpmath.diff(lambda f: V(f, T, vol), F, 2),
        "theta": -mpmath.diff(lambda t: V(F, t, vol), T),
        "vanna": mpmath.diff(lambda f, v: V(f, T, v), (F, vol), (1, 1)),
        "volga": mpmath.diff(lambda v: V(F, T, v), vol, 2),
    }


def mp_conditioning(F, K, T, vol, D, is_call):
    """Each Greek and the sum of its sensitivities to relative changes of
    forward, strike, expiry and vol, sum |dG/d ln a|: the error that a few
    roundings of the inputs (and of ln(F/K)) cause in any algorithm."""
    mpmath.mp.dps = 60
    args = [mpmath.mpf(v) for v in (F, K, T, vol)]
    base = mp_greeks(*args, D, is_call)
    delta = mpmath.mpf(10) ** -25
    sensitivity = dict.fromkeys(GREEKS, mpmath.mpf(0))
    for i in range(4):
        moved = list(args)
        moved[i] = args[i] * (1 + delta)
        greeks = mp_greeks(*moved, D, is_call)
        for g in GREEKS:
            sensitivity[g] += abs(greeks[g] - base[g]) / delta
    return base, sensitivity


# (expiry, vol): vol sqrt(T) from 0.002 to 3
VOLS = [(1 / 365, 0.04), (0.25, 0.2), (1.0, 0.2), (5.0, 0.6), (30.0, 0.55)]
# log-moneyness ln(F/K) in units of vol sqrt(T), out to 10 standard deviations
MONEYNESS = [-10.0, -5.0, -1.0, -0.1, 0.0, 0.3, 2.0, 6.0, 10.0]


@pytest.mark.parametrize("T, vol", VOLS)
@pytest.mark.parametrize("is_call", [True, False])
def test_greeks_against_high_precision_derivatives(T, vol, is_call):
    F, D = 100.0, 0.97
    s = vol * math.sqrt(T)
    K = F * np.exp(-np.array(MONEYNESS) * s)
    got = {g: getattr(cpp_core, f"black_{g}")(F, K, T, vol, is_call, discount=D) for g in GREEKS}
    for i, k in enumerate(K):
        ref, sensitivity = mp_conditioning(F, k, T, vol, D, is_call)
        x = abs(math.log(F / k))
        for g in GREEKS:
            # a few ulp of the Greek, plus its conditioning; ln(F/K) rounds
            # relative to its own size
            tolerance = 16 * EPS * (abs(float(ref[g])) + (1 + x) * float(sensitivity[g]))
            error = abs(got[g][i] - float(ref[g]))
            assert error <= tolerance + 1e-300, (g, k, got[g][i], float(ref[g]), error / tolerance)


@pytest.mark.parametrize("discount", [1.0, 0.6])
def test_put_call_relations(discount):
    rng = np.random.default_rng(3)
    F, K = 100.0, 100.0 * np.exp(rng.uniform(-2, 2, 500))
    T, vol = rng.choice([0.01, 1.0, 10.0], 500), rng.uniform(0.05, 1.0, 500)
    calls = cpp_core.black_delta(F, K, T, vol, True, discount=discount)
    puts = cpp_core.black_delta(F, K, T, vol, False, discount=discount)
    # parity C - P = D (F - K): the deltas differ by the discount
    np.testing.assert_allclose(calls - puts, discount, rtol=0, atol=2 * EPS)
    assert np.all((calls >= 0) & (calls <= discount) & (puts <= 0) & (puts >= -discount))
    for g in GREEKS[1:]:
        greek = getattr(cpp_core, f"black_{g}")
        np.testing.assert_array_equal(bits(greek(F, K, T, vol, True, discount=discount)),
                                      bits(greek(F, K, T, vol, False, discount=discount)))
    # vega by vol is volga, delta by vol is vanna (central differences)
    step = 1e-5
    up, down = vol + step, vol - step
    vega = lambda v: cpp_core.black_vega(F, K, T, v, discount=discount)  # noqa: E731
    np.testing.assert_allclose((vega(up) - vega(down)) / (2 * step),
                               cpp_core.black_volga(F, K, T, vol, discount=discount),
                               rtol=1e-6, atol=1e-6 * discount * F)


def test_spot_greeks_by_the_documented_conversion():
    """Spot delta, gamma and calendar theta of a dividend-paying underlying
    from the forward-measure Greeks, against derivatives of the spot price."""
    S, K, T, vol, r, q = 4500.0, 4700.0, 0.75, 0.18, 0.04, 0.015
    mpmath.mp.dps = 40

    def V(spot, t):
        return mp_price(spot * mpmath.exp((r - q) * t), K, t, vol, mpmath.exp(-r * t), True)

    growth, D = math.exp((r - q) * T), math.exp(-r * T)
    F = S * growth
    delta = growth * cpp_core.black_delta(F, K, T, vol, discount=D)
    gamma = growth**2 * cpp_core.black_gamma(F, K, T, vol, discount=D)
    theta = (cpp_core.black_theta(F, K, T, vol, discount=D)
             - (r - q) * F * cpp_core.black_delta(F, K, T, vol, discount=D)
             + r * cpp_core.black_price(F, K, T, vol, discount=D))
    assert delta == pytest.approx(float(mpmath.diff(lambda x: V(x, T), S)), rel=1e-13)
    assert gamma == pytest.approx(float(mpmath.diff(lambda x: V(x, T), S, 2)), rel=1e-13)
    assert theta == pytest.approx(-float(mpmath.diff(lambda t: V(S, t), T)), rel=1e-12)


INF, NAN = math.inf, math.nan


@pytest.mark.parametrize("args, expected", [
    # (forward, strike, expiry, vol, is_call): delta, gamma, theta, vanna, volga
    ((100, 90, 1, 0.0, True), (1.0, 0.0, 0.0, 0.0, 0.0)),
    ((100, 110, 1, 0.0, True), (0.0, 0.0, 0.0, 0.0, 0.0)),
    ((100, 110, 1, 0.0, False), (-1.0, 0.0, 0.0, 0.0, 0.0)),
    ((100, 100, 4, 0.0, True), (0.5, INF, 0.0, 1 / math.sqrt(2 * math.pi), 0.0)),
    ((100, 100, 0, 0.2, False), (-0.5, INF, -INF, 0.0, 0.0)),
    ((100, 90, 0, 0.2, True), (1.0, 0.0, 0.0, 0.0, 0.0)),
    ((100, 90, 1, INF, True), (1.0, 0.0, 0.0, 0.0, 0.0)),
    ((100, 90, INF, 0.2, False), (0.0, 0.0, 0.0, 0.0, 0.0)),
    ((100, 90, INF, 0.0, True), (NAN,) * 5),
    ((-1, 90, 1, 0.2, True), (NAN,) * 5),
    ((100, 0, 1, 0.2, True), (NAN,) * 5),
    ((100, 90, -1, 0.2, True), (NAN,) * 5),
    ((100, 90, 1, -0.2, True), (NAN,) * 5),
    ((100, 90, 1, NAN, True), (NAN,) * 5),
])
def test_greek_limits_and_domain(args, expected):
    *market, is_call = args
    got = [getattr(cpp_core, f"black_{g}")(*market, is_call) for g in GREEKS]
    np.testing.assert_allclose(got, expected, rtol=2 * EPS, atol=0)


# -- the discount factor -----------------------------------------------------------

def test_discount_scales_prices_vegas_and_greeks():
    rng = np.random.default_rng(5)
    F, K = 100.0, 100.0 * np.exp(rng.uniform(-1, 1, 200))
    T, vol, D = rng.uniform(0.1, 3, 200), rng.uniform(0.1, 0.6, 200), rng.uniform(0.3, 1.2, 200)
    for name in ("black_price", "black_vega", *(f"black_{g}" for g in GREEKS)):
        f = getattr(cpp_core, name)
        undiscounted = f(F, K, T, vol)
        assert f(F, K, T, vol, discount=1.0).tobytes() == undiscounted.tobytes()
        np.testing.assert_array_equal(bits(f(F, K, T, vol, discount=D)), bits(undiscounted * D))
    price = cpp_core.black_price(F, K, T, vol, K > F, discount=D)
    np.testing.assert_allclose(cpp_core.implied_volatility(price, F, K, T, K > F, discount=D), vol,
                               rtol=1e-13)
    # broadcast like the other operands: one row per discount
    grid = cpp_core.black_price(F, K[:4], 1.0, 0.2, discount=np.array([[1.0], [0.5], [0.25]]))
    assert grid.shape == (3, 4)
    np.testing.assert_array_equal(grid[2], 0.25 * grid[0])


@pytest.mark.parametrize("discount", [0.0, -0.5, INF, NAN])
def test_discount_outside_its_domain_is_nan(discount):
    for f in (cpp_core.black_price, cpp_core.black_vega, cpp_core.black_delta,
              cpp_core.black_volga):
        assert math.isnan(f(100.0, 90.0, 1.0, 0.2, discount=discount))
    assert math.isnan(cpp_core.implied_volatility(12.0, 100.0, 90.0, 1.0, discount=discount))


# -- the price inside its bounds ------------------------------------------------------

def test_black_price_stays_inside_its_bounds_and_round_trips():
    assert cpp_core.black_price(100.0, 120.0, 100.0, 10.0) == 100.0
    F = 100.0
    K = F * np.exp(np.linspace(-8, 8, 161))[:, None]
    vol = np.array([1e-3, 0.05, 0.3, 1.0, 3.0, 10.0, 30.0])
    for is_call in (True, False):
        for D in (1.0, 0.8):
            price = cpp_core.black_price(F, K, 2.0, vol, is_call, discount=D)
            intrinsic = np.maximum(F - K if is_call else K - F, 0.0)
            bound = F if is_call else K
            assert np.all((price >= D * intrinsic) & (price <= D * bound + 0 * K))
        price = cpp_core.black_price(F, K, 2.0, vol, is_call)
        # inside (the engine reads a price within an ulp or two of the bound
        # as at the bound), the implied volatility prices back to the price
        inside = (price > intrinsic) & (price < bound - 4 * np.spacing(bound))
        assert inside.sum() > 600
        vol_back = cpp_core.implied_volatility(price, F, K, 2.0, is_call)
        assert np.all(np.isfinite(vol_back[inside]))
        repriced = cpp_core.black_price(F, K, 2.0, vol_back, is_call)
        np.testing.assert_allclose((repriced - intrinsic)[inside], (price - intrinsic)[inside],
                                   rtol=1e-12)


# -- is_call is a boolean ----------------------------------------------------------

def _option_calls(is_call):
    return [
        lambda: cpp_core.implied_volatility(5.0, 100.0, 100.0, 1.0, is_call),
        lambda: cpp_core.black_price(100.0, 100.0, 1.0, 0.2, is_call),
        lambda: cpp_core.heston_price(100.0, 100.0, 1.0, 0.0, 0.04, 1.0, 0.04, 0.3, -0.5, is_call),
        *(lambda g=g: getattr(cpp_core, f"black_{g}")(100.0, 100.0, 1.0, 0.2, is_call)
          for g in GREEKS),
    ]


@pytest.mark.parametrize("is_call", [-1, 2, 0.5, NAN, np.int8(-1), np.array([1.0, -1.0]),
                                     np.array([[0], [3]], dtype=np.uint16)])
def test_is_call_refuses_anything_but_booleans(is_call):
    for call in _option_calls(is_call):
        with pytest.raises(ValueError, match="is_call must be True or False.*False means put"):
            call()
    pytest.importorskip("scipy")
    K = np.array([[90.0, 100.0, 110.0]])
    with pytest.raises(ValueError, match="is_call must be True or False"):
        cpp_core.calibrate_heston(100.0, 0.0, K, [1.0], [[0.2, 0.2, 0.2]], is_call=is_call)


@pytest.mark.parametrize("put, call", [(False, True), (0, 1), (0.0, 1.0), (np.uint8(0), np.uint8(1)),
                                       (np.float32(0), np.float32(1))])
def test_is_call_takes_booleans_of_any_dtype(put, call):
    for want, flag in ((True, call), (False, put)):
        for got, ref in zip(_option_calls(flag), _option_calls(want)):
            assert bits(got()) == bits(ref())
    flags = np.array([put, call, call])
    np.testing.assert_array_equal(
        cpp_core.black_delta(100.0, 100.0, 1.0, 0.2, flags),
        cpp_core.black_delta(100.0, 100.0, 1.0, 0.2, [False, True, True]))


def test_docstring_examples():
    failures, tried = doctest.testmod(cpp_core._options, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried > 0 and failures == 0
