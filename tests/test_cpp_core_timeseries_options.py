"""Every option of the time-series functions is checked; bad values raise
ValueError naming the argument and what it accepts. NaN policies as SciPy's."""
import numpy as np
import pytest

import cpp_core

Y = np.cumsum(np.random.default_rng(2).standard_normal(120))
X = np.cumsum(np.random.default_rng(3).standard_normal(120))


@pytest.mark.parametrize("call, message", [
    (lambda: cpp_core.adf(Y, regression="x"), r"regression must be one of 'c', 'ct', 'ctt', 'n'; got 'x'"),
    (lambda: cpp_core.adf(Y, regression=None), r"regression must be one of"),
    (lambda: cpp_core.adf(Y, autolag="aicc"), r"autolag must be one of 'aic', 'bic', 't-stat', None"),
    (lambda: cpp_core.adf(Y, max_lag=-3), r"max_lag must be None or an integer >= 0; got -3"),
    (lambda: cpp_core.adf(Y, max_lag="four"), r"max_lag must be None or an integer"),
    (lambda: cpp_core.adf(Y, max_lag=2.0), r"max_lag must be None or an integer"),
    (lambda: cpp_core.adf(Y, nan_policy="drop"), r"nan_policy must be one of 'propagate', 'raise', 'omit'"),
    (lambda: cpp_core.adf(Y, axis=1), r"axis must be an integer from -1 to 0"),
    (lambda: cpp_core.adf(3.0), r"y must be a series"),
    (lambda: cpp_core.adf(["a", "b"]), r"y must be a number or an array of numbers"),
    (lambda: cpp_core.kpss(Y, regression="ctt"), r"regression must be one of 'c', 'ct'; got 'ctt'"),
    (lambda: cpp_core.kpss(Y, nlags="four"), r"nlags must be 'auto', 'legacy' or an integer >= 0; got 'four'"),
    (lambda: cpp_core.kpss(Y, nlags=-3), r"nlags must be 'auto', 'legacy' or an integer >= 0; got -3"),
    (lambda: cpp_core.kpss(Y, nlags="-3"), r"nlags must be"),
    (lambda: cpp_core.coint(Y, X, trend="C T"), r"trend must be one of"),
    (lambda: cpp_core.coint(Y, X[:-1]), r"y1 must have len\(y0\) = 120 values along axis"),
    (lambda: cpp_core.coint(np.c_[Y, Y], X), r"y0 must be one-dimensional"),
    (lambda: cpp_core.coint_pairs(np.c_[Y, X], [[0, 2]]), r"pairs must hold row indices of Y, from 0 to 1"),
    (lambda: cpp_core.coint_pairs(np.c_[Y, X], [0, 1]), r"pairs must be an integer array of shape \(p, 2\)"),
    (lambda: cpp_core.coint_pairs(np.c_[Y, X], [[0.0, 1.0]]), r"pairs must be an integer array"),
    (lambda: cpp_core.coint_pairs(Y, [[0, 1]]), r"Y must be two-dimensional"),
    (lambda: cpp_core.rolling_ols(Y, X, 0), r"window must be an integer >= 1; got 0"),
    (lambda: cpp_core.rolling_ols(Y, X, 10, min_obs=11), r"min_obs must be at most window = 10; got 11"),
    (lambda: cpp_core.rolling_ols(Y, X, 10, min_obs=0), r"min_obs must be None or an integer >= 1"),
    (lambda: cpp_core.rolling_ols(Y, X, 10, ridge=-1.0), r"ridge must be a finite number >= 0; got -1.0"),
    (lambda: cpp_core.rolling_ols(Y, X, 10, ridge=np.nan), r"ridge must be a finite number >= 0"),
    (lambda: cpp_core.rolling_ols(Y, X, 10, add_constant="yes"), r"add_constant must be True or False"),
    (lambda: cpp_core.rolling_ols(Y, X[:-1], 10),
     r"X must have shape \(n,\) or \(n, k\) with n = len\(y\) = 120"),
    (lambda: cpp_core.rolling_ols(np.c_[Y, Y], X, 10), r"y must be one-dimensional"),
    (lambda: cpp_core.rolling_ols(Y, np.empty((120, 0)), 10, add_constant=False),
     r"X must have at least one column"),
])
def test_bad_options_and_shapes_are_named(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_option_spelling_follows_statsmodels():
    # statsmodels reads these case-insensitively; so do we.
    assert cpp_core.adf(Y, autolag="AIC") == cpp_core.adf(Y, autolag="aic")
    assert cpp_core.adf(Y, regression="CT") == cpp_core.adf(Y, regression="ct")


def with_nan(values, where):
    out = np.array(values, dtype=float)
    out[where] = np.nan
    return out


@pytest.mark.parametrize("test", [cpp_core.adf, cpp_core.kpss,
                                  lambda y, **kw: cpp_core.coint(y, X, **kw)])
def test_nan_policies(test):
    y = with_nan(Y, 40)
    with pytest.raises(ValueError, match="NaN or infinite values and nan_policy is 'raise'"):
        test(y, nan_policy="raise")
    assert np.isnan(test(y).statistic) and np.isnan(test(y).pvalue)
    kept = np.isfinite(y)
    omitted = test(y, nan_policy="omit")
    if test is cpp_core.adf or test is cpp_core.kpss:
        assert omitted == test(y[kept])
    else:
        assert omitted == cpp_core.coint(y[kept], X[kept])
    infinite = Y.copy()
    infinite[7] = np.inf
    assert np.isnan(test(infinite).statistic)


def test_rolling_nan_rows_are_left_out():
    y = with_nan(Y, 50)
    r = cpp_core.rolling_ols(y, X, 20)
    assert r.nobs[50] == 19 and r.nobs[69] == 19 and r.nobs[70] == 20
    assert np.isnan(r.fitted[50]) and np.isfinite(r.coefficients[50]).all()
    assert np.isnan(r.coefficients[:19]).all() and (r.nobs[:19] == np.arange(1, 20)).all()
