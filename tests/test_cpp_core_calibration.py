"""calibrate_heston and calibrate_sabr: recovery of known parameters, the
analytic derivatives against central differences, a noisy fit against
QuantLib's calibration, and bad input."""
import math
import pathlib
import sys
import warnings

import numpy as np
import pytest

import _cpp_core
import _cpp_core_internal as internal
from cpp_core import _ext, calibrate_heston, calibrate_sabr, heston_price, implied_volatility, sabr_vol

pytest.importorskip("scipy")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "bench"))
from heston_surface import RATE, SPOT, START, iv_rmse, quantlib_calibrate, surface  # noqa: E402

NAMES = ("v0", "kappa", "theta", "sigma", "rho")


def fitted(fit):
    return np.array([getattr(fit, k) for k in NAMES])


# -- Heston -------------------------------------------------------------------

REGIMES = {
    # name: (true parameters, expiries in days)
    "typical": ((0.04, 1.5, 0.06, 0.5, -0.7), (36, 91, 182, 365, 730)),
    "low vol of variance": ((0.03, 2.0, 0.04, 0.1, -0.3), (30, 91, 365, 1095)),
    "high vol of variance": ((0.06, 3.0, 0.04, 1.5, -0.5), (30, 91, 365, 1095)),
    "strong negative rho": ((0.02, 1.0, 0.05, 0.6, -0.95), (30, 91, 365, 1095)),
    "short expiries only": ((0.05, 2.5, 0.08, 0.7, -0.6), (7, 14, 30, 60)),
    "long expiries only": ((0.04, 0.8, 0.05, 0.4, -0.6), (730, 1460, 2920)),
}
STARTS = [None, (0.1, 4.0, 0.02, 1.0, 0.0), (0.01, 0.5, 0.2, 0.2, -0.3)]


@pytest.mark.parametrize("regime", REGIMES)
@pytest.mark.parametrize("start", range(len(STARTS)))
def test_heston_recovers_the_parameters(regime, start):
    true, days = REGIMES[regime]
    K, T, vols = surface(days=days, n_strikes=15, params=true, width=2.0)
    fit = calibrate_heston(SPOT, RATE, K, T, vols, initial=STARTS[start])
    assert fit.success, fit.message
    np.testing.assert_allclose(fitted(fit), true, rtol=1e-6)
    assert fit.rmse < 1e-8
    assert fit.feller == (2 * true[1] * true[2] >= true[3] ** 2)


def test_heston_from_prices_many_expiries_in_rows_and_puts():
    """Quotes as prices, strikes as one row per expiry, a mix of calls and
    puts; residuals come back in the quotes' shape."""
    true = (0.04, 1.5, 0.06, 0.5, -0.7)
    expiries = np.array([0.25, 1.0, 2.0])
    K = np.tile(np.linspace(70.0, 140.0, 8), (3, 1))
    is_call = K >= SPOT
    prices = heston_price(SPOT, K, expiries[:, None], RATE, *true, is_call)
    fit = calibrate_heston(SPOT, RATE, K, expiries, prices, kind="price", is_call=is_call)
    assert fit.success
    assert fit.residuals.shape == K.shape
    np.testing.assert_allclose(fitted(fit), true, rtol=1e-6)


def test_heston_several_starts_keep_the_best():
    K, T, vols = surface(n_strikes=11, noise=0.003)
    one = calibrate_heston(SPOT, RATE, K, T, vols, initial=START)
    three = calibrate_heston(SPOT, RATE, K, T, vols, initial=START, n_starts=3)
    assert three.rmse <= one.rmse * (1 + 1e-9)
    assert three.evaluations > one.evaluations


