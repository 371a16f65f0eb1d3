"""cpp_core.rolling_ols against a per-window solve in 40-digit arithmetic and
against statsmodels' RollingOLS."""
import mpmath
import numpy as np
import pytest

import cpp_core


def exact_window_fit(y, X, i, window, ridge):
    """Coefficients (constant first) and r2 of the window ending at row i, from
    the usable rows, in 40-digit arithmetic (intercept not penalised)."""
    rows = [r for r in range(i - window + 1, i + 1)
            if np.isfinite(y[r]) and np.isfinite(X[r]).all()]
    with mpmath.workdps(40):
        Xm = mpmath.matrix([[mpmath.mpf(float(v)) for v in X[r]] for r in rows])
        ym = mpmath.matrix([mpmath.mpf(float(y[r])) for r in rows])
        m, k = Xm.rows, Xm.cols
        xbar = [sum(Xm[r, j] for r in range(m)) / m for j in range(k)]
        ybar = sum(ym) / m
        Xc = mpmath.matrix(m, k)
        for r in range(m):
            for j in range(k):
                Xc[r, j] = Xm[r, j] - xbar[j]
        yc = ym - mpmath.matrix([ybar] * m)
        A = Xc.T * Xc + ridge * mpmath.eye(k)
        beta = mpmath.lu_solve(A, Xc.T * yc)
        intercept = ybar - sum(xbar[j] * beta[j] for j in range(k))
        residual = yc - Xc * beta
        r2 = 1 - sum(v * v for v in residual) / sum(v * v for v in yc)
        scale = abs(ybar) + sum(abs(xbar[j] * beta[j]) for j in range(k))
        return [float(intercept)] + [float(b) for b in beta], float(r2), float(scale)


def design(n, k, level, scale, seed):
    rng = np.random.default_rng(seed)
    X = (np.cumsum(rng.standard_normal((n, k)), axis=0) * 0.2 + rng.standard_normal((n, k)))
    X = X * scale + level
    y = X @ np.linspace(1.5, -1.0, k) + scale * (rng.standard_normal(n) + 3.0)
    return y, X


@pytest.mark.parametrize("k", [1, 2, 5])
@pytest.mark.parametrize("level, scale", [(0.0, 1.0), (1e6, 1.0), (1e6, 1e-6), (0.0, 1e-6),
                                          (100.0, 1e6), (1.0, 1e-4)])
@pytest.mark.parametrize("ridge", [0.0, 0.5])
def test_rolling_ols_equals_a_high_precision_solve(k, level, scale, ridge):
    n, window = 1300, 100
    y, X = design(n, k, level, scale, seed=k)
    y[[150, 151, 700]] = np.nan
    X[420, 0] = np.inf
    ridge = ridge * scale * scale  # a penalty on the data's own scale
    result = cpp_core.rolling_ols(y, X if k > 1 else X[:, 0], window, ridge=ridge)
    # rows inside the first block, across block boundaries and around NaN rows
    for i in (99, 150, 151, 199, 200, 249, 420, 700, 799, 1299):
        coefficients, r2, size = exact_window_fit(y, X, i, window, ridge)
        np.testing.assert_allclose(result.coefficients[i, 1:], coefficients[1:], rtol=1e-9)
        assert abs(result.coefficients[i, 0] - coefficients[0]) <= 1e-9 * size
        assert abs(result.r2[i] - r2) <= 1e-9
        if np.isfinite(y[i]) and np.isfinite(X[i]).all():
            fitted = coefficients[0] + X[i] @ np.array(coefficients[1:])
            assert abs(result.fitted[i] - fitted) <= 1e-9 * size
        else:
            assert np.isnan(result.fitted[i])


