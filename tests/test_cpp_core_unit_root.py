"""cpp_core.adf, kpss and coint against statsmodels' adfuller, kpss and coint.

statsmodels is the black-box oracle: statistics and p-values to 1e-9
relative, lags and nobs exactly, over every option value, short series, high
price levels and statsmodels' own bundled datasets.
"""
import math
import warnings

import numpy as np
import pytest

import cpp_core

sm_tools = pytest.importorskip("statsmodels.tsa.stattools")
sm_datasets = pytest.importorskip("statsmodels.datasets")

RTOL = 1e-9
LEVELS = ("1%", "5%", "10%")


def close(ours, theirs, rtol=RTOL):
    # A statistic near zero is compared on the scale of a typical statistic.
    return abs(ours - theirs) <= rtol * max(abs(theirs), 1.0)


def reference_adf(y, max_lag, regression, autolag):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return sm_tools.adfuller(y, maxlag=max_lag, regression=regression, autolag=autolag,
                                 result_object=True)


def assert_adf_matches(y, max_lag, regression, autolag, reference_y=None):
    ref = reference_adf(y if reference_y is None else reference_y, max_lag, regression, autolag)
    ours = cpp_core.adf(y, max_lag, regression, autolag)
    assert (ours.used_lag, ours.nobs) == (ref.lags, ref.nobs)
    terms = {"n": 0, "c": 1, "ct": 2, "ctt": 3}[regression]
    if ours.nobs > terms + 1 + ours.used_lag:  # else no residual degree of freedom
        assert close(ours.statistic, ref.statistic), (ours.statistic, ref.statistic)
        assert close(ours.pvalue, ref.pvalue)
    for level in LEVELS:
        assert close(ours.critical_values[level], ref.critical_values[level], 1e-14)
    if autolag is None:
        assert np.isnan(ours.icbest)
    elif not exact_fit_on_common_sample(len(y), max_lag, regression, ours.used_lag):
        assert close(ours.icbest, ref.icbest)


def exact_fit_on_common_sample(n, max_lag, regression, lag):
    # Short series at the largest lag can leave no residual degree of freedom:
    # the criterion is then the log of a rounding error in both libraries.
    terms = {"n": 0, "c": 1, "ct": 2, "ctt": 3}[regression]
    if max_lag is None:
        max_lag = min(int(np.ceil(12 * (n / 100) ** 0.25)), n // 2 - terms - 1)
    return n - 1 - max_lag <= terms + 1 + lag


def random_walk(n, seed, drift=0.0):
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.standard_normal(n) + drift)


def ar1(n, seed, phi=0.6):
    e = np.random.default_rng(seed).standard_normal(n)
    y = np.empty(n)
    y[0] = e[0]
    for i in range(1, n):
        y[i] = phi * y[i - 1] + e[i]
    return y


def macro(column):
    return sm_datasets.macrodata.load_pandas().data[column].to_numpy()


DATASETS = {
    "realgdp": lambda: macro("realgdp"),
    "log_realcons": lambda: np.log(macro("realcons")),
    "infl": lambda: macro("infl"),
    "unemp": lambda: macro("unemp"),
    "sunspots": lambda: sm_datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(),
    "nile": lambda: sm_datasets.nile.load_pandas().data["volume"].to_numpy(),
}


@pytest.mark.parametrize("regression", ["c", "ct", "ctt", "n"])
@pytest.mark.parametrize("autolag", ["AIC", "BIC", "t-stat", None])
@pytest.mark.parametrize("name", sorted(DATASETS))
def test_adf_matches_statsmodels_on_its_datasets(name, regression, autolag):
    assert_adf_matches(DATASETS[name](), None, regression, autolag)


@pytest.mark.parametrize("regression", ["c", "ct", "ctt", "n"])
@pytest.mark.parametrize("autolag", ["aic", "bic", "t-stat", None])
@pytest.mark.parametrize("n, max_lag", [(12, None), (13, 1), (25, None), (40, 0), (40, 3),
                                        (250, None), (1000, 5)])
def test_adf_matches_statsmodels_over_options_and_lengths(n, max_lag, regression, autolag):
    for y in (random_walk(n, n), ar1(n, n + 1), random_walk(n, n + 2, drift=0.3)):
        assert_adf_matches(y, max_lag, regression, autolag)


