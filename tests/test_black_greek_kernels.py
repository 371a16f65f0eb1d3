"""The vector kernels behind the Black Greeks: their exp, log and erfc against
mpmath on dense grids (edges included), every instruction set giving the
baseline's bits, and black_greeks equal to the five Greek functions."""
import math

import mpmath
import numpy as np
import pytest

import _cpp_core_internal as internal
import cpp_core
from conftest import every_simd_level

GREEKS = ("delta", "gamma", "theta", "vanna", "volga")
TINY = np.finfo(np.float64).tiny  # the smallest normal double
SUBNORMAL = 2.0**-1074


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def ulp_errors(got, exact):
    """|got - exact| in units of the spacing of doubles at the exact value
    (the subnormal spacing below the normal range)."""
    errors = np.empty(len(got))
    for i, (g, e) in enumerate(zip(got, exact)):
        spacing = max(math.ulp(abs(float(e))), SUBNORMAL)
        errors[i] = float(abs(mpmath.mpf(float(g)) - e) / spacing)
    return errors


def exact(function, xs):
    with mpmath.workdps(40):
        return [function(mpmath.mpf(float(x))) for x in xs]


RNG = np.random.default_rng(21)
EXP_X = np.concatenate([
    RNG.uniform(-745.2, 709.78, 6000),   # the whole finite range
    RNG.uniform(-1.0, 1.0, 2000),
    RNG.uniform(-0.35, 0.35, 1000),      # the reduced range itself
    RNG.uniform(-745.1, -708.4, 1500),   # subnormal results
    np.log(2.0) * np.arange(-20, 21) / 2,  # the rounding ties of k = x/ln 2
    [0.0, -0.0, 1e-300, -1e-300, 709.78, -708.39, -745.13],
])
LOG_Y = np.concatenate([
    np.exp(RNG.uniform(-690.0, 690.0, 5000)),
    RNG.uniform(0.5, 2.0, 3000),
    1.0 + RNG.uniform(-1e-6, 1e-6, 500),
    np.nextafter(1.0, [0.0, 2.0]),
    math.sqrt(0.5) * (1.0 + RNG.uniform(-1e-9, 1e-9, 500)),  # where the mantissa range turns
    2.0 ** np.arange(-1000, 1001, 37),
    [2.0**-1000, 2.0**1000 * 1.9],
])
ERFC_X = np.concatenate([
    RNG.uniform(-6.0, 6.0, 4000),
    RNG.uniform(-0.46875, 0.46875, 1000),
    RNG.uniform(4.0, 26.5, 2000),
    [0.46875, np.nextafter(0.46875, 1), 4.0, np.nextafter(4.0, 5), -4.0, 0.0, -0.0, -30.0],
])
EXPECTED = {}


def expected(name):
    """mpmath's values of each grid, computed once for every level."""
    if name not in EXPECTED:
        grid, function = {"exp": (EXP_X, mpmath.exp), "log": (LOG_Y, mpmath.log),
                          "erfc": (ERFC_X, mpmath.erfc)}[name]
        EXPECTED[name] = exact(function, grid)
    return EXPECTED[name]


@every_simd_level
def test_exp_within_one_ulp(level):
    got = internal.lane_function_at(level, "exp", EXP_X)
    assert ulp_errors(got, expected("exp")).max() <= 1.0
    edges = np.array([-745.2, -800.0, -1e300, -math.inf, 709.79, 800.0, math.inf, math.nan])
    got = internal.lane_function_at(level, "exp", edges)
    np.testing.assert_array_equal(got, [0.0, 0.0, 0.0, 0.0, math.inf, math.inf, math.inf, math.nan])
    np.testing.assert_array_equal(bits(internal.lane_function_at(level, "exp", EXP_X)),
                                  bits(internal.lane_function_at("baseline", "exp", EXP_X)))


@every_simd_level
def test_log_within_one_ulp(level):
    got = internal.lane_function_at(level, "log", LOG_Y)
    assert ulp_errors(got, expected("log")).max() <= 1.0
    assert internal.lane_function_at(level, "log", np.array([1.0]))[0] == 0.0
    np.testing.assert_array_equal(bits(got), bits(internal.lane_function_at("baseline", "log", LOG_Y)))


@every_simd_level
def test_erfc_within_its_bound(level):
    got = internal.lane_function_at(level, "erfc", ERFC_X)
    ref = expected("erfc")
    normal = np.array([float(e) >= TINY for e in ref])
    bound = 12.0 + np.where(np.abs(ERFC_X) > 4.0, 2.0 * ERFC_X**2, 0.0)
    assert np.all(ulp_errors(got[normal], [e for e, n in zip(ref, normal) if n]) <= bound[normal])
    # zero from 26.543 on, as the engine's scalar erfc; 2 far on the left; NaN stays NaN
    tails = internal.lane_function_at(level, "erfc", np.array([26.543, 30.0, math.inf, -math.inf,
                                                               math.nan]))
    np.testing.assert_array_equal(tails, [0.0, 0.0, 0.0, 2.0, math.nan])
    np.testing.assert_array_equal(bits(got), bits(internal.lane_function_at("baseline", "erfc",
                                                                            ERFC_X)))