def test_heston_rmse_is_the_weighted_rmse_and_percent_vols_warn():
    K, T, vols = surface(n_strikes=9, noise=0.003)
    W = np.linspace(0.2, 3.0, vols.size).reshape(vols.shape)
    fit = calibrate_heston(SPOT, RATE, K, T, vols, weights=W, initial=START, max_evaluations=30)
    r = fit.residuals
    np.testing.assert_allclose(fit.rmse, np.sqrt((W * r**2).sum() / W.sum()), rtol=1e-12)
    with pytest.warns(UserWarning, match="percentages.*0.20 for 20%"):
        calibrate_heston(SPOT, RATE, K, T, 100 * vols, initial=START, max_evaluations=3)


def test_heston_noisy_fit_no_worse_than_quantlib():
    """Same quotes, same start: QuantLib's Levenberg-Marquardt over its
    analytic engine, both fits judged by the implied-volatility RMSE."""
    pytest.importorskip("QuantLib")
    K, T, vols = surface(noise=0.002)
    ours = calibrate_heston(SPOT, RATE, K, T, vols, initial=START)
    theirs = quantlib_calibrate(K, T, vols, START)
    assert ours.success
    assert ours.rmse == pytest.approx(iv_rmse(K, T, vols, fitted(ours)), rel=1e-12)
    assert ours.rmse <= iv_rmse(K, T, vols, theirs) * (1 + 1e-9)


PARAMETER_TABLE = np.column_stack([
    np.random.default_rng(3).uniform(lo, hi, 8)
    for lo, hi in [(0.01, 0.2), (0.3, 5.0), (0.01, 0.2), (0.1, 1.5), (-0.95, 0.5)]])


@pytest.mark.parametrize("params", PARAMETER_TABLE.tolist())
def test_heston_gradient_matches_central_differences(params):
    K = np.array([60.0, 85.0, 100.0, 115.0, 160.0, 70.0, 100.0, 140.0])
    T = np.array([0.5] * 5 + [2.0] * 3)
    calls = K >= 100.0
    prices, gradient = internal.heston_price_gradient(SPOT, RATE, K, T, calls, np.array(params))
    assert np.array_equal(prices, heston_price(SPOT, K, T, RATE, *params, calls))
    for j in range(5):
        h = 1e-5 * abs(params[j])
        up, down = list(params), list(params)
        up[j] += h
        down[j] -= h
        central = (heston_price(SPOT, K, T, RATE, *up, calls)
                   - heston_price(SPOT, K, T, RATE, *down, calls)) / (2 * h)
        np.testing.assert_allclose(gradient[:, j], central, rtol=1e-6,
                                   atol=1e-8 * np.abs(gradient).max(), err_msg=NAMES[j])


def test_volatility_residual_jacobian_is_the_chain_rule():
    """Residual rows: d vol/dp = (d price/dp)/vega, against differences of
    the residuals themselves (which invert the model price)."""
    K, T, vols = surface(n_strikes=7)
    order = np.argsort(T, kind="stable")
    K, T, vols = K[order], T[order], vols[order] * 1.05
    x = np.array([0.05, 1.2, 0.05, 0.6, -0.6])
    args = (SPOT, RATE, K, T, np.ones(len(K), bool), vols, np.ones(len(K)))
    r, jac = _ext.heston_vol_residuals(*args, x, True)
    for j in range(5):
        h = 1e-6 * abs(x[j])
        up, down = x.copy(), x.copy()
        up[j] += h
        down[j] -= h
        central = (_ext.heston_vol_residuals(*args, up, False)[0]
                   - _ext.heston_vol_residuals(*args, down, False)[0]) / (2 * h)
        np.testing.assert_allclose(jac[:, j], central, rtol=1e-5, atol=1e-7)


# -- SABR ---------------------------------------------------------------------

SABR_CASES = [
    # forward, expiry, beta, alpha, rho, nu
    (100.0, 1.0, 1.0, 0.25, -0.4, 0.6),
    (100.0, 0.25, 0.5, 2.0, -0.3, 0.9),
    (0.03, 5.0, 0.5, 0.02, 0.2, 0.3),
    (1.2, 2.0, 0.0, 0.3, -0.7, 0.4),
    (100.0, 0.1, 1.0, 0.5, 0.5, 2.0),
]


