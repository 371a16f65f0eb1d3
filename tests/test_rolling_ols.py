"""rolling_ols: worked cases, a NumPy least-squares oracle, strided input,
error order, and the vector lanes against the one-window-at-a-time loop."""
import tracemalloc
from fractions import Fraction

import numpy as np
import pytest

import _cpp_core
import _cpp_core_internal as internal
from conftest import every_simd_level
from reference.bits import bits
from reference.rolling_ols import KEYS, fit_by_hand, least_squares

QUIET_NAN = 0x7FF8000000000000

# y = 1 + 2 x1 + 3 x2 exactly
X1 = np.arange(1.0, 7.0)
X2 = np.array([0.0, 1.0, 0.0, 2.0, 1.0, 3.0])
Y = 1.0 + 2.0 * X1 + 3.0 * X2


def rolling_ols(*args, **kwargs):
    return _cpp_core.rolling_ols(*args, **kwargs)


def assert_same_bits(got, want):
    assert list(got) == KEYS
    for k in KEYS:
        assert np.array_equal(bits(got[k]), bits(want[k])), k


# --- worked cases -----------------------------------------------------------

def test_exact_fit():
    r = rolling_ols(Y, X1, X2, 4, 3)
    for k in KEYS:
        assert bits(r[k][:3]) == [QUIET_NAN] * 3
    np.testing.assert_allclose(r["alpha"][3:], 1.0, rtol=0, atol=1e-12)
    np.testing.assert_allclose(r["beta_B"][3:], 2.0, rtol=0, atol=1e-12)
    np.testing.assert_allclose(r["beta_Index"][3:], 3.0, rtol=0, atol=1e-12)
    np.testing.assert_allclose(r["yhat"][3:], Y[3:], rtol=1e-14)
    np.testing.assert_allclose(r["r2"][3:], 1.0, rtol=0, atol=1e-12)


@pytest.mark.parametrize("y, ridge, row, expected, rel", [
    # y[4] raised by 1: the least-squares fit of rows 1..4
    (Y + np.eye(6)[4], 0.0, 4,
     dict(alpha=0.25, beta_B=7 / 3, beta_Index=17 / 6, yhat=59 / 4), 1e-12),
    (Y + np.eye(6)[4], 0.0, 4, dict(r2=0.996), 1e-3),
    # ridge 1.0 on all three diagonal entries, intercept's included
    (Y, 1.0, 3, dict(alpha=0.689, beta_B=2.32, beta_Index=2.13, r2=0.843), 2e-3),
])
def test_worked_values(y, ridge, row, expected, rel):
    r = rolling_ols(y, X1, X2, 4, 3, ridge)
    for k, v in expected.items():
        assert r[k][row] == pytest.approx(v, rel=rel), k


@pytest.mark.parametrize("y, x1, x2, window, min_obs", [
    (Y, X1, X2, 0, 3),
    (Y, X1, X2, -1, 3),
    (Y, X1, X2, -2**31, 3),
    (Y, X1, X2, 7, 3),                 # longer than the series
    (Y, X1, X2, 2**31 - 1, 3),         # finishes at once, no overflow
    (Y, X1, X2, 4, 5),                 # min_obs above the window
    (Y, X1, X2, 6, 2**31 - 1),
    (Y, X1, 2.0 * X1, 4, 3),           # collinear: det is 0
    (np.array([1.0, np.nan, 2.0, 3.0, np.nan, np.inf]), X1, X2, 3, 3),  # never 3 usable rows
])
def test_unfittable_rows_hold_quiet_nan(y, x1, x2, window, min_obs):
    r = rolling_ols(y, x1, x2, window, min_obs)
    for k in KEYS:
        assert r[k].shape == (6,)
        assert all(b == QUIET_NAN for b in bits(r[k])), k


def test_empty_series():
    r = rolling_ols(np.array([]), np.array([]), np.array([]), 3, 3)
    assert list(r) == KEYS
    assert all(r[k].dtype == np.float64 and r[k].shape == (0,) for k in KEYS)


