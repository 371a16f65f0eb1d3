"""Panels: a 2-d y (rows are time points, columns series), or many pairs, in
one call, each result bit for bit the 1-d call on that series, for any
thread count."""
import os
import re
import subprocess
import sys
import warnings
from functools import partial

import numpy as np
import pytest

import cpp_core


@pytest.fixture
def panel():
    rng = np.random.default_rng(21)
    y = np.cumsum(rng.standard_normal((400, 9)), axis=0)
    y[17, 3] = np.nan  # one series with a gap
    return y


@pytest.fixture(params=[1, 2, 8])
def threads(request):
    before = cpp_core.get_num_threads()
    cpp_core.set_num_threads(request.param)
    yield request.param
    cpp_core.set_num_threads(before)


def same(a, b):
    return np.array_equal(np.asarray(a), np.asarray(b), equal_nan=True)


def assert_rows_equal(result, single, index):
    for field in ("statistic", "pvalue", "used_lag", "nobs"):
        assert same(getattr(result, field)[index], getattr(single, field)), field
    for level, values in result.critical_values.items():
        assert same(values[index], single.critical_values[level])


@pytest.mark.parametrize("nan_policy", ["propagate", "omit"])
def test_adf_and_kpss_panels_equal_single_calls(panel, threads, nan_policy):
    for test, options in ((cpp_core.adf, {"regression": "ct"}), (cpp_core.kpss, {})):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # KPSS p-values at the table's ends
            result = test(panel, nan_policy=nan_policy, **options)
            for i, series in enumerate(panel.T):
                assert_rows_equal(result, test(series, nan_policy=nan_policy, **options), i)
            # the same panel with time along the last axis, from a non-contiguous view
            transposed = test(np.asfortranarray(panel.T), axis=-1, nan_policy=nan_policy,
                              **options)
        assert same(transposed.statistic, result.statistic)
    assert np.isnan(cpp_core.adf(panel).statistic[3])


def test_coint_pairs_equal_single_coint_calls(panel, threads):
    pairs = np.array([(i, j) for i in range(9) for j in range(9) if i != j])
    result = cpp_core.coint_pairs(panel, pairs, nan_policy="omit")
    assert result.statistic.shape == (len(pairs),)
    for row, (i, j) in enumerate(pairs):
        single = cpp_core.coint(panel[:, i], panel[:, j], nan_policy="omit")
        assert_rows_equal(result, single, row)


# Values at the edges of the finite range, and every kind of non-finite one:
# a panel without gaps is checked a whole series at a time by its bits.
EDGE_VALUES = [
    pytest.param(np.nan, False, id="nan"), pytest.param(-np.nan, False, id="negative nan"),
    pytest.param(np.inf, False, id="inf"), pytest.param(-np.inf, False, id="-inf"),
    pytest.param(np.finfo(float).max, True, id="largest"),
    pytest.param(-np.finfo(float).max, True, id="-largest"),
    pytest.param(5e-324, True, id="subnormal"), pytest.param(-0.0, True, id="-0"),
]


@pytest.mark.parametrize("value, finite", EDGE_VALUES)
@pytest.mark.parametrize("where", [0, 200, 399])
@pytest.mark.parametrize("layout", ["rows", "columns"])
def test_a_value_anywhere_is_kept_or_handled_by_the_policy(value, finite, where, layout):
    rng = np.random.default_rng(8)
    y = np.cumsum(rng.standard_normal((400, 4)), axis=0)
    y[where, 2] = value
    data = np.ascontiguousarray(y) if layout == "rows" else np.asfortranarray(y)
    for test, field in ((cpp_core.adf, "statistic"), (cpp_core.variance_ratio, "stat")):
        stats = {}
        for nan_policy in ("propagate", "omit"):
            stats[nan_policy] = getattr(test(data, nan_policy=nan_policy), field)
            for i in range(4):
                alone = test(y[:, i].copy(), nan_policy=nan_policy)
                assert same(stats[nan_policy][i], getattr(alone, field)), (test, nan_policy, i)
        if finite:  # kept: nothing to omit
            assert same(stats["omit"], stats["propagate"])
        else:
            assert np.isnan(stats["propagate"][2])
            assert same(stats["omit"][2], getattr(test(np.delete(y[:, 2], where)), field))


def test_three_dimensional_panel_keeps_its_shape(panel):
    cube = panel[:, :8].reshape(400, 2, 4)
    result = cpp_core.adf(cube)
    assert result.statistic.shape == (2, 4)
    assert same(result.statistic[1, 2], cpp_core.adf(cube[:, 1, 2]).statistic)



