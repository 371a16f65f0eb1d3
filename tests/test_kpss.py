"""fast_kpss: worked values, lag-count parsing, degenerate data, the p-value
table, bit-exactness of the blocked lag sums, and agreement with statsmodels."""
import math
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import _cpp_core_internal as internal
from _cpp_core import fast_kpss
from conftest import every_simd_level, needs_real_allocator
from reference.kpss import auto_lags, kpss_in_order

RNG = np.random.default_rng(20240611)
WALK = np.cumsum(RNG.standard_normal(300))


def test_worked_values_for_one_to_ten():
    y = np.arange(1.0, 11.0)
    assert fast_kpss(y, "c", "0") == {"kpss_stat": 1.01, "lags": 0.0, "p_value": 0.01}
    auto = fast_kpss(y)
    assert auto["lags"] == 7.0 and auto["p_value"] == 0.1
    assert auto["kpss_stat"] == pytest.approx(0.410, abs=5e-4)
    assert fast_kpss(y, "c", "legacy") == auto
    assert list(auto) == ["kpss_stat", "lags", "p_value"]


@pytest.mark.parametrize("n, lags", [(0, 0), (1, 4), (10, 7), (99, 12), (100, 12), (101, 13),
                                     (1000, 22), (12345, 40)])
def test_automatic_lag_rule(n, lags):
    assert auto_lags(n) == lags
    y = np.sin(np.arange(n) * 0.7)
    assert fast_kpss(y, "c", "auto")["lags"] == float(lags)


AUTO = object()


@pytest.mark.parametrize("text, lags", [
    ("7", 7), (" 7", 7), ("\t\n\v\f\r 7", 7), ("7 lags", 7), ("1e3", 1), ("+5", 5),
    ("0x10", 0), ("007", 7), ("-2", -2), ("-3", -3), ("0", 0), ("12\x0034", 12),
    ("2147483647", 2147483647), ("-2147483648", -2147483648),
    # nothing to read, or out of the 32-bit range: the automatic rule, silently
    ("", AUTO), ("abc", AUTO), ("None", AUTO), ("AUTO", AUTO), ("auto ", AUTO), ("- 3", AUTO),
    ("+-3", AUTO), ("99999999999", AUTO), ("2147483648", AUTO), ("-2147483649", AUTO),
    ("9" * 40, AUTO), ("\u0663", AUTO),
    (b"12", 12), (b"auto", AUTO),
])
def test_nlags_text(text, lags):
    n = len(WALK)
    expected = auto_lags(n) if lags is AUTO else lags
    assert internal.kpss_parse_lag_count(text) == (None if lags is AUTO else lags)
    result = fast_kpss(WALK, "c", text)
    assert result["lags"] == float(expected)
    assert result["kpss_stat"] == kpss_in_order(WALK, "c", expected)


def test_negative_lag_count_is_the_plain_variance():
    plain = fast_kpss(WALK, "c", "0")
    assert fast_kpss(WALK, "c", "-3") == {**plain, "lags": -3.0}


@every_simd_level
@pytest.mark.parametrize("regression", ["c", "ct", "n"])
@pytest.mark.parametrize("n, lags", [(200, 0), (200, 7), (200, 8), (200, 15), (200, 16),
                                     (200, 31), (200, 32), (200, 33), (250, 71), (20, 19),
                                     (20, 25), (5, 100), (70, 40), (100, 64), (200, 47), (200, 48), (200, 72),
                                     (300, 143), (300, 144), (60, 80)])
def test_every_kernel_gives_the_in_order_statistic(level, regression, n, lags):
    y = np.cumsum(RNG.standard_normal(n)) + 0.1 * np.arange(n)
    result = internal.fast_kpss_at(level, y, regression, str(lags))
    assert result["kpss_stat"] == kpss_in_order(y, regression, lags)
    assert result == fast_kpss(y, regression, str(lags))


def test_lags_past_the_data_still_set_the_weights():
    y = WALK[:10]
    wide = fast_kpss(y, "c", "20")
    assert wide["lags"] == 20.0
    assert wide["kpss_stat"] != fast_kpss(y, "c", "9")["kpss_stat"]
    assert wide["kpss_stat"] == kpss_in_order(y, "c", 20)


def test_largest_lag_count_ends_promptly():
    # The sweep stops at n - 1; the weights divide by 2^31.
    result = fast_kpss(WALK, "ct", "2147483647")
    assert result["lags"] == 2147483647.0
    assert result["kpss_stat"] == kpss_in_order(WALK, "ct", 2147483647)


@every_simd_level
@pytest.mark.parametrize("n, first, count", [
    (150, 0, 150), (150, 3, 121), (150, 1, 40), (150, 0, 20), (150, 9, 8), (40, 30, 5), (0, 0, 3),
    (260, 0, 217), (260, 70, 75),
])
def test_every_kernel_sums_each_lag_in_order(level, n, first, count):
    e = RNG.standard_normal(n) * np.exp(RNG.uniform(-20, 20, n))  # magnitudes that expose reordering
    sums = internal.kpss_lag_product_sums(e, first, count, level)
    assert len(sums) == count
    for j, got in enumerate(sums):
        k = first + j
        expected = 0.0
        for i in range(k, n):
            expected += e[i - k] * e[i]
        assert got == expected