def test_min_obs_below_three_counts_as_three_and_counts_usable_rows():
    y = np.array([1.0, 4.0, np.nan, 2.0, 8.0, 5.0, 7.0, 1.0])
    x1 = np.array([0.5, 1.0, 2.0, np.inf, 3.0, 1.5, 4.0, 2.5])
    x2 = np.array([2.0, 0.0, 1.0, 3.0, 1.0, 2.0, -1.0, 0.5])
    three = rolling_ols(y, x1, x2, 4, 3)
    for min_obs in (-5, 1, 2):
        assert_same_bits(rolling_ols(y, x1, x2, 4, min_obs), three)
    # rows 2 and 3 are unusable: the windows ending at rows 3 to 5 hold two
    # usable rows, row 6 three, row 7 four
    assert np.isnan(three["alpha"][:6]).all() and not np.isnan(three["alpha"][6:]).any()
    four = rolling_ols(y, x1, x2, 4, 4)
    assert np.isnan(four["alpha"][:7]).all() and not np.isnan(four["alpha"][7]).any()


def test_unusable_row_leaves_window_but_keeps_its_coefficients():
    x1 = np.arange(1.0, 11.0)
    x2 = np.array([0.0, 1.0, 0.0, 2.0, 1.0, 3.0, 1.0, 0.0, 2.0, 2.5])
    y = 1.0 + 2.0 * x1 + 3.0 * x2
    for bad in (np.nan, np.inf, -np.inf):
        for series in range(3):
            data = [y.copy(), x1.copy(), x2.copy()]
            data[series][6] = bad
            r = rolling_ols(*data, 5, 3)
            fitted = ~np.isnan(r["alpha"])
            assert fitted[4:].all()
            np.testing.assert_allclose(r["alpha"][4:], 1.0, atol=1e-11)
            np.testing.assert_allclose(r["beta_Index"][4:], 3.0, atol=1e-11)
            assert bits(r["yhat"][6]) == QUIET_NAN and bits(r["r2"][6]) == QUIET_NAN
            assert not np.isnan(r["yhat"][[4, 5, 7, 8, 9]]).any()


def test_constant_y_has_r2_exactly_one():
    r = rolling_ols(np.full(6, 5.0), X1, X2, 4, 3)
    assert np.array_equal(r["r2"][3:], np.ones(3))
    np.testing.assert_allclose(r["alpha"][3:], 5.0, atol=1e-12)
    np.testing.assert_allclose(r["beta_B"][3:], 0.0, atol=1e-12)
    np.testing.assert_allclose(r["beta_Index"][3:], 0.0, atol=1e-12)


def test_r2_is_one_when_total_sum_of_squares_is_nan():
    # y*y overflows: Syy is inf and SST = inf - inf is NaN
    y = np.array([1e200, 2e200, 1.5e200, 3e200, 2.5e200])
    r = rolling_ols(y, X1[:5], X2[:5], 5, 3)
    assert np.isfinite(r["alpha"][4]) and np.isfinite(r["yhat"][4])
    assert r["r2"][4] == 1.0


@pytest.mark.parametrize("ridge", [-1.0, -0.0, np.nan, -np.inf])
def test_ridge_that_is_not_positive_adds_nothing(ridge):
    y = Y + np.sin(np.arange(6.0))
    assert_same_bits(rolling_ols(y, X1, X2, 4, 3, ridge), rolling_ols(y, X1, X2, 4, 3, 0.0))


# --- against NumPy least squares ---------------------------------------------

