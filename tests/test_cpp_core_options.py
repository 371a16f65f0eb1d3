"""cpp_core's option functions: identity with _cpp_core, array conventions,
threads, the accurate Heston price against an independent integral, Black
price and vega against mpmath, and bad input."""
import cmath
import json
import math
import subprocess
import sys
import threading
import time

import mpmath
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from scipy.integrate import quad

import _cpp_core
import cpp_core
from cpp_core import _ext

DBL_MAX = sys.float_info.max


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


@pytest.fixture
def threads():
    """Run a block under a given thread count, restoring the previous one."""
    before = cpp_core.get_num_threads()
    yield cpp_core.set_num_threads
    cpp_core.set_num_threads(before)


# -- chains with every special region --------------------------------------------

def iv_chain(n=20000, seed=1):
    rng = np.random.default_rng(seed)
    F = rng.choice([100.0, 1.0, 0.03], n) * rng.uniform(0.5, 2, n)
    K = F * np.exp(rng.uniform(-3, 3, n))
    T = rng.choice([1e-4, 0.1, 1.0, 4.0, 30.0], n)
    is_call = rng.random(n) < 0.5
    intrinsic = np.where(is_call, np.maximum(F - K, 0), np.maximum(K - F, 0))
    bound = np.where(is_call, F, K)
    # time value spread from far below intrinsic to above the bound
    price = intrinsic + (bound - intrinsic) * rng.choice(
        [1e-300, 1e-12, 1e-3, 0.3, 0.99, 1 - 1e-12, 1.0, 1.5, -0.1, 0.0], n)
    special = rng.random(n)
    T[special < 0.02] = 0.0
    T[(special > 0.02) & (special < 0.03)] = -1.0
    F[(special > 0.03) & (special < 0.04)] = -1.0
    K[(special > 0.04) & (special < 0.05)] = 0.0
    price[(special > 0.05) & (special < 0.06)] = np.nan
    return price, F, K, T, is_call


def test_implied_volatility_matches_cpp_core_and_maps_special_values():
    price, F, K, T, is_call = iv_chain()
    got = cpp_core.implied_volatility(price, F, K, T, is_call)
    ref = np.array([_cpp_core.implied_volatility(*a, 1.0 if c else -1.0)
                    for *a, c in zip(price, F, K, T, is_call)])
    volatility = np.isfinite(ref) & (ref >= 0) & (ref != DBL_MAX) & (T > 0)
    assert volatility.sum() > 10000
    np.testing.assert_array_equal(bits(got[volatility]), bits(ref[volatility]))
    # exactly intrinsic value: 0.0, at zero expiry too (where _cpp_core gives 0/0)
    unscaled = np.array([_cpp_core.implied_volatility(p, f, k, 1.0, 1.0 if c else -1.0)
                         for p, f, k, c in zip(price, F, K, is_call)])
    at_intrinsic = (unscaled == 0) & (F > 0) & (K > 0) & (T >= 0)
    assert np.all(got[at_intrinsic] == 0.0)
    rest = ~volatility & ~at_intrinsic
    assert rest.sum() > 1000 and np.all(np.isnan(got[rest]))


def test_implied_volatility_documented_values():
    iv = cpp_core.implied_volatility
    assert iv(5.0, 100.0, 100.0, 1.0) == 0.12541355588642758
    assert iv(10.0, 100.0, 90.0, 0.0) == 0.0  # exactly intrinsic, even at T = 0
    for args in [(5, 100, 90, 1), (100, 100, 90, 1), (5.5, 100, 100, 0.0), (5, 100, 100, -1),
                 (5, -100, 100, 1), (5, 100, 0, 1)]:
        assert math.isnan(iv(*args)), args
    assert math.isnan(iv(90.0, 100.0, 90.0, 1.0, False))
    assert isinstance(iv(5.0, 100.0, 100.0, 1.0), float)
    assert iv(5.0, 100.0, 100.0, 1.0, 0) == iv(5.0, 100.0, 90.0 + 10.0, 1.0, False)


def sabr_chain(n=5000, seed=2):
    rng = np.random.default_rng(seed)
    F = rng.uniform(0.01, 200, n)
    args = [F, F * np.exp(rng.uniform(-1, 1, n)), rng.uniform(-0.5, 10, n),
            rng.uniform(-0.1, 3, n), rng.uniform(0, 1, n), rng.uniform(-1.2, 1.2, n),
            rng.uniform(-0.2, 2, n)]
    args[1][:50] = F[:50]  # the at-the-money branch
    return args