@pytest.mark.parametrize("forward, expiry, beta, alpha, rho, nu", SABR_CASES)
def test_sabr_recovers_the_parameters(forward, expiry, beta, alpha, rho, nu):
    K = forward * np.exp(np.linspace(-0.4, 0.4, 21) * math.sqrt(expiry))
    vols = np.array([_cpp_core.sabr_implied_vol_hagan(forward, k, expiry, alpha, beta, rho, nu)
                     for k in K])
    fit = calibrate_sabr(forward, K, expiry, vols, beta=beta)
    assert fit.success, fit.message
    np.testing.assert_allclose([fit.alpha, fit.rho, fit.nu], [alpha, rho, nu], rtol=1e-8,
                               atol=1e-12)


def test_sabr_many_smiles_in_one_call():
    forwards = np.array([100.0, 0.03, 1.2])
    expiries = np.array([1.0, 5.0, 2.0])
    cases = [SABR_CASES[0], SABR_CASES[2], SABR_CASES[3]]
    K = forwards[:, None] * np.exp(np.linspace(-0.3, 0.3, 9))
    betas = 0.5
    vols = np.array([[_cpp_core.sabr_implied_vol_hagan(f, k, t, a, betas, r, n) for k in row]
                     for (f, t, _, a, r, n), row in zip(cases, K)])
    fit = calibrate_sabr(forwards, K, expiries, vols, beta=betas)
    assert fit.alpha.shape == (3,) and fit.residuals.shape == vols.shape
    assert fit.success.all()
    np.testing.assert_allclose(fit.rho, [c[4] for c in cases], rtol=1e-8)
    assert np.all(fit.rmse < 1e-12)


def test_sabr_rmse_is_the_weighted_rmse_the_fit_minimises():
    K = 100.0 * np.exp(np.linspace(-0.4, 0.4, 15))
    vols = sabr_vol(100.0, K, 1.0, 0.25, 1.0, -0.4, 0.6)
    # a wild quote weighted out counts for neither the fit nor its RMSE
    wild = vols.copy()
    wild[3] = 5.0
    w = np.ones_like(K)
    w[3] = 0.0
    # (the start is given: the automatic one reads the smile unweighted)
    fit = calibrate_sabr(100.0, K, 1.0, wild, weights=w, initial=(0.3, -0.2, 0.4))
    assert fit.rmse < 1e-12 and abs(fit.residuals[3]) > 4
    np.testing.assert_allclose([fit.alpha, fit.rho, fit.nu], [0.25, -0.4, 0.6], rtol=1e-8)
    # noisy quotes, uneven weights, two smiles: sqrt(sum w r^2 / sum w) per smile
    noisy = vols * (1 + 0.01 * np.sin(np.arange(15.0)))
    V = np.stack([noisy, noisy[::-1]])
    W = np.stack([np.linspace(0.5, 3.0, 15), np.linspace(3.0, 0.2, 15)])
    fit = calibrate_sabr([100.0, 100.0], K, [1.0, 1.0], V, weights=W)
    r = sabr_vol(100.0, K, 1.0, fit.alpha[:, None], 1.0, fit.rho[:, None], fit.nu[:, None]) - V
    np.testing.assert_allclose(fit.rmse, np.sqrt((W * r**2).sum(axis=1) / W.sum(axis=1)),
                               rtol=1e-12)
    assert np.all(fit.rmse < np.sqrt(np.mean(r**2, axis=1)) * 10)  # a sane size, not NaN


def test_sabr_warns_when_the_vols_look_like_percentages():
    K = 100.0 * np.exp(np.linspace(-0.4, 0.4, 9))
    vols = sabr_vol(100.0, K, 1.0, 0.25, 1.0, -0.4, 0.6)
    with pytest.warns(UserWarning, match="percentages.*0.20 for 20%"):
        calibrate_sabr(100.0, K, 1.0, 100 * vols, max_evaluations=5)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        calibrate_sabr(100.0, K, 1.0, vols, max_evaluations=5)
        calibrate_sabr(100.0, K, 1.0, np.full(9, 2.9), max_evaluations=5)  # high, not percent


