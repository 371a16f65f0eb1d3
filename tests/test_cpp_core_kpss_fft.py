"""cpp_core.kpss's long-lag path: the lag sums by FFT against exact sums,
every instruction set against the baseline bit for bit, and the statistic
against statsmodels on both sides of the switch between the two paths."""
import warnings

import numpy as np
import pytest

import _cpp_core_internal as internal
import cpp_core
from conftest import every_simd_level

sm_tools = pytest.importorskip("statsmodels.tsa.stattools")

RNG = np.random.default_rng(25)


def exact_lag_sums(e, first, count):
    # Integer data summed in 64-bit integers: exact.
    n = len(e)
    if count > 1_000:
        full = np.correlate(e, e, "full")[n - 1:] if n else np.zeros(0, np.int64)
        return np.array([full[k] if k < n else 0 for k in range(first, first + count)], float)
    return np.array([np.dot(e[: n - k], e[k:]) if k < n else 0 for k in range(first, first + count)],
                    float)


@every_simd_level
@pytest.mark.parametrize("n, first, count", [
    (100_000, 0, 181),      # the automatic bandwidth at n = 100,000, one transform of 1024 a block
    (100_000, 13, 168),     # what kpss asks for there: the lags past the bandwidth search
    (5_000, 3, 4_997),      # every lag the series has: one block, M = 2^14
    (3_000, 0, 3_010),      # lags at and past n give 0
    (37, 0, 40),            # the smallest transform
    (1, 0, 3),
    (0, 0, 2),
    (20_000, 0, 19_999),    # M = 2^16
])
def test_fft_lag_sums_are_within_rounding_of_the_exact_sums(level, n, first, count):
    scale = 2.0 ** -9  # exact: the data are integers times a power of two
    e = RNG.integers(-(2**13), 2**13, n)
    sums = np.array(internal.kpss_fft_lag_product_sums(e * scale, first, count, level))
    exact = exact_lag_sums(e, first, count) * scale**2
    energy = float(np.dot(e, e)) * scale**2
    assert sums.shape == (count,)
    assert np.all(np.abs(sums - exact) <= 1e-14 * energy)
    assert np.all(sums[max(n - first, 0):] == 0.0)
    baseline = internal.kpss_fft_lag_product_sums(e * scale, first, count, "baseline")
    assert np.array_equal(np.array(baseline).view(np.int64), sums.view(np.int64))


@every_simd_level
def test_fft_lag_sums_of_wildly_scaled_values(level):
    # Magnitudes from e^-20 to e^20: the error stays on the scale of the
    # energy, whatever the size of one lag's sum.
    n = 20_000
    e = RNG.standard_normal(n) * np.exp(RNG.uniform(-20, 20, n))
    sums = np.array(internal.kpss_fft_lag_product_sums(e, 0, 300, level))
    exact = np.array([float(np.dot(e[: n - k].astype(np.longdouble), e[k:].astype(np.longdouble)))
                      for k in range(300)])
    assert np.all(np.abs(sums - exact) <= 1e-14 * exact[0])


def test_switch_between_the_paths():
    # Few lags stay direct at any n; the automatic bandwidth at n = 100,000
    # (about 180) goes by FFT; a short series stays direct even at many lags.
    assert not internal.kpss_fft_pays(100_000, 0, 60)
    assert internal.kpss_fft_pays(100_000, 13, 180)
    assert not internal.kpss_fft_pays(500, 0, 400)
    assert not internal.kpss_fft_pays(1, 0, 0)
    assert internal.kpss_fft_size(100_000, 180) == 1024


def reference(y, regression, nlags):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return sm_tools.kpss(y, regression, nlags, result_object=True)


@pytest.mark.parametrize("regression", ["c", "ct"])
@pytest.mark.parametrize("n, nlags, by_fft", [
    (100_000, "auto", True),
    (100_000, 60, False),
    (100_000, 100, False),
    (100_000, 140, True),
    (100_000, 400, True),
    (20_000, 1_500, True),
    (2_500, 40, False),
])
def test_kpss_matches_statsmodels_on_both_sides_of_the_switch(n, nlags, by_fft, regression):
    # A stationary series with a little drift, at a price level: the
    # long-run variance has real autocovariances to add up.
    walk = np.cumsum(RNG.standard_normal(n)) * 0.01
    y = 100.0 + walk + np.convolve(RNG.standard_normal(n + 4), np.ones(5) / 5, "valid")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ours = cpp_core.kpss(y, regression, nlags)
    ref = reference(y, regression, nlags)
    assert ours.used_lag == ref.lags
    known = int(n ** (2 / 9)) + 1 if nlags == "auto" else 0
    assert internal.kpss_fft_pays(n, known, ours.used_lag) == by_fft
    assert ours.statistic == pytest.approx(ref.statistic, rel=1e-9)
    assert ours.pvalue == pytest.approx(ref.pvalue, rel=1e-9)