@pytest.mark.parametrize("call", [
    lambda: cpp_core.coint(np.zeros(0), np.zeros(0)),
    lambda: cpp_core.coint_pairs(np.zeros((0, 3)), [[0, 1], [1, 2]]),
])
def test_series_of_no_values_are_refused(call):
    # Gathering a group of empty series moves nothing; under the sanitizers a
    # move from a buffer without storage would halt the process.
    with pytest.raises(ValueError, match="too short"):
        call()


# -- short series: a named ValueError from any thread, never a fault ------------

def test_a_series_too_short_for_kpss_in_a_threaded_panel_is_named():
    # Run in a child: an exception escaping a worker thread aborts the process.
    code = """if True:
        import numpy as np, cpp_core
        Y = np.cumsum(np.random.default_rng(0).standard_normal((4, 250)), axis=1)
        Y[2, 2:] = np.nan
        try:
            cpp_core.kpss(Y.T, nan_policy="omit")
        except ValueError as e:
            print(e)
    """
    env = dict(os.environ, CPP_CORE_NUM_THREADS="4")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "series 2: the series is too short: 2 observations, where " \
                                 "this test needs at least 3 (see the minimum lengths in its help)"


def short_panel_calls(Y, nan_policy):
    """Every test of a (3, T) panel with every trend and lag option."""
    pairs = [[0, 2], [1, 2], [2, 0]]
    for reg in ("c", "ct"):
        for nlags in ("auto", "legacy", 0, 1, 3):
            yield partial(cpp_core.kpss, Y.T, reg, nlags, nan_policy=nan_policy)
    for reg in ("n", "c", "ct", "ctt"):
        for max_lag in (None, 0, 1, 2**40):
            for autolag in ("aic", "bic", "t-stat", None):
                yield partial(cpp_core.adf, Y.T, max_lag, reg, autolag, nan_policy=nan_policy)
                if reg == "ctt":
                    continue
                yield partial(cpp_core.coint, Y[1], Y[0], reg, max_lag, autolag,
                              nan_policy=nan_policy)
                yield partial(cpp_core.coint_pairs, Y.T, pairs, reg, max_lag, autolag,
                              nan_policy=nan_policy)


@pytest.mark.parametrize("nan_policy", ["propagate", "omit"])
@pytest.mark.parametrize("n", [0, 1, 2, 3, 4])
def test_short_series_give_a_result_or_a_value_error_naming_the_item(threads, n, nan_policy):
    """Series of 0-4 usable values: under "omit" series 1 alone is short (a
    NaN tail), under "propagate" every series is (the panel is cut)."""
    Y = np.cumsum(np.random.default_rng(n).standard_normal((3, 40)), axis=1)
    Y[1, n:] = np.nan
    if nan_policy == "propagate":
        Y = Y[:, :n]
    calls = list(short_panel_calls(Y, nan_policy))
    refused = 0
    for call in calls:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # KPSS p-values at the table's ends
            try:
                result = call()
            except ValueError as e:
                refused += 1
                # single coint names no item; panels name the short one
                assert re.match(r"((series|pair) [01]: )?(the series|max_lag|nlags)", str(e)), e
                continue
        nobs = np.asarray(result.nobs, dtype=float)  # NaN where an item has none
        assert np.all(np.isnan(nobs) | (nobs <= 40))
    assert refused > 0


@pytest.mark.parametrize("y", [[1.0, 3.0, 2.0 + 1e-9], [1.0, 3.0, 2.0 + 1e-13],
                               [0.0, 1.0, -1.0 + 1e-10], [5.0, 1.0, 4.0, 2.0, 3.0]])
@pytest.mark.parametrize("regression", ["c", "ct"])
def test_kpss_automatic_bandwidth_near_cancellation_matches_statsmodels(y, regression):
    """The weighted autocovariances nearly cancel: a bandwidth far beyond any
    integer, capped at n - 1 as statsmodels caps it."""
    stattools = pytest.importorskip("statsmodels.tsa.stattools")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stat, _, lags, _ = stattools.kpss(np.array(y), regression, nlags="auto")
        got = cpp_core.kpss(y, regression)
    assert got.used_lag == lags == len(y) - 1
    assert got.statistic == pytest.approx(stat, rel=1e-9)


@pytest.mark.parametrize("y", [[1.0, 3.0, 2.0], [0.0, 1.0, -1.0]])
def test_kpss_automatic_bandwidth_at_exact_cancellation_is_the_largest_lag(y):
    # statsmodels fails here (an infinite bandwidth has no integer part); the
    # cases above approach this limit.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        auto, fixed = cpp_core.kpss(y, "c"), cpp_core.kpss(y, "c", len(y) - 1)
    assert auto.used_lag == len(y) - 1
    assert auto.statistic == fixed.statistic and auto.pvalue == fixed.pvalue
