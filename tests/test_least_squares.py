"""The compiled least-squares loop of the calibrations (batch/least_squares.h):
small problems against SciPy's least_squares as the oracle, its stopping
reasons, the Jacobian of the fixed-node Heston residuals against
differences, and the calibrations' compiled loop against their SciPy loop."""
import math
import pathlib
import sys

import numpy as np
import pytest

import _cpp_core_internal as internal
import cpp_core
from cpp_core import _ext, calibrate_heston, calibrate_sabr, sabr_vol

scipy_optimize = pytest.importorskip("scipy.optimize")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "bench"))
from heston_surface import RATE, SPOT, START, surface  # noqa: E402

INF = math.inf
TIMES = np.linspace(0.0, 4.0, 30)
DECAY = 2.5 * np.exp(-1.3 * TIMES) + 0.5 + 0.01 * np.sin(7.0 * TIMES)  # a little misfit


def rosenbrock(x):
    return (np.array([10.0 * (x[1] - x[0] ** 2), 1.0 - x[0]]),
            np.array([[-20.0 * x[0], 10.0], [-1.0, 0.0]]))


def exponential(x):
    e = np.exp(-x[1] * TIMES)
    return x[0] * e + x[2] - DECAY, np.column_stack([e, -x[0] * TIMES * e, np.ones_like(TIMES)])


def powell_singular(x):
    """Powell's singular function: the Jacobian is singular at the minimum."""
    r = np.array([x[0] + 10 * x[1], math.sqrt(5) * (x[2] - x[3]), (x[1] - 2 * x[2]) ** 2,
                  math.sqrt(10) * (x[0] - x[3]) ** 2])
    J = np.array([[1.0, 10.0, 0.0, 0.0], [0.0, 0.0, math.sqrt(5), -math.sqrt(5)],
                  [0.0, 2 * (x[1] - 2 * x[2]), -4 * (x[1] - 2 * x[2]), 0.0],
                  [2 * math.sqrt(10) * (x[0] - x[3]), 0.0, 0.0, -2 * math.sqrt(10) * (x[0] - x[3])]])
    return r, J


def square_root(x):
    """NaN residuals left of zero: trial points there are rejected."""
    with np.errstate(invalid="ignore"):
        return np.array([np.sqrt(x[0]) - 0.5, x[1] - 2.0]), np.array(
            [[0.5 / np.sqrt(x[0]) if x[0] > 0 else np.nan, 0.0], [0.0, 1.0]])


PROBLEMS = {
    # name: (function, residual count, start, lower, upper)
    "rosenbrock": (rosenbrock, 2, [-1.2, 1.0], [-INF, -INF], [INF, INF]),
    "rosenbrock, x0 <= 0.5 active": (rosenbrock, 2, [-1.2, 1.0], [-INF, -INF], [0.5, INF]),
    "rosenbrock in a box": (rosenbrock, 2, [-1.2, 1.0], [-2.0, -1.0], [2.0, 3.0]),
    "exponential decay": (exponential, 30, [1.0, 0.5, 0.0], [-INF, -INF, -INF], [INF, INF, INF]),
    "exponential, offset >= 0.8 active": (exponential, 30, [1.0, 0.5, 1.0], [0.0, 0.0, 0.8],
                                          [10.0, 10.0, 10.0]),
    "powell singular": (powell_singular, 4, [3.0, -1.0, 0.0, 1.0], [-INF] * 4, [INF] * 4),
    "square root from far right": (square_root, 2, [9.0, 0.0], [-INF, -INF], [INF, INF]),
}