def ragged_chain(seed=5):
    """Long-format quotes of four smiles of 3, 7, 12 and 5 quotes, shuffled;
    two share an expiry (different forwards), two share a forward."""
    truth = [  # expiry, forward, alpha, rho, nu
        (0.25, 100.0, 0.22, -0.5, 0.9), (1.0, 100.0, 0.25, -0.4, 0.6),
        (1.0, 102.0, 0.24, -0.3, 0.5), (3.0, 0.03, 0.2, 0.25, 0.35)]
    sizes = [3, 7, 12, 5]
    F, K, T, V = [], [], [], []
    for (t, f, a, r, n), size in zip(truth, sizes):
        k = f * np.exp(np.linspace(-0.3, 0.25, size) * math.sqrt(t))
        F += [f] * size
        T += [t] * size
        K += list(k)
        V += list(sabr_vol(f, k, t, a, 1.0, r, n))
    perm = np.random.default_rng(seed).permutation(len(V))
    return [np.array(x)[perm] for x in (F, K, T, V)], np.array(truth)


def test_sabr_long_format_fits_ragged_smiles_in_one_call_in_any_order():
    (F, K, T, V), truth = ragged_chain()
    fit = calibrate_sabr(F, K, T, V)
    # smiles sorted by expiry then forward, the truth recovered to 1e-6
    np.testing.assert_array_equal(fit.expiry, truth[:, 0])
    np.testing.assert_array_equal(fit.forward, truth[:, 1])
    assert fit.success.all()
    np.testing.assert_allclose(np.column_stack([fit.alpha, fit.rho, fit.nu]), truth[:, 2:],
                               rtol=1e-6, atol=1e-9)
    # residuals and smile labels per quote, in the caller's order
    assert fit.residuals.shape == V.shape and np.all(np.abs(fit.residuals) < 1e-9)
    np.testing.assert_array_equal(fit.forward[fit.smile], F)
    np.testing.assert_array_equal(fit.expiry[fit.smile], T)
    # the same smile as a row of the matrix call: the same fit
    one = fit.smile == 2
    row = calibrate_sabr(F[one][0], np.sort(K[one]), T[one][0], V[one][np.argsort(K[one])])
    assert row.alpha == pytest.approx(fit.alpha[2], rel=1e-9)
    # a scalar expiry with per-quote forwards is long format too
    near = T == 1.0
    two = calibrate_sabr(F[near], K[near], 1.0, V[near])
    np.testing.assert_allclose(two.nu, truth[1:3, 4], rtol=1e-6)


def test_sabr_results_as_a_frame():
    pd = pytest.importorskip("pandas")
    (F, K, T, V), truth = ragged_chain()
    frame = calibrate_sabr(F, K, T, V).to_frame()
    assert isinstance(frame, pd.DataFrame) and len(frame) == 4
    assert list(frame.columns[:6]) == ["expiry", "forward", "alpha", "beta", "rho", "nu"]
    np.testing.assert_allclose(frame["rho"], truth[:, 3], rtol=1e-6)
    single = calibrate_sabr(100.0, K[:5], 1.0, np.full(5, 0.2)).to_frame()
    assert len(single) == 1 and single["forward"][0] == 100.0


