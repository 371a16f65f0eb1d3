"""cpp_core.coint_johansen against statsmodels' coint_johansen.

statsmodels is the black-box oracle: eigenvalues, trace and
maximum-eigenvalue statistics to 1e-9 relative, critical values exactly,
eigenvectors up to sign at statsmodels' scale (v'·S11·v = 1), on baskets of
2 to 4 series with one and two cointegrating relations, for every det_order
and several k_ar_diff. For k_ar_diff=0, where statsmodels pairs the
differences with the current levels, an independent least-squares
computation of Johansen's statistics is the oracle.
"""
import itertools
import warnings

import numpy as np
import pytest

import cpp_core

vecm = pytest.importorskip("statsmodels.tsa.vector_ar.vecm")

RTOL = 1e-9
# Without deterministic terms the levels enter undemeaned, and drifting or
# high levels make S11 ill-conditioned: the smallest eigenvalue then agrees
# with statsmodels to about 1e-9 relative to the largest one, which is up to
# ~1e-8 of itself. The gap is mostly statsmodels' own: against 40-digit
# values (measured on the det_order=-1 baskets below, k_ar_diff=1) ours are
# 1.6e-11 to 2.8e-10 off, statsmodels' 5.2e-10 to 1.4e-9; on raw log
# macrodata see the test against 40 digits below.
RTOL_UNDEMEANED = 2e-8


def basket(p, relations, n=500, seed=0, level=0.0):
    """p series with `relations` cointegrating relations, in the triangular
    form: the last p - relations series are independent random walks x, and
    each of the first ones is a combination of them plus a stationary AR(1)
    u (an exact error-correction model). The walks drift, as det_order=0's
    critical values (the chi^2(1) row for one direction) presume."""
    rng = np.random.default_rng(seed)
    x = np.cumsum(0.2 + rng.standard_normal((n, p - relations)), axis=0)
    weights = rng.uniform(0.5, 2.0, (p - relations, relations))
    u = np.empty((n, relations))
    e = rng.standard_normal((n, relations))
    u[0] = e[0]
    for t in range(1, n):
        u[t] = 0.5 * u[t - 1] + e[t]
    return level + np.hstack([x @ weights + u, x])


def reference(Y, det_order, k_ar_diff):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return vecm.coint_johansen(Y, det_order, k_ar_diff)


def assert_matches(Y, det_order, k_ar_diff, rtol=RTOL):
    ref = reference(Y, det_order, k_ar_diff)
    ours = cpp_core.coint_johansen(Y, det_order, k_ar_diff)
    case = (Y.shape, det_order, k_ar_diff)
    np.testing.assert_allclose(ours.eig, ref.eig, rtol=rtol, atol=1e-15, err_msg=str(case))
    np.testing.assert_allclose(ours.trace_stat, ref.trace_stat, rtol=rtol, err_msg=str(case))
    np.testing.assert_allclose(ours.max_eig_stat, ref.max_eig_stat, rtol=rtol, err_msg=str(case))
    assert np.array_equal(ours.trace_crit, ref.trace_stat_crit_vals)
    assert np.array_equal(ours.max_eig_crit, ref.max_eig_stat_crit_vals)
    # Eigenvectors: statsmodels' sign is arbitrary, its scale v'S11v = 1.
    sign = np.sign(ref.evec[0]) * np.sign(ours.evec[0])
    np.testing.assert_allclose(ours.evec, ref.evec * sign, rtol=1e-7,
                               atol=1e-9 * np.abs(ref.evec).max(), err_msg=str(case))
    assert np.all(ours.evec[0] >= 0)
    assert ours.nobs == len(Y) - 1 - k_ar_diff


@pytest.mark.parametrize("p, relations", [(2, 1), (3, 1), (3, 2), (4, 1), (4, 2)])
@pytest.mark.parametrize("det_order", [-1, 0, 1])
def test_baskets_match_statsmodels(p, relations, det_order):
    Y = basket(p, relations, seed=10 * p + relations)
    for k_ar_diff in (1, 2, 5):
        assert_matches(Y, det_order, k_ar_diff, RTOL_UNDEMEANED if det_order < 0 else RTOL)


def macro_basket():
    datasets = pytest.importorskip("statsmodels.datasets")
    data = datasets.macrodata.load_pandas().data
    return np.log(data[["realgdp", "realcons", "realinv"]].to_numpy())


@pytest.mark.parametrize("det_order", [-1, 0, 1])
def test_high_level_and_macrodata_match_statsmodels(det_order):
    assert_matches(basket(3, 1, seed=4, level=1e3), det_order, 2,
                   RTOL_UNDEMEANED if det_order < 0 else RTOL)
    if det_order >= 0:  # det_order=-1: see the next test
        for k_ar_diff in (1, 3):
            assert_matches(macro_basket(), det_order, k_ar_diff)