@pytest.mark.parametrize("regression", ["c", "ct", "ctt"])
@pytest.mark.parametrize("level", [1e3, 1e6, 1e9])
def test_adf_at_high_price_levels_matches_the_shifted_series(regression, level):
    # With a constant the statistic does not depend on the level; statsmodels'
    # own arithmetic loses digits at high levels, so it is asked about the
    # same series shifted to zero, and we about the series itself.
    y = random_walk(2000, 7) * 0.01 + level
    assert_adf_matches(y, None, regression, "aic", reference_y=y - y[0])  # exact difference


def test_adf_long_series_with_trend_matches():
    # max_lag kept small: statsmodels needs minutes for the default 68 lags.
    y = random_walk(100_000, 11, drift=0.05) + 1e4
    assert_adf_matches(y, 6, "ct", "aic", reference_y=y - y[0])


@pytest.mark.parametrize("n, regression", [(3, "c"), (7, "ctt"), (1, "n")])
def test_adf_too_short_for_the_regression(n, regression):
    with pytest.raises(ValueError, match="too short"):
        cpp_core.adf(random_walk(n, 0), regression=regression)


def test_adf_max_lag_beyond_the_sample():
    with pytest.raises(ValueError, match=r"max_lag must be at most n // 2"):
        cpp_core.adf(random_walk(10, 0), max_lag=4, regression="c")
    cpp_core.adf(random_walk(10, 0), max_lag=3, regression="c")


def test_adf_constant_series():
    with pytest.raises(ValueError, match="constant"):
        cpp_core.adf(np.full(50, 3.0))


def test_adf_reports_nan_counts_where_no_lag_could_be_fitted():
    # every lag's design is singular: statsmodels gives a NaN statistic too
    degenerate = np.array([0.0, 0.0, 0.0, 1.0])
    r = cpp_core.adf(degenerate)
    assert all(math.isnan(v) for v in (r.statistic, r.pvalue, r.used_lag, r.nobs))
    walk = random_walk(40, 3)
    panel = cpp_core.adf(np.stack([np.r_[degenerate, np.full(36, np.nan)], walk], axis=1),
                         nan_policy="omit")
    alone = cpp_core.adf(walk)
    assert panel.used_lag.dtype == panel.nobs.dtype == np.float64
    assert np.isnan(panel.used_lag[0]) and np.isnan(panel.nobs[0])
    assert (panel.used_lag[1], panel.nobs[1]) == (alone.used_lag, alone.nobs)
    # NaN under propagate: no lag was chosen either; other panels keep int64
    propagated = cpp_core.adf(np.stack([walk, np.r_[walk[:-1], np.nan]], axis=1))
    assert propagated.used_lag[0] == alone.used_lag and np.isnan(propagated.used_lag[1])
    assert cpp_core.adf(np.stack([walk, walk[::-1]], axis=1)).used_lag.dtype == np.int64


def test_adf_unpacks_like_adfuller():
    stat, pvalue, lag, nobs, crit, icbest = cpp_core.adf(random_walk(300, 1))
    assert set(crit) == set(LEVELS) and nobs == 299 - lag


# ---------------------------------------------------------------------- KPSS


def assert_kpss_matches(y, regression, nlags):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = sm_tools.kpss(y, regression, nlags, result_object=True)
        ours = cpp_core.kpss(y, regression, nlags)
    assert ours.used_lag == ref.lags and ours.nobs == len(y)
    assert close(ours.statistic, ref.statistic) and close(ours.pvalue, ref.pvalue)
    assert ours.critical_values == ref.critical_values


@pytest.mark.parametrize("regression", ["c", "ct"])
@pytest.mark.parametrize("nlags", ["auto", "legacy", 0, 4])
@pytest.mark.parametrize("n", [5, 12, 100, 2500])
def test_kpss_matches_statsmodels(n, regression, nlags):
    for y in (random_walk(n, n), ar1(n, n + 1, 0.3) + 50.0):
        assert_kpss_matches(y, regression, nlags)


@pytest.mark.parametrize("name", sorted(DATASETS))
@pytest.mark.parametrize("regression", ["c", "ct"])
def test_kpss_matches_statsmodels_on_its_datasets(name, regression):
    assert_kpss_matches(DATASETS[name](), regression, "auto")


def test_kpss_warns_outside_the_table():
    with pytest.warns(cpp_core.InterpolationWarning, match="smaller"):
        assert cpp_core.kpss(random_walk(500, 3)).pvalue == 0.01
    with pytest.warns(cpp_core.InterpolationWarning, match="greater"):
        assert cpp_core.kpss(np.sin(2.0 * np.arange(400)), nlags=0).pvalue == 0.1