def test_rolling_ols_equals_statsmodels_rolling_ols():
    sm = pytest.importorskip("statsmodels.api")
    from statsmodels.regression.rolling import RollingOLS
    y, X = design(800, 3, 0.0, 1.0, seed=4)
    reference = RollingOLS(y, sm.add_constant(X), window=60).fit()
    ours = cpp_core.rolling_ols(y, X, 60)
    np.testing.assert_allclose(ours.coefficients, reference.params, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(ours.r2, reference.rsquared, rtol=1e-9)
    assert (ours.nobs[59:] == 60).all()


def test_without_constant_and_degenerate_windows():
    x = np.arange(1.0, 41.0)
    r = cpp_core.rolling_ols(3.0 * x, x, 10, add_constant=False)
    np.testing.assert_allclose(r.coefficients[9:, 0], 3.0, rtol=1e-14)
    # a regressor constant within the window: no fit without ridge, zero with it
    flat = np.ones(40)
    assert np.isnan(cpp_core.rolling_ols(x, np.c_[x % 7, flat], 10).coefficients[20]).all()
    ridged = cpp_core.rolling_ols(x, np.c_[x % 7, flat], 10, ridge=1.0).coefficients[20]
    assert ridged[2] == 0.0
    # y constant within a window: a perfect fit
    assert cpp_core.rolling_ols(np.full(40, 5.0), x % 7, 10).r2[30] == 1.0


def test_pandas_in_pandas_out():
    pd = pytest.importorskip("pandas")
    index = pd.date_range("2024-01-01", periods=200, freq="D")
    y, X = design(200, 2, 50.0, 1.0, seed=5)
    frame = pd.DataFrame(X, index=index, columns=["spy", "qqq"])
    r = cpp_core.rolling_ols(pd.Series(y, index=index), frame, 30)
    assert list(r.coefficients.columns) == ["const", "spy", "qqq"]
    assert r.r2.index.equals(index) and r.fitted.index.equals(index)
    np.testing.assert_array_equal(r.coefficients.to_numpy(), cpp_core.rolling_ols(y, X, 30).coefficients)
    tests = cpp_core.adf(frame, axis=0)
    assert list(tests.statistic.index) == ["spy", "qqq"]
    assert tests.statistic["qqq"] == cpp_core.adf(X[:, 1]).statistic


def exact_ols(y, X, rows, constant):
    """Coefficients and sqrt(diag(s2 (D'D)^-1)) with D = [1, X] (or X) over the
    given rows, in 40-digit arithmetic."""
    with mpmath.workdps(40):
        D = mpmath.matrix([([1] if constant else []) + [mpmath.mpf(float(v)) for v in X[r]]
                           for r in rows])
        ym = mpmath.matrix([mpmath.mpf(float(y[r])) for r in rows])
        inverse = mpmath.inverse(D.T * D)
        beta = inverse * (D.T * ym)
        residual = ym - D * beta
        s2 = sum(v * v for v in residual) / (len(rows) - D.cols)
        return (np.array([float(b) for b in beta]),
                np.array([float(mpmath.sqrt(s2 * inverse[a, a])) for a in range(D.cols)]))


@pytest.mark.parametrize("k", [1, 2, 3])
@pytest.mark.parametrize("constant", [True, False])
@pytest.mark.parametrize("expanding", [False, True])
@pytest.mark.parametrize("window", [6, 25, 120])
def test_bse_tvalues_and_expanding_equal_statsmodels(k, constant, expanding, window):
    sm = pytest.importorskip("statsmodels.api")
    from statsmodels.regression.rolling import RollingOLS
    y, X = design(400, k, 0.0, 1.0, seed=10 + k)
    y[[30, 31, 200]] = np.nan
    X[[90, 250], k - 1] = np.nan
    with np.errstate(all="ignore"):
        reference = RollingOLS(y, sm.add_constant(X) if constant else X, window=window,
                               expanding=expanding).fit()
    ours = cpp_core.rolling_ols(y, X, window, add_constant=constant, expanding=expanding)
    p = k + constant
    # statsmodels divides by nobs - p = 0 there (inf); we give NaN
    fitted = np.asarray(reference.nobs) > p
    assert fitted.sum() > 100
    for name, theirs in (("coefficients", reference.params), ("bse", reference.bse),
                         ("tvalues", reference.tvalues)):
        mine = getattr(ours, name)
        np.testing.assert_allclose(mine[fitted], np.asarray(theirs)[fitted], rtol=1e-8, err_msg=name)
    assert np.isnan(ours.bse[ours.nobs <= p]).all() and np.isnan(ours.tvalues[ours.nobs <= p]).all()
    if constant:  # without one, statsmodels' R2 is about zero, ours about the mean
        np.testing.assert_allclose(ours.r2[fitted], np.asarray(reference.rsquared)[fitted], rtol=1e-8)
    # the leading windows: fitted on rows 0..i when expanding, left empty otherwise
    lead = ours.coefficients[: window - 1]
    if expanding:
        assert (np.isfinite(lead).all(axis=1) == (ours.nobs[: window - 1] >= p)).all()
    else:
        assert np.isnan(lead).all()


# Without a constant, regressors far from zero are nearly collinear with each
# other (cond(X'X) ~ (level / spread)^2), so only moderate levels are tested there.
@pytest.mark.parametrize("level, scale, constant", [
    (0.0, 1.0, True), (1e6, 1.0, True), (1e6, 1e-6, True), (100.0, 1e6, True),
    (0.0, 1.0, False), (0.0, 1e-6, False), (100.0, 1e6, False), (30.0, 1.0, False)])
@pytest.mark.parametrize("k", [1, 2, 4])  # the one- and two-regressor kernel, the general path
def test_fit_and_bse_equal_a_high_precision_solve(level, scale, constant, k):
    n, window = 700, 90
    y, X = design(n, k, level, scale, seed=20 + k)
    y[[120, 121]] = np.nan
    result = cpp_core.rolling_ols(y, X, window, add_constant=constant, expanding=True)
    for i in (5, 89, 121, 300, 699):
        rows = [r for r in range(max(0, i - window + 1), i + 1)
                if np.isfinite(y[r]) and np.isfinite(X[r]).all()]
        coefficients, expected = exact_ols(y, X, rows, constant)
        # slopes relative; the intercept on the scale of the level it absorbs
        np.testing.assert_allclose(result.coefficients[i, constant:], coefficients[constant:],
                                   rtol=1e-9)
        if constant:
            assert abs(result.coefficients[i, 0] - coefficients[0]) <= 1e-9 * (
                abs(coefficients[0]) + np.abs(X[rows]).max() * np.abs(coefficients[1:]).sum())
        np.testing.assert_allclose(result.bse[i], expected, rtol=1e-8)
        np.testing.assert_allclose(result.tvalues[i], result.coefficients[i] / expected, rtol=1e-8)


def test_no_standard_errors_without_residual_freedom_or_with_ridge():
    y, X = design(100, 2, 0.0, 1.0, seed=3)
    exact = cpp_core.rolling_ols(y, X, 3)  # three rows, three coefficients
    assert np.isfinite(exact.coefficients[2:]).all() and np.isnan(exact.bse).all()
    ridged = cpp_core.rolling_ols(y, X, 20, ridge=0.1)
    assert np.isfinite(ridged.coefficients[19:]).all() and np.isnan(ridged.tvalues).all()


@pytest.mark.parametrize("X, window, add_constant, p, columns", [
    (np.ones((50, 2)), 2, True, 3, "a constant and 2 columns"),
    (np.ones(50), 1, True, 2, "a constant and 1 column"),
    (np.ones((50, 4)), 3, False, 4, "4 columns"),
])
def test_a_window_that_cannot_hold_the_coefficients_is_refused(X, window, add_constant, p, columns):
    y = np.arange(50.0)
    message = (rf"window must be at least the number of coefficients, {p} \({columns} of X\), "
               rf"unless ridge > 0; got {window}")
    with pytest.raises(ValueError, match=message):
        cpp_core.rolling_ols(y, X, window, add_constant=add_constant)
    with pytest.raises(ValueError, match=message):
        cpp_core.rolling_ols(y, X, window, add_constant=add_constant, expanding=True)
    # a penalised fit has a solution on any window
    assert cpp_core.rolling_ols(y, X, window, add_constant=add_constant, ridge=1.0).nobs[-1] == window


@pytest.mark.parametrize("keyword, ours", [
    ("min_nobs", "use min_obs"), ("params_only", "use coefficients"), ("cov_type", "use bse"),
    ("missing", "use min_obs"), ("use_t", "use tvalues"), ("exog", "use X"),
])
def test_statsmodels_keywords_name_ours(keyword, ours):
    y, X = design(50, 2, 0.0, 1.0, seed=1)
    with pytest.raises(TypeError, match=rf"^rolling_ols\(\) got '{keyword}': {ours}"):
        cpp_core.rolling_ols(y, X, 10, **{keyword: 5})
    with pytest.raises(TypeError, match=r"unexpected keyword argument 'windows'"):
        cpp_core.rolling_ols(y, X, 10, windows=5)


def test_help_has_numpydoc_sections_and_a_running_example():
    import doctest
    import inspect

    from cpp_core import _rolling
    doc = inspect.getdoc(cpp_core.rolling_ols)
    for section in ("Parameters", "Returns", "Raises", "Notes", "Examples"):
        assert f"\n{section}\n{'-' * len(section)}\n" in doc
    for name in inspect.signature(cpp_core.rolling_ols).parameters:
        assert name == "unsupported" or f"\n{name} : " in doc
    assert "RollingOLS" in doc.split("Notes")[1]
    failures, tried = doctest.testmod(_rolling, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert failures == 0 and tried >= 5
    hints = inspect.get_annotations(cpp_core.rolling_ols)
    assert set(hints) == set(inspect.signature(cpp_core.rolling_ols).parameters) | {"return"}


@pytest.mark.parametrize("k, window, options", [
    (1, 7, {}),
    (2, 250, {}),
    (2, 250, {"expanding": True}),
    (2, 30, {"add_constant": False}),
    (3, 250, {"expanding": True}),           # the general path
    (2, 1, {"ridge": 0.5}),                   # a piece per row
    (2, 120_000, {"expanding": True}),        # longer than the series: one piece
])
def test_threads_share_the_rows_without_changing_a_bit(k, window, options):
    # Rows enough for five threads' shares, with unusable rows throughout.
    y, X = design(90_000, k, 100.0, 1.0, 3)
    y[::997] = np.nan
    X[40_001:40_300, 0] = np.inf
    before = cpp_core.get_num_threads()
    try:
        runs = []
        for threads in (1, 2, 5):
            cpp_core.set_num_threads(threads)
            runs.append(cpp_core.rolling_ols(y, X, window, **options))
    finally:
        cpp_core.set_num_threads(before)
    for run in runs[1:]:
        for name in ("coefficients", "r2", "fitted", "nobs", "bse", "tvalues"):
            ours, serial = getattr(run, name), getattr(runs[0], name)
            assert np.array_equal(ours.view(np.uint64), serial.view(np.uint64)), name
