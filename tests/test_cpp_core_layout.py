"""The time-series tests in the statistician's layout: rows are observations,
a DataFrame's columns are its series, results come back labelled."""
import re
import warnings

import numpy as np
import pytest

import cpp_core

pd = pytest.importorskip("pandas")
stattools = pytest.importorskip("statsmodels.tsa.stattools")

N, TICKERS = 250, ["AAA", "BBB", "CCC", "DDD"]
DATES = pd.bdate_range("2020-01-01", periods=N)


def prices(seed=0):
    """Four tickers: two walks and two series cointegrated with the first."""
    rng = np.random.default_rng(seed)
    walks = np.cumsum(rng.standard_normal((N, 2)), axis=0) + 50.0
    tied = walks[:, :1] * np.array([1.5, 0.7]) + rng.standard_normal((N, 2))
    return pd.DataFrame(np.c_[walks, tied], index=DATES, columns=TICKERS)


def same(a, b):
    return np.array_equal(np.asarray(a, dtype=float), np.asarray(b, dtype=float), equal_nan=True)


def statsmodels_column(test, column, **options):
    """statsmodels' result for one column: (statistic, p-value, lag)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if test == "adf":
            stat, p, lag, *_ = stattools.adfuller(column, regression=options["regression"],
                                                  autolag=options["autolag"])
        else:
            stat, p, lag, _ = stattools.kpss(column, regression=options["regression"],
                                             nlags="auto")
    return stat, p, lag


@pytest.mark.parametrize("test, options", [
    ("adf", {"regression": "c", "autolag": "aic"}),
    ("adf", {"regression": "ct", "autolag": "bic"}),
    ("kpss", {"regression": "c"}),
    ("kpss", {"regression": "ct"}),
])
def test_frame_and_array_panels_equal_statsmodels_per_column(test, options):
    frame = prices()
    function = getattr(cpp_core, test)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # KPSS p-values at the table's ends
        labelled = function(frame, **options)
        bare = function(frame.to_numpy(), **options)      # (n, m): rows are time points
        moved = function(frame.to_numpy().T, axis=-1, **options)
    assert isinstance(labelled.statistic, pd.Series)
    assert list(labelled.statistic.index) == TICKERS
    assert isinstance(bare.statistic, np.ndarray) and bare.statistic.shape == (4,)
    for field in ("statistic", "pvalue", "used_lag", "nobs"):
        assert same(getattr(labelled, field), getattr(bare, field)), field
        assert same(getattr(moved, field), getattr(bare, field)), field
    for ticker in TICKERS:
        stat, p, lag = statsmodels_column(test, frame[ticker].to_numpy(), **options)
        assert labelled.statistic[ticker] == pytest.approx(stat, rel=1e-9)
        assert labelled.pvalue[ticker] == pytest.approx(p, rel=1e-9)
        assert labelled.used_lag[ticker] == lag


def test_one_column_and_a_1d_series_give_the_bits_of_the_panel():
    frame = prices()
    for test in (cpp_core.adf, cpp_core.kpss):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            panel = test(frame)
            for ticker in TICKERS:
                for single in (test(frame[ticker]), test(frame[ticker].to_numpy()),
                               test(frame[[ticker]])):
                    assert same(single.statistic if np.ndim(single.statistic) == 0
                                else single.statistic[ticker], panel.statistic[ticker])


@pytest.mark.parametrize("axis", [0, 1, -1])
def test_a_frame_is_tested_by_its_columns_whatever_axis_says(axis):
    frame = prices()
    result = cpp_core.adf(frame, axis=axis)
    assert list(result.statistic.index) == TICKERS
    assert same(result.statistic, cpp_core.adf(frame).statistic)
    with pytest.raises(ValueError, match="axis must be an integer from -2 to 1"):
        cpp_core.adf(frame, axis=2)


def test_coint_takes_statsmodels_n_by_k_regressors_by_default():
    frame = prices()
    y0, y1 = frame["CCC"], frame[["AAA", "BBB"]]
    stat, p, crit = stattools.coint(y0.to_numpy(), y1.to_numpy())
    for regressors in (y1, y1.to_numpy()):
        ours = cpp_core.coint(y0, regressors)
        assert ours.statistic == pytest.approx(stat, rel=1e-9)
        assert ours.pvalue == pytest.approx(p, rel=1e-9)
        np.testing.assert_allclose(list(ours.critical_values.values()), crit, rtol=1e-12)
    assert cpp_core.coint(y0, y1.to_numpy().T, axis=-1) == cpp_core.coint(y0, y1)


def test_to_frame_has_a_row_per_series_labelled_by_the_columns():
    frame = prices()
    result = cpp_core.adf(frame, regression="ct")
    table = result.to_frame()
    assert list(table.index) == TICKERS
    assert list(table.columns) == ["statistic", "pvalue", "used_lag", "nobs", "crit 1%",
                                   "crit 5%", "crit 10%", "icbest"]
    assert same(table["statistic"], result.statistic)
    assert same(table["crit 5%"], result.critical_values["5%"])
    # arrays: positions; one series: one row
    assert list(cpp_core.adf(frame.to_numpy()).to_frame().index) == [0, 1, 2, 3]
    single = cpp_core.adf(frame["AAA"], regression="ct").to_frame()
    assert single.shape[0] == 1 and single["statistic"].iloc[0] == result.statistic["AAA"]


def test_summary_and_repr_say_what_a_statistician_reads():
    frame = prices()
    one = cpp_core.adf(frame["AAA"])
    text = one.summary()
    for words in ("Augmented Dickey-Fuller", "Test statistic", "P-value", "Lags",
                  "Observations", "constant", "(1%)", "(5%)", "(10%)",
                  "Null hypothesis: the series has a unit root"):
        assert words in text, words
    assert f"{one.statistic:.4f}" in text and f"{one.pvalue:.4f}" in text
    assert repr(one) == (f"ADFResult(statistic={one.statistic:.4f}, pvalue={one.pvalue:.4f}, "
                         f"used_lag={one.used_lag}, nobs={one.nobs})")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        panel = cpp_core.kpss(frame, regression="ct")
    text = panel.summary()
    assert "KPSS" in text and "4 series" in text and "constant and linear trend" in text
    assert "Null hypothesis: the series is stationary" in text
    assert all(ticker in text for ticker in TICKERS)
    assert all(ticker in repr(panel) for ticker in TICKERS)
    # a long panel's repr stays short
    long = cpp_core.adf(np.cumsum(np.random.default_rng(1).standard_normal((100, 60)), axis=0))
    assert len(repr(long).splitlines()) < 15


# -- coint_pairs: pairs by name, every pair, the false-discovery screen --------------

def test_pairs_by_name_equal_pairs_by_position_and_single_coint_calls():
    frame = prices()
    by_name = cpp_core.coint_pairs(frame, [("CCC", "AAA"), ("BBB", "DDD")])
    by_position = cpp_core.coint_pairs(frame.to_numpy(), [[2, 0], [1, 3]])
    assert list(by_name.statistic.index) == [("CCC", "AAA"), ("BBB", "DDD")]
    assert by_name.statistic.index.names == ["y0", "y1"]
    for field in ("statistic", "pvalue", "used_lag", "nobs"):
        assert same(getattr(by_name, field), getattr(by_position, field))
    single = cpp_core.coint(frame["CCC"], frame["AAA"])
    assert by_name.statistic[("CCC", "AAA")] == single.statistic
    table = by_name.to_frame()
    assert list(table.index) == [("CCC", "AAA"), ("BBB", "DDD")]
    assert "CCC ~ AAA" in by_name.summary()


def test_no_pairs_screens_every_ordered_pair():
    frame = prices()
    everything = cpp_core.coint_pairs(frame)
    expected = [(a, b) for a in TICKERS for b in TICKERS if a != b]
    assert list(everything.statistic.index) == expected
    positions = [[i, j] for i in range(4) for j in range(4) if i != j]
    assert same(everything.statistic, cpp_core.coint_pairs(frame.to_numpy(), positions).statistic)
    assert same(cpp_core.coint_pairs(frame.to_numpy()).statistic, everything.statistic)


@pytest.mark.parametrize("rate", [0.05, 0.2, 1.0])
def test_fdr_adds_benjamini_hochberg_equal_to_statsmodels_multipletests(rate):
    multitest = pytest.importorskip("statsmodels.stats.multitest")
    rng = np.random.default_rng(3)
    walks = np.cumsum(rng.standard_normal((300, 3)), axis=0)
    tied = walks[:, [0, 0, 1, 2, 2]] * rng.uniform(0.5, 2.0, 5) + rng.standard_normal((300, 5))
    Y = np.c_[walks, tied]  # 56 ordered pairs, 14 of them cointegrated
    result = cpp_core.coint_pairs(Y, fdr=rate)
    reject, adjusted, _, _ = multitest.multipletests(result.pvalue, alpha=rate, method="fdr_bh")
    np.testing.assert_array_equal(result.pvalue_bh, adjusted)
    np.testing.assert_array_equal(result.reject, reject)
    assert 0 < reject.sum() < len(reject) or rate == 1.0  # a screen that tells pairs apart
    assert cpp_core.coint_pairs(Y).pvalue_bh is None
    table = cpp_core.coint_pairs(prices(), fdr=rate).to_frame()
    assert list(table.columns[-2:]) == ["pvalue_bh", "reject"] and table["reject"].dtype == bool


def test_benjamini_hochberg_leaves_nan_out_of_the_count():
    multitest = pytest.importorskip("statsmodels.stats.multitest")
    from cpp_core._timeseries import benjamini_hochberg
    p = np.array([0.01, np.nan, 0.04, 0.03, 0.04, np.nan, 0.9, 0.0005])
    finite = ~np.isnan(p)
    got = benjamini_hochberg(p)
    assert np.isnan(got[~finite]).all()
    np.testing.assert_array_equal(got[finite],
                                  multitest.multipletests(p[finite], method="fdr_bh")[1])
    assert np.isnan(benjamini_hochberg(np.full(3, np.nan))).all()


@pytest.mark.parametrize("call, message", [
    (lambda f: cpp_core.coint_pairs(f, [("AAA", "ZZZ")]),
     r"^pairs must hold column labels of Y \(or integer positions alone\); 'ZZZ' is no column"),
    (lambda f: cpp_core.coint_pairs(f.to_numpy(), [("AAA", "BBB")]),
     r"^pairs must be an integer array of shape \(p, 2\)"),
    (lambda f: cpp_core.coint_pairs(f, fdr=0.0), r"^fdr must be a finite number > 0; got 0.0"),
    (lambda f: cpp_core.coint_pairs(f, fdr=1.5), r"^fdr must be a false-discovery rate in \(0, 1\]"),
    (lambda f: cpp_core.coint_pairs(f, fdr="5%"), r"^fdr must be a finite number"),
    (lambda f: cpp_core.coint_pairs(f.set_axis(["a", "a", "b", "c"], axis=1), [("a", "b")]),
     r"^pairs names columns of Y, whose labels must then be unique"),
])
def test_bad_pairs_and_rates_are_named(call, message):
    with pytest.raises((ValueError, TypeError), match=message):
        call(prices())


# -- short series: one rule, a ValueError naming the minimum ------------------------

def walk(n, k=1, seed=5):
    return np.cumsum(np.random.default_rng(seed).standard_normal((n, k)), axis=0).squeeze(1) \
        if k == 1 else np.cumsum(np.random.default_rng(seed).standard_normal((n, k)), axis=0)


# (the test on n observations, the fewest it takes): every regression without
# lags keeps a residual degree of freedom, a given max_lag stays within
# n // 2 - terms - 1, and KPSS's automatic bandwidth needs three residuals.
MINIMUM_LENGTHS = [
    (lambda n: cpp_core.adf(walk(n), regression="n"), 3),
    (lambda n: cpp_core.adf(walk(n), regression="c"), 4),
    (lambda n: cpp_core.adf(walk(n), regression="ct"), 6),
    (lambda n: cpp_core.adf(walk(n), regression="ctt"), 8),
    (lambda n: cpp_core.adf(walk(n, 3), max_lag=2), 8),
    (lambda n: cpp_core.kpss(walk(n), "c"), 3),
    (lambda n: cpp_core.kpss(walk(n), "c", "legacy"), 2),
    (lambda n: cpp_core.kpss(walk(n), "ct", 0), 3),
    (lambda n: cpp_core.coint(walk(n), walk(n, seed=6)), 3),
    (lambda n: cpp_core.coint(walk(n), walk(n, seed=6), trend="n"), 3),
    (lambda n: cpp_core.coint(walk(n), walk(n, seed=6), trend="ct"), 4),
    (lambda n: cpp_core.coint(walk(n), walk(n, seed=6), trend="ctt"), 5),
    (lambda n: cpp_core.coint(walk(n), walk(n, 2, seed=6)), 4),
    (lambda n: cpp_core.coint(walk(n), walk(n, seed=6), max_lag=3), 8),
    (lambda n: cpp_core.coint_pairs(walk(n, 3), [[0, 1], [2, 1]]), 3),
]


@pytest.mark.parametrize("call, minimum", MINIMUM_LENGTHS)
def test_every_test_refuses_a_series_below_its_minimum_length_naming_it(call, minimum):
    with pytest.raises(ValueError, match=rf"needs at least {minimum} observations|needs at "
                                         rf"least {minimum} \(see"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            call(minimum - 1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        call(minimum)  # a result, NaN where the data cannot be fitted


def test_engle_granger_on_two_points_is_refused_not_certain():
    with pytest.raises(ValueError, match=r"^the series is too short: 2 observations, where this "
                                         r"test needs at least 3"):
        cpp_core.coint([1, 2], [3, 5])


# -- statsmodels habits and numbers as text: answered by name ------------------------

@pytest.mark.parametrize("call, message", [
    (lambda y: cpp_core.adf(y, maxlag=4), "adf() got 'maxlag': use max_lag"),
    (lambda y: cpp_core.adf(y, regresults=True), "adf() got 'regresults': use summary() or "
                                                 "to_frame() of the result"),
    (lambda y: cpp_core.adf(y, store=True), "adf() got 'store': use summary()"),
    (lambda y: cpp_core.adf(y, trend="ct"), "adf() got 'trend': use regression"),
    (lambda y: cpp_core.adf(x=y), "adf() got 'x': use y"),
    (lambda y: cpp_core.kpss(y, lags=3), "kpss() got 'lags': use nlags"),
    (lambda y: cpp_core.kpss(y, store=True), "kpss() got 'store': use summary()"),
    (lambda y: cpp_core.coint(y, y[::-1], maxlag=2), "coint() got 'maxlag': use max_lag"),
    (lambda y: cpp_core.coint(y, y[::-1], regression="ct"), "coint() got 'regression': use trend"),
    (lambda y: cpp_core.coint(y, y[::-1], method="aeg"), "coint() got 'method': use no method"),
    (lambda y: cpp_core.coint(y, y[::-1], return_results=True),
     "coint() got 'return_results': use summary()"),
    (lambda y: cpp_core.coint_pairs(np.c_[y, y[::-1]], maxlag=1),
     "coint_pairs() got 'maxlag': use max_lag"),
    (lambda y: cpp_core.coint_pairs(np.c_[y, y[::-1]], alpha=0.05),
     "coint_pairs() got 'alpha': use fdr"),
])
def test_statsmodels_keywords_raise_a_type_error_naming_ours(call, message):
    with pytest.raises(TypeError, match="^" + re.escape(message)):
        call(walk(100))


def test_an_unknown_keyword_keeps_pythons_own_error():
    with pytest.raises(TypeError, match="unexpected keyword argument 'window'"):
        cpp_core.adf(walk(100), window=3)


TEXT_AND_OBJECTS = [
    pytest.param(lambda y: y.astype(str), id="numeric strings"),
    pytest.param(lambda y: np.array([str(v).encode() for v in y]), id="bytes"),
    pytest.param(lambda y: y.astype(object), id="object array of floats"),
    pytest.param(lambda y: [str(v) for v in y], id="list of strings"),
    pytest.param(lambda y: pd.Series(y).astype(object), id="object Series"),
]


@pytest.mark.parametrize("convert", TEXT_AND_OBJECTS)
@pytest.mark.parametrize("call, name", [
    (lambda v, y: cpp_core.adf(v), "y"),
    (lambda v, y: cpp_core.kpss(v), "y"),
    (lambda v, y: cpp_core.coint(v, y), "y0"),
    (lambda v, y: cpp_core.coint(y, v), "y1"),
    (lambda v, y: cpp_core.coint_pairs(np.c_[v, v] if isinstance(v, np.ndarray) else v), "Y"),
])
def test_numbers_held_as_text_or_objects_raise_a_type_error_as_the_option_functions_do(
        convert, call, name):
    y = walk(60)
    with pytest.raises(TypeError, match=rf"^{name} must hold real numbers") as refused:
        call(convert(y), y)
    assert isinstance(refused.value, cpp_core.NumberTypeError)
    with pytest.raises(cpp_core.NumberTypeError, match=r"^vol must hold real numbers"):
        cpp_core.black_price(100.0, 100.0, 1.0, convert(np.full(3, 0.2)))


# -- help(): numpydoc sections, annotations, and examples that run -----------------

PUBLIC_TESTS = [cpp_core.adf, cpp_core.kpss, cpp_core.coint, cpp_core.coint_pairs]


@pytest.mark.parametrize("function", PUBLIC_TESTS, ids=lambda f: f.__name__)
def test_help_has_parameters_returns_notes_and_a_running_example(function):
    import doctest
    import inspect
    import pydoc

    text = pydoc.render_doc(function, renderer=pydoc.plaintext)
    for section in ("Parameters\n", "Returns\n", "Notes\n", "Examples\n"):
        assert section in text, section
    signature = inspect.signature(function)
    for name, parameter in signature.parameters.items():
        assert parameter.annotation is not inspect.Parameter.empty, name
        assert f"{name} :" in text or name in text.split("Returns")[0], name
    assert signature.return_annotation is not inspect.Signature.empty
    assert "statsmodels" in text.split("Notes")[1]  # which function and options it equals
    finder, runner = doctest.DocTestFinder(), doctest.DocTestRunner()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for test in finder.find(function, function.__name__, globs={}):
            runner.run(test)
    assert runner.failures == 0 and runner.tries > 0