def test_kpss_critical_values_depend_on_the_regression_only():
    walk = random_walk(100, 5)
    for regression in ("c", "ct"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            table = sm_tools.kpss(walk, regression)[3]
            r = cpp_core.kpss(np.stack([walk, np.r_[walk[:-1], np.nan]], axis=1), regression)
        assert np.isnan(r.statistic[1])
        for level, value in table.items():
            np.testing.assert_array_equal(r.critical_values[level], [value, value])


def test_kpss_lags_must_stay_below_the_length():
    with pytest.raises(ValueError, match="nlags must be below"):
        cpp_core.kpss(random_walk(10, 0), nlags=10)


# --------------------------------------------------------------------- coint


def cointegrated(n, k, seed, noise=1.0):
    rng = np.random.default_rng(seed)
    x = np.cumsum(rng.standard_normal((n, k)), axis=0) + 20.0
    y0 = x @ np.linspace(1.0, -0.5, k) + noise * rng.standard_normal(n)
    return y0, x


@pytest.mark.parametrize("trend", ["c", "ct", "ctt", "n"])
@pytest.mark.parametrize("autolag", ["aic", "bic", "t-stat", None])
@pytest.mark.parametrize("n, k, noise", [(40, 1, 1.0), (300, 1, 8.0), (300, 3, 1.0),
                                         (1000, 2, 30.0)])
def test_coint_matches_statsmodels(n, k, noise, trend, autolag):
    y0, x = cointegrated(n, k, n + k, noise)
    ref = sm_tools.coint(y0, x, trend=trend, autolag=autolag)
    ours = cpp_core.coint(y0, x, trend, autolag=autolag, axis=0)
    assert close(ours.statistic, ref[0]) and close(ours.pvalue, ref[1])
    np.testing.assert_allclose([ours.critical_values[lv] for lv in LEVELS], ref[2], rtol=1e-14)


def test_coint_on_macrodata():
    data = sm_datasets.macrodata.load_pandas().data
    y0, y1 = np.log(data["realcons"]), np.log(data[["realgdp", "realinv"]])
    ref = sm_tools.coint(y0, y1)
    ours = cpp_core.coint(y0, y1, axis=0)
    assert close(ours.statistic, ref[0]) and close(ours.pvalue, ref[1])


def test_coint_of_collinear_series_is_certain():
    y = random_walk(200, 4)
    result = cpp_core.coint(y, 2.0 * y + 1.0)
    assert result.statistic == -np.inf and result.pvalue == 0.0


def test_coint_unpacks_like_statsmodels():
    y0, x = cointegrated(200, 1, 9)
    stat, pvalue, crit = cpp_core.coint(y0, x[:, 0])
    assert crit.shape == (3,) and pvalue < 0.05


def unaligned_copy(values):
    raw = np.zeros(values.nbytes + 1, np.uint8)
    copy = np.frombuffer(raw.data, np.float64, len(values), offset=1)
    copy[:] = values
    return copy


@pytest.mark.parametrize("layout", [
    lambda y: y[::2],                                   # strided
    lambda y: unaligned_copy(y[::2]),                   # misaligned for a double
    lambda y: np.stack([y[::2], y[1::2]], axis=1)[:, 0],  # a column of a panel
    lambda y: np.asfortranarray(np.stack([y[::2], y[1::2]]))[0],
])
@pytest.mark.parametrize("test", [cpp_core.adf, cpp_core.kpss])
def test_every_layout_gives_the_bits_of_a_contiguous_series(layout, test):
    # A contiguous finite series is read in place, any other one copied first.
    y = 100.0 + np.cumsum(np.random.default_rng(3).standard_normal(6_000)) * 0.1
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        contiguous = test(np.ascontiguousarray(y[::2]))
        ours = test(layout(y))
        gappy = y[::2].copy()
        gappy[1_000] = np.nan
        omitted = test(gappy, nan_policy="omit")
        shortened = test(np.delete(y[::2], 1_000))
    assert ours.statistic == contiguous.statistic and ours.used_lag == contiguous.used_lag
    assert omitted.statistic == shortened.statistic and omitted.nobs == shortened.nobs
    assert math.isnan(test(gappy).statistic)


@pytest.mark.parametrize("test", [cpp_core.adf, cpp_core.kpss])
def test_a_series_is_constant_only_when_no_value_differs(test):
    with pytest.raises(ValueError, match="constant"):
        test(np.full(60, -0.0) + np.r_[np.zeros(30), np.full(30, 0.0)])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        test(np.r_[np.full(59, 3.0), 3.0 + 2.0**-40])  # tested, not refused
