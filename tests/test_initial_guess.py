"""Initial-guess building blocks of the implied-volatility engine: the rational
cubic interpolant and its control-parameter rules, the normal quantile, and the
rational approximations of the bracket prices. Checked against mpmath at high
precision, SciPy's Hermite cubic and finite differences of the interpolant."""
import math

import mpmath as mp
import numpy as np
import pytest
from scipy.interpolate import CubicHermiteSpline
from scipy.stats import norm

import _cpp_core_internal as ci

CP_MIN = -0.9999999850988388
CP_MAX = 2.0**105
PHI_MINUS_1 = 0.15865525393145707  # Phi(-1)


def test_control_parameter_constants():
    assert ci.control_parameter_min == CP_MIN == -(1 - 2.0**-26)
    assert ci.control_parameter_max == CP_MAX == 4.056481920730334e31


# --- normal quantile -------------------------------------------------------

def exact_quantile(u):
    """Phi^-1(u) to 50 digits: Newton on mpmath's ncdf from SciPy's estimate."""
    with mp.workdps(50):
        u = mp.mpf(u)
        z = mp.mpf(norm.ppf(float(u)))
        for _ in range(8):
            step = (mp.ncdf(z) - u) / mp.npdf(z)
            z -= step
            if abs(step) < mp.mpf(10) ** -45 * max(1, abs(z)):
                break
        return z


def ulp_error(ours, exact):
    return float(abs(mp.mpf(ours) - exact)) / np.spacing(abs(float(exact)))


# The tail ranges in a = sqrt(-ln v) split at 2.05, 3.41, 6.7 and 12.9; the
# grid holds points on both sides of each split, and the smallest normal and
# subnormal doubles deep in the last range.
TAIL_SPLITS = [2.05, 3.41, 6.7, 12.9]
TAIL_POINTS = sorted(
    [math.exp(-(a + d) ** 2) for a in TAIL_SPLITS for d in (-1e-3, 1e-3)]
    + [1e-300, 2.2250738585072014e-308, 5e-324])
QUANTILE_GRID = np.unique(np.concatenate([
    np.geomspace(1e-300, PHI_MINUS_1, 150),           # lower tail, all five ranges
    np.linspace(PHI_MINUS_1, 1 - PHI_MINUS_1, 60),    # central form
    1 - np.geomspace(PHI_MINUS_1, 1e-16, 60),         # upper tail up to 1 - 1e-16
    TAIL_POINTS,
]))


def test_normal_quantile_within_ten_ulps_of_exact():
    errors = [(ulp_error(ci.normal_quantile(u), exact_quantile(u)), u)
              for u in QUANTILE_GRID if u != 0.5]
    worst = max(errors)
    # Measured on a denser grid: about 6 units in the last place at most.
    assert worst[0] <= 10, worst


def test_normal_quantile_special_points():
    assert ci.normal_quantile(0.5) == 0.0
    # At |u - 0.5| equal to the bound the tail form is taken; the central form
    # would give 0.9999999999999999 there.
    u = 0.8413447460685429
    assert u - 0.5 == 0.3413447460685429
    assert ci.normal_quantile(u) == -ci.normal_quantile_tail(1 - u) == 1.0
    assert ci.normal_quantile_central(u - 0.5) != 1.0
    below = np.nextafter(u, 0)
    assert ci.normal_quantile(below) == ci.normal_quantile_central(below - 0.5)


@pytest.mark.parametrize("u", [0.5 + 2.0**-40, 0.6, 0.75, 0.84, 0.8413447460685429, 0.9,
                               0.999, 1 - 1e-10, 1 - 2.0**-53])
def test_normal_quantile_is_odd_about_one_half(u):
    # For u >= 1/2 the complement 1 - u is exact, and so is the symmetry.
    assert ci.normal_quantile(u) == -ci.normal_quantile(1 - u)


@pytest.mark.parametrize("u", [0.0, 1.0, -0.1, 1.5, math.nan])
def test_normal_quantile_outside_open_interval_is_nan(u):
    assert math.isnan(ci.normal_quantile(u))


