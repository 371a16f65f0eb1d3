"""fast_adf: the augmented Dickey-Fuller test with AIC lag choice.

The production routine accumulates the normal equations of every lag in one
pass and reuses each elimination for the variance; _cpp_core_internal.plain_adf
rebuilds them from the rows for every lag and solves afresh, so the two must
agree to the bit. Lag choice and statistic are checked against statsmodels and
a plain NumPy least-squares fit.
"""
import math

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import _cpp_core
import _cpp_core_internal as internal
from conftest import every_simd_level, needs_real_allocator
from reference.adf import numpy_t_statistic
from reference.bits import bits

fast_adf = getattr(_cpp_core, "fast_adf", None)

MAIN_KEYS = ["adf_stat", "best_aic", "p_value", "used_lag"]
SHORT_KEYS = ["adf_stat", "p_value", "used_lag"]
NO_LAG = {"adf_stat": 0.0, "best_aic": 1e9, "p_value": 0.99, "used_lag": -1.0}
INT32_MAX, INT32_MIN = 2**31 - 1, -(2**31)


def same_result(got, expected):
    """Bit for bit, any NaN counting as one: the oracles may hand a NaN on with
    another payload."""
    return bits(got, any_nan=True) == bits(expected, any_nan=True)


def is_short(result):
    return (list(result) == SHORT_KEYS and math.isnan(result["adf_stat"])
            and math.isnan(result["p_value"]) and result["used_lag"] == -1.0)


def series(kind, n, seed):
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n)
    if kind == "random walk":
        return np.cumsum(e)
    if kind == "ar1":
        y = np.empty(n)
        y[0] = e[0]
        for i in range(1, n):
            y[i] = 0.6 * y[i - 1] + e[i]
        return y
    if kind == "trend":
        return 0.05 * np.arange(n) + e
    if kind == "ar2 differences":  # lagged differences that matter
        d = np.zeros(n)
        for i in range(2, n):
            d[i] = 0.5 * d[i - 1] - 0.3 * d[i - 2] + e[i]
        return np.cumsum(d)
    raise ValueError(kind)


KINDS = ["random walk", "ar1", "trend", "ar2 differences"]
REGRESSIONS = ["c", "ct", "n"]


# ---------------------------------------------------------------- bit-exactness

def odd_series():
    rng = np.random.default_rng(99)
    walk = np.cumsum(rng.standard_normal(80))
    with_nan, with_inf = walk.copy(), walk.copy()
    with_nan[40] = np.nan
    with_inf[30] = np.inf
    return {
        "nan inside": with_nan,
        "inf inside": with_inf,
        "constant": np.full(50, 3.5),
        "zeros": np.zeros(40),
        "integers": np.round(walk * 3),
        "huge scale": walk * 1e160,
        "tiny scale": walk * 1e-160,
        "repeated steps": np.cumsum(np.tile([1.0, -1.0, 2.0], 20)),
        "exact m = k": rng.standard_normal(11),
    }


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("regression", REGRESSIONS)
def test_same_bits_as_plain_restatement(kind, regression):
    for n, max_lag, seed in [(60, 0, 1), (60, 5, 2), (400, 12, 3), (57, 51, 4), (30, 24, 5)]:
        y = series(kind, n, seed)
        expected = internal.plain_adf(y, max_lag, regression)
        assert same_result(fast_adf(y, max_lag, regression), expected), (regression, max_lag)


@pytest.mark.parametrize("name, y", list(odd_series().items()))
def test_same_bits_as_plain_restatement_on_odd_data(name, y):
    for regression in REGRESSIONS:
        for max_lag in (0, 1, 4):
            expected = internal.plain_adf(y, max_lag, regression)
            assert same_result(fast_adf(y, max_lag, regression), expected), (regression, max_lag)


@every_simd_level
@pytest.mark.parametrize("regression", REGRESSIONS)
def test_every_kernel_gives_the_plain_restatement(level, regression):
    for name, y in odd_series().items():
        for max_lag in (0, 4, 9):
            expected = internal.plain_adf(y, max_lag, regression)
            assert same_result(internal.fast_adf_at(level, y, max_lag, regression), expected), (
                name, max_lag)


