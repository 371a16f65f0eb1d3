"""cpp_core.phillips_perron and dfgls against arch's PhillipsPerron and DFGLS.

arch is the black-box oracle for the statistics: to 1e-9 relative, lags and
nobs exactly, over every option value, short series, high price levels and
statsmodels' bundled macro data. arch's p-values and critical values come
from its own simulated tables, which are not published; ours are the
published surfaces (MacKinnon 1994 p-values and 2010 critical values,
Elliott-Rothenberg-Stock's Table 1), checked exactly against statsmodels'
implementation of MacKinnon's surfaces, and against arch within the bounds
measured below.

DF-GLS's lag search follows Perron and Qu (2007), as arch's docstring says:
the lag is chosen on y detrended by least squares, by the search of an ADF
regression without terms, and the test runs at that lag on the GLS-detrended
series. arch's lags are asserted exactly for every method; independently,
statsmodels' adfuller on the least-squares-detrended series gives the same
lag for "aic" and "bic", and the "maic" and "t-stat" searches written out
with NumPy give it for those (arch's t-stat search scales by SSR/N, where
adfuller's divides by N - k).
"""
import math
import warnings

import numpy as np
import pytest

import cpp_core

arch_unitroot = pytest.importorskip("arch.unitroot")
arch_exceptions = pytest.importorskip("arch.utility.exceptions")
adfvalues = pytest.importorskip("statsmodels.tsa.adfvalues")
sm_datasets = pytest.importorskip("statsmodels.datasets")
sm_tools = pytest.importorskip("statsmodels.tsa.stattools")

RTOL = 1e-9
LEVELS = ("1%", "5%", "10%")
# Measured largest differences from arch's simulated tables over the series
# of this file and random walks of 30 to 5,000 values (Dec 2026, arch 7):
# - Phillips-Perron tau: p-values 0.0046 from n = 30 on, 0.048 at n = 20;
#   critical values 0.0007.
# - DF-GLS, trend "c" (MacKinnon's no-constant surfaces, as ERS prescribe):
#   p-values 0.007; critical values 0.6 at n = 30, 0.22 at 100, 0.114 at
#   203, 0.05 at 500, 0.008 at 5,000 (arch's table has its own finite-sample
#   terms).
# - DF-GLS, trend "ct" (ERS Table 1): critical values 1.09 at n = 20, 0.48 at
#   30, 0.084 at 60 and 0.07 from 100 to 5,000.
PP_PVALUE_BOUND = {20: 0.05}  # by length; 0.005 otherwise
DFGLS_PVALUE_BOUND = 0.008
DFGLS_CRITICAL_BOUND = 0.12  # from n = 200 on
# The p-values without a published surface (Phillips-Perron rho, DF-GLS "ct",
# Zivot-Andrews) are read from our own simulated null distributions
# (src/timeseries/unit_root_null_tables.h, checked for uniformity under the
# null in test_cpp_core_unit_root_null.py). Largest |ours - arch| measured
# over the cases of this file (Dec 2026, arch 7), from n = 80 on: rho 0.021
# (trend "n"), 0.007 ("c"), 0.059 ("ct"); DF-GLS "ct" 0.047; Zivot-Andrews
# 0.114 (break "c"), 0.023 ("t"), 0.039 ("ct"). At n = 20, below the tables'
# smallest T (24, where they are held), rho 0.034, 0.11 and 0.24, DF-GLS 0.28.
# Away from n = 20 the gaps shrink as n grows (DF-GLS "ct" on random walks:
# 0.20 at n = 50, 0.11 at 100, 0.056 at 200, 0.017 at 500, 0.006 at 1,000),
# as if arch's tables held no finite-sample terms; ours do, and arch's
# Zivot-Andrews "c" p-values of 400 random walks of 300 values put 0.815 (not
# 0.9) of them at most 0.9. In the lower tail (p <= 0.1) the two agree within
# 0.016 from n = 200 (tested below); at n = 100 within 0.021 (rho "ct") and
# 0.032 (DF-GLS).
PP_RHO_PVALUE_BOUND = {"n": 0.03, "c": 0.012, "ct": 0.07}
PP_RHO_SHORT_BOUND = 0.25  # n = 20
DFGLS_TREND_PVALUE_BOUND = {20: 0.3}  # by length; 0.06 otherwise
ZA_PVALUE_BOUND = {"c": 0.125, "t": 0.03, "ct": 0.05}