def test_central_and_tail_forms_match_the_quantile_in_their_ranges():
    # q = k/1024 keeps 0.5 + q and its difference with 0.5 exact.
    for q in np.arange(-349, 350) / 1024:
        assert ci.normal_quantile_central(q) == ci.normal_quantile(0.5 + q)
    for v in [1e-300, 1e-20, 1e-5, 0.01, PHI_MINUS_1]:
        assert ci.normal_quantile_tail(v) == ci.normal_quantile(v)


# --- rational cubic interpolant ----------------------------------------------

RC_DATA = [  # x_l, x_r, y_l, y_r, d_l, d_r
    (0.0, 1.0, 0.0, 1.0, 0.0, 3.0),
    (-2.0, 3.0, 5.0, -1.0, 0.3, -4.0),
    (1e-3, 2e-3, 0.25, 0.5, 100.0, 900.0),
    (10.0, 4.0, 1.0, 2.0, -0.5, 0.0),  # x_r < x_l is allowed
]


@pytest.mark.parametrize("data", RC_DATA)
@pytest.mark.parametrize("r", [CP_MIN, 0.0, 3.0, 7.5, 1e10, CP_MAX, math.inf])
def test_rational_cubic_passes_through_end_points(data, r):
    x_l, x_r, y_l, y_r, d_l, d_r = data
    assert ci.rational_cubic_value(x_l, *data, r) == y_l
    assert ci.rational_cubic_value(x_r, *data, r) == y_r


@pytest.mark.parametrize("x_l", [0.0, -0.0, 3.5])
def test_rational_cubic_on_a_point_interval_is_the_mean(x_l):
    for x in (x_l, 1.0, math.nan):
        assert ci.rational_cubic_value(x, x_l, x_l, 1.0, 4.0, 9.0, -9.0, 3.0) == 2.5


@pytest.mark.parametrize("data", RC_DATA)
@pytest.mark.parametrize("r", [CP_MAX, 1e40, math.inf])
def test_rational_cubic_is_the_straight_line_at_max_control(data, r):
    x_l, x_r, y_l, y_r, _, _ = data
    xs = np.linspace(min(x_l, x_r), max(x_l, x_r), 33)
    ours = [ci.rational_cubic_value(x, *data, r) for x in xs]
    line = y_l + (xs - x_l) * (y_r - y_l) / (x_r - x_l)
    np.testing.assert_allclose(ours, line, rtol=1e-14, atol=1e-14 * max(abs(y_l), abs(y_r)))


def test_rational_cubic_tends_to_the_line_as_r_grows():
    data = RC_DATA[1]
    x = 0.7
    line = ci.rational_cubic_value(x, *data, CP_MAX)
    gaps = [abs(ci.rational_cubic_value(x, *data, r) - line) for r in (1e2, 1e4, 1e6)]
    # The distance to the line falls like 1/r.
    assert gaps[1] / gaps[0] == pytest.approx(1e-2, rel=0.05)
    assert gaps[2] / gaps[1] == pytest.approx(1e-2, rel=0.05)


@pytest.mark.parametrize("data", RC_DATA)
def test_rational_cubic_with_r_3_is_the_hermite_cubic(data):
    x_l, x_r, y_l, y_r, d_l, d_r = data
    order = slice(None) if x_l < x_r else slice(None, None, -1)
    hermite = CubicHermiteSpline(np.array([x_l, x_r])[order], np.array([y_l, y_r])[order],
                                 np.array([d_l, d_r])[order])
    xs = np.linspace(x_l, x_r, 41)
    ours = np.array([ci.rational_cubic_value(x, *data, 3.0) for x in xs])
    scale = max(abs(y_l), abs(y_r), abs(d_l * (x_r - x_l)), abs(d_r * (x_r - x_l)))
    np.testing.assert_allclose(ours, hermite(xs), rtol=0, atol=1e-14 * scale)