def test_sabr_vol_agrees_with_cpp_core_away_from_its_shortcuts_and_refuses_by_nan():
    # The core treats |F - K| < 1e-7 as at the money, takes z/x(z) = 1 below
    # |z| = 1e-7, clamps |rho| at 0.9999 and floors at 1e-4; the public
    # function has none of these, and elsewhere both evaluate one formula.
    args = sabr_chain()
    got = cpp_core.sabr_vol(*args)
    ref = np.array([_cpp_core.sabr_implied_vol_hagan(*a) for a in zip(*args)])
    F, K, T, alpha, beta, rho, nu = args
    valid = (F > 0) & (K > 0) & (T > 0) & (alpha > 0) & (nu >= 0) & (np.abs(rho) < 1)
    assert valid.sum() > 1000 and (~valid).sum() > 1000
    assert np.all(np.isnan(got[~valid]))
    positive = valid & ~np.isnan(got)
    assert np.all(got[positive] > 0)
    # and where the core's ln(F/K) from the rounded F/K keeps 13 digits
    L = np.log(F / K)
    z = np.divide(nu, alpha, out=np.zeros_like(nu), where=alpha > 0) * (F * K) ** ((1 - beta) / 2) * L
    same = positive & (np.abs(L) > 1e-3) & (np.abs(z) > 1e-6) & (np.abs(rho) < 0.9999) & (ref > 1e-4)
    assert same.sum() > 1000
    # (to 1e-8: the core's direct x(z) cancels in the wing z < rho, where this
    # one keeps its digits, see the high-precision test below)
    np.testing.assert_allclose(got[same], ref[same], rtol=1e-8)
    # the core's floor hides a non-positive expansion: NaN here
    assert np.isnan(got[valid & (ref == 1e-4)]).any()


def hagan_2002(F, K, T, alpha, beta, rho, nu):
    """Hagan et al. (2002), (2.17a) and its at-the-money form (2.18), in mpmath."""
    F, K, T, alpha, beta, rho, nu = (mpmath.mpf(v) for v in (F, K, T, alpha, beta, rho, nu))
    w = 1 - beta
    P = (F * K) ** (w / 2)
    G = 1 + (w**2 / 24 * alpha**2 / (F * K) ** w + rho * beta * nu * alpha / (4 * P)
             + (2 - 3 * rho**2) / 24 * nu**2) * T
    L = mpmath.log(F / K)
    if L == 0:
        return alpha / F**w * G
    z = nu / alpha * P * L
    if z == 0:
        return alpha / (P * (1 + w**2 / 24 * L**2 + w**4 / 1920 * L**4)) * G
    x = mpmath.log((mpmath.sqrt(1 - 2 * rho * z + z * z) + z - rho) / (1 - rho))
    return alpha / (P * (1 + w**2 / 24 * L**2 + w**4 / 1920 * L**4)) * (z / x) * G


@pytest.mark.parametrize("forward", [1e-8, 1e-4, 0.03, 1.0, 100.0, 1e4])
def test_sabr_vol_is_hagan_2002_at_any_forward_level_near_and_far_from_the_money(forward):
    # log-moneyness from 1e-12 (where an absolute at-the-money gap or ln(F/K)
    # formed from F/K loses digits) to the wings; z from ~1e-13 up to ~5
    moneyness = [0.0, 1e-12, -1e-12, 3e-10, -1e-8, 1e-6, -1e-4, 1e-3, -0.1, 0.4, -0.8, 1.5, -2.0]
    with mpmath.workdps(50):
        for beta in (0.0, 0.5, 1.0):
            alpha = 0.25 * forward ** (1 - beta)
            for rho in (-0.95, -0.4, 0.0, 0.6, 0.995):
                for nu in (0.0, 1e-6, 0.7):
                    K = forward * np.exp(moneyness)
                    got = cpp_core.sabr_vol(forward, K, 2.0, alpha, beta, rho, nu)
                    for k, g in zip(K, got):
                        want = hagan_2002(forward, k, 2.0, alpha, beta, rho, nu)
                        assert abs(g - want) <= 1e-12 * want, (k, beta, rho, nu, g, want)