def close(ours, theirs, rtol=RTOL):
    # A statistic near zero is compared on the scale of a typical statistic.
    return abs(ours - theirs) <= rtol * max(abs(theirs), 1.0)


def random_walk(n, seed, level=0.0):
    return level + np.cumsum(np.random.default_rng(seed).standard_normal(n))


def ar1(n, seed, phi=0.5):
    e = np.random.default_rng(seed).standard_normal(n)
    y = np.empty(n)
    y[0] = e[0]
    for i in range(1, n):
        y[i] = phi * y[i - 1] + e[i]
    return y


def level_break(n, seed):
    y = ar1(n, seed, 0.7)
    y[n // 2:] += 5.0
    return y


def macro(column):
    return sm_datasets.macrodata.load_pandas().data[column].to_numpy()


SERIES = {
    "walk": lambda: random_walk(300, 1),
    "walk_at_1e3": lambda: random_walk(250, 2, 1e3),
    "ar1": lambda: ar1(400, 3),
    "level_break": lambda: level_break(300, 4),
    "realgdp": lambda: macro("realgdp"),
    "log_realinv": lambda: np.log(macro("realinv")),
    "short": lambda: random_walk(20, 5),
}


# ------------------------------------------------------------ Phillips-Perron


@pytest.mark.parametrize("lags", [None, 0, 5])
@pytest.mark.parametrize("test_type", ["tau", "rho"])
@pytest.mark.parametrize("trend", ["n", "c", "ct"])
@pytest.mark.parametrize("name", sorted(SERIES))
def test_phillips_perron_matches_arch(name, trend, test_type, lags):
    y = SERIES[name]()
    ref = arch_unitroot.PhillipsPerron(y, lags=lags, trend=trend, test_type=test_type)
    ours = cpp_core.phillips_perron(y, lags=lags, trend=trend, test_type=test_type)
    assert (ours.lags, ours.nobs) == (ref.lags, ref.nobs)
    assert close(ours.stat, ref.stat), (ours.stat, ref.stat)
    if test_type == "tau":
        # The published surfaces, exactly as statsmodels evaluates them.
        assert close(ours.pvalue, adfvalues.mackinnonp(ours.stat, regression=trend), 1e-12)
        crit = adfvalues.mackinnoncrit(1, regression=trend, nobs=ours.nobs)
        for level, value in zip(LEVELS, crit):
            assert close(ours.critical_values[level], value, 1e-14)
        assert abs(ours.pvalue - ref.pvalue) <= PP_PVALUE_BOUND.get(len(y), 0.005)
        for level in LEVELS:
            assert abs(ours.critical_values[level] - ref.critical_values[level]) <= 1e-3
    else:
        bound = PP_RHO_SHORT_BOUND if len(y) == 20 else PP_RHO_PVALUE_BOUND[trend]
        assert abs(ours.pvalue - ref.pvalue) <= bound, (ours.pvalue, ref.pvalue)
        # No published table either: the critical values are the quantiles
        # of the simulation the p-value reads, so the two verdicts agree, and
        # they are within RHO_CRITICAL_BOUND of arch's own simulated values.
        for level in LEVELS:
            crit = ours.critical_values[level]
            assert (ours.stat < crit) == (ours.pvalue < float(level[:-1]) / 100)
            bound = RHO_CRITICAL_SHORT_BOUND if len(y) == 20 else RHO_CRITICAL_BOUND
            assert abs(crit - ref.critical_values[level]) <= bound


# Measured largest distances of the simulated rho critical values from
# arch's: 0.92-1.32 at n = 203..400 (the simulation is of the default lags,
# whose finite-sample quantiles lie below the Dickey-Fuller ones arch's sit
# near), 3.45 at n = 20.
RHO_CRITICAL_BOUND = 1.5
RHO_CRITICAL_SHORT_BOUND = 3.6


@pytest.mark.parametrize("trend", ["c", "ct"])
def test_phillips_perron_at_a_high_level_matches_the_shifted_series(trend):
    # With a constant the statistic does not depend on the level; arch's own
    # arithmetic loses digits at 1e6, so it is asked about the series
    # shifted to zero, and we about the series itself.
    y = random_walk(2000, 6) * 0.01 + 1e6
    ref = arch_unitroot.PhillipsPerron(y - y[0], trend=trend)
    assert close(cpp_core.phillips_perron(y, trend=trend).stat, ref.stat)


# --------------------------------------------------------------------- DF-GLS


def gls_detrended(y, trend):
    # Elliott, Rothenberg and Stock's detrending, written out with NumPy.
    n = len(y)
    a = 1.0 + (-7.0 if trend == "c" else -13.5) / n
    z = np.ones((n, 1)) if trend == "c" else np.column_stack([np.ones(n), np.arange(1.0, n + 1)])
    yq, zq = y.copy(), z.copy()
    yq[1:] -= a * y[:-1]
    zq[1:] -= a * z[:-1]
    return y - z @ np.linalg.lstsq(zq, yq, rcond=None)[0]


def assert_dfgls_tables(ours, ref_pvalue, ref_critical, trend, n):
    if trend == "c":
        assert close(ours.pvalue, adfvalues.mackinnonp(ours.stat, regression="n"), 1e-12)
        crit = adfvalues.mackinnoncrit(1, regression="n", nobs=ours.nobs)
        for level, value in zip(LEVELS, crit):
            assert close(ours.critical_values[level], value, 1e-14)
        assert abs(ours.pvalue - ref_pvalue) <= DFGLS_PVALUE_BOUND
    else:
        assert abs(ours.pvalue - ref_pvalue) <= DFGLS_TREND_PVALUE_BOUND.get(n, 0.06)
    if n >= 200:
        for level in LEVELS:
            assert abs(ours.critical_values[level] - ref_critical[level]) <= DFGLS_CRITICAL_BOUND


@pytest.mark.parametrize("lags", [0, 3, 8])
@pytest.mark.parametrize("trend", ["c", "ct"])
@pytest.mark.parametrize("name", sorted(SERIES))
def test_dfgls_with_given_lags_matches_arch(name, trend, lags):
    y = SERIES[name]()
    ref = arch_unitroot.DFGLS(y, lags=lags, trend=trend)
    ours = cpp_core.dfgls(y, lags=lags, trend=trend)
    assert (ours.lags, ours.nobs) == (ref.lags, ref.nobs)
    assert close(ours.stat, ref.stat), (ours.stat, ref.stat)
    assert_dfgls_tables(ours, ref.pvalue, ref.critical_values, trend, len(y))


def ols_detrended(y, trend):
    n = len(y)
    z = np.ones((n, 1)) if trend == "c" else np.column_stack([np.ones(n), np.arange(1.0, n + 1)])
    return y - z @ np.linalg.lstsq(z, y, rcond=None)[0]


def near_unit_root(n, seed, level=0.0):
    # AR(1) at 0.95 with an MA(1) error: lags matter to the search.
    e = np.random.default_rng(seed).standard_normal(n)
    y = np.empty(n)
    y[0] = e[0]
    for i in range(1, n):
        y[i] = 0.95 * y[i - 1] + e[i] + 0.5 * e[i - 1]
    return level + y


LAG_SEARCH_SERIES = {**SERIES, **{
    f"{kind}_{n}_{level:g}": (lambda kind=kind, n=n, level=level: (
        random_walk(n, n, level) if kind == "walk" else near_unit_root(n, n + 1, level)))
    for kind in ("walk", "near_unit_root") for n in (21, 25, 33, 60, 140, 700, 2500)
    for level in (0.0, 1e3)}}


@pytest.mark.parametrize("max_lags", [None, 4])
@pytest.mark.parametrize("method", ["aic", "bic", "t-stat", "maic"])
@pytest.mark.parametrize("trend", ["c", "ct"])
@pytest.mark.parametrize("name", sorted(LAG_SEARCH_SERIES))
def test_dfgls_lag_search_matches_arch(name, trend, method, max_lags):
    y = LAG_SEARCH_SERIES[name]()
    ref = arch_unitroot.DFGLS(y, trend=trend, max_lags=max_lags, method=method)
    ours = cpp_core.dfgls(y, trend=trend, max_lags=max_lags, method=method)
    assert (ours.lags, ours.nobs) == (ref.lags, ref.nobs)
    assert close(ours.stat, ref.stat), (ours.stat, ref.stat)


@pytest.mark.parametrize("max_lags", [None, 4])
@pytest.mark.parametrize("method", ["aic", "bic"])
@pytest.mark.parametrize("trend", ["c", "ct"])
@pytest.mark.parametrize("name", sorted(LAG_SEARCH_SERIES))
def test_dfgls_lag_is_adfuller_on_the_ols_detrended_series(name, trend, method, max_lags):
    # Perron and Qu's choice, from statsmodels: adfuller without terms on the
    # series detrended by least squares, up to the default or given bound;
    # the statistic at that lag is arch's.
    y = LAG_SEARCH_SERIES[name]()
    ours = cpp_core.dfgls(y, trend=trend, max_lags=max_lags, method=method)
    if max_lags is None:
        largest = min(math.ceil(12 * (len(y) / 100) ** 0.25), (len(y) - 1) // 2 - 1)
    else:
        largest = max_lags
    chosen = sm_tools.adfuller(ols_detrended(y, trend), maxlag=largest, regression="n",
                               autolag=method.upper(),
                               result_object=True).lags
    assert ours.lags == chosen
    fixed = arch_unitroot.DFGLS(y, lags=ours.lags, trend=trend)
    assert ours.nobs == fixed.nobs
    assert close(ours.stat, fixed.stat), (ours.stat, fixed.stat)


def searched_lag(x, largest, method):
    # The searches written out with NumPy on the common sample of N rows.
    # "maic": Ng and Perron (2001), ln(s2) + 2 (tau + p) / N with
    # tau = b^2 sum(x[t-1]^2) / s2; "t-stat": from the largest lag down, the
    # first whose |t| >= 1.645, the variance s2 = SSR / N (arch's scaling).
    d = np.diff(x)
    rows = np.arange(largest, len(x) - 1)
    values = []
    for p in range(largest + 1):
        X = np.column_stack([x[rows]] + [d[rows - j] for j in range(1, p + 1)])
        b = np.linalg.lstsq(X, d[rows], rcond=None)[0]
        s2 = np.sum((d[rows] - X @ b) ** 2) / len(rows)
        if method == "maic":
            tau = b[0] ** 2 * np.sum(x[rows] ** 2) / s2
            values.append(math.log(s2) + 2 * (tau + p) / len(rows))
        else:
            values.append(abs(b[-1]) / math.sqrt(s2 * np.linalg.inv(X.T @ X)[-1, -1]))
    if method == "maic":
        return int(np.argmin(values))
    return next((p for p in range(largest, 0, -1) if values[p] >= 1.6448536269514722), 0)


@pytest.mark.parametrize("method", ["maic", "t-stat"])
@pytest.mark.parametrize("trend", ["c", "ct"])
@pytest.mark.parametrize("name", ["walk", "ar1", "near_unit_root_60_0", "near_unit_root_140_1000",
                                  "walk_33_0", "level_break"])
def test_dfgls_search_is_the_published_rule_on_the_ols_detrended_series(name, trend, method):
    y = LAG_SEARCH_SERIES[name]()
    largest = min(math.ceil(12 * (len(y) / 100) ** 0.25), (len(y) - 1) // 2 - 1)
    ours = cpp_core.dfgls(y, trend=trend, method=method)
    assert ours.lags == searched_lag(ols_detrended(y, trend), largest, method)


@pytest.mark.parametrize("n, expected", [
    # Elliott, Rothenberg and Stock (1996), Table 1, at its tabulated sizes,
    # and halfway in 1/n between 100 and 200 (n = 400/3).
    (50, (-3.77, -3.19, -2.89)), (100, (-3.58, -3.03, -2.74)), (200, (-3.46, -2.93, -2.64)),
    (10**7, (-3.48, -2.89, -2.57)), (133, (-3.52, -2.98, -2.69)),
])
def test_dfgls_trend_critical_values_are_the_published_table(n, expected):
    r = cpp_core.dfgls(random_walk(n, n), trend="ct", lags=0) if n < 10**6 else None
    if r is None:  # the asymptotic row, without a ten-million-point test
        r = cpp_core.dfgls(random_walk(5000, 1), trend="ct", lags=0)
        values = [r.critical_values[level] for level in LEVELS]
        assert all(abs(v - e) < 0.02 for v, e in zip(values, expected))
        return
    values = [r.critical_values[level] for level in LEVELS]
    assert np.allclose(values, expected, atol=0.0051 if n == 133 else 1e-15)


# ----------------------------------------------------- panels, layout, NaNs


TESTS = [
    (cpp_core.phillips_perron, {}), (cpp_core.phillips_perron, {"trend": "ct", "test_type": "rho"}),
    (cpp_core.dfgls, {}), (cpp_core.dfgls, {"trend": "ct", "method": "t-stat"}),
]


def fields(r):
    return [r.stat, r.pvalue, r.lags, r.nobs, *(r.critical_values[level] for level in LEVELS)]


def same(a, b):
    return np.array_equal(np.asarray(a, dtype=float), np.asarray(b, dtype=float), equal_nan=True)


@pytest.fixture(params=[1, 2])
def threads(request):
    before = cpp_core.get_num_threads()
    cpp_core.set_num_threads(request.param)
    yield request.param
    cpp_core.set_num_threads(before)


@pytest.mark.parametrize("test, options", TESTS)
def test_panel_columns_equal_single_calls_bit_for_bit(test, options, threads):
    rng = np.random.default_rng(8)
    Y = np.cumsum(rng.standard_normal((1500, 6)), axis=0) + np.array([0, 1e3, 0, 5, 0, 1e6])
    Y[:, 2] = ar1(1500, 9)
    panel = test(Y, **options)
    for j in range(Y.shape[1]):
        alone = test(np.ascontiguousarray(Y[:, j]), **options)
        for p, a in zip(fields(panel), fields(alone)):
            assert same(p[j], a)


@pytest.mark.parametrize("test, options", TESTS)
def test_nan_policies(test, options):
    Y = np.cumsum(np.random.default_rng(10).standard_normal((300, 3)), axis=0)
    Y[40, 1] = np.nan
    propagated = test(Y, **options)
    assert np.isnan(propagated.stat[1]) and not np.isnan(propagated.stat[[0, 2]]).any()
    assert np.isnan(propagated.lags[1])
    omitted = test(Y, nan_policy="omit", **options)
    alone = test(np.delete(Y[:, 1], 40), **options)
    assert same(omitted.stat[1], alone.stat) and omitted.nobs[1] == alone.nobs
    with pytest.raises(ValueError, match="nan_policy is 'raise'"):
        test(Y, nan_policy="raise", **options)


def test_dataframe_results_are_labelled_by_its_columns():
    pd = pytest.importorskip("pandas")
    Y = np.cumsum(np.random.default_rng(11).standard_normal((200, 2)), axis=0)
    frame = pd.DataFrame(Y, columns=["AAA", "BBB"])
    r = cpp_core.phillips_perron(frame)
    assert list(r.stat.index) == ["AAA", "BBB"]
    assert r.stat["BBB"] == cpp_core.phillips_perron(Y[:, 1]).stat
    table = r.to_frame()
    assert list(table.index) == ["AAA", "BBB"]
    assert list(table.columns) == ["stat", "pvalue", "lags", "nobs", "crit 1%", "crit 5%",
                                   "crit 10%"]
    assert "AAA" in r.summary() and "BBB" in r.summary()


def test_summary_and_repr_say_what_was_tested():
    y = random_walk(300, 1)
    pp = cpp_core.phillips_perron(y, test_type="rho")
    text = pp.summary()
    for words in ("Phillips-Perron test", "Z-alpha", "Test statistic", "P-value", "Lags",
                  "(5%)", "constant",
                  "Null hypothesis: The process contains a unit root.",
                  "Alternative hypothesis: The process is weakly stationary."):
        assert words in text
    assert f"{pp.stat:.4f}" in text
    assert repr(pp).startswith("PhillipsPerronResult(stat=")
    assert "Dickey-Fuller GLS" in cpp_core.dfgls(y).summary()


# ------------------------------------------------------------------ bad input


@pytest.mark.parametrize("call, message", [
    (lambda y: cpp_core.phillips_perron(y, trend="ctt"), "trend must be one of"),
    (lambda y: cpp_core.phillips_perron(y, test_type="t"), "test_type must be one of"),
    (lambda y: cpp_core.phillips_perron(y, lags=-1), "lags must be None or an integer"),
    (lambda y: cpp_core.phillips_perron(y, lags=100), r"lags must be at most n - 1 = 29"),
    (lambda y: cpp_core.phillips_perron(y, nan_policy="drop"), "nan_policy must be one of"),
    (lambda y: cpp_core.dfgls(y, trend="n"), "trend must be one of"),
    (lambda y: cpp_core.dfgls(y, method="hqic"), "method must be one of"),
    (lambda y: cpp_core.dfgls(y, max_lags=20), r"max_lags must be at most \(n - 1\) // 2 - 1 = 13"),
    (lambda y: cpp_core.dfgls(y, lags=14), r"lags must be at most \(n - 1\) // 2 - 1 = 13"),
    (lambda y: cpp_core.phillips_perron(np.ones(30)), "y is constant"),
    (lambda y: cpp_core.dfgls(np.ones(30)), "y is constant"),
    (lambda y: cpp_core.phillips_perron(np.ones((2, 3, 4))), r"shape \(n,\) or \(n, m\)"),
    (lambda y: cpp_core.phillips_perron(np.column_stack([y, np.ones(30)])), "series 1: y is const"),
])
def test_bad_input_is_refused_with_a_clear_message(call, message):
    with pytest.raises(ValueError, match=message):
        call(random_walk(30, 12))


@pytest.mark.parametrize("n, kwargs, minimum", [
    (3, {"trend": "c", "lags": 0}, 4), (4, {"trend": "ct", "lags": 1}, 5),
    (2, {"trend": "n", "lags": 0}, 3), (6, {"trend": "c"}, 8), (7, {"trend": "ct"}, 8),
])
def test_phillips_perron_too_short_names_the_minimum_as_arch_does(n, kwargs, minimum):
    y = random_walk(n, 13)
    with pytest.raises(ValueError, match=f"at least {minimum} observations"):
        cpp_core.phillips_perron(y, **kwargs)
    # arch refuses the same series and accepts the minimum length
    with pytest.raises(arch_exceptions.InfeasibleTestException), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        arch_unitroot.PhillipsPerron(y, **kwargs)
    longer = random_walk(minimum, 13)
    ref = arch_unitroot.PhillipsPerron(longer, **kwargs)
    ours = cpp_core.phillips_perron(longer, **kwargs)
    assert ours.lags == ref.lags and close(ours.stat, ref.stat, 1e-7)


# ------------------------------------------------------------- Zivot-Andrews

ZA_SERIES = {key: SERIES[key] for key in ("walk", "walk_at_1e3", "ar1", "level_break", "realgdp",
                                          "log_realinv")}
ZA_SERIES["short"] = lambda: random_walk(80, 14)
ZA_METHODS = {"aic": "AIC", "bic": "BIC", "t-stat": "t-stat"}
# Zivot and Andrews (1992), Tables 2-4, asymptotic rows; arch and statsmodels
# print their own simulated values, within 0.07 of these for a break in the
# intercept, 0.11 in the trend and 0.007 in both (measured Dec 2026).
ZA_TABLE = {"c": (-5.34, -4.80, -4.58), "t": (-4.93, -4.42, -4.11), "ct": (-5.57, -5.08, -4.82)}


@pytest.mark.parametrize("lags, method", [(None, "aic"), (None, "bic"), (None, "t-stat"),
                                          (None, "maic"), (0, None), (3, None)])
@pytest.mark.parametrize("trend", ["c", "t", "ct"])
@pytest.mark.parametrize("name", sorted(ZA_SERIES))
def test_zivot_andrews_matches_arch_and_statsmodels(name, trend, lags, method):
    y = ZA_SERIES[name]()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        peer = arch_unitroot.ZivotAndrews(y, lags=lags, trend=trend, method=method or "aic")
        peer_stat, peer_lags, peer_nobs, peer_pvalue = peer.stat, peer.lags, peer.nobs, peer.pvalue
    ours = cpp_core.zivot_andrews(y, lags=lags, trend=trend, method=method or "aic")
    assert (ours.lags, ours.nobs) == (peer_lags, peer_nobs)
    assert close(ours.stat, peer_stat), (ours.stat, peer_stat)
    if lags != 0 and method != "maic":  # statsmodels reads maxlag=0 as "not given"
        ref = sm_tools.zivot_andrews(y, regression=trend, maxlag=lags,
                                     autolag=None if lags is not None else ZA_METHODS[method])
        assert (ours.lags, ours.break_index) == (ref[3], ref[4])
        assert close(ours.stat, ref[0]), (ours.stat, ref[0])
    assert [ours.critical_values[level] for level in LEVELS] == list(ZA_TABLE[trend])
    assert all(abs(ours.critical_values[level] - peer.critical_values[level]) < 0.11
               for level in LEVELS)
    assert abs(ours.pvalue - peer_pvalue) <= ZA_PVALUE_BOUND[trend], (ours.pvalue, peer_pvalue)


@pytest.mark.parametrize("trim", [0.05, 0.25, 1 / 3])
def test_zivot_andrews_trim_matches_statsmodels(trim):
    y = level_break(250, 15)
    ref = sm_tools.zivot_andrews(y, trim=trim, regression="ct", maxlag=2, autolag=None)
    ours = cpp_core.zivot_andrews(y, lags=2, trend="ct", trim=trim)
    assert ours.break_index == ref[4] and close(ours.stat, ref[0])
    assert math.isnan(ours.pvalue)  # the null distribution was simulated at trim 0.15 only


def test_zivot_andrews_finds_a_planted_break():
    y = level_break(400, 16)  # the level moves by 5 after index 200
    r = cpp_core.zivot_andrews(y)
    assert abs(r.break_index - 199) <= 2 and r.stat < r.critical_values["1%"]
    assert f"Break index{r.break_index:>29}" in r.summary() and "Zivot-Andrews" in r.summary()


@pytest.mark.parametrize("call, message", [
    (lambda y: cpp_core.zivot_andrews(y, trend="n"), "trend must be one of"),
    (lambda y: cpp_core.zivot_andrews(y, trim=0.5), r"trim must be in \(0, 1/3\]"),
    (lambda y: cpp_core.zivot_andrews(y, trim=0.0), "trim must be"),
    (lambda y: cpp_core.zivot_andrews(y, method="x"), "method must be one of"),
    (lambda y: cpp_core.zivot_andrews(y[:8], lags=3), "too short for zivot_andrews"),
    (lambda y: cpp_core.zivot_andrews(y, lags=2**31), "too short for zivot_andrews"),
    (lambda y: cpp_core.zivot_andrews(y, lags=2**63 - 1), "too short for zivot_andrews"),
    (lambda y: cpp_core.phillips_perron(y, lags=2**63 - 1), "lags must be at most"),
    (lambda y: cpp_core.dfgls(y, lags=2**31), "lags must be at most"),
    (lambda y: cpp_core.zivot_andrews(y, max_lags=40), "max_lags must be at most n // 2 - 3 = 12"),
    (lambda y: cpp_core.zivot_andrews(np.ones(30)), "y is constant"),
])
def test_zivot_andrews_bad_input(call, message):
    with pytest.raises(ValueError, match=message):
        call(random_walk(30, 17))


@pytest.mark.parametrize("options", [{}, {"trend": "t", "lags": 2}, {"trend": "ct", "method": "bic"}])
def test_zivot_andrews_panel_equals_single_calls_bit_for_bit(options, threads):
    rng = np.random.default_rng(18)
    Y = np.cumsum(rng.standard_normal((400, 4)), axis=0) + np.array([0, 1e3, 0, 1e6])
    Y[:, 2] = level_break(400, 19)
    Y[10, 3] = np.nan
    panel = cpp_core.zivot_andrews(Y, nan_policy="omit", **options)
    for j in range(Y.shape[1]):
        column = Y[:, j][np.isfinite(Y[:, j])]
        alone = cpp_core.zivot_andrews(column, **options)
        for p, a in zip(fields(panel) + [panel.break_index], fields(alone) + [alone.break_index]):
            assert same(p[j], a)


# ------------------------------------------------- simulated p-values' tail

def walk_or_ar1(n, seed, phi):
    return ar1(n, seed, phi) if phi < 1 else random_walk(n, seed)


TAIL_CASES = [
    (lambda y, t=t: cpp_core.phillips_perron(y, trend=t, test_type="rho"),
     lambda y, t=t: arch_unitroot.PhillipsPerron(y, trend=t, test_type="rho"))
    for t in ("n", "c", "ct")
] + [
    (lambda y: cpp_core.dfgls(y, trend="ct", lags=0),
     lambda y: arch_unitroot.DFGLS(y, trend="ct", lags=0)),
] + [
    (lambda y, t=t: cpp_core.zivot_andrews(y, trend=t, lags=0),
     lambda y, t=t: arch_unitroot.ZivotAndrews(y, trend=t, lags=0)) for t in ("c", "t", "ct")
]


@pytest.mark.parametrize("n", [200, 400])
@pytest.mark.parametrize("case", range(len(TAIL_CASES)))
def test_simulated_pvalues_match_arch_in_the_lower_tail(case, n):
    # Where a test rejects (p <= 0.1) the two simulations agree: measured
    # largest |ours - arch| over these cases (Dec 2026, arch 7) 0.0155 (rho
    # "c" at n = 400), 0.011 for DF-GLS and Zivot-Andrews "c", 0.01 for rho
    # "ct", below 0.005 for the others; arch's p-values below our grid's
    # 0.001 are compared with that end.
    ours_call, arch_call = TAIL_CASES[case]
    compared = 0
    for seed in range(4):
        for phi in (0.85, 0.9, 0.95, 1.0):
            y = walk_or_ar1(n, 100 * case + seed, phi)
            ours = ours_call(y).pvalue
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                theirs = max(arch_call(y).pvalue, 0.001)
            if min(ours, theirs) <= 0.1:
                compared += 1
                assert abs(ours - theirs) <= 0.02, (phi, seed, ours, theirs)
    assert compared > 0