def one_sided_derivatives(f, x0, step):
    """First and second derivative at x0 from f(x0 + k*step), k = 0..3,
    second-order accurate in step."""
    y = [f(x0 + k * step) for k in range(4)]
    first = (-3 * y[0] + 4 * y[1] - y[2]) / (2 * step)
    second = (2 * y[0] - 5 * y[1] + 4 * y[2] - y[3]) / step**2
    return first, second


@pytest.mark.parametrize("data", RC_DATA[:3])
@pytest.mark.parametrize("r", [CP_MIN + 0.5, 0.0, 3.0, 7.5, 40.0])
def test_rational_cubic_keeps_the_end_slopes(data, r):
    x_l, x_r, y_l, y_r, d_l, d_r = data
    step = (x_r - x_l) * 1e-4
    f = lambda x: ci.rational_cubic_value(x, *data, r)  # noqa: E731
    left, _ = one_sided_derivatives(f, x_l, step)
    right, _ = one_sided_derivatives(f, x_r, -step)
    scale = max(abs(d_l), abs(d_r), abs((y_r - y_l) / (x_r - x_l)))
    assert left == pytest.approx(d_l, abs=1e-5 * scale * max(1, r))
    assert right == pytest.approx(d_r, abs=1e-5 * scale * max(1, r))


# --- control parameters ------------------------------------------------------

@pytest.mark.parametrize("d_l, d_r, s, prefer, expected", [
    (1.0, 3.0, 2.0, False, 2.0),        # monotone and convex: max(4/2, |2/1|, |2/1|)
    (3.0, 1.0, 2.0, False, 2.0),        # monotone and concave
    (4.0, 1.0, 2.0, False, 3.0),        # concave: max(5/2, |-3/-2|, |-3/-1|)
    (-1.0, 2.0, 1.0, False, 3.0),       # convex, not monotone: max(|3/2|, |3/1|)
    (1.0, 1.0, 2.0, False, 1.0),        # monotone only: (1 + 1)/2
    (1.0, 1.0, 2.0, True, CP_MAX),      # ... unless the shape is preferred
    (2.0, -1.0, 3.0, False, CP_MIN),    # neither monotone nor convex nor concave
    (2.0, -1.0, 3.0, True, CP_MIN),
    (1.0, 2.0, 0.0, False, CP_MIN),     # flat secant: (d_l + d_r)/s is not formed
    (1.0, 2.0, 0.0, True, CP_MAX),
    (1.0, 2.0, 1.0, False, 3.0),        # s = d_l: convex ratio is not formed
    (1.0, 2.0, 1.0, True, CP_MAX),
    (0.1, 0.2, 1e-310, False, CP_MIN),  # subnormal secant counts as zero
    (math.nan, 1.0, 1.0, False, CP_MIN),
    (1.0, 1.0, math.nan, True, CP_MIN),
])
def test_min_control_parameter_cases(d_l, d_r, s, prefer, expected):
    assert ci.min_control_parameter(d_l, d_r, s, prefer) == expected


@pytest.mark.parametrize("second, prefer, expected", [
    (1.0, False, CP_MAX),    # numerator 1.5 > 0 over a vanishing denominator
    (-10.0, False, 3.0),     # numerator < 0: CP_MIN, raised to the shape minimum 3
    (-10.0, True, CP_MAX),   # ... which is CP_MAX when the shape is preferred
    (-2.0, False, 3.0),      # numerator exactly 0 is not positive
])
def test_fit_left_with_vanishing_denominator(second, prefer, expected):
    # s = (1 - 0)/1 = d_l = 1: the left fit divides by s - d_l = 0.
    assert ci.control_parameter_fit_left(0.0, 1.0, 0.0, 1.0, 1.0, 2.0, second, prefer) == expected


