"""Panels: a 2-d y, or many pairs, in one call, each result bit for bit the
1-d call on that series, for any thread count."""
import warnings

import numpy as np
import pytest

import cpp_core


@pytest.fixture
def panel():
    rng = np.random.default_rng(21)
    y = np.cumsum(rng.standard_normal((9, 400)), axis=1)
    y[3, 17] = np.nan  # one series with a gap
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
            for i, series in enumerate(panel):
                assert_rows_equal(result, test(series, nan_policy=nan_policy, **options), i)
            # the same panel along axis 0, from a non-contiguous view
            transposed = test(np.asfortranarray(panel).T, axis=0, nan_policy=nan_policy, **options)
        assert same(transposed.statistic, result.statistic)
    assert np.isnan(cpp_core.adf(panel).statistic[3])


def test_coint_pairs_equal_single_coint_calls(panel, threads):
    pairs = np.array([(i, j) for i in range(9) for j in range(9) if i != j])
    result = cpp_core.coint_pairs(panel, pairs, nan_policy="omit")
    assert result.statistic.shape == (len(pairs),)
    for row, (i, j) in enumerate(pairs):
        single = cpp_core.coint(panel[i], panel[j], nan_policy="omit")
        assert_rows_equal(result, single, row)


def test_three_dimensional_panel_keeps_its_shape(panel):
    cube = panel[:8].reshape(2, 4, 400)
    result = cpp_core.adf(cube)
    assert result.statistic.shape == (2, 4)
    assert same(result.statistic[1, 2], cpp_core.adf(cube[1, 2]).statistic)



@pytest.mark.parametrize("call", [
    lambda: cpp_core.coint(np.zeros(0), np.zeros(0)),
    lambda: cpp_core.coint_pairs(np.zeros((3, 0)), [[0, 1], [1, 2]]),
])
def test_series_of_no_values_are_refused(call):
    # Gathering a group of empty series moves nothing; under the sanitizers a
    # move from a buffer without storage would halt the process.
    with pytest.raises(ValueError, match="too short"):
        call()