@pytest.mark.parametrize("beta", [0.0, 0.3, 0.7, 1.0])
def test_sabr_beta_none_fits_beta_per_smile(beta):
    # two smiles of one beta over wide strikes (beta and rho are told apart
    # only by the smile's curvature along the backbone), ends of [0, 1] included
    forwards, expiries = np.array([100.0, 0.03]), np.array([1.0, 4.0])
    K = forwards[:, None] * np.exp(np.linspace(-1.0, 1.0, 25))
    alphas = np.array([0.25, 0.2]) * forwards ** (1 - beta)
    V = sabr_vol(forwards[:, None], K, expiries[:, None], alphas[:, None], beta,
                 np.array([[-0.4], [0.3]]), np.array([[0.6], [0.4]]))
    fit = calibrate_sabr(forwards, K, expiries, V, beta=None)
    assert fit.success.all(), fit.message
    # (beta to 1e-5: along the beta-rho valley the vols move by ~1e-9 only)
    np.testing.assert_allclose(fit.beta, beta, atol=1e-5)
    np.testing.assert_allclose(fit.alpha, alphas, rtol=1e-4)
    np.testing.assert_allclose(fit.rho, [-0.4, 0.3], atol=1e-5)
    np.testing.assert_allclose(fit.nu, [0.6, 0.4], rtol=1e-5)
    assert np.all(fit.rmse < 1e-7)


def test_sabr_beta_none_in_long_format_and_a_fixed_beta_stays_a_number():
    (F, K, T, V), truth = ragged_chain()
    wide = (T >= 1.0)
    fit = calibrate_sabr(F[wide], K[wide], T[wide], V[wide], beta=None)
    assert fit.beta.shape == (3,) and np.all((0 <= fit.beta) & (fit.beta <= 1))
    assert np.all(fit.rmse < 1e-6)
    fixed = calibrate_sabr(F, K, T, V, beta=1.0)
    assert fixed.beta == 1.0 and isinstance(fixed.beta, float)


@pytest.mark.parametrize("forward, expiry, beta, alpha, rho, nu", SABR_CASES)
def test_sabr_alpha_implied_from_the_atm_vol(forward, expiry, beta, alpha, rho, nu):
    from cpp_core._sabr_fit import atm_alpha
    atm = sabr_vol(forward, forward, expiry, alpha, beta, rho, nu)
    # the root reprices the ATM vol, and its derivatives are the implicit ones
    a, by_rho, by_nu = atm_alpha(atm, forward, expiry, beta, rho, nu)
    assert a == pytest.approx(alpha, rel=1e-13)
    for slot, derivative in ((4, by_rho), (5, by_nu)):
        h = 1e-6
        args = [atm, forward, expiry, beta, rho, nu]
        up, down = list(args), list(args)
        up[slot] += h
        down[slot] -= h
        central = (atm_alpha(*up)[0] - atm_alpha(*down)[0]) / (2 * h)
        assert derivative == pytest.approx(central, rel=1e-6, abs=1e-12)
    # a fit holding the ATM vol recovers the rest, and reprices the ATM vol
    K = forward * np.exp(np.linspace(-0.4, 0.4, 21) * math.sqrt(expiry))
    vols = sabr_vol(forward, K, expiry, alpha, beta, rho, nu)
    for given in (atm, "quotes"):  # K[10] is the forward: "quotes" reads it there
        fit = calibrate_sabr(forward, K, expiry, vols, beta=beta, atm_vol=given)
        assert fit.success, fit.message
        np.testing.assert_allclose([fit.alpha, fit.rho, fit.nu], [alpha, rho, nu], rtol=1e-7,
                                   atol=1e-10)
        fitted_atm = sabr_vol(forward, forward, expiry, fit.alpha, beta, fit.rho, fit.nu)
        assert fitted_atm == pytest.approx(atm, rel=1e-13)


