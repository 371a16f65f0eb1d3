"""implied_volatility per call over a realistic option chain, against the
binding floor and a conventional Brent solver on the Black formula.

Run as .venv/bin/python -m bench.implied_vol
"""
import math

import numpy as np
from scipy.optimize import brentq
from scipy.special import ndtr

import _cpp_core
import _cpp_core_internal as internal
from bench.common import Report, median_time


def black_price(F, K, T, sigma, is_call):
    """Undiscounted Black price, vectorised."""
    s = sigma * np.sqrt(T)
    d1 = np.log(F / K) / s + s / 2
    call = F * ndtr(d1) - K * ndtr(d1 - s)
    return np.where(is_call, call, call - (F - K))


def option_chain():
    """Strikes from deep in to deep out of the money, a day to 30 years,
    calls and puts, each priced with a smile-shaped volatility."""
    F = 100.0
    strikes = np.array([40, 60, 75, 85, 90, 95, 98, 100, 102, 105, 110, 120, 140, 170, 250.0])
    expiries = np.array([1 / 365, 1 / 52, 1 / 12, 0.25, 0.5, 1, 2, 5, 10, 30.0])
    K, T, kind = (a.ravel() for a in np.meshgrid(strikes, expiries, [1.0, -1.0]))
    sigma = 0.2 + 0.1 * np.log(K / F) ** 2 + 0.02 * np.sqrt(T)
    price = black_price(F, K, T, sigma, kind > 0)
    intrinsic = np.maximum(np.where(kind > 0, F - K, K - F), 0.0)
    # Keep quotes a market would show: some time value above rounding level.
    keep = price - intrinsic > 1e-8 * F
    return [(float(p), F, float(k), float(t), float(q))
            for p, k, t, q in zip(price[keep], K[keep], T[keep], kind[keep])], sigma[keep]


def normalised(chain):
    """(beta, x) of each quote, as the entry hands them to the solver."""
    beta, x = [], []
    for price, F, K, _T, q in chain:
        intrinsic = (K - F) if q < 0 else (F - K)
        if intrinsic > 0:
            price -= intrinsic
        beta.append(price / (math.sqrt(F) * math.sqrt(K)))
        x.append(-abs(math.log(F / K)))
    return np.array(beta), np.array(x)


def brent_implied_vol(price, F, K, T, q):
    """The conventional solver: Brent's method on the Black formula."""
    sqrt_t = math.sqrt(T)
    is_call = q >= 0

    def objective(sigma):
        s = sigma * sqrt_t
        d1 = math.log(F / K) / s + s / 2
        call = F * ndtr(d1) - K * ndtr(d1 - s)
        return (call if is_call else call - (F - K)) - price

    # The same accuracy target as the compiled solver: volatility to a few ulp.
    return brentq(objective, 1e-6, 20.0, xtol=1e-15,
                  rtol=4 * np.finfo(float).eps, maxiter=200)


def main():
    chain, sigma = option_chain()
    n = len(chain)
    ours_vols = np.array([_cpp_core.implied_volatility(*c) for c in chain])
    brent_vols = np.array([brent_implied_vol(*c) for c in chain])
    print(f"implied_volatility over {n} quotes (K 40..250, T 1 day..30 years, calls and puts)")
    print(f"  max relative error: ours {np.max(np.abs(ours_vols / sigma - 1)):.1e}, "
          f"brentq {np.max(np.abs(brent_vols / sigma - 1)):.1e}")

    iv, floor5 = _cpp_core.implied_volatility, internal.floor5

    def ours():
        for c in chain:
            iv(*c)

    def floor():
        for c in chain:
            floor5(*c)

    def brent():
        for c in chain:
            brent_implied_vol(*c)

    # The solver alone, without the binding: the chain in normalised form,
    # solved in one vectorised internal call.
    beta, x = normalised(chain)

    def solver_only():
        internal.solve_normalised_vol(beta, x)

    report = Report("implied_vol")
    ours_s = median_time(ours) / n
    floor_s = median_time(floor) / n
    report.record("per call vs binding floor", ours_s, "floor5 (5 floats)", floor_s,
                  target=">= 0.5")
    ours_s = median_time(ours) / n
    brent_s = median_time(brent, repeat=3) / n
    report.record("per call vs SciPy brentq", ours_s, "brentq on Black (ndtr)", brent_s,
                  target=">= 50")
    solver_s = median_time(solver_only) / n
    floor_s = median_time(floor) / n
    report.record("solver alone (no binding) vs binding floor", solver_s, "floor5 (5 floats)",
                  floor_s)
    report.save()


if __name__ == "__main__":
    main()