def scattered_data(n=400, seed=11):
    rng = np.random.default_rng(seed)
    x1 = rng.standard_normal(n)
    x2 = 0.5 * x1 + rng.standard_normal(n)
    block = n // 8
    x1[n // 3:n // 3 + block] += 1000.0  # large offset
    near = slice(2 * n // 3, 2 * n // 3 + block)
    x2[near] = x1[near] + 1e-4 * rng.standard_normal(block)  # nearly collinear
    y = 0.5 + 1.5 * x1 - 0.7 * x2 + rng.standard_normal(n)
    for series in (y, x1, x2):
        spots = rng.choice(n, size=n // 25, replace=False)
        series[spots] = rng.choice([np.nan, np.inf, -np.inf], size=spots.size)
    return y, x1, x2


@pytest.mark.parametrize("window, min_obs, ridge", [
    (12, 10, 0.0), (30, 3, 0.0), (6, 1, 0.0), (12, 3, 0.5), (40, 35, 2.0),
])
def test_matches_numpy_least_squares(window, min_obs, ridge):
    y, x1, x2 = scattered_data()
    got = rolling_ols(y, x1, x2, window, min_obs, ridge)
    want, tol = least_squares(y, x1, x2, window, min_obs, ridge)
    for k in KEYS:
        assert np.array_equal(np.isnan(got[k]), np.isnan(want[k])), k
        fitted = ~np.isnan(want[k])
        assert fitted.sum() > 100, k
        err = np.abs(got[k][fitted] - want[k][fitted])
        assert np.all(err <= tol[k][fitted]), k
    # the data reach both well- and ill-conditioned windows
    assert np.nanmin(tol["alpha"]) < 2e-9
    assert np.nanmax(tol["alpha"]) > (1e-7 if ridge == 0 else 5e-9)


@pytest.mark.parametrize("window, min_obs, ridge", [(9, 3, 0.0), (14, 6, 0.75), (3, 3, 1e-3)])
def test_bit_for_bit_against_hand_arithmetic(window, min_obs, ridge):
    y, x1, x2 = scattered_data(n=120, seed=9)
    got = rolling_ols(y, x1, x2, window, min_obs, ridge)
    want = fit_by_hand(y, x1, x2, window, min_obs, ridge)
    for k in KEYS:
        fitted = ~np.isnan(want[k])
        assert np.array_equal(np.isnan(got[k]), ~fitted), k
        assert np.array_equal(bits(got[k][fitted]), bits(np.array(want[k])[fitted])), k


# --- accuracy at any level: an exact rational oracle ---------------------------

def exact_fit(y, x1, x2, rows, last, ridge):
    """The fit of the given rows in exact rationals over the same doubles:
    (alpha, beta_B, beta_Index, yhat at row `last`, r2). With ridge, r2 is
    1 - (SSR + ridge*|beta|^2)/SST, the intercept in beta."""
    lam = Fraction(ridge)
    X = [(Fraction(1), Fraction(x1[k]), Fraction(x2[k])) for k in rows]
    Y = [Fraction(y[k]) for k in rows]
    A = [[sum(r[p] * r[q] for r in X) + (lam if p == q else 0) for q in range(3)]
         for p in range(3)]
    h = [sum(r[p] * v for r, v in zip(X, Y)) for p in range(3)]

    def det(M):
        return (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1])
                - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0])
                + M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]))

    D = det(A)
    beta = [det([[h[r] if c == col else A[r][c] for c in range(3)] for r in range(3)]) / D
            for col in range(3)]
    ssr = sum((v - beta[0] - beta[1] * r[1] - beta[2] * r[2]) ** 2 for r, v in zip(X, Y))
    mean = sum(Y) / len(Y)
    sst = sum((v - mean) ** 2 for v in Y)
    yhat = beta[0] + beta[1] * Fraction(x1[last]) + beta[2] * Fraction(x2[last])
    r2 = 1 - (ssr + lam * sum(b * b for b in beta)) / sst
    return [float(v) for v in (*beta, yhat, r2)]