def elimination_fixtures():
    """Series on which one elimination of the largest lag's system cannot serve
    every lag: pivots that leave a smaller lag's block, systems that turn
    singular part-way, and non-finite data."""
    rng = np.random.default_rng(1603)
    cases = []
    for n, max_lag in [(30, 3), (40, 12), (150, 8), (600, 24)]:
        noise = rng.standard_normal(n)
        far_lag = np.cumsum(rng.standard_normal(n))
        # Large early differences reach the sample only as the farthest lags,
        # whose column then leads the pivot search of the first columns.
        far_lag[1:max_lag // 2 + 2] += np.cumsum(rng.uniform(1e2, 1e4, max_lag // 2 + 1))
        d = np.zeros(n)
        d[:2] = rng.standard_normal(2)
        for i in range(2, n):  # differences that the lags 1 and 2 fit exactly
            d[i] = 0.5 * d[i - 1] - 0.3 * d[i - 2]
        with_nan, with_inf = noise.copy(), far_lag.copy()
        with_nan[n // 2] = np.nan
        with_inf[max_lag + 2] = -np.inf
        cases += [(f"{name} n={n}", y, max_lag) for name, y in [
            ("white noise", noise), ("far lag dominates", far_lag), ("exact fit", np.cumsum(d)),
            ("constant", np.full(n, 2.5)), ("linear", 1.5 + 0.25 * np.arange(n)),
            ("nan", with_nan), ("inf", with_inf)]]
    cases.append(("m = k", rng.standard_normal(11), 4))
    return cases


@every_simd_level
@pytest.mark.parametrize("regression", REGRESSIONS)
def test_shared_elimination_gives_the_per_lag_bits(level, regression):
    eliminations = lags = 0
    for name, y, max_lag in elimination_fixtures():
        expected = internal.fast_adf_at(level, y, max_lag, regression, per_lag=True)
        assert same_result(expected, internal.plain_adf(y, max_lag, regression)), name
        assert same_result(internal.fast_adf_at(level, y, max_lag, regression), expected), name
        if np.all(np.isfinite(y)):
            eliminations += internal.adf_eliminations(y, max_lag, regression) - 1
            lags += max_lag
    assert 0 < eliminations < lags  # the fixtures both share eliminations and repeat them


def test_one_elimination_serves_every_lag_of_a_random_walk():
    for seed in range(5):
        assert internal.adf_eliminations(series("random walk", 1000, seed), 40, "c") == 1


@pytest.mark.parametrize("regression", ["c", "ct"])
@pytest.mark.parametrize("kind", ["ar1", "ar2 differences"])
def test_statistic_does_not_depend_on_the_level(kind, regression):
    # Multiples of 1/1024 below 2^16: the shifted series are the same series,
    # exactly, and so are their differences.
    y = np.round(series(kind, 250, 17) * 1024) / 1024 + 300.0
    assert np.all(np.abs(y) < 2**16)
    want = fast_adf(y, 6, regression)
    assert want["adf_stat"] < -1.0
    for level in (1e3, 1e6, 1e8):
        got = fast_adf(y + level, 6, regression)
        assert got["used_lag"] == want["used_lag"] and got["p_value"] == want["p_value"]
        assert got["adf_stat"] == pytest.approx(want["adf_stat"], rel=1e-9)
        assert got["best_aic"] == pytest.approx(want["best_aic"], rel=1e-9)



@every_simd_level
@pytest.mark.parametrize("rows, width", [(1, 8), (7, 16), (64, 48), (150, 24)])
def test_product_sums_add_row_after_row(level, rows, width):
    # Every kernel against NumPy adding one outer product per row, which rounds
    # each product and each sum exactly as a row-by-row accumulation does.
    rng = np.random.default_rng(rows)
    x = rng.standard_normal((rows, width)) * 10.0 ** rng.integers(-5, 6, (rows, width))
    x[rng.random((rows, width)) < 0.05] = -0.0
    x[0, 3] = np.nan
    x[-1, 5] = np.inf
    x[:, -2:] = 0.0  # padding columns
    expected = np.zeros((width, width))
    with np.errstate(invalid="ignore"):
        for row in x:
            expected = expected + np.outer(row, row)
    lower = np.tril_indices(width)
    assert same_result(internal.product_sums(x, level)[lower], expected[lower])


# ---------------------------------------------------------------- result forms and boundaries

@pytest.mark.parametrize("max_lag", [0, 1, 3, 10])
def test_short_series_boundary_at_five_common_rows(max_lag):
    y = series("random walk", max_lag + 6, 8)
    assert is_short(fast_adf(y[:-1], max_lag))           # m = 4
    result = fast_adf(y, max_lag)                         # m = 5
    assert list(result) == MAIN_KEYS
    assert all(type(v) is float for v in result.values())
    assert result["used_lag"] in [float(p) for p in range(max_lag + 1)]


@pytest.mark.parametrize("n, max_lag", [
    (0, 0), (0, -1), (0, 5), (1, 0), (3, 2), (5, 4), (10, 9),
    # an empty series never has anything to test, however negative max_lag is
    (0, -2), (0, -6), (0, -1000), (0, INT32_MIN),
    # n >= P + 2 but fewer than five common rows
    (2, -2), (4, 0), (2, -3),
    # the upper 32-bit limit: P + 2 is formed without wrapping around
    (50, INT32_MAX), (50, INT32_MAX - 1),
])
def test_short_series_result(n, max_lag):
    assert is_short(fast_adf(np.arange(float(n)), max_lag))


@pytest.mark.parametrize("n, max_lag", [(5, -1), (3, -3), (100, -1), (1, -5), (10, INT32_MIN)])
def test_negative_max_lag_tries_no_lag(n, max_lag):
    assert fast_adf(series("random walk", n, 2), max_lag) == NO_LAG


@pytest.mark.parametrize("regression", ["c", "ct", "n"])
def test_all_zero_data_is_singular_at_every_lag(regression):
    assert fast_adf(np.zeros(50), 4, regression) == NO_LAG
    assert fast_adf(np.zeros(50), 0, regression) == NO_LAG


def test_max_lag_zero_tries_lag_zero_only():
    y = series("ar2 differences", 200, 3)
    assert fast_adf(y, 0)["used_lag"] == 0.0
    assert fast_adf(y, 6)["used_lag"] > 0.0  # the same data prefers a lag when offered one


def test_selected_lag_with_as_many_regressors_as_rows_has_zero_statistic():
    # "c", max_lag 4, n = 11: m = 6 rows and k = 6 regressors at lag 4, an exact
    # fit whose floored criterion beats every smaller lag; m - k = 0.
    y = odd_series()["exact m = k"]
    result = fast_adf(y, 4, "c")
    assert result["used_lag"] == 4.0
    assert result["adf_stat"] == 0.0 and result["p_value"] == 0.99
    assert result["best_aic"] == pytest.approx(6 * math.log(1e-9 / 6) + 12, rel=1e-15)


def test_tie_keeps_the_larger_lag():
    # Find data on which lags 1 and 0 have exactly the same criterion: scan a
    # one-parameter family for a sign change of the difference, bisect, then
    # walk the neighbouring doubles until the difference is exactly zero.
    rng = np.random.default_rng(5)
    e = rng.standard_normal(12)

    def family(t):
        return np.cumsum(e + t * np.roll(e, 1))

    def gap(t):
        lag1, lag0 = internal.adf_lag_criteria(family(t), 1, "n")
        return lag0 - lag1

    grid = np.linspace(-2.0, 2.0, 401)
    gaps = [gap(t) for t in grid]
    for lo, hi, g_lo, g_hi in zip(grid, grid[1:], gaps, gaps[1:]):
        if np.sign(g_lo) == np.sign(g_hi):
            continue
        for _ in range(80):
            mid = (lo + hi) / 2
            if np.sign(gap(mid)) == np.sign(g_lo):
                lo = mid
            else:
                hi = mid
        for step in range(-3000, 3000):
            t = lo + step * np.spacing(lo)
            if gap(t) == 0.0:
                y = family(t)
                lag1, lag0 = internal.adf_lag_criteria(y, 1, "n")
                result = fast_adf(y, 1, "n")
                assert result["used_lag"] == 1.0 and result["best_aic"] == lag1 == lag0
                return
    pytest.skip("no exact tie found on this platform's logarithm")


# ---------------------------------------------------------------- options

@pytest.mark.parametrize("regression", ["C", "n", "nc", "", "ct ", "CT", "c\0", "ctt"])
def test_unrecognised_regression_means_no_terms(regression):
    y = series("trend", 150, 4)
    assert fast_adf(y, 3, regression) == fast_adf(y, 3, "n")
    assert fast_adf(y, 3, "n") != fast_adf(y, 3, "c")


def test_regression_accepts_bytes():
    y = series("trend", 150, 4)
    assert fast_adf(y, 3, b"ct") == fast_adf(y, 3, "ct") != fast_adf(y, 3, "c")
    assert fast_adf(y, 3, b"c") == fast_adf(y, 3)


@pytest.mark.parametrize("autolag", ["AIC", "BIC", "t-stat", "", "anything"])
def test_autolag_is_not_consulted(autolag):
    y = series("ar2 differences", 150, 6)
    assert bits(fast_adf(y, 5, "ct", autolag)) == bits(fast_adf(y, 5, "ct"))
    assert fast_adf(y=y, max_lag=5, regression="ct", autolag=autolag) == fast_adf(y, 5, "ct")


# ---------------------------------------------------------------- p-value table

STEPS = {
    "c": [(-3.43, 0.01), (-2.86, 0.05), (-2.57, 0.1), (-1.62, 0.45)],
    "ct": [(-3.96, 0.01), (-3.41, 0.05), (-3.12, 0.1)],
    "n": [(-2.56, 0.01), (-1.94, 0.05), (-1.62, 0.1)],
}


@pytest.mark.parametrize("regression, stat, expected", [
    # just below each threshold, at it, and a few values in between
    *[(r, float(np.nextafter(t, -np.inf)), p) for r, s in STEPS.items() for t, p in s],
    *[(r, t, nxt) for r, s in STEPS.items()
      for (t, _), nxt in zip(s, [p for _, p in s[1:]] + [0.99])],
    ("c", -2.0, 0.45), ("ct", -2.0, 0.99), ("n", -2.0, 0.05), ("weird", -2.0, 0.05),
    ("c", -1.5, 0.99), ("c", -10.0, 0.01), ("ct", -3.5, 0.05),
    *[(r, v, p) for r in STEPS for v, p in ((-np.inf, 0.01), (np.inf, 0.99), (np.nan, 0.99),
                                              (0.0, 0.99), (-0.0, 0.99))],
])
def test_p_value_steps(regression, stat, expected):
    assert internal.adf_p_value(stat, regression) == expected


def test_reported_p_value_is_the_step_of_the_statistic():
    seen = set()
    for seed in range(40):
        for regression in REGRESSIONS:
            y = series("ar1" if seed % 2 else "random walk", 120, seed)
            result = fast_adf(y, 4, regression)
            assert result["p_value"] == internal.adf_p_value(result["adf_stat"], regression)
            seen.add(result["p_value"])
    assert {0.01, 0.99} <= seen


# ---------------------------------------------------------------- input layout and limits

def test_strided_and_unaligned_input_read_in_place():
    y = series("ar2 differences", 600, 7)
    contiguous = fast_adf(y[::3].copy(), 6, "ct")
    assert bits(fast_adf(y[::3], 6, "ct")) == bits(contiguous)
    reversed_copy = y[::-1].copy()
    assert bits(fast_adf(y[::-1], 6, "ct")) == bits(fast_adf(reversed_copy, 6, "ct"))
    raw = np.frombuffer(b"\0" + y.tobytes(), dtype=np.uint8)
    unaligned = np.frombuffer(raw.data, dtype=np.float64, count=y.size, offset=1)
    assert not unaligned.flags.aligned
    assert bits(fast_adf(unaligned, 6)) == bits(fast_adf(y, 6))


def broadcast(n):
    """n elements that share one double: a huge series without the memory."""
    return as_strided(np.ones(1), shape=(n,), strides=(0,))


def test_series_of_two_to_the_31_elements_is_refused():
    with pytest.raises(ValueError, match="series too long"):
        fast_adf(broadcast(2**31), 4)
    with pytest.raises(ValueError, match="series too long"):
        fast_adf(broadcast(2**31), INT32_MAX)


@needs_real_allocator
@pytest.mark.parametrize("max_lag", [INT32_MAX - 6, INT32_MAX - 100, 2**28])
def test_normal_equations_too_large_for_memory_raise_memory_error(max_lag):
    # n = 2^31 - 1 elements and at least five common rows: the k x k system of
    # the largest lag cannot be allocated.
    with pytest.raises(MemoryError):
        fast_adf(broadcast(INT32_MAX), max_lag)


def test_extreme_max_lag_on_the_largest_series_answers_promptly():
    y = broadcast(INT32_MAX)
    assert is_short(fast_adf(y, INT32_MAX))        # n < P + 2
    assert is_short(fast_adf(y, INT32_MAX - 5))    # m = 1
    assert fast_adf(y, INT32_MIN) == NO_LAG        # n - P - 1 = 2^32 - 2 rows, no lag to try


# ---------------------------------------------------------------- independent oracles

@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("regression", REGRESSIONS)
def test_against_statsmodels_and_numpy(kind, regression):
    from statsmodels.tsa.stattools import adfuller

    for n, max_lag, seed in [(300, 8, 0), (300, 8, 1), (150, 12, 2), (1000, 15, 3)]:
        y = series(kind, n, seed)
        ours = fast_adf(y, max_lag, regression)
        theirs = adfuller(y, maxlag=max_lag, regression=regression, autolag="AIC",
                          result_object=True)
        # statsmodels fits every lag on the common sample of max_lag too, and
        # its AIC differs from ours by the constant m·(ln 2π + 1)
        m = n - max_lag - 1
        assert ours["used_lag"] == theirs.lags
        assert ours["best_aic"] + m * (math.log(2 * math.pi) + 1) == pytest.approx(
            theirs.icbest, rel=1e-10)
        # statsmodels then refits the chosen lag on a longer sample; the statistic
        # reported here stays on the common sample
        expected = numpy_t_statistic(y, max_lag, int(ours["used_lag"]), regression)
        assert ours["adf_stat"] == pytest.approx(expected, rel=1e-9)


# ---------------------------------------------------------------- gaussian_solve

@pytest.mark.parametrize("k", [1, 2, 3, 5, 8, 13, 30])
def test_gaussian_solve_against_numpy(k):
    rng = np.random.default_rng(k)
    for _ in range(5):
        A = rng.standard_normal((k, k)) + k * np.eye(k) * rng.choice([-1, 1])
        b = rng.standard_normal(k)
        solved, x = internal.gaussian_solve(A.tolist(), b.tolist())
        assert solved
        np.testing.assert_allclose(x, np.linalg.solve(A, b), rtol=1e-11, atol=1e-13)
        # and, bit for bit, the textbook elimination that swaps whole rows
        assert (solved, x) == internal.plain_gaussian_solve(A.tolist(), b.tolist())
        # a row exchange is needed: a tiny leading entry
        A[0, 0] = 1e-9
        np.testing.assert_allclose(internal.gaussian_solve(A.tolist(), b.tolist())[1],
                                   np.linalg.solve(A, b), rtol=1e-10, atol=1e-12)


@pytest.mark.parametrize("A, b", [
    ([[0.0, 0.0], [0.0, 0.0]], [1.0, 1.0]),
    ([[1.0, 2.0], [2.0, 4.0]], [1.0, 2.0]),                   # rank one: last pivot exactly 0
    ([[1e-13, 0.0], [0.0, 1e-13]], [1.0, 1.0]),               # absolute test, whatever the scale
    ([[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 9e-13]], [1.0, 1.0, 1.0]),  # last column too
    ([[-1e-13]], [2.0]),
])
def test_gaussian_solve_singular(A, b):
    assert internal.gaussian_solve(A, b)[0] is False


def test_gaussian_solve_pivot_threshold_and_special_values():
    # a pivot of exactly 1e-12 passes (the test is strict)
    assert internal.gaussian_solve([[1e-12]], [1e-12]) == (True, [1.0])
    assert internal.gaussian_solve([], []) == (True, [])
    # b as a singular system leaves it shows the row exchanges made:
    # of two equally large pivots the upper row is kept ...
    assert internal.gaussian_solve([[1.0, 1.0], [-1.0, -1.0]], [10.0, 20.0]) == (False, [10.0, 30.0])
    # ... a strictly larger one is taken ...
    assert internal.gaussian_solve([[1.0, 1.0], [-2.0, -2.0]], [10.0, 20.0]) == (False, [20.0, 20.0])
    # ... and a NaN below the diagonal never wins, so the zero pivot stays and fails
    assert internal.gaussian_solve([[0.0, 1.0], [np.nan, 1.0]], [10.0, 20.0]) == (False, [10.0, 20.0])
    # a NaN pivot passes the ordered test and spreads through the solution
    solved, x = internal.gaussian_solve([[np.nan, 1.0], [5.0, 1.0]], [1.0, 2.0])
    assert solved and all(math.isnan(v) for v in x)
    assert internal.gaussian_solve([[1.0, np.nan], [0.0, np.nan]], [1.0, 1.0])[0] is True