def johansen_eig_40_digits(Y, k):
    """Johansen's eigenvalues without deterministic terms, in 40-digit
    arithmetic (the residuals by the normal equations)."""
    mp = pytest.importorskip("mpmath")
    with mp.workdps(40):
        n, p = Y.shape
        T = n - 1 - k
        rows = range(k, n - 1)
        Z = mp.matrix([[mp.mpf(Y[t - i, s]) - mp.mpf(Y[t - 1 - i, s]) for i in range(k)
                        for s in range(p)] for t in rows])
        D = mp.matrix([[mp.mpf(Y[t + 1, s]) - mp.mpf(Y[t, s]) for s in range(p)] for t in rows])
        L = mp.matrix([[mp.mpf(Y[t, s]) for s in range(p)] for t in rows])
        ZZ = mp.inverse(Z.T * Z)
        D = D - Z * (ZZ * (Z.T * D))
        L = L - Z * (ZZ * (Z.T * L))
        S00, S01, S11 = D.T * D / T, D.T * L / T, L.T * L / T
        A = mp.inverse(S11) * S01.T * mp.inverse(S00) * S01
        return np.sort([float(mp.re(e)) for e in mp.eig(A, left=False, right=False)])[::-1]


def test_raw_log_levels_without_terms_are_closer_to_40_digits_than_statsmodels():
    # Undemeaned log levels near 8 make S11 ill-conditioned: statsmodels' own
    # smallest eigenvalue is 8.7e-8 (relative) from the 40-digit value, ours
    # 1.9e-9 (measured); both are held to those errors, doubled.
    Y = macro_basket()
    exact = johansen_eig_40_digits(Y, 1)
    ours = cpp_core.coint_johansen(Y, -1, 1)
    np.testing.assert_allclose(ours.eig, exact, rtol=4e-9)
    np.testing.assert_allclose(reference(Y, -1, 1).eig, exact, rtol=2e-7)


def johansen_by_least_squares(Y, det_order, k):
    """Johansen's eigenvalues and statistics from lstsq residuals and a
    general eigen-solver, with y_{t-1} as the levels."""
    n, p = Y.shape
    t = np.arange(n, dtype=float)
    if det_order >= 0:
        trend = np.vander(t, det_order + 1)
        Y = Y - trend @ np.linalg.lstsq(trend, Y, rcond=None)[0]
    dY = np.diff(Y, axis=0)
    Z = [dY[k - i - 1:len(dY) - i - 1] for i in range(k)]
    Z = np.hstack(Z + [np.ones((len(dY) - k, 1 if det_order >= 0 else 0))])
    D, L = dY[k:], Y[k:-1]
    if Z.shape[1]:
        D = D - Z @ np.linalg.lstsq(Z, D, rcond=None)[0]
        L = L - Z @ np.linalg.lstsq(Z, L, rcond=None)[0]
    T = len(D)
    S00, S01, S11 = D.T @ D / T, D.T @ L / T, L.T @ L / T
    eig = np.sort(np.linalg.eigvals(np.linalg.solve(S11, S01.T @ np.linalg.solve(S00, S01))).real)
    eig = eig[::-1]
    max_eig = -T * np.log(1 - eig)
    return eig, np.cumsum(max_eig[::-1])[::-1], max_eig


@pytest.mark.parametrize("det_order", [-1, 0, 1])
def test_no_lagged_differences_match_least_squares(det_order):
    Y = basket(3, 1, seed=7)
    eig, trace, max_eig = johansen_by_least_squares(Y, det_order, 0)
    ours = cpp_core.coint_johansen(Y, det_order, 0)
    np.testing.assert_allclose(ours.eig, eig, rtol=RTOL)
    np.testing.assert_allclose(ours.trace_stat, trace, rtol=RTOL)
    np.testing.assert_allclose(ours.max_eig_stat, max_eig, rtol=RTOL)
    # and the oracle agrees with statsmodels where their samples meet
    ref_eig, ref_trace, _ = johansen_by_least_squares(Y, det_order, 2)
    np.testing.assert_allclose(reference(Y, det_order, 2).eig, ref_eig, rtol=RTOL)


@pytest.mark.parametrize("p, relations", [(3, 1), (3, 2), (4, 2)])
def test_rank_finds_the_planted_relations(p, relations):
    Y = basket(p, relations, n=1000, seed=p + relations)
    result = cpp_core.coint_johansen(Y, 0, 1)
    assert result.rank(0.05) == (relations, relations)
    assert result.rank(0.01) == (relations, relations)
    # the rule read off statsmodels' own statistics gives the same ranks
    ref = reference(Y, 0, 1)
    for alpha, column in ((0.1, 0), (0.05, 1), (0.01, 2)):
        below = ref.trace_stat < ref.trace_stat_crit_vals[:, column]
        assert result.rank(alpha).trace == (int(np.argmax(below)) if below.any() else p)


