"""Dask inputs of the time-series tests stay lazy until computed and then
equal the eager call bit for bit."""
import numpy as np
import pytest

import cpp_core

da = pytest.importorskip("dask.array")
dask = pytest.importorskip("dask")


def walks(shape, seed=4):
    return np.cumsum(np.random.default_rng(seed).standard_normal(shape), axis=-1)


def watched(array, chunks):
    """`array` as a dask array whose blocks record each time one is made."""
    made = []

    def block(x):
        if x.size:  # not dask's probe of the output type
            made.append(x.shape)
        return x

    return da.from_array(array, chunks=chunks).map_blocks(block, dtype=array.dtype), made


def same_bits(lazy, eager):
    """Every field of a lazy result, computed, equals the eager field's bits
    (counts compared as floats: a lazy result holds them as float64)."""
    for name, value in vars(eager).items():
        got = getattr(lazy, name)
        if value is None or isinstance(value, str):  # an option, an absent part
            assert got == value, name
            continue
        if isinstance(value, dict):
            assert set(got) == set(value)
            pairs = [(got[k], value[k]) for k in value]
        else:
            pairs = [(got, value)]
        for g, v in pairs:
            g = np.asarray(dask.compute(g)[0], dtype=np.float64)
            v = np.asarray(v, dtype=np.float64)
            assert g.shape == v.shape, name
            assert np.array_equal(g.view(np.int64), v.view(np.int64)), name


@pytest.mark.parametrize("function, options", [
    (cpp_core.adf, {}),
    (cpp_core.adf, dict(regression="ct", autolag="bic", max_lag=6)),
    (cpp_core.kpss, {}),
    (cpp_core.kpss, dict(regression="ct", nlags=5)),
])
def test_panels_stay_lazy_and_equal_the_eager_call(function, options):
    Y = walks((9, 300))
    Y[4, 100] = np.nan  # a NaN series propagates NaN, lazily too
    lazy_y, made = watched(Y, chunks=(4, 100))
    with pytest.warns() if function is cpp_core.kpss else _no_warning():
        eager = function(Y, **options, axis=1)
    lazy = function(lazy_y, **options, axis=1)
    assert made == [] and isinstance(lazy.statistic, da.Array)
    assert lazy.statistic.shape == (9,)
    same_bits(lazy, eager)
    assert made  # computing read the blocks
    # the time axis first (rows are observations) and a single series
    same_bits(function(da.from_array(Y.T, chunks=(50, 2)), **options, axis=0),
              function(Y.T, **options, axis=0))
    same_bits(function(da.from_array(Y[0], chunks=70), **options), function(Y[0], **options))


class _no_warning:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def test_pairs_and_a_single_test_stay_lazy_and_equal_the_eager_call():
    Y = walks((6, 250))
    Y[3] = 0.7 * Y[1] + np.random.default_rng(1).standard_normal(250)
    pairs = np.array([(i, j) for i in range(6) for j in range(6) if i != j])
    eager = cpp_core.coint_pairs(Y, pairs, axis=1)
    for lazy_Y, lazy_pairs in ((da.from_array(Y, chunks=(2, 100)), da.from_array(pairs, (7, 2))),
                               (Y, da.from_array(pairs, chunks=(4, 1))),
                               (da.from_array(Y, chunks=(3, 250)), pairs)):
        lazy = cpp_core.coint_pairs(lazy_Y, lazy_pairs, axis=1)
        assert isinstance(lazy.pvalue, da.Array) and lazy.pvalue.shape == (30,)
        same_bits(lazy, eager)
    # every ordered pair, screened at a false-discovery rate: lazily too
    eager = cpp_core.coint_pairs(Y.T, fdr=0.1)
    lazy = cpp_core.coint_pairs(da.from_array(Y.T, chunks=(100, 2)), fdr=0.1)
    assert isinstance(lazy.reject, da.Array)
    same_bits(lazy, eager)
    lazy = cpp_core.coint(da.from_array(Y[3], chunks=50), Y[1])
    assert isinstance(lazy.statistic, da.Array)
    same_bits(lazy, cpp_core.coint(Y[3], Y[1]))


def test_a_dask_dataframe_tests_its_columns():
    dd = pytest.importorskip("dask.dataframe")
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(walks((4, 200)).T, columns=list("abcd"))
    lazy_frame = dd.from_pandas(frame, npartitions=3)
    lazy = cpp_core.adf(lazy_frame, axis=-1)  # the columns, whatever axis says
    assert isinstance(lazy.statistic, da.Array)
    np.testing.assert_array_equal(lazy.statistic.compute(), cpp_core.adf(frame).statistic)
    # pairs by name
    screen = cpp_core.coint_pairs(lazy_frame, [("a", "b"), ("d", "c")])
    np.testing.assert_array_equal(
        screen.pvalue.compute(), cpp_core.coint_pairs(frame, [("a", "b"), ("d", "c")]).pvalue)


def test_bad_options_and_oversized_series_raise_before_any_work():
    Y, made = watched(walks((4, 120)), chunks=(2, 120))
    with pytest.raises(ValueError, match="regression"):
        cpp_core.adf(Y, regression="cc", axis=1)
    with pytest.raises(ValueError, match="nlags"):
        cpp_core.kpss(Y, nlags="often", axis=1)
    with pytest.raises(ValueError, match="trend"):
        cpp_core.coint_pairs(Y, da.from_array(np.array([[0, 1]])), trend="x", axis=1)
    with pytest.raises(ValueError, match="autolag"):
        cpp_core.coint(Y[0], Y[1], autolag="aicc")
    with dask.config.set({"array.chunk-size": "512B"}):
        with pytest.raises(ValueError, match="does not fit dask's array.chunk-size"):
            cpp_core.adf(Y, axis=1)
    assert made == []
    # a failure in the data shows when computed, as the eager call's error
    short = da.from_array(np.arange(3.0))
    with pytest.raises(ValueError, match="short"):
        cpp_core.adf(short)


@pytest.mark.parametrize("function, options", [
    (cpp_core.phillips_perron, dict(trend="ct")),
    (cpp_core.dfgls, {}),
    (cpp_core.zivot_andrews, dict(trend="t")),
    (cpp_core.variance_ratio, dict(lags=4, robust=False)),
])
def test_the_other_series_tests_stay_lazy_and_equal_the_eager_call(function, options):
    Y = walks((5, 240), seed=8).T  # rows are observations
    lazy_y, made = watched(Y, chunks=(80, 2))
    lazy = function(lazy_y, **options)
    assert made == [] and isinstance(lazy.pvalue, da.Array)
    same_bits(lazy, function(Y, **options))
    same_bits(function(da.from_array(Y[:, 1], chunks=60), **options), function(Y[:, 1], **options))
    with pytest.raises(ValueError, match="trend"):
        function(lazy_y, trend="cubic")