@pytest.mark.parametrize("name", PROBLEMS)
@pytest.mark.parametrize("with_residuals", [True, False])
def test_small_problems_reach_scipys_minimum(name, with_residuals):
    fun, m, x0, lower, upper = PROBLEMS[name]
    x, cost, nfev, njev, status = internal.least_squares(
        fun, np.array(x0, float), np.array(lower, float), np.array(upper, float), m, 500,
        with_residuals)
    with np.errstate(invalid="ignore"):
        oracle = scipy_optimize.least_squares(
            lambda p: fun(p)[0], x0, jac=lambda p: fun(p)[1], bounds=(lower, upper),
            x_scale="jac", ftol=1e-12, xtol=1e-10, gtol=1e-12, max_nfev=500)
    assert status > 0, status
    assert np.all((np.array(lower) <= x) & (x <= np.array(upper)))
    assert cost == pytest.approx(0.5 * float(fun(x)[0] @ fun(x)[0]), rel=1e-12, abs=1e-300)
    assert cost <= oracle.cost * (1 + 1e-9) + 1e-15  # (zero-residual problems end near 1e-18)
    np.testing.assert_allclose(x, oracle.x, rtol=1e-5, atol=1e-5 if name == "powell singular"
                               else 1e-8)
    assert 1 <= njev <= nfev + 1 and nfev <= 500


def test_a_minimum_on_a_bound_lies_exactly_on_it():
    fun, m, x0, lower, upper = PROBLEMS["rosenbrock, x0 <= 0.5 active"]
    x, *_ = internal.least_squares(fun, np.array(x0), np.array(lower), np.array(upper), m, 500)
    assert x[0] == 0.5
    assert x[1] == pytest.approx(0.25, rel=1e-10)


@pytest.mark.parametrize("case, expected", [
    ("limit", 0),          # stops at the evaluation limit, at its best point
    ("nan at start", -1),  # nothing to start from
    ("nan Jacobian", -2),  # an accepted point with a Jacobian of NaN
])
def test_stopping_reasons_are_numbered_as_scipy_numbers_them(case, expected):
    x0, lower, upper = np.array([-1.2, 1.0]), np.full(2, -INF), np.full(2, INF)
    if case == "limit":
        x, cost, nfev, _, status = internal.least_squares(rosenbrock, x0, lower, upper, 2, 5)
        assert nfev == 5 and cost < 0.5 * float(rosenbrock(x0)[0] @ rosenbrock(x0)[0])
    elif case == "nan at start":
        x, cost, nfev, _, status = internal.least_squares(
            lambda p: (np.full(2, np.nan), np.eye(2)), x0, lower, upper, 2, 50)
        assert nfev == 1 and cost == INF and np.array_equal(x, x0)
    else:
        def nan_jacobian(p):
            r, J = rosenbrock(p)
            return r, J if np.array_equal(p, x0) else np.full((2, 2), np.nan)
        x, cost, nfev, _, status = internal.least_squares(nan_jacobian, x0, lower, upper, 2, 50)
        assert math.isfinite(cost) and not np.array_equal(x, x0)
    assert status == expected


def test_an_exception_in_the_residuals_reaches_the_caller():
    def broken(p):
        raise RuntimeError("residuals broke")
    with pytest.raises(RuntimeError, match="residuals broke"):
        internal.least_squares(broken, np.zeros(2), np.full(2, -INF), np.full(2, INF), 2, 10)


def test_fixed_node_jacobian_matches_differences_of_its_residuals():
    """The rows the compiled Heston loop uses: the fixed nodes' residuals
    differentiated, away from the point they were built at."""
    K, T, vols = surface(n_strikes=7, noise=0.002)
    built = np.array([0.05, 1.2, 0.05, 0.6, -0.6])
    nodes = _ext.HestonFitSurface(SPOT, RATE, K, T, built)
    calls, scales = np.ones(K.size, bool), np.linspace(0.5, 2.0, K.size)
    x = built * np.array([1.02, 0.97, 1.03, 1.05, 0.98])
    _, jac = nodes.vol_residuals(calls, vols, scales, x, True)
    for j in range(5):
        h = 1e-6 * abs(x[j])
        up, down = x.copy(), x.copy()
        up[j] += h
        down[j] -= h
        central = (nodes.vol_residuals(calls, vols, scales, up, False)[0]
                   - nodes.vol_residuals(calls, vols, scales, down, False)[0]) / (2 * h)
        np.testing.assert_allclose(jac[:, j], central, rtol=1e-5, atol=1e-7)