@pytest.mark.parametrize("regression, p_value", [
    ("C", 0.1), ("n", 0.1), ("", 0.1), ("c\x00", 0.1), ("ct ", 0.1), (b"c", 0.01), (b"ct", 0.01),
])
def test_regression_is_matched_exactly(regression, p_value):
    trending = np.arange(1.0, 301.0) ** 1.5 + WALK
    result = fast_kpss(trending, regression, "4")
    assert result["p_value"] == p_value
    key = regression.decode() if isinstance(regression, bytes) else regression
    mode = key if key in ("c", "ct") else "n"
    assert result["kpss_stat"] == kpss_in_order(trending, mode, 4)


@pytest.mark.parametrize("regression", ["c", "ct"])
@pytest.mark.parametrize("y, lags", [
    ([], 0.0),                  # 0/0
    ([2.5], 4.0),               # a single residual of 0; "ct" hits the denominator floor
    (np.zeros(50), 11.0),       # all residuals 0
    ([1.0, np.nan, 3.0], 5.0),  # NaN propagates
    (np.full(40, 7.25), 10.0),  # constant: residuals 0 around the level (and trend)
])
def test_degenerate_data_gives_nan_and_top_p_value(regression, y, lags):
    result = fast_kpss(np.asarray(y, dtype=float), regression)
    assert math.isnan(result["kpss_stat"])
    assert (result["lags"], result["p_value"]) == (lags, 0.2)


def test_degenerate_data_without_detrending():
    assert math.isnan(fast_kpss([], "n")["kpss_stat"])
    assert fast_kpss(np.zeros(5), "n")["p_value"] == 0.1


THRESHOLDS = [("c", 0.739, 0.01, 0.05), ("c", 0.463, 0.05, 0.1), ("c", 0.347, 0.1, 0.2),
              ("ct", 0.216, 0.01, 0.05), ("ct", 0.146, 0.05, 0.1), ("ct", 0.119, 0.1, 0.2)]


@pytest.mark.parametrize("regression, critical, above, at", THRESHOLDS)
def test_p_value_steps(regression, critical, above, at):
    p = internal.kpss_p_value
    assert p(np.nextafter(critical, np.inf), regression) == above
    assert p(critical, regression) == at  # equal falls to the next row
    assert p(np.nextafter(critical, -np.inf), regression) == at


@pytest.mark.parametrize("stat, c, ct, other", [
    (math.inf, 0.01, 0.01, 0.1), (100.0, 0.01, 0.01, 0.1), (0.0, 0.2, 0.2, 0.1),
    (-1.0, 0.2, 0.2, 0.1), (math.nan, 0.2, 0.2, 0.1), (0.3, 0.2, 0.01, 0.1),
])
def test_p_value_table_ends(stat, c, ct, other):
    p = internal.kpss_p_value
    assert (p(stat, "c"), p(stat, "ct"), p(stat, "C"), p(stat, "")) == (c, ct, other, other)


def test_strided_and_unaligned_input_match_a_contiguous_copy():
    base = np.cumsum(RNG.standard_normal(600))
    raw = np.frombuffer(b"\0" + base.tobytes(), dtype=np.uint8)
    unaligned = np.frombuffer(raw.data, dtype=np.float64, count=600, offset=1)
    for view in (base[::2], base[::-3], base[5:400:7], unaligned):
        copy = np.ascontiguousarray(view)
        for regression in ("c", "ct", "n"):
            assert fast_kpss(view, regression, "20") == fast_kpss(copy, regression, "20")


def test_series_of_2_to_the_31_elements_is_refused():
    huge = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(2**31,), strides=(0,))
    with pytest.raises(ValueError, match="series too long"):
        fast_kpss(huge)


@needs_real_allocator
def test_working_space_that_cannot_be_had_is_a_memory_error():
    # 2^31 - 1 elements read through a zero stride need 16 GiB of residuals;
    # under a 2 GiB address-space headroom the allocation fails up front.
    code = textwrap.dedent("""
        import resource
        import numpy as np
        from _cpp_core import fast_kpss
        y = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(2**31 - 1,), strides=(0,))
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 2**31, resource.RLIM_INFINITY))
        try:
            fast_kpss(y)
        except MemoryError:
            print("MemoryError")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    assert out.stdout.strip() == "MemoryError", out.stderr


def ar1(n, phi, rng):
    x = np.empty(n)
    x[0] = rng.standard_normal()
    for i in range(1, n):
        x[i] = phi * x[i - 1] + rng.standard_normal()
    return x


def oracle_series():
    rng = np.random.default_rng(99)
    return {
        "random walk": np.cumsum(rng.standard_normal(800)),
        "AR(1) 0.7": ar1(1000, 0.7, rng) + 3.0,
        "trend stationary": 0.02 * np.arange(600) + rng.standard_normal(600),
        "walk with drift": np.cumsum(0.1 + rng.standard_normal(400)),
    }


@pytest.mark.parametrize("regression", ["c", "ct"])
@pytest.mark.parametrize("name", list(oracle_series()))
def test_statistic_matches_statsmodels(name, regression):
    from statsmodels.tsa.stattools import kpss

    y = oracle_series()[name]
    for nlags in ("auto", "0", "5", "40"):
        ours = fast_kpss(y, regression, nlags)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            stat = kpss(y, regression=regression, nlags=int(ours["lags"]))[0]
        assert ours["kpss_stat"] == pytest.approx(stat, rel=1e-10)