def test_dataframe_labels_the_weights_and_short_series_are_named():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(basket(3, 1, seed=2), columns=["AAA", "BBB", "CCC"])
    result = cpp_core.coint_johansen(frame)
    assert list(result.evec.index) == ["AAA", "BBB", "CCC"]
    assert np.array_equal(result.evec.to_numpy(), cpp_core.coint_johansen(frame.to_numpy()).evec)
    assert list(result.to_frame().index) == [0, 1, 2]
    # nested lists are one basket of rows, as NumPy reads them
    assert np.array_equal(cpp_core.coint_johansen(frame.to_numpy().tolist()).eig, result.eig)
    text = result.summary()
    assert "Rank at 5%: 1 (trace), 1 (max-eig)" in text and "Johansen" in text
    assert "JohansenResult(eig=" in repr(result)
    # the shortest basket that fits, and one observation fewer
    shortest = 2 * 3 + 3 + 1 + 2 + 2  # k p + p + constant + 2 + k, k = 2
    cpp_core.coint_johansen(frame.iloc[:shortest], 0, 2)
    with pytest.raises(ValueError, match=f"at least {shortest} observations"):
        cpp_core.coint_johansen(frame.iloc[:shortest - 1], 0, 2)


@pytest.mark.parametrize("call, message", [
    (lambda Y: cpp_core.coint_johansen(Y, 2), "det_order"),
    (lambda Y: cpp_core.coint_johansen(Y, True), "det_order"),
    (lambda Y: cpp_core.coint_johansen(Y, 0, -1), "k_ar_diff"),
    (lambda Y: cpp_core.coint_johansen(Y, nan_policy="skip"), "nan_policy"),
    (lambda Y: cpp_core.coint_johansen(Y[:, 0]), "shape"),
    (lambda Y: cpp_core.coint_johansen([Y, Y[:-1]]), "one shape"),
    (lambda Y: cpp_core.coint_johansen(np.where(np.arange(300)[:, None] == 5, np.nan, Y),
                                       nan_policy="raise"), "nan_policy is 'raise'"),
    (lambda Y: cpp_core.coint_johansen(Y).rank(0.2), "alpha"),
])
def test_bad_input_is_a_value_error_naming_it(call, message):
    Y = basket(3, 1, n=300)
    with pytest.raises(ValueError, match=message):
        call(Y)


def test_constant_and_collinear_series_are_refused_or_nan_not_a_crash():
    Y = basket(3, 1, n=200)
    collinear = Y.copy()
    collinear[:, 1] = 2.0 * Y[:, 0] - Y[:, 2]
    result = cpp_core.coint_johansen(collinear)
    assert np.isnan(result.eig).all() and np.isnan(result.trace_stat).all()
    Y[:, 1] = 4.0
    with pytest.raises(ValueError, match="constant"):
        cpp_core.coint_johansen(Y)
    with pytest.raises(ValueError, match="basket 1: the series is constant"):
        cpp_core.coint_johansen(np.stack([collinear, Y]))


@pytest.fixture(params=[1, 2])
def threads(request):
    before = cpp_core.get_num_threads()
    cpp_core.set_num_threads(request.param)
    yield request.param
    cpp_core.set_num_threads(before)


@pytest.mark.parametrize("nan_policy", ["propagate", "omit"])
def test_panels_equal_single_calls_bit_for_bit(threads, nan_policy):
    baskets = [basket(3, r, n=400, seed=s) for s, r in itertools.product(range(3), (1, 2))]
    baskets[4][17, 2] = np.nan
    stacked = np.stack(baskets)
    for panel in (cpp_core.coint_johansen(stacked, 1, 2, nan_policy=nan_policy),
                  cpp_core.coint_johansen(baskets, 1, 2, nan_policy=nan_policy)):
        assert panel.eig.shape == (6, 3) and panel.evec.shape == (6, 3, 3)
        for i, Y in enumerate(baskets):
            single = cpp_core.coint_johansen(Y, 1, 2, nan_policy=nan_policy)
            for field in ("eig", "evec", "trace_stat", "max_eig_stat", "trace_crit",
                          "max_eig_crit", "nobs"):
                assert np.array_equal(getattr(panel, field)[i], getattr(single, field),
                                      equal_nan=True), (i, field)
        ranks = panel.rank(0.05)
        assert ranks.trace.shape == (6,)
    if nan_policy == "propagate":
        assert np.isnan(panel.eig[4]).all() and np.isnan(panel.rank().trace[4])
    else:
        kept = np.delete(baskets[4], 17, axis=0)
        assert np.array_equal(panel.eig[4], cpp_core.coint_johansen(kept, 1, 2).eig)
    assert "6 baskets" in repr(panel) and panel.summary().count("Johansen") == 6
    assert panel.to_frame().shape == (18, 9)