def test_sabr_vol_is_nan_where_the_expansion_is_not_a_volatility():
    # rho = +-1 (the core clamps to 0.9999) and a time correction below -1
    # (the core floors at 1e-4)
    assert np.isnan(cpp_core.sabr_vol(100.0, [90.0, 100.0], 1.0, 0.5, 0.5, [[1.0], [-1.0]],
                                      0.4)).all()
    assert np.isnan(cpp_core.sabr_vol(100.0, [90.0, 100.0, 120.0], 30.0, 0.2, 1.0, 0.95, 3.0)).all()
    # just inside: finite and positive
    assert np.all(cpp_core.sabr_vol(100.0, [90.0, 100.0], 1.0, 0.5, 0.5, 0.999999, 0.4) > 0)


def test_sabr_vol_outside_the_cev_exponents_and_at_infinite_expiry_is_nan():
    # beta in [0, 1] (its ends included), the core's value to rounding
    for beta in (0.0, 0.3, 1.0):
        assert cpp_core.sabr_vol(100.0, 90.0, 1.0, 0.5, beta, -0.3, 0.4) == pytest.approx(
            _cpp_core.sabr_implied_vol_hagan(100.0, 90.0, 1.0, 0.5, beta, -0.3, 0.4), rel=1e-13)
    got = cpp_core.sabr_vol(100.0, [90.0, 100.0], 1.0, 0.5,
                            np.array([[-1e-12], [1.0 + 1e-15], [2.0], [np.inf]]), -0.3, 0.4)
    assert np.isnan(got).all()
    assert np.isnan(cpp_core.sabr_vol(100.0, [90.0, 100.0], np.inf, 0.5, 0.5, -0.3, 0.4)).all()


def test_infinite_expiry_has_a_volatility_at_intrinsic_value_only():
    # every positive volatility prices at the bound when the expiry is
    # infinite: a price below it has no volatility, intrinsic value has 0.0
    price = cpp_core.black_price(100.0, 90.0, np.inf, [0.2, 1e-9])
    np.testing.assert_array_equal(price, [100.0, 100.0])
    got = cpp_core.implied_volatility([10.0, 10.5, 99.0, 100.0], 100.0, 90.0, np.inf)
    np.testing.assert_array_equal(got, [0.0, np.nan, np.nan, np.nan])
    assert math.isnan(cpp_core.implied_volatility(5.0, 100.0, 100.0, np.inf, False))
    for method in ("accurate", "trapezoid"):
        assert math.isnan(cpp_core.heston_price(100.0, 90.0, np.inf, 0.01, 0.04, 1.0, 0.04, 0.3,
                                                -0.5, method=method))


def heston_chain(models=300, strikes=7, seed=3):
    """Runs of strikes sharing a model, with zero expiries, NaN and extreme rho."""
    rng = np.random.default_rng(seed)
    S = rng.choice([100.0, 1.5], models)
    model = np.stack([S, np.exp(rng.uniform(np.log(1 / 365), np.log(30), models)),
                      rng.uniform(-0.02, 0.08, models), rng.uniform(0, 0.3, models),
                      rng.uniform(0, 5, models), rng.uniform(0, 0.3, models),
                      rng.uniform(0.01, 2, models), rng.uniform(-1, 1, models)], 1)
    model[:10, 1] = 0.0
    model[10:20, 7] = rng.choice([-1.0, 1.0, -0.95, 0.95], 10)
    model[20:25, 3] = np.nan
    model[25:30, 6] = 0.0  # sigma = 0: NaN under the fixed rule
    m = np.repeat(model, strikes, 0)
    K = m[:, 0] * np.exp(rng.uniform(-1.6, 1.6, len(m)))
    is_call = rng.random(len(m)) < 0.5
    S, T, r, v0, kappa, theta, sigma, rho = m.T
    return S, K, T, r, v0, kappa, theta, sigma, rho, is_call


def test_heston_trapezoid_matches_cpp_core_per_strike_and_puts_by_parity():
    *args, is_call = heston_chain()
    got = cpp_core.heston_price(*args, is_call, method="trapezoid")
    call = np.array([_cpp_core.heston_call_price(*a) for a in zip(*args)])
    S, K, T, r = args[:4]
    put = np.array([(c - s) + math.exp((-rr) * t) * k for c, s, k, t, rr in zip(call, S, K, T, r)])
    np.testing.assert_array_equal(bits(got), bits(np.where(is_call, call, put)))


# -- array conventions and threads -----------------------------------------------

