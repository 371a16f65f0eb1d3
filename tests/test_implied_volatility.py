"""implied_volatility and the normalised solver behind it: special values,
round trips over every price region, and recovery of mpmath Black prices."""
import math
import sys

import mpmath as mp
import numpy as np
import pytest

import _cpp_core_internal as internal
from _cpp_core import implied_volatility as iv
from reference.black import black_price

mp.mp.dps = 50
EPS = 2.0**-52
DBL_MAX = sys.float_info.max
solve = internal.solve_normalised_vol
price = internal.normalised_price


def brackets(x):
    """(b_l, b_c, b_u, b_max) of the solver at log-moneyness x < 0."""
    b_max = math.exp(x * 0.5)
    s_c = math.sqrt(-x) * 1.4142135623730951
    b_c = internal.erfcx_complement(math.sqrt(-x)) * (b_max * 0.5)
    return (internal.lower_point_ratio(s_c) * b_max, b_c,
            internal.upper_point_ratio(s_c) * b_max, b_max)


def regions(beta, x):
    """The solver's region of each (beta, x), as the solver chooses it, with
    ", fourth order" where its steps are of fourth order."""
    names = []
    for b, v in zip(beta, x):
        region, fourth = internal.normalised_vol_region(b, v)
        names.append(region + (", fourth order" if fourth else ""))
    return np.array(names)


def vega(x, s):
    """Normalised vega db/ds."""
    h, t = x / s, s / 2
    return np.exp(-(h * h + t * t) / 2) / math.sqrt(2 * math.pi)


def round_trip(x, s):
    """Normalised prices on the grid (kept where 1e-300 <= b < b_max) and the
    relative error of the volatility recovered from them."""
    x, s = (a.ravel() for a in np.meshgrid(x, s))
    b = price(x, s)
    keep = (b >= 1e-300) & (b < np.exp(x / 2))
    x, s, b = x[keep], s[keep], b[keep]
    return x, s, b, np.abs(solve(b, x) - s) / s


@pytest.mark.parametrize("args, expected", [
    ((5, 100, 100, 1, 1), 0.12541355588642758),        # at the money: closed form
    ((100, 100, 90, 1, 1), DBL_MAX),                   # call at its bound F
    ((90, 100, 90, 1, -1), DBL_MAX),                   # put at its bound K
    ((120, 100, 90, 0.25, 1), DBL_MAX),                # not scaled by sqrt(T)
    ((10, 100, 90, 1, 1), 0.0),                        # at intrinsic value
    ((10, 100, 90, 0.25, 1), 0.0),
    ((10, 100, 90, 4, 1), 0.0),
    ((10, 90, 100, 4, -1), 0.0),
    ((5, 100, 90, 1, 1), -DBL_MAX),                    # below intrinsic value
    ((5, 100, 90, 4, 1), -8.988465674311579e307),
    ((5, 100, 90, 0.25, 1), -math.inf),
    ((5, 100, 110, 0, 1), math.inf),                   # T = 0
    ((5, 0, 100, 1, 1), DBL_MAX),                      # F = 0: price above F
    ((5, 100, 0, 1, 1), -DBL_MAX),                     # K = 0: beta = -inf
    ((0, 100, 110, 1, 1), 0.0),
])
def test_special_values(args, expected):
    got = iv(*map(float, args))
    assert got == expected and math.copysign(1, got) == math.copysign(1, expected)


@pytest.mark.parametrize("args", [
    (math.nan, 100, 110, 1, 1),
    (5, 100, 110, -1, 1),                              # T < 0
    (10, 100, 90, 0, 1),                               # intrinsic at T = 0: 0/0
    (5, 100, -100, 1, 1),                              # log of a negative ratio
    (5, math.nan, 100, 1, 1),
])
def test_nan_results(args):
    assert math.isnan(iv(*map(float, args)))


@pytest.mark.parametrize("beta, x, expected", [
    (0.0, -1.0, 0.0),
    (-0.0, -1.0, 0.0),
    (-1e-300, -1.0, -DBL_MAX),
    (math.exp(-0.5), -1.0, DBL_MAX),
    (0.5, 0.0, 1.3489795003921634),                    # 2 Phi^-1(3/4), no refinement
    (0.5, -0.0, 1.3489795003921634),
    (1.0, 0.0, DBL_MAX),
])
def test_solver_special_values(beta, x, expected):
    got = solve(beta, x)
    assert got == expected and math.copysign(1, got) == math.copysign(1, expected)