def greek_inputs(n=3000):
    """Ordinary quotes mixed with what the scalar routines serve (zero and
    infinite vol or expiry, NaN, the domain's edges, extreme magnitudes) and
    deep wings where the density underflows."""
    rng = np.random.default_rng(8)
    F = 100.0 * np.exp(rng.uniform(-0.5, 0.5, n))
    K = F * np.exp(rng.normal(0.0, 1.5, n))
    T = np.exp(rng.uniform(np.log(1e-4), np.log(40.0), n))
    vol = rng.uniform(0.01, 2.0, n)
    D = rng.uniform(0.5, 1.0, n)
    is_call = rng.random(n) < 0.5
    special = rng.choice(n, 300, replace=False)
    values = [0.0, math.inf, math.nan, -1.0, 1e-320, 1e-200, 1e200, 2.0**-500, 2.0**500]
    for column in (F, K, T, vol):
        column[special[rng.integers(0, 4, 300) == 0]] = rng.choice(values)
    K[:40] = F[:40] * np.exp(np.linspace(-60.0, 60.0, 40))
    vol[:40] = 1e-3
    D[special[:20]] = rng.choice([0.0, math.inf, math.nan, 1.0], 20)
    return F, K, T, vol, D, is_call


@every_simd_level
def test_every_level_gives_the_baseline_bits(level):
    args = greek_inputs()
    all_five = internal.black_greeks_at(level, *args)
    baseline = internal.black_greeks_at("baseline", *args)
    public = cpp_core.black_greeks(*args[:4], args[5], discount=args[4])
    for g, got, base, pub in zip(GREEKS, all_five, baseline, public):
        np.testing.assert_array_equal(bits(got), bits(base), err_msg=g)
        np.testing.assert_array_equal(bits(got), bits(pub), err_msg=g)
        np.testing.assert_array_equal(bits(internal.black_greek_at(level, g, *args)), bits(got),
                                      err_msg=g)


def test_black_greeks_is_the_five_functions_bit_for_bit():
    F, K, T, vol, D, is_call = greek_inputs()
    greeks = cpp_core.black_greeks(F, K, T, vol, is_call, discount=D)
    assert greeks._fields == GREEKS
    for g, got in zip(GREEKS, greeks):
        one = getattr(cpp_core, f"black_{g}")(F, K, T, vol, is_call, discount=D)
        np.testing.assert_array_equal(bits(got), bits(one), err_msg=g)
    # broadcasting and scalars as the single functions do
    grid = cpp_core.black_greeks(100.0, K[:7, None], T[:5], 0.3, False)
    assert grid.gamma.shape == (7, 5)
    np.testing.assert_array_equal(grid.delta, cpp_core.black_delta(100.0, K[:7, None], T[:5], 0.3,
                                                                   False))
    scalar = cpp_core.black_greeks(100.0, 90.0, 1.0, 0.2)
    assert all(type(v) is float for v in scalar)
    assert scalar.volga == cpp_core.black_volga(100.0, 90.0, 1.0, 0.2)
    with pytest.raises(ValueError, match="is_call"):
        cpp_core.black_greeks(100.0, 90.0, 1.0, 0.2, -1)
    with pytest.raises(ValueError, match="vol"):
        cpp_core.black_greeks(100.0, np.ones(3), 1.0, np.ones(4))


def test_layout_and_threads_do_not_change_a_bit():
    F, K, T, vol, D, is_call = (np.tile(a, 10) for a in greek_inputs())
    before = cpp_core.get_num_threads()
    try:
        cpp_core.set_num_threads(1)
        one = cpp_core.black_greeks(F, K, T, vol, is_call, discount=D)
        cpp_core.set_num_threads(max(before, 3))
        many = cpp_core.black_greeks(F, K, T, vol, is_call, discount=D)
    finally:
        cpp_core.set_num_threads(before)
    # reversed, strided and through a cast (float32-exact strikes stay the same values)
    reversed_theta = cpp_core.black_theta(F[::-1], K[::-1], T[::-1], vol[::-1], is_call[::-1],
                                          discount=D[::-1])[::-1]
    strided = np.empty((F.size, 3))
    strided[:, 1] = K
    delta = cpp_core.black_delta(F, strided[:, 1], T, vol, is_call.astype(np.int8), discount=D)
    for a, b in zip(one, many):
        np.testing.assert_array_equal(bits(a), bits(b))
    np.testing.assert_array_equal(bits(reversed_theta), bits(one.theta))
    np.testing.assert_array_equal(bits(delta), bits(one.delta))


def test_kernel_level_is_reported():
    assert internal.kernel_levels()["black_greeks"] == internal.simd_levels()[-1]