def level_fixtures():
    d = np.arange(24.0)
    rng = np.random.default_rng(7)
    u1, u2, e = rng.standard_normal((3, 24))
    u2[5] = np.nan
    return {
        "smooth": (d + np.sin(d), d, np.cos(d), 20),  # r2 about 0.986
        "noisy": (0.3 + 0.8 * u1 - 0.5 * u2 + 0.4 * e, u1, u2, 10),  # r2 0.78 .. 0.94
    }


@pytest.mark.parametrize("ridge", [0.0, 1.0, 100.0])
@pytest.mark.parametrize("level", [0.0, 1e2, 1e3, 1e4, 1e6])
@pytest.mark.parametrize("fixture", ["smooth", "noisy"])
def test_any_level_matches_exact_solve(fixture, level, ridge):
    y, x1, x2, window = level_fixtures()[fixture]
    y, x1, x2 = y + level, x1 + level, x2 + level
    got = rolling_ols(y, x1, x2, window, 3, ridge)
    usable = np.isfinite(y) & np.isfinite(x1) & np.isfinite(x2)
    for i in range(window - 1, len(y)):
        rows = [k for k in range(i - window + 1, i + 1) if usable[k]]
        a, b1, b2, yhat, r2 = exact_fit(y, x1, x2, rows, i, ridge)
        # The intercept is the fit at x = 0, far from data at a high level: the
        # difference of level-sized terms, known to their rounding at best.
        scale = abs(a) + abs(b1 * np.mean(x1[rows])) + abs(b2 * np.mean(x2[rows]))
        assert abs(got["alpha"][i] - a) <= 1e-9 * scale
        assert got["beta_B"][i] == pytest.approx(b1, rel=1e-9)
        assert got["beta_Index"][i] == pytest.approx(b2, rel=1e-9)
        if usable[i]:
            assert got["yhat"][i] == pytest.approx(yhat, rel=1e-9)
            assert got["r2"][i] == pytest.approx(r2, rel=1e-9)
            if ridge == 0.0:
                assert 0.0 <= got["r2"][i] <= 1.0


@pytest.mark.parametrize("scale", [1e-6, 1e-9, 1e-12])
def test_r2_does_not_depend_on_the_scale_of_y(scale):
    rng = np.random.default_rng(1)
    x1, x2, e = rng.standard_normal((3, 100))
    y = 0.2 * x1 + 0.1 * x2 + e  # r2 near 0.05
    want = rolling_ols(y, x1, x2, 30, 3)["r2"]
    got = rolling_ols(y * scale, x1, x2, 30, 3)["r2"]
    np.testing.assert_allclose(got[29:], want[29:], rtol=1e-9)
    assert np.nanmax(want) < 0.5
    # a window whose y does not vary still reports exactly 1.0
    flat = rolling_ols(np.full(6, 5.0 * scale), X1, X2, 4, 3)["r2"]
    assert np.array_equal(flat[3:], np.ones(3))


# --- input handling and errors -----------------------------------------------

def test_strided_and_unaligned_inputs_match_contiguous_copies():
    y, x1, x2 = scattered_data(n=200, seed=3)
    wide = np.empty((3, 400))
    wide[0, ::2], wide[1, 1::2], wide[2, ::-2] = y, x1, x2
    views = (wide[0, ::2], wide[1, 1::2], wide[2, ::-2])
    for v in views:
        v.flags.writeable = False
    before = wide.copy()
    want = rolling_ols(y, x1, x2, 25, 5)
    assert_same_bits(rolling_ols(*views, 25, 5), want)
    raw = np.frombuffer(b"\0" + y.tobytes(), dtype=np.uint8)
    unaligned = np.frombuffer(raw.data, dtype=np.float64, count=200, offset=1)
    assert_same_bits(rolling_ols(unaligned, x1, x2, 25, 5), want)
    assert np.array_equal(bits(wide), bits(before))  # inputs only read


def test_results_are_new_float64_arrays():
    y = Y.copy()
    r = rolling_ols(y, X1, X2, 4, 3)
    for k in KEYS:
        a = r[k]
        assert a.dtype == np.float64 and a.shape == (6,) and a.flags.c_contiguous
        assert a.flags.writeable and a.flags.owndata
        assert not any(np.shares_memory(a, b) for b in [y, X1, X2] + [r[o] for o in KEYS if o != k])


