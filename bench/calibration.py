"""Calibration: Heston to a 5-expiry x 21-strike surface and SABR to 20
smiles of 21 strikes, against QuantLib's calibration and against SciPy
least_squares loops over the scalar _cpp_core functions with finite
differences, all from the same start on the same quotes; and the compiled
loop against the package's own SciPy loop (optimizer="scipy") on the same
compiled residuals.

The SciPy loop over heston_call_price (the fixed 201-node rule, one Python
call per quote and finite differences) is scaled down to the 3 middle
expiries x 11 strikes and compared with our fit of that same smaller surface;
it still takes seconds per fit. The RMSE of every fit (implied volatility,
under the accurate pricer for Heston) is printed beside its time.
"""
import math
import time

import numpy as np
from scipy.optimize import least_squares

import _cpp_core
from bench.common import Report
from bench.heston_surface import RATE, SPOT, START, iv_rmse, quantlib_calibrate, surface
from cpp_core import calibrate_heston, calibrate_sabr

report = Report("calibration")


def best_time(fn, repeat=3):
    """Best of `repeat` wall times of fn() (each fit is long enough to time
    alone), and fn's last result."""
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def scipy_heston_fit(K, T, vols, start):
    """least_squares over _cpp_core.heston_call_price, volatility residuals,
    2-point finite differences: what a user writes today."""
    forward = SPOT * np.exp(RATE * T)

    def residuals(x):
        out = np.empty(len(K))
        for i, (k, t, f) in enumerate(zip(K.tolist(), T.tolist(), forward.tolist())):
            price = _cpp_core.heston_call_price(SPOT, k, t, RATE, *x) * math.exp(RATE * t)
            out[i] = _cpp_core.implied_volatility(price, f, k, t, 1.0)
        return np.where(np.abs(out) < 5.0, out, 5.0) - vols

    fit = least_squares(residuals, np.array(start), method="trf",
                        bounds=([1e-6, 1e-3, 1e-6, 1e-3, -0.999], [4, 50, 4, 10, 0.999]))
    return fit.x


def heston():
    K, T, vols = surface(noise=0.002)
    ours_s, ours = best_time(lambda: calibrate_heston(SPOT, RATE, K, T, vols, initial=START))
    ql_s, ql = best_time(lambda: quantlib_calibrate(K, T, vols, START), repeat=2)
    print(f"  RMSE: ours {ours.rmse:.6e} ({ours.evaluations} evaluations), "
          f"QuantLib {iv_rmse(K, T, vols, ql):.6e}")
    report.record("Heston 5x21 surface", ours_s, "QuantLib HestonModel.calibrate", ql_s,
                  ">= 25x")
    # the same fit with SciPy's loop over the same compiled residuals: what
    # moving the loop into C++ gained
    scipy_s, _ = best_time(lambda: calibrate_heston(SPOT, RATE, K, T, vols, initial=START,
                                                    optimizer="scipy"))
    report.record("Heston 5x21 surface", ours_s, "optimizer='scipy' (former loop)", scipy_s)

    K, T, vols = surface(days=(91, 182, 365), n_strikes=11, noise=0.002)
    small_s, small = best_time(lambda: calibrate_heston(SPOT, RATE, K, T, vols, initial=START))
    scipy_s, x = best_time(lambda: scipy_heston_fit(K, T, vols, START), repeat=1)
    print(f"  RMSE: ours {small.rmse:.6e}, SciPy loop {iv_rmse(K, T, vols, x):.6e}")
    report.record("Heston 3x11 surface", small_s, "SciPy lsq + heston_call_price", scipy_s,
                  ">= 50x")


def sabr():
    rng = np.random.default_rng(11)
    m, n, beta = 20, 21, 0.5
    expiries = np.linspace(0.1, 5.0, m)
    forwards = 100.0 * np.exp(0.02 * expiries)
    K = forwards[:, None] * np.exp(np.linspace(-0.4, 0.4, n)[None, :] * np.sqrt(expiries)[:, None])
    truth = np.column_stack([rng.uniform(1.5, 3.0, m), rng.uniform(-0.7, 0.2, m),
                             rng.uniform(0.2, 1.2, m)])
    vols = np.array([[_cpp_core.sabr_implied_vol_hagan(f, k, t, a, beta, r, v) for k in row]
                     for f, t, (a, r, v), row in zip(forwards, expiries, truth, K)])
    vols += 0.001 * rng.standard_normal(vols.shape)
    start = (2.0, -0.3, 0.5)
    bounds = ([1e-10, -0.9999, 0.0], [np.inf, 0.9999, 50.0])

    def scipy_loop():
        rmse = []
        for f, t, row, target in zip(forwards.tolist(), expiries.tolist(), K, vols):
            strikes = row.tolist()

            def residuals(x):
                return np.array([_cpp_core.sabr_implied_vol_hagan(f, k, t, x[0], beta, x[1], x[2])
                                 for k in strikes]) - target

            fit = least_squares(residuals, np.array(start), bounds=bounds, method="trf")
            rmse.append(math.sqrt(np.mean(fit.fun ** 2)))
        return np.array(rmse)

    ours_s, ours = best_time(lambda: calibrate_sabr(forwards, K, expiries, vols, beta=beta,
                                                    initial=start))
    peer_s, peer_rmse = best_time(scipy_loop)
    print(f"  mean RMSE: ours {ours.rmse.mean():.6e}, SciPy loop {peer_rmse.mean():.6e}")
    report.record("SABR 20 smiles x 21 strikes", ours_s, "SciPy lsq + sabr_implied_vol_hagan",
                  peer_s, ">= 20x")
    former_s, _ = best_time(lambda: calibrate_sabr(forwards, K, expiries, vols, beta=beta,
                                                   initial=start, optimizer="scipy"))
    report.record("SABR 20 smiles x 21 strikes", ours_s, "optimizer='scipy' (former loop)",
                  former_s)


if __name__ == "__main__":
    heston()
    sabr()
    report.save()
