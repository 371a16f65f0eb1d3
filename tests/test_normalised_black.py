"""The normalised Black price b(x, s) and its expansions, against mpmath's
Black formula at 50 digits."""
import math

import mpmath as mp
import numpy as np
import pytest

import _cpp_core_internal as internal
from reference.black import black

mp.mp.dps = 50
EPS = 2.0**-52
C = internal.eps_root16


region = internal.normalised_price_method


def tolerance(x, s):
    # The inputs' own rounding is amplified by about 1 + h^2 + t^2.
    h, t = x / s, s / 2
    return 4 * EPS * (1 + h * h + t * t)


def asymptotic_point(q, s=0.5):
    """(x, s) whose expansion control value -h - t + 2c + 0.5 is q."""
    h = -(q - 2 * C - 0.5 + s / 2)
    return h * s, s


def boundary_points():
    """Points on each region boundary and one ulp of s to either side."""
    on = []
    # -h - t + 2c + 0.5 = 13 with h < -13: s^2/2 + K s + x = 0, K = 12.5 - 2c
    K = 12.5 - 2 * C
    for x in (-30.0, -100.0, -650.0):
        on.append((x, -K + math.sqrt(K * K - 2 * x)))
    on.append((-13.0, 1.0))  # h = -13 exactly, with the other condition holding
    # s (s - 4c) = |x|/13
    for x in (-0.01, -1.0, -5.0):
        on.append((x, 2 * C + math.sqrt(4 * C * C + abs(x) / 13)))
    on.append((0.0, C * 2 + C * 2))
    return [(x, v) for x, s in on for v in (math.nextafter(s, 0), s, math.nextafter(s, 9))]


GRID_X = [0.0, -1e-8, -1e-3, -0.1, -0.5, -1.0, -3.0, -10.0, -30.0, -100.0, -300.0, -700.0]
GRID_S = np.geomspace(1e-3, 60.0, 36)
GRID = ([(x, s) for x in GRID_X for s in GRID_S]
        + [asymptotic_point(q + d) for q in internal.expansion_order_thresholds
           for d in (-1e-9, 1e-9)]
        + boundary_points())


def test_asymptotic_term_table_is_exact():
    table = internal.asymptotic_term_coefficients
    assert len(table) == 17
    for j, row in enumerate(table):
        double_factorial = math.prod(range(2 * j - 1, 0, -2))
        exact = [(-1) ** j * 2 * double_factorial * math.comb(2 * j + 1, 2 * i + 1)
                 for i in range(j + 1)]
        # highest power first, each the double nearest the integer
        assert row == [float(v) for v in reversed(exact)], j
    assert table[16][8] == 4.478161958653511e26 == max(table[16])


def test_grid_covers_every_region():
    assert {region(x, s) for x, s in GRID} == {"asymptotic", "small_vol", "erfc_form"}


def test_price_against_black_formula():
    bad = []
    for x, s in GRID:
        exact = black(x, s)
        got = internal.normalised_price(x, s)
        if exact < 1e-300:
            # below the normal range the price may round to 0 or a subnormal
            assert 0 <= got <= 2.3e-308
            continue
        err = float(abs(got - exact) / exact)
        if err > tolerance(x, s):
            bad.append((x, s, region(x, s), err / tolerance(x, s)))
    assert bad == []


def test_split_form_reaches_below_the_smallest_double():
    underflowing = 0
    for x, s in GRID:
        L, Y = internal.normalised_price_split(x, s)
        exact = black(x, s)
        assert math.isfinite(L) and 0 < Y < math.inf
        err = float(abs(mp.exp(L) * Y - exact) / exact)
        assert err <= tolerance(x, s), (x, s, region(x, s))
        if exact < 1e-308:
            underflowing += 1
            assert internal.normalised_price(x, s) < 1e-300
    assert underflowing > 20


def test_split_and_plain_forms_agree():
    x, s = np.meshgrid(np.linspace(-50, 0, 41), np.geomspace(0.05, 20, 41))
    x, s = x.ravel(), s.ravel()
    b = internal.normalised_price(x, s)
    split = np.array([internal.normalised_price_split(a, v) for a, v in zip(x, s)])
    keep = b > 1e-290
    L, Y = split[keep, 0], split[keep, 1]
    # L itself carries a rounding of about eps*|L|
    assert np.all(np.abs(np.exp(L) * Y - b[keep]) <= 4 * EPS * (1 + np.abs(L)) * b[keep])


def test_given_b_max_forms_are_bit_identical():
    """The solver hands its b_max = exp(x/2) in; nothing may change by it."""
    rng = np.random.default_rng(5)
    x = np.concatenate([-np.exp(rng.uniform(-40, 7, 200_000)), [0.0, -0.0, -np.inf, np.nan]])
    s = np.concatenate([np.exp(rng.uniform(-30, 4, 200_000)), [1.0, np.nan, 1.0, 1.0]])
    b_max = np.array([math.exp(v * 0.5) for v in x])  # the C library's exp, as the solver's
    assert_bits_equal(internal.normalised_price(x, s),
                      internal.normalised_price_given_b_max(x, s, b_max))


def assert_bits_equal(a, b):
    assert np.array_equal(np.asarray(a).view(np.uint64), np.asarray(b).view(np.uint64))


@pytest.mark.parametrize("s", [1e-6, 0.1, C * 2 + C * 2, 0.5, 3.0, 10.0])
def test_at_the_money_is_erf(s):
    exact = mp.erf(mp.mpf(s) / (2 * mp.sqrt(2)))
    assert internal.normalised_price(0.0, s) == pytest.approx(float(exact), rel=4 * EPS)


def test_small_vol_lead_against_mills_ratio():
    h = np.concatenate([np.linspace(-40, 3, 431), [-4.0, -0.46875]])
    got = internal.small_vol_lead(h)
    for v, a in zip(h, got):
        v = mp.mpf(v)
        exact = 1 + v * mp.ncdf(v) / mp.npdf(v)
        assert abs(a - exact) <= 8 * EPS * abs(exact), float(v)


def test_erfc_form_never_goes_negative():
    # Close to the money with tiny volatility the two terms cancel to rounding.
    x, s = np.meshgrid(-np.geomspace(1e-18, 1e-6, 200), np.geomspace(1e-16, 1e-3, 200))
    r = internal.erfc_form_price(x.ravel(), s.ravel())
    assert np.all(r >= 0) and not np.any(np.signbit(r))


def test_nan_inputs():
    for x, s in ((math.nan, 1.0), (-1.0, math.nan), (math.nan, math.nan)):
        assert math.isnan(internal.normalised_price(x, s))
        assert math.isnan(internal.normalised_price_split(x, s)[1])