@pytest.mark.parametrize("args, error, message", [
    # views are taken y, x1, x2 first: a 2-d x2 beats the length mismatch
    ((Y, X1[:5], np.zeros((6, 1))), ValueError,
     "array has incorrect number of dimensions: 2; expected 1"),
    ((np.zeros((2, 3)), X1, np.float64(1.0)), ValueError,
     "array has incorrect number of dimensions: 2; expected 1"),
    ((Y, np.float64(1.0), np.zeros((2, 3))), ValueError,
     "array has incorrect number of dimensions: 0; expected 1"),
    ((Y, X1[:5], X2), RuntimeError, "Input arrays must have the same length"),
    ((Y, X1, np.append(X2, 1.0)), RuntimeError, "Input arrays must have the same length"),
])
def test_errors_in_order(args, error, message):
    with pytest.raises(error) as info:
        rolling_ols(*args, 4, 3)
    assert str(info.value) == message


def test_length_error_comes_before_any_result_array():
    big = np.broadcast_to(1.0, 10**6)  # read-only, stride 0, no memory of its own
    tracemalloc.start()
    try:
        with pytest.raises(RuntimeError):
            rolling_ols(big, big, big[:-1], 3, 3)
        failed_peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.reset_peak()
        rolling_ols(big, big, big, 3, 3)  # the same call with equal lengths allocates 40 MB
        ok_peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert failed_peak < 10**6 and ok_peak >= 4 * 10**7


# --- vector lanes ---------------------------------------------------------------

def special_datasets(n=203):
    rng = np.random.default_rng(5)
    gaussian = [rng.standard_normal(n) for _ in range(3)]
    for series in gaussian:
        spots = rng.choice(n, size=12, replace=False)
        series[spots] = rng.choice([np.nan, np.inf, -np.inf], size=12)
    # overflowing squares, subnormal products, signed zeros
    extremes = [rng.choice([0.0, -0.0, 1e-170, -1e-170, 1e160, -1e160, 1.0, -2.5, 3.0, np.nan],
                           size=n) for _ in range(3)]
    # small integers: sums cancel to exactly zero, -0.0 terms included
    integers = [rng.integers(-2, 3, size=n).astype(float) * rng.choice([1.0, -1.0], size=n)
                for _ in range(3)]
    return {"gaussian": gaussian, "extremes": extremes, "integers": integers}


@every_simd_level
def test_vector_levels_match_scalar_loop_bit_for_bit(level):
    for y, x1, x2 in special_datasets().values():
        for window in (1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 40, 197, 203):
            for min_obs, ridge in ((3, 0.0), (10, 0.25), (1, np.nan)):
                args = (y, x1, x2, window, min_obs, ridge)
                assert_same_bits(internal.rolling_ols_at(level, *args),
                                 internal.rolling_ols_at("scalar", *args))
    # strided and reversed inputs, and the public function, run the same level
    y, x1, x2 = special_datasets(n=406)["gaussian"]
    args = (y[::2], x1[1::2], x2[::-2], 11, 3, 0.5)
    assert_same_bits(internal.rolling_ols_at(level, *args),
                     internal.rolling_ols_at("scalar", *args))
    assert_same_bits(rolling_ols(*args), internal.rolling_ols_at("scalar", *args))


@pytest.mark.parametrize("n", [2**31, 2**40])
def test_results_beyond_memory_raise_memory_error(n):
    # Five result arrays of 2^31 doubles are 80 GiB: refused before anything is
    # allocated or touched, instead of the system killing the process later.
    y = np.broadcast_to(np.float64(1.0), (n,))
    with pytest.raises(MemoryError, match="result arrays need"):
        rolling_ols(y, y, y, 20, 5)