def test_sabr_atm_vol_holds_on_noisy_smiles_in_long_format_and_with_beta_fitted():
    (F, K, T, V), truth = ragged_chain()
    noisy = V * (1 + 0.002 * np.sin(np.arange(len(V))))
    atm = sabr_vol(truth[:, 1], truth[:, 1], truth[:, 0], truth[:, 2], 1.0, truth[:, 3],
                   truth[:, 4])
    per_quote = atm[np.searchsorted(truth[:, 0] * 1e3 + truth[:, 1], T * 1e3 + F)]
    for atm_vol in (atm, per_quote):
        fit = calibrate_sabr(F, K, T, noisy, atm_vol=atm_vol)
        np.testing.assert_allclose(sabr_vol(fit.forward, fit.forward, fit.expiry, fit.alpha,
                                            1.0, fit.rho, fit.nu), atm, rtol=1e-12)
        # holding one point leaves the fit within the noise (at most 6e-4)
        assert fit.success.all() and np.all(fit.rmse < 6e-4)
    wide = T >= 1.0
    fit = calibrate_sabr(F[wide], K[wide], T[wide], V[wide], beta=None, atm_vol=atm[1:])
    assert fit.beta.shape == (3,) and np.all(fit.rmse < 1e-6)
    np.testing.assert_allclose(sabr_vol(fit.forward, fit.forward, fit.expiry, fit.alpha,
                                        fit.beta, fit.rho, fit.nu), atm[1:], rtol=1e-12)


@pytest.mark.parametrize("atm_vol, match", [
    ("ask", 'atm_vol must be a volatility, an array of them or "quotes"'),
    (-0.2, "atm_vol"),
    (np.array([0.2, 0.3]), r"one value per smile \(1\)"),
    ("quotes", "smile 0 .* no strikes on both sides of its forward"),
])
def test_sabr_bad_atm_vol(atm_vol, match):
    K = np.array([105.0, 110.0, 120.0])  # all above the forward
    with pytest.raises(ValueError, match=match):
        calibrate_sabr(100.0, K, 1.0, np.full(3, 0.2), atm_vol=atm_vol)
    (F, K, T, V), _ = ragged_chain()
    with pytest.raises(ValueError, match="the same for every quote of a smile"):
        calibrate_sabr(F, K, T, V, atm_vol=np.linspace(0.1, 0.3, len(V)))


@pytest.mark.parametrize("forward, expiry, beta, alpha, rho, nu", SABR_CASES)
def test_sabr_gradient_value_is_bit_identical_and_derivatives_match(forward, expiry, beta,
                                                                     alpha, rho, nu):
    # the fit's residuals are the public sabr_vol's, to the last bit
    for K in forward * np.array([0.7, 1.0, 1.0 + 1e-9, 1.3]):
        value, *gradient = internal.sabr_vol_gradient(forward, K, expiry, alpha, beta, rho, nu)
        assert value == sabr_vol(forward, K, expiry, alpha, beta, rho, nu)
        args = [forward, K, expiry, alpha, beta, rho, nu]
        for slot, derivative in zip((3, 5, 6), gradient):
            h = 1e-6 * abs(args[slot])
            up, down = list(args), list(args)
            up[slot] += h
            down[slot] -= h
            central = (sabr_vol(*up) - sabr_vol(*down)) / (2 * h)
            assert derivative == pytest.approx(central, rel=1e-6, abs=1e-10)


# -- bad input and failures ---------------------------------------------------

K5, T5, V5 = np.array([90.0, 100.0, 110.0]), np.array([1.0, 1.0, 1.0]), np.array([0.2, 0.19, 0.18])


@pytest.mark.parametrize("kwargs, name", [
    (dict(market=[0.2, np.nan, 0.18]), "market"),
    (dict(market=[0.2, -0.1, 0.18]), "market"),
    (dict(market=[0.2, 0.19]), "market"),
    (dict(strikes=[90.0, 0.0, 110.0]), "strikes"),
    (dict(expiries=[1.0, 2.0]), "expiries"),
    (dict(expiries=[1.0, np.inf, 1.0]), "expiries"),
    (dict(spot=-1.0), "spot"),
    (dict(weights=[1.0, -1.0, 1.0]), "weights"),
    (dict(initial=[0.04, 1.0, 0.04, 0.5]), "initial"),
    (dict(initial=[0.04, 1.0, 0.04, 0.5, -2.0]), "initial"),
    (dict(bounds=([0, 0, 0, 0, 1], [1, 1, 1, 1, -1])), "bounds"),
    (dict(kind="premium"), "kind"),
    (dict(method="trapezoid"), "method"),
    (dict(market=[1e-9, 10.0, 5.0], kind="price"), "market"),
])
def test_heston_bad_input_names_the_argument(kwargs, name):
    args = dict(spot=SPOT, rate=RATE, strikes=K5, expiries=T5, market=V5)
    args.update(kwargs)
    rest = {k: args.pop(k) for k in list(args) if k not in ("spot", "rate", "strikes",
                                                            "expiries", "market")}
    with pytest.raises(ValueError, match=name):
        calibrate_heston(args["spot"], args["rate"], args["strikes"], args["expiries"],
                         args["market"], **rest)


