"""cpp_core.variance_ratio against arch's VarianceRatio.

arch is the black-box oracle: statistic, ratio and p-value to 1e-9 relative,
nobs exactly, critical values to rounding, for every option value on
simulated series (random walks at levels 0 and 1e3, a stationary AR(1), a
level break) and statsmodels' bundled macrodata.
"""
import itertools
import math
import warnings

import numpy as np
import pytest

import cpp_core

arch_unitroot = pytest.importorskip("arch.unitroot")

RTOL = 1e-9
OPTIONS = list(itertools.product("cn", (True, False), (True, False), (True, False)))


def close(ours, theirs, rtol=RTOL):
    # A statistic near zero is compared on the scale of a typical statistic.
    return abs(ours - theirs) <= rtol * max(abs(theirs), 1.0)


def pvalue_close(ours, theirs):
    # arch forms the two-sided p-value as 2 - 2*Phi(|z|), which carries an
    # absolute rounding error of a few 1e-16 (our erfc keeps the digits of a
    # small p-value): relative 1e-9 or absolute 1e-14.
    return abs(ours - theirs) <= max(RTOL * abs(theirs), 1e-14)


def simulated(kind, n=600, seed=5):
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n)
    if kind == "random walk":
        return np.cumsum(e)
    if kind == "random walk at 1e3, with drift and GARCH-like scale":
        scale = 1.0 + 0.8 * np.abs(np.sin(np.arange(n) / 37.0))
        return 1e3 + np.cumsum(0.05 + scale * e)
    if kind == "AR(1)":
        y = np.empty(n)
        y[0] = e[0]
        for t in range(1, n):
            y[t] = 0.6 * y[t - 1] + e[t]
        return y
    if kind == "level break":
        return np.cumsum(e) + np.where(np.arange(n) >= n // 2, 8.0, 0.0)
    raise AssertionError(kind)


def macrodata(column):
    datasets = pytest.importorskip("statsmodels.datasets")
    return np.log(datasets.macrodata.load_pandas().data[column].to_numpy())


def reference(y, lags, trend, debiased, robust, overlap):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # arch's note on dropped observations
        test = arch_unitroot.VarianceRatio(y, lags, trend, debiased, robust, overlap)
        test.stat  # arch computes on first access  # noqa: B018
        return test


def assert_matches(y, lags, trend, debiased, robust, overlap):
    ref = reference(y, lags, trend, debiased, robust, overlap)
    ours = cpp_core.variance_ratio(y, lags, trend, debiased, robust, overlap)
    case = (lags, trend, debiased, robust, overlap)
    assert ours.nobs == ref.nobs and ours.lags == ref.lags, case
    assert close(ours.stat, ref.stat), (case, ours.stat, ref.stat)
    assert close(ours.vr, ref.vr), (case, ours.vr, ref.vr)
    assert pvalue_close(ours.pvalue, ref.pvalue), (case, ours.pvalue, ref.pvalue)
    assert ours.critical_values.keys() == ref.critical_values.keys()
    for level, value in ref.critical_values.items():
        assert math.isclose(ours.critical_values[level], value, rel_tol=1e-12)
    assert ours.null_hypothesis == ref.null_hypothesis
    assert ours.alternative_hypothesis == ref.alternative_hypothesis


@pytest.mark.parametrize("kind", ["random walk", "random walk at 1e3, with drift and GARCH-like scale",
                                  "AR(1)", "level break"])
@pytest.mark.parametrize("lags", [2, 5, 17])
def test_simulated_series_match_arch_for_every_option(kind, lags):
    y = simulated(kind)
    for options in OPTIONS:
        assert_matches(y, lags, *options)


@pytest.mark.parametrize("column", ["realgdp", "realinv", "cpi"])
def test_macrodata_matches_arch(column):
    y = macrodata(column)  # 203 quarters: overlap=False drops the tail for most lags
    for lags, options in itertools.product((2, 4, 8), OPTIONS):
        assert_matches(y, lags, *options)


@pytest.mark.parametrize("n, lags, overlap", [(4, 2, True), (5, 3, True), (4, 2, False),
                                              (7, 3, False), (12, 10, True), (21, 10, False)])
def test_shortest_series_and_largest_lags_match_arch(n, lags, overlap):
    y = simulated("random walk", n, seed=n)
    for trend, debiased, robust in itertools.product("cn", (True, False), (True, False)):
        assert_matches(y, lags, trend, debiased, robust, overlap)


@pytest.mark.parametrize("call, message", [
    (lambda y: cpp_core.variance_ratio(y[:3]), "at least 4 observations"),
    (lambda y: cpp_core.variance_ratio(y[:10], lags=9), "lags must be at most 8"),
    (lambda y: cpp_core.variance_ratio(y[:10], lags=6, overlap=False), "lags must be at most 5"),
    (lambda y: cpp_core.variance_ratio(y, lags=1), "lags"),
    (lambda y: cpp_core.variance_ratio(y, lags=2.5), "lags"),
    (lambda y: cpp_core.variance_ratio(y, trend="ct"), "trend"),
    (lambda y: cpp_core.variance_ratio(y, robust=1), "robust"),
    (lambda y: cpp_core.variance_ratio(y, nan_policy="drop"), "nan_policy"),
    (lambda y: cpp_core.variance_ratio(np.ones(50)), "constant"),
    (lambda y: cpp_core.variance_ratio(np.ones((3, 3, 50))), "shape"),
    (lambda y: cpp_core.variance_ratio(np.where(np.arange(50) == 7, np.nan, y),
                                       nan_policy="raise"), "nan_policy is 'raise'"),
])
def test_bad_input_is_a_value_error_naming_it(call, message):
    y = simulated("random walk", 50)
    with pytest.raises(ValueError, match=message):
        call(y)


@pytest.fixture(params=[1, 2])
def threads(request):
    before = cpp_core.get_num_threads()
    cpp_core.set_num_threads(request.param)
    yield request.param
    cpp_core.set_num_threads(before)


def same(a, b):
    return np.array_equal(np.asarray(a), np.asarray(b), equal_nan=True)


@pytest.mark.parametrize("nan_policy", ["propagate", "omit"])
@pytest.mark.parametrize("overlap", [True, False])
def test_panel_columns_equal_single_calls_bit_for_bit(threads, nan_policy, overlap):
    rng = np.random.default_rng(9)
    panel = np.cumsum(rng.standard_normal((1500, 7)), axis=0)  # rows are observations
    panel[40, 2] = np.nan
    result = cpp_core.variance_ratio(panel, 4, overlap=overlap, nan_policy=nan_policy)
    assert result.stat.shape == (7,)
    for j in range(7):
        single = cpp_core.variance_ratio(panel[:, j], 4, overlap=overlap, nan_policy=nan_policy)
        for field in ("stat", "pvalue", "vr", "nobs"):
            assert same(getattr(result, field)[j], getattr(single, field)), (j, field)
    if nan_policy == "propagate":
        assert np.isnan(result.stat[2]) and result.nobs[2] == 1500
    else:
        kept = np.delete(panel[:, 2], 40)
        assert result.stat[2] == cpp_core.variance_ratio(kept, 4, overlap=overlap).stat


def test_dataframe_columns_label_the_results_and_the_frame():
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(3)
    frame = pd.DataFrame(np.cumsum(rng.standard_normal((300, 3)), axis=0),
                         columns=["AAA", "BBB", "CCC"])
    result = cpp_core.variance_ratio(frame, 3)
    assert list(result.stat.index) == ["AAA", "BBB", "CCC"]
    assert result.stat["BBB"] == cpp_core.variance_ratio(frame["BBB"], 3).stat
    table = result.to_frame()
    assert list(table.index) == ["AAA", "BBB", "CCC"]
    assert list(table.columns) == ["stat", "pvalue", "vr", "lags", "nobs"]
    assert "3 series" in repr(result)
    text = result.summary()
    rows = {cells[0]: cells[1:] for cells in map(str.split, text.splitlines()) if cells}
    assert "3 series" in text and all(rows[name][0] == f"{result.stat[name]:.4f}"
                                      for name in ("AAA", "BBB", "CCC"))


def test_summary_shows_the_test_as_arch_does():
    y = simulated("random walk", 500)
    ours = cpp_core.variance_ratio(y, 2, overlap=False)
    text = ours.summary()
    for piece in (f"{ours.stat:.4f}", f"{ours.pvalue:.4f}", f"{ours.vr:.4f}", "non-overlapping",
                  "The process is a random walk.", "-1.6449 (5%)", "2.3263 (99%)"):
        assert piece in text, piece
    assert repr(ours).startswith("VarianceRatioResult(stat=")
    assert cpp_core.variance_ratio(y).to_frame().shape == (1, 5)