def test_solver_nan_and_positive_log_moneyness():
    assert math.isnan(solve(math.nan, -1.0))
    assert math.isnan(solve(0.1, math.nan))
    # x > 0 is never passed by the entry; unguarded, sqrt(-x) makes it NaN
    assert math.isnan(solve(0.1, 0.5))


def test_option_kind_follows_the_sign_of_the_fifth_argument():
    call, put = iv(2.5, 100.0, 110.0, 0.5, 1.0), iv(12.5, 100.0, 110.0, 0.5, -1.0)
    assert call == pytest.approx(put, rel=1e-13)
    for kind in (0.0, -0.0, math.nan, math.inf, 1e-300):
        assert iv(2.5, 100.0, 110.0, 0.5, kind) == call
    for kind in (-1e-300, -math.inf):
        assert iv(12.5, 100.0, 110.0, 0.5, kind) == put


def test_round_trip_within_2e_15_up_to_s_5():
    x = np.concatenate([[0.0], -np.geomspace(1e-12, 700, 260)])
    x1, s1, b1, err1 = round_trip(x, np.geomspace(1e-4, 5.0, 260))
    # Below x = -190 a price of at least 1e-300 needs s above 5: the lowest
    # region there (fourth-order steps) gets a grid of its own, up to 0.8 s_c.
    x2, s2, b2, err2 = round_trip(-np.linspace(190.5, 700, 60), np.geomspace(5.0, 40.0, 300))
    low = s2 < 0.8 * np.sqrt(-2 * x2)
    x = np.concatenate([x1, x2[low]])
    b = np.concatenate([b1, b2[low]])
    err = np.concatenate([err1, err2[low]])
    assert err.max() <= 2e-15
    assert b.min() < 1e-295 and (x == 0).sum() > 100
    sample = np.random.default_rng(1).choice(len(b), 6000, replace=False)
    assert {"at_the_money", "lowest", "lowest, fourth order", "lower_middle", "upper_middle",
            "highest"} <= set(regions(b[sample], x[sample]))


def test_round_trip_at_large_s_within_the_condition():
    # Near b_max a rounding of b moves s by eps*b/vega: that is the error floor.
    x = np.array([-1e-3, -0.5, -5.0, -50.0, -200.0, -590.0, -650.0, -700.0])
    x, s, b, err = round_trip(x, np.geomspace(5.0, 80.0, 300))
    condition = EPS * b / (vega(x, s) * s)
    assert np.all(err <= 2 * condition + 2e-15)
    found = regions(b, x)
    assert (found == "highest, fourth order").sum() > 20
    assert (found == "highest").sum() > 20


def test_prices_at_the_region_boundaries():
    for x in -np.geomspace(1e-6, 700, 40):
        for bound in brackets(x)[:3]:
            beta = np.array([math.nextafter(bound, 0), bound, math.nextafter(bound, 1)])
            s = solve(beta, x)
            assert np.all(np.isfinite(s)) and np.all(s > 0)
            h, t = x / s, s / 2
            assert np.all(np.abs(price(x, s) / beta - 1) <= 16 * EPS * (1 + h * h + t * t))


@pytest.mark.parametrize("call", [True, False])
def test_recovers_volatility_from_exact_black_prices(call):
    rng = np.random.default_rng(11 if call else 12)
    checked = 0
    for _ in range(200):
        F = 10 ** rng.uniform(-2, 4)
        K = F * math.exp(rng.uniform(-1.5, 1.5))
        T = 10 ** rng.uniform(-2.5, 1.5)
        sigma = 10 ** rng.uniform(-1.5, 0.3)
        exact = black_price(F, K, T, sigma, call)
        intrinsic = max(F - K if call else K - F, 0.0)
        if exact - intrinsic < max(1e-290 * F, 1e-10 * exact):
            continue  # the time value is lost in the price's rounding
        checked += 1
        p = float(exact)
        got = iv(p, F, K, T, 1.0 if call else -1.0)
        # error floor: the rounding of the price over the absolute vega
        s = sigma * math.sqrt(T)
        dollar_vega = math.sqrt(F * K) * vega(-abs(math.log(F / K)), s) * math.sqrt(T)
        assert abs(got - sigma) <= 4e-15 * sigma + 4 * EPS * p / dollar_vega, (F, K, T, sigma)
    assert checked > 100


def test_tiny_out_of_the_money_price():
    got = iv(1e-300, 100.0, 150.0, 1.0, 1.0)
    assert got == pytest.approx(0.011, rel=0.01)
    repriced = black_price(100.0, 150.0, 1.0, got, True)
    assert float(abs(repriced / mp.mpf(1e-300) - 1)) < 1e-11