@pytest.mark.parametrize("args, name", [
    ((100.0, K5, 1.0, [0.2, np.nan, 0.2]), "vols"),
    ((100.0, K5, 1.0, [0.2, 0.0, 0.2]), "vols"),
    ((100.0, K5, 1.0, [0.2, 0.2]), "strikes"),
    ((-100.0, K5, 1.0, V5), "forward"),
    ((100.0, K5, 0.0, V5), "expiry"),
    (([100.0, 90.0], K5, 1.0, np.tile(V5, (3, 1))), "forward"),
])
def test_sabr_bad_input_names_the_argument(args, name):
    with pytest.raises(ValueError, match=name):
        calibrate_sabr(*args)


def test_a_fit_that_runs_out_of_evaluations_reports_its_best_point():
    K, T, vols = surface(n_strikes=9, noise=0.002)
    fit = calibrate_heston(SPOT, RATE, K, T, vols, initial=(0.1, 4.0, 0.02, 1.0, 0.0),
                           max_evaluations=2)
    assert not fit.success and "evaluations" in fit.message
    assert math.isfinite(fit.rmse)
    assert fit.rmse == pytest.approx(iv_rmse(K, T, vols, fitted(fit)), rel=1e-12)


def test_a_failure_inside_the_optimiser_is_reported_not_raised():
    """Quotes no parameter set can reach in volatility terms still give a
    finite best point; bounds and a start outside the model's domain (a
    negative variance) give a reason instead of SciPy's exception."""
    with np.errstate(all="ignore"):
        fit = calibrate_heston(SPOT, RATE, K5, T5, V5, initial=(0.04, 1.0, 0.04, 0.5, -0.5),
                               bounds=([0.0, 0.0, 0.0, 0.0, -1.0], [1, 5, 1, 2, 1]),
                               max_evaluations=50)
    assert isinstance(fit.success, bool) and isinstance(fit.message, str)
    bad = calibrate_heston(SPOT, RATE, K5, T5, V5, initial=(-0.5, 1.0, 0.04, 0.5, -0.5),
                           bounds=([-1.0, 0.0, 0.0, 0.0, -1.0], [1, 5, 1, 2, 1]))
    assert not bad.success and "optimiser failed" in bad.message
    assert bad.v0 == -0.5


def test_docstring_examples():
    import doctest

    import cpp_core._calibration as module

    failures, tried = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried > 0 and failures == 0


def test_an_evaluation_limit_past_the_compiled_loops_int_is_never_reached():
    K = np.linspace(80.0, 120.0, 7)
    vols = sabr_vol(100.0, K, 1.0, 0.25, 1.0, -0.4, 0.6)
    assert calibrate_sabr(100.0, K, 1.0, vols, max_evaluations=2**40).success
    T = np.repeat([0.5, 1.0], 7)
    K2 = np.tile(K, 2)
    model = dict(v0=0.04, kappa=1.5, theta=0.06, sigma=0.5, rho=-0.7)
    heston_vols = implied_volatility(heston_price(100.0, K2, T, 0.01, **model) * np.exp(0.01 * T),
                                     100.0 * np.exp(0.01 * T), K2, T)
    assert calibrate_heston(100.0, 0.01, K2, T, heston_vols, max_evaluations=2**40).success