@pytest.mark.parametrize("second, prefer, expected", [
    (1.0, False, CP_MAX),
    (-10.0, False, 1.5),     # raised to (d_l + d_r)/s = 1.5
    (-10.0, True, CP_MAX),
])
def test_fit_right_with_vanishing_denominator(second, prefer, expected):
    # s = 2 = d_r: the right fit divides by d_r - s = 0; n = 0.5*second + 1.
    assert ci.control_parameter_fit_right(0.0, 1.0, 0.0, 2.0, 1.0, 2.0, second, prefer) == expected


def test_fit_with_nan_second_derivative_passes_nan_through():
    assert math.isnan(ci.control_parameter_fit_left(0.0, 1.0, 0.0, 2.0, 1.0, 3.0, math.nan, False))


FIT_A = (0.0, 1.0, 0.0, 1.0, 0.2, 2.5)
FIT_B = (0.0, 2.0, 1.0, 0.0, -1.5, -0.1)
FIT_C = (1.0, 1.5, 2.0, 3.0, 1.0, 5.0)


# Curvatures large enough that the fit is not raised to the shape minimum; a
# zero curvature, as the solver asks for, lands exactly on the convexity bound.
@pytest.mark.parametrize("side, data, second", [
    ("left", FIT_A, 10.0), ("left", FIT_B, 4.0), ("left", FIT_C, 30.0), ("left", FIT_A, 0.0),
    ("right", FIT_A, 30.0), ("right", FIT_B, 4.0), ("right", FIT_C, 100.0),
    ("right", (0.0, 1.0, 0.0, 1.0, 0.2, 1.5), 0.0),
])
def test_fit_gives_the_requested_second_derivative(side, data, second):
    x_l, x_r = data[:2]
    fit = ci.control_parameter_fit_left if side == "left" else ci.control_parameter_fit_right
    r = fit(*data, second, False)
    f = lambda x: ci.rational_cubic_value(x, *data, r)  # noqa: E731
    step = (x_r - x_l) * 1e-4
    _, curvature = (one_sided_derivatives(f, x_l, step) if side == "left"
                    else one_sided_derivatives(f, x_r, -step))
    assert curvature == pytest.approx(second, abs=2e-5 * max(1.0, abs(second), r))


def random_shaped_data(rng, convex):
    """Increasing data with end slopes bracketing the secant (convex or concave)."""
    x_l = rng.uniform(-1, 1)
    h = rng.uniform(0.01, 3)
    s = rng.uniform(0.01, 5)
    lo, hi = s * rng.uniform(0.0, 0.99), s * rng.uniform(1.01, 50)
    d_l, d_r = (lo, hi) if convex else (hi, lo)
    y_l = rng.uniform(-1, 1)
    return x_l, x_l + h, y_l, y_l + s * h, d_l, d_r


@pytest.mark.parametrize("convex", [True, False])
def test_shape_preserving_parameters_keep_monotone_convex_data_so(convex):
    rng = np.random.default_rng(7 if convex else 8)
    t = np.linspace(0, 1, 801)
    for case in range(60):
        data = random_shaped_data(rng, convex)
        x_l, x_r, y_l, y_r, d_l, d_r = data
        s = (y_r - y_l) / (x_r - x_l)
        choices = [ci.min_control_parameter(d_l, d_r, s, False),
                   ci.control_parameter_fit_left(*data, 0.0, False),
                   ci.control_parameter_fit_right(*data, 0.0, False),
                   ci.control_parameter_fit_right(*data, -50.0 * s, True)]
        for r in choices:
            y = np.array([ci.rational_cubic_value(x, *data, r) for x in x_l + t * (x_r - x_l)])
            tol = 1e-13 * max(abs(y_l), abs(y_r), 1.0)
            assert np.all(np.diff(y) >= -tol), (case, data, r)
            bend = np.diff(y, 2) * (1 if convex else -1)
            assert np.all(bend >= -tol), (case, data, r)