CASES = {
    "implied_volatility": (cpp_core.implied_volatility, iv_chain(6000)),
    "black_price": (cpp_core.black_price, (lambda p, F, K, T, c: (F, K, T, np.abs(p) / 50, c))(
        *iv_chain(6000))),
    "black_vega": (cpp_core.black_vega, (lambda p, F, K, T, c: (F, K, T, np.abs(p) / 50))(
        *iv_chain(6000))),
    "sabr_vol": (cpp_core.sabr_vol, sabr_chain(6000)),
    "heston_trapezoid": (lambda *a, **k: cpp_core.heston_price(*a, method="trapezoid", **k),
                         heston_chain(40, 5)),
    "heston_accurate": (cpp_core.heston_price, heston_chain(40, 5)),
}


@pytest.mark.parametrize("name", CASES)
def test_same_bits_for_every_thread_count_and_layout(name, threads):
    fn, args = CASES[name]
    threads(1)
    expected = fn(*args)
    for n in (2, 8):
        threads(n)
        np.testing.assert_array_equal(bits(fn(*args)), bits(expected), err_msg=f"{n} threads")
    # strided views of a larger buffer
    strided = [np.repeat(np.asarray(a), 2)[::2] for a in args]
    np.testing.assert_array_equal(bits(fn(*strided)), bits(expected))
    # out= and a two-dimensional layout
    out = np.empty(len(expected))
    assert fn(*args, out=out) is out
    np.testing.assert_array_equal(bits(out), bits(expected))
    shaped = [np.asarray(a)[: len(expected) // 10 * 10].reshape(-1, 10) for a in args]
    np.testing.assert_array_equal(bits(fn(*shaped).ravel()),
                                  bits(expected[: len(expected) // 10 * 10]))
    # scalars give floats equal to the array's elements
    for i in (0, len(expected) // 2, len(expected) - 1):
        one = fn(*[np.asarray(a)[i].item() for a in args])
        assert isinstance(one, float) and bits(one) == bits(expected[i])


def test_broadcasting_a_smile():
    K = np.linspace(60, 160, 21)
    prices = cpp_core.heston_price(100.0, K[:, None], [0.5, 1.0], 0.01, 0.04, 2.0, 0.04, 0.5,
                                   -0.7, [True, False])
    assert prices.shape == (21, 2)
    one = [cpp_core.heston_price(100.0, k, 1.0, 0.01, 0.04, 2.0, 0.04, 0.5, -0.7, False)
           for k in K]
    np.testing.assert_array_equal(bits(prices[:, 1]), bits(one))


def test_dask_arrays_stay_lazy_and_give_the_same_values():
    da = pytest.importorskip("dask.array")
    price, F, K, T, is_call = iv_chain(4000)
    lazy = cpp_core.implied_volatility(da.from_array(price, chunks=1000), F, K, T, is_call)
    assert isinstance(lazy, da.Array)
    np.testing.assert_array_equal(bits(lazy.compute()),
                                  bits(cpp_core.implied_volatility(price, F, K, T, is_call)))
    strikes = da.from_array(np.linspace(50, 200, 40), chunks=10)
    smile = cpp_core.heston_price(100.0, strikes, 1.0, 0.0, 0.04, 1.0, 0.04, 0.6, -0.5)
    assert isinstance(smile, da.Array)
    np.testing.assert_array_equal(
        bits(smile.compute()),
        bits(cpp_core.heston_price(100.0, np.linspace(50, 200, 40), 1.0, 0.0, 0.04, 1.0, 0.04,
                                   0.6, -0.5)))


def test_the_interpreter_lock_is_released_during_a_call(threads):
    threads(1)
    price, F, K, T, is_call = (np.tile(a, 100) for a in iv_chain(20000))
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0)

    start = time.perf_counter()
    cpp_core.implied_volatility(price, F, K, T, is_call)
    alone = time.perf_counter() - start
    worker = threading.Thread(target=count)
    worker.start()
    try:
        while not ticks:
            time.sleep(0.001)
        before = len(ticks)
        cpp_core.implied_volatility(price, F, K, T, is_call)
        during = len(ticks) - before
    finally:
        stop.set()
        worker.join()
    # With the lock held for the whole call the counter would stall; it runs on.
    assert alone > 0.05 and during > 100


def test_thread_count_setting_and_environment():
    with pytest.raises(TypeError, match="n must be an int"):
        cpp_core.set_num_threads(2.0)
    with pytest.raises(ValueError, match="n must be between"):
        cpp_core.set_num_threads(0)
    code = "import cpp_core; print(cpp_core.get_num_threads())"
    env = {"CPP_CORE_NUM_THREADS": "1", "PATH": ""}
    import os
    env = dict(os.environ, CPP_CORE_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert out.stdout.strip() == "1", out.stderr


# -- bad input -------------------------------------------------------------------

@pytest.mark.parametrize("call, match, error", [
    (lambda: cpp_core.implied_volatility("5", 100, 100, 1), "price must hold real numbers",
     TypeError),
    (lambda: cpp_core.black_price(100, [[1, 2], [3]], 1, 0.2), "strike must be a number",
     TypeError),
    (lambda: cpp_core.sabr_vol(100, 100, 1, 0.2, 0.5, 1j, 0.3), "rho must hold real numbers",
     TypeError),
    (lambda: cpp_core.heston_price(100, [1, 2, 3], 1, 0, 0.04, 1, 0.04, 0.3, [0.1, 0.2]),
     "rho of shape \\(2,\\) does not broadcast", ValueError),
    (lambda: cpp_core.heston_price(100, 100, 1, 0, 0.04, 1, 0.04, 0.3, 0.1, method="exact"),
     "method must be", ValueError),
    (lambda: cpp_core.black_vega(100, [90, 100], 1, 0.2, out=np.empty(3)), "out of shape",
     ValueError),
    (lambda: cpp_core.black_vega(100, 100, 1, 0.2, out=[0.0]), "out must be a NumPy array",
     TypeError),
    (lambda: cpp_core.implied_volatility(5, 100, 100, 1, is_call=None), "is_call must hold",
     TypeError),
])
def test_bad_input_names_the_argument(call, match, error):
    with pytest.raises(error, match=match):
        call()


def test_signatures_have_real_names():
    import inspect
    assert list(inspect.signature(cpp_core.heston_price).parameters) == [
        "spot", "strike", "expiry", "rate", "v0", "kappa", "theta", "sigma", "rho", "is_call",
        "method", "dividend", "out"]
    assert cpp_core.implied_volatility(price=5.0, forward=100.0, strike=100.0, expiry=1.0,
                                       is_call=True) == 0.12541355588642758


finite_or_not = st.floats(allow_nan=True, allow_infinity=True)


@settings(max_examples=300, deadline=None)
@given(st.tuples(*[finite_or_not] * 4), st.booleans())
def test_any_numbers_give_a_volatility_or_nan(args, is_call):
    vol = cpp_core.implied_volatility(*args, is_call)
    assert math.isnan(vol) or 0.0 <= vol < math.inf
    price = cpp_core.black_price(*args, is_call)
    assert math.isnan(price) or price >= 0.0
    assert math.isnan(cpp_core.black_vega(*args)) or cpp_core.black_vega(*args) >= 0.0


@settings(max_examples=60, deadline=None)
@given(st.tuples(*[st.floats(-1e3, 1e3) | st.sampled_from([0.0, math.nan, math.inf])] * 9),
       st.booleans())
def test_any_heston_inputs_give_a_price_or_nan(args, is_call):
    for method in ("accurate", "trapezoid"):
        price = cpp_core.heston_price(*args, is_call, method=method)
        assert isinstance(price, float)
    S, K, T, r = args[:4]
    price = cpp_core.heston_price(*args, is_call)
    if not math.isnan(price):
        D = math.exp(-r * T)
        intrinsic = max(S - D * K, 0.0) if is_call else max(D * K - S, 0.0)
        assert intrinsic - 1e-10 * max(1.0, S) <= price <= (S if is_call else D * K)


# -- Heston inputs that once hung: NaN or a number, at once --------------------

# (spot, strike, expiry, rate, v0, kappa, theta, sigma, rho) whose forward
# S·e^(rT), discount e^(-rT) or log-moneyness ln(F/K) is not finite.
HESTON_UNPRICEABLE = {
    "strike 0, vanishing expiry, huge v0": (100.0, 0.0, 1e-310, 0.0, 1e308, 1.0, 0.04, 1.0, 0.0),
    "strike 0": (100.0, 0.0, 1.0, 0.0, 0.04, 1.0, 0.04, 0.5, -0.5),
    "strike inf": (100.0, math.inf, 1.0, 0.0, 0.04, 1.0, 0.04, 0.5, -0.5),
    "F/K overflows": (100.0, 5e-324, 1.0, 0.0, 0.04, 1.0, 0.04, 0.5, -0.5),
    "F/K underflows": (5e-324, 105.0, 1.0, 0.02, 0.04, 1.5, 0.05, 0.4, -0.6),
    "forward overflows": (100.0, 100.0, 1.0, 800.0, 0.04, 1.0, 0.04, 0.5, -0.5),
    "forward underflows": (100.0, 100.0, 1.0, -800.0, 0.04, 1.0, 0.04, 0.5, -0.5),
    "largest spot": (1.7976931348623157e308, 105.0, 1.0, 0.02, 0.04, 1.5, 0.05, 0.4, -0.6),
    "huge expiry": (100.0, 105.0, 1e300, 0.02, 0.04, 1.5, 0.05, 0.4, -0.6),
    "discount overflows": (1e300, 100.0, 1.0, -710.0, 0.04, 1.0, 0.04, 0.5, -0.5),
}
# Finite log-moneyness with models the accurate pricer's panels resolve
# slowly or never (some took seconds, one 15 s, before its panels were capped).
HESTON_HARD = {
    "vanishing expiry, huge v0, sigma": (100.0, 80.0, 5e-324, 0.05, 1e308, 0.0, 1e6, 1e6, 1.0),
    "far strike, vanishing expiry": (1.0, 1e-300, 5e-324, 1e-300, 1e308, 1e6, 1e300, 10.0,
                                     -0.99999999),
    "strike 1e300": (100.0, 1e300, 1.0, 0.0, 0.04, 1.0, 0.04, 0.5, -0.5),
    "strike 1e-300, huge v0": (100.0, 1e-300, 1e-310, 0.0, 1e308, 1.0, 0.04, 1.0, 0.0),
    "huge kappa": (100.0, 100.0, 1.0, 0.0, 0.04, 1e300, 0.04, 0.5, -0.5),
    "huge sigma": (100.0, 100.0, 1.0, 0.0, 0.04, 1.0, 0.04, 1e300, -0.5),
    "tiny sigma": (100.0, 100.0, 1.0, 0.0, 0.04, 1.0, 0.04, 1e-300, -0.5),
    "rho 1": (100.0, 100.0, 1.0, 0.0, 0.04, 1.0, 0.04, 0.5, 1.0),
    "rho -1, long expiry": (100.0, 100.0, 1e4, 0.0, 0.04, 1.0, 0.04, 2.0, -1.0),
    "huge v0 and theta": (100.0, 100.0, 1.0, 0.0, 1e300, 1.0, 1e300, 0.5, -0.5),
}

HESTON_CHILD = """if True:
    import json, sys, cpp_core
    out = {}
    for name, args in json.loads(sys.argv[1]).items():
        out[name] = [cpp_core.heston_price(*args, is_call, method=method)
                     for method in ("accurate", "trapezoid") for is_call in (True, False)]
    print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def heston_child_prices():
    """Every case priced in a child process: a hang fails the tests after the
    timeout instead of stopping the suite."""
    cases = {**HESTON_UNPRICEABLE, **HESTON_HARD}
    try:
        out = subprocess.run([sys.executable, "-c", HESTON_CHILD, json.dumps(cases)],
                             capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("pricing the hard Heston cases did not finish within 60 s")
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


@pytest.mark.parametrize("name", HESTON_UNPRICEABLE)
def test_heston_non_finite_forward_discount_or_log_moneyness_is_nan(heston_child_prices, name):
    assert all(math.isnan(p) for p in heston_child_prices[name])


@pytest.mark.parametrize("name", HESTON_HARD)
def test_heston_hard_models_give_a_bounded_price_or_nan(heston_child_prices, name):
    S, K, T, r = HESTON_HARD[name][:4]
    D = math.exp(-r * T)
    accurate = heston_child_prices[name][:2]
    for price, is_call in zip(accurate, (True, False)):
        if not math.isnan(price):
            intrinsic = max(S - D * K, 0.0) if is_call else max(D * K - S, 0.0)
            assert intrinsic - 1e-10 * max(1.0, S) <= price <= (S if is_call else D * K)


def test_heston_fit_surfaces_price_unpriceable_strikes_as_nan():
    p = np.array([0.04, 1.5, 0.05, 0.4, -0.6])
    calls = np.array([True, False, True, True])
    # F/K overflows for the third strike only: the others keep their prices
    K, T = np.array([1e300, 1.2e300, 1e-10, 0.9e300]), np.array([1.0, 1.0, 1.0, 0.5])
    surface = _ext.HestonFitSurface(1e300, 0.0, K, T, p)
    expected = cpp_core.heston_price(1e300, K, T, 0.0, *p, calls)
    assert np.isnan(expected[2])
    np.testing.assert_array_equal(bits(surface.prices(calls, p)), bits(expected))
    # strikes 0 and inf among ordinary ones: NaN rows, the others as if alone
    K = np.array([100.0, 0.0, np.inf, 120.0])
    args = (np.ones(4), calls, np.full(4, 0.2), np.ones(4), p, True)
    r, jac = _ext.heston_vol_residuals(100.0, 0.01, K, *args)
    alone = _ext.heston_vol_residuals(100.0, 0.01, K[[0, 3]], *(a[[0, 3]] for a in args[:4]),
                                      p, True)
    assert np.isnan(r[1:3]).all() and np.isnan(jac[1:3]).all()
    np.testing.assert_array_equal(bits(r[[0, 3]]), bits(alone[0]))
    np.testing.assert_array_equal(bits(jac[[0, 3]]), bits(alone[1]))


# -- Black price and vega --------------------------------------------------------

def black_mp(F, K, T, vol, is_call):
    mpmath.mp.dps = 50
    F, K, s = mpmath.mpf(F), mpmath.mpf(K), mpmath.mpf(vol) * mpmath.sqrt(T)
    d1 = (mpmath.log(F / K) + s * s / 2) / s
    d2 = d1 - s
    N = lambda z: mpmath.erfc(-z / mpmath.sqrt(2)) / 2  # noqa: E731
    if is_call:
        return F * N(d1) - K * N(d2), F * mpmath.npdf(d1) * mpmath.sqrt(T)
    return K * N(-d2) - F * N(-d1), F * mpmath.npdf(d1) * mpmath.sqrt(T)


@pytest.mark.parametrize("F, K, T, vol", [
    (100, 100, 1, 0.2), (100, 300, 0.25, 0.1), (100, 30, 1, 0.05), (1, 1e-3, 2, 0.3),
    (100, 500, 0.02, 0.3), (0.03, 0.04, 5, 0.2), (100, 101, 1e-6, 0.2), (100, 90, 30, 2.0)])
@pytest.mark.parametrize("is_call", [True, False])
def test_black_price_and_vega_to_a_few_ulp(F, K, T, vol, is_call):
    price, vega = black_mp(F, K, T, vol, is_call)
    got = cpp_core.black_price(F, K, T, vol, is_call)
    # The price's condition number in x = ln(F/K) and s = vol sqrt(T), whose
    # roundings are the only error beyond a few ulp, is below 2 h^2, h = x/s.
    h2 = (math.log(F / K) / (vol * math.sqrt(T))) ** 2
    assert abs(got - float(price)) <= (8 + 2 * h2) * np.spacing(float(price)) + 1e-300
    got_vega = cpp_core.black_vega(F, K, T, vol)
    assert abs(got_vega - float(vega)) <= (8 + 2 * h2) * np.spacing(float(vega)) + 1e-300
    out_of_the_money = (F < K) == is_call
    if out_of_the_money and vol * math.sqrt(T) < 3 and got > 1e-300:
        # the inverse is as well conditioned as the price is ill conditioned
        assert cpp_core.implied_volatility(got, F, K, T, is_call) == pytest.approx(
            vol, rel=1e-14 * (1 + h2))


def test_black_price_edges():
    bp = cpp_core.black_price
    assert bp(100.0, 90.0, 0.0, 0.2) == 10.0 and bp(100.0, 90.0, 1.0, 0.0, False) == 0.0
    assert bp(100.0, 90.0, 1.0, math.inf) == 100.0 and bp(100.0, 90.0, 1.0, math.inf, False) == 90.0
    assert all(math.isnan(bp(*a)) for a in [(-1, 90, 1, 0.2), (100, 90, -1, 0.2),
                                             (100, 90, 1, -0.2), (100, math.nan, 1, 0.2)])
    assert cpp_core.black_vega(100.0, 100.0, 1.0, 0.0) == pytest.approx(100 / math.sqrt(2 * math.pi))


# -- Heston, accurate method -----------------------------------------------------

def heston_probabilities(S, K, T, r, v0, kappa, theta, sigma, rho):
    """Heston's (1993) two-probability form of the call, with the little-trap
    characteristic functions, each integral by scipy quad over growing pieces."""
    lnK, x0 = math.log(K), math.log(S)

    def integrand(phi, u, b):
        q = b - rho * sigma * 1j * phi
        d = cmath.sqrt(q * q - sigma**2 * (2 * u * 1j * phi - phi * phi))
        g = (q - d) / (q + d)
        e = cmath.exp(-d * T)
        C = r * 1j * phi * T + kappa * theta / sigma**2 * (
            (q - d) * T - 2 * cmath.log((1 - g * e) / (1 - g)))
        D = (q - d) / sigma**2 * (1 - e) / (1 - g * e)
        return (cmath.exp(C + D * v0 + 1j * phi * (x0 - lnK)) / (1j * phi)).real

    P = []
    for u, b in ((0.5, kappa - rho * sigma), (-0.5, kappa)):
        total, lo, width = 0.0, 0.0, 5.0
        while lo < 1e6:
            part = quad(integrand, lo, lo + width, args=(u, b), epsabs=1e-15, epsrel=1e-14,
                        limit=500)[0]
            total += part
            lo, width = lo + width, width * 1.5
            if abs(part) < 1e-16 and lo > 50:
                break
        P.append(0.5 + total / math.pi)
    return S * P[0] - K * math.exp(-r * T) * P[1]


# Short and long expiries, vol of variance up to 2, |rho| to 0.95, wings from
# 0.2 to 5 times the forward; parameters unlike the ones the method was built on.
ACCURATE_GRID = [
    (1 / 365, 0.9, -0.95, 0.09), (3 / 365, 2.0, 0.95, 0.02), (0.04, 1.6, -0.3, 0.2),
    (0.3, 0.25, 0.8, 0.05), (1.7, 2.0, -0.95, 0.12), (7.0, 1.3, 0.5, 0.01),
    (30.0, 2.0, -0.9, 0.06), (30.0, 0.05, 0.95, 0.3),
]


@pytest.mark.filterwarnings("ignore::scipy.integrate.IntegrationWarning")
@pytest.mark.parametrize("T, sigma, rho, v0", ACCURATE_GRID)
def test_heston_accurate_against_an_independent_integral(T, sigma, rho, v0):
    r, kappa, theta = 0.02, 1.1, 0.07
    F = 100 * math.exp(r * T)
    K = F * np.array([0.2, 0.45, 0.85, 1.0, 1.25, 2.5, 5.0])
    calls = cpp_core.heston_price(100.0, K, T, r, v0, kappa, theta, sigma, rho)
    puts = cpp_core.heston_price(100.0, K, T, r, v0, kappa, theta, sigma, rho, False)
    for k, call, put in zip(K, calls, puts):
        ref = heston_probabilities(100.0, k, T, r, v0, kappa, theta, sigma, rho)
        ref_put = ref - 100.0 + k * math.exp(-r * T)
        assert abs(call - ref) < 1e-8 and abs(put - ref_put) < 1e-8, (k, call - ref, put - ref_put)
        assert call >= max(100.0 - k * math.exp(-r * T), 0.0) - 1e-10 and call >= 0.0
        assert put >= max(k * math.exp(-r * T) - 100.0, 0.0) - 1e-10 and put >= 0.0
        # put-call parity
        assert call - put == pytest.approx(100.0 - k * math.exp(-r * T), abs=1e-10)


@pytest.mark.parametrize("sigma", [0.0, 1e-6, 1e-3])
def test_heston_accurate_black_scholes_limit(sigma):
    S, T, r, v0, kappa, theta = 100.0, 2.0, 0.03, 0.05, 1.3, 0.02
    W = theta * T + (v0 - theta) * (1 - math.exp(-kappa * T)) / kappa
    F = S * math.exp(r * T)
    K = F * np.array([0.3, 0.8, 1.0, 1.2, 3.0])
    got = cpp_core.heston_price(S, K, T, r, v0, kappa, theta, sigma, 0.3)
    bs = math.exp(-r * T) * cpp_core.black_price(F, K, 1.0, math.sqrt(W))
    # the variance's spread around W is of order sigma
    np.testing.assert_allclose(got, bs, rtol=0, atol=1e-10 + 20 * sigma)
    if sigma == 0.0:
        np.testing.assert_array_equal(got, np.maximum(bs, 0))