# -- the calibrations: compiled loop against SciPy's --------------------------

def bench_smiles(m=8, n=21, beta=0.5, seed=11):
    rng = np.random.default_rng(seed)
    expiries = np.linspace(0.1, 5.0, m)
    forwards = 100.0 * np.exp(0.02 * expiries)
    K = forwards[:, None] * np.exp(np.linspace(-0.4, 0.4, n)[None, :] * np.sqrt(expiries)[:, None])
    truth = np.column_stack([rng.uniform(1.5, 3.0, m), rng.uniform(-0.7, 0.2, m),
                             rng.uniform(0.2, 1.2, m)])
    vols = sabr_vol(forwards[:, None], K, expiries[:, None], truth[:, :1], beta, truth[:, 1:2],
                    truth[:, 2:])
    return forwards, K, expiries, vols + 0.001 * rng.standard_normal(vols.shape)


@pytest.mark.parametrize("beta", [0.5, None])
def test_sabr_compiled_and_scipy_loops_reach_the_same_fits(beta):
    forwards, K, expiries, vols = bench_smiles()
    lm = calibrate_sabr(forwards, K, expiries, vols, beta=beta)
    scipy = calibrate_sabr(forwards, K, expiries, vols, beta=beta, optimizer="scipy")
    assert lm.success.all() and scipy.success.all()
    assert np.all(lm.rmse <= scipy.rmse * (1 + 1e-7))
    np.testing.assert_allclose(lm.rmse, scipy.rmse, rtol=1e-6)
    np.testing.assert_allclose(np.column_stack([lm.alpha, lm.rho, lm.nu]),
                               np.column_stack([scipy.alpha, scipy.rho, scipy.nu]),
                               rtol=1e-3 if beta is None else 1e-5, atol=1e-6)


def test_heston_compiled_and_scipy_loops_reach_the_same_fit():
    K, T, vols = surface(n_strikes=11, noise=0.002)
    lm = calibrate_heston(SPOT, RATE, K, T, vols, initial=START)
    scipy = calibrate_heston(SPOT, RATE, K, T, vols, initial=START, optimizer="scipy")
    assert lm.success and scipy.success
    assert lm.rmse <= scipy.rmse * (1 + 1e-7)
    np.testing.assert_allclose(list(lm.params.values()), list(scipy.params.values()), rtol=1e-4)


def test_compiled_fits_do_not_depend_on_the_thread_count():
    forwards, K, expiries, vols = bench_smiles(m=12)
    Kh, Th, vols_h = surface(n_strikes=7, noise=0.002)
    before = cpp_core.get_num_threads()
    try:
        fits = []
        for threads in (1, 2, 8):
            cpp_core.set_num_threads(threads)
            fits.append((calibrate_sabr(forwards, K, expiries, vols, beta=0.5),
                         calibrate_heston(SPOT, RATE, Kh, Th, vols_h, initial=START)))
    finally:
        cpp_core.set_num_threads(before)
    for sabr, heston in fits[1:]:
        for name in ("alpha", "rho", "nu", "rmse", "residuals", "evaluations"):
            assert np.array_equal(getattr(fits[0][0], name), getattr(sabr, name)), name
        for name in ("v0", "kappa", "theta", "sigma", "rho", "residuals", "evaluations"):
            assert np.array_equal(getattr(fits[0][1], name), getattr(heston, name)), name


def test_optimizer_must_be_one_of_the_loops():
    K = np.array([90.0, 100.0, 110.0])
    with pytest.raises(ValueError, match="optimizer must be one of 'lm', 'scipy'"):
        calibrate_sabr(100.0, K, 1.0, np.full(3, 0.2), optimizer="LM")
    with pytest.raises(ValueError, match="optimizer"):
        calibrate_heston(SPOT, RATE, K, np.ones(3), np.full(3, 0.2), optimizer="trf")