def test_plain_cubic_can_break_the_shape_that_the_rule_keeps():
    # Slopes 0.05 and 12 around a secant of 1: the cubic (r = 3) dips below
    # y_l, the shape-preserving parameter does not.
    data = (0.0, 1.0, 0.0, 1.0, 0.05, 12.0)
    r = ci.min_control_parameter(0.05, 12.0, 1.0, False)
    xs = np.linspace(0, 1, 401)
    cubic = np.array([ci.rational_cubic_value(x, *data, 3.0) for x in xs])
    kept = np.array([ci.rational_cubic_value(x, *data, r) for x in xs])
    assert cubic.min() < -1e-3
    assert np.all(np.diff(kept) >= 0) and np.all(np.diff(kept, 2) >= -1e-15)


# --- bracket-point ratios ----------------------------------------------------

def exact_point_ratios(s_c):
    """b(x, s_l)/e^(x/2) and b(x, s_u)/e^(x/2) at x = -s_c^2/2, to 60 digits."""
    with mp.workdps(60):
        s_c = mp.mpf(s_c)
        x = -s_c * s_c / 2
        y = mp.sqrt(-x)
        gamma = 1 - mp.erfc(y) * mp.exp(y * y)
        k = mp.sqrt(mp.pi / 2)
        s_l, s_u = s_c - gamma * k, s_c + (2 - gamma) * k

        def scaled_b(s):
            return mp.ncdf(x / s + s / 2) - mp.ncdf(x / s - s / 2) * mp.exp(-x)
        return scaled_b(s_l), scaled_b(s_u)


LOWER_SPLITS = [0.7099295739719539, 2.6267851073127395, 7.348469228349534]
UPPER_SPLITS = [0.7745966692414833, 1.7888543819998317, 6.164414002968976]
# Measured over 9000 points in [1e-3, 100] and spot checks from 1e-10 to 1e5:
# at most 7.1e-16 (lower) and 8.9e-16 (upper) relative, a few units in the last
# place. 2e-15 leaves room for the platform's rounding without hiding a wrong
# coefficient, which shows up far above it.
RATIO_RTOL = 2e-15
RATIO_GRID = np.unique(np.concatenate([
    np.geomspace(1e-10, 1e5, 250),
    [np.nextafter(b, 0) for b in LOWER_SPLITS + UPPER_SPLITS],
    LOWER_SPLITS + UPPER_SPLITS,
]))


def test_point_ratios_match_the_bracket_prices():
    worst_l = worst_u = (-1.0, 0.0)
    for s in RATIO_GRID:
        lo, up = exact_point_ratios(s)
        worst_l = max(worst_l, (float(abs(ci.lower_point_ratio(s) / lo - 1)), s))
        worst_u = max(worst_u, (float(abs(ci.upper_point_ratio(s) / up - 1)), s))
    assert worst_l[0] < RATIO_RTOL, worst_l
    assert worst_u[0] < RATIO_RTOL, worst_u


@pytest.mark.parametrize("ratio, split", [(ci.lower_point_ratio, b) for b in LOWER_SPLITS]
                         + [(ci.upper_point_ratio, b) for b in UPPER_SPLITS])
def test_point_ratios_are_continuous_across_their_splits(ratio, split):
    # The split belongs to the range above it; the two ranges meet to rounding.
    below, at, above = (ratio(np.nextafter(split, 0)), ratio(split),
                        ratio(np.nextafter(split, math.inf)))
    assert below == pytest.approx(at, rel=1e-15)
    assert above == pytest.approx(at, rel=1e-15)


def test_point_ratio_limits():
    # s_c -> 0: b(0, s_u) = erf(sqrt(pi)/2); the lower point ratio vanishes like s^2.
    assert ci.upper_point_ratio(0.0) == 0.7899085945560628
    assert float(mp.erf(mp.sqrt(mp.pi) / 2)) == pytest.approx(0.7899085945560628, rel=2e-16)
    assert ci.lower_point_ratio(0.0) == 0.0
    assert ci.lower_point_ratio(1e-8) == pytest.approx(0.07560996640296362e-16, rel=1e-7)
    for f in (ci.lower_point_ratio, ci.upper_point_ratio):
        assert math.isnan(f(math.nan))
