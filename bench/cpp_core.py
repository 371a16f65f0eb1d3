"""cpp_core over whole arrays: a 1,000,000-quote implied-volatility chain and
a 21-strike Heston smile, against the per-call loop over _cpp_core, a
NumPy-vectorised solver, one thread, and QuantLib; the five Black Greeks of
1,000,000 quotes against a NumPy/SciPy formula.

Run as .venv/bin/python -m bench.cpp_core
"""
import math
import time

import numpy as np
import QuantLib as ql
from scipy.special import ndtr

import _cpp_core
import cpp_core
from bench.common import Report, best_of_rounds, process_time_per_call


def chain(n):
    """Strikes 0.5x to 2x the forward, a week to 10 years, calls and puts,
    keeping quotes a market would show (time value above 1e-6 of the forward)."""
    rng = np.random.default_rng(0)
    m = 2 * n
    F = 100.0 * np.ones(m)
    K = F * np.exp(rng.uniform(-0.7, 0.7, m))
    T = np.exp(rng.uniform(np.log(1 / 52), np.log(10), m))
    is_call = rng.random(m) < 0.5
    vol = 0.15 + 0.1 * np.log(K / F) ** 2
    price = cpp_core.black_price(F, K, T, vol, is_call)
    intrinsic = np.maximum(np.where(is_call, F - K, K - F), 0.0)
    keep = np.flatnonzero(price - intrinsic > 1e-6 * F)[:n]
    return price[keep], F[keep], K[keep], T[keep], is_call[keep]


def numpy_newton_bisection(price, F, K, T, is_call, steps=40):
    """Vectorised safeguarded Newton on the Black price: each step is a Newton
    step kept inside a bisection bracket that it also narrows. It solves for
    the out-of-the-money option of the same strike (price less intrinsic
    value), where the time value is not lost in rounding."""
    price = price - np.maximum(np.where(is_call, F - K, K - F), 0.0)
    is_call = K >= F
    lo, hi = np.full_like(price, 1e-4), np.full_like(price, 5.0)
    vol = np.full_like(price, 0.3)
    sqrt_t = np.sqrt(T)
    for _ in range(steps):
        s = vol * sqrt_t
        d1 = np.log(F / K) / s + s / 2
        call = F * ndtr(d1) - K * ndtr(d1 - s)
        diff = np.where(is_call, call, call - (F - K)) - price
        hi = np.where(diff > 0, vol, hi)
        lo = np.where(diff <= 0, vol, lo)
        vega = F * np.exp(-0.5 * d1 * d1) / math.sqrt(2 * math.pi) * sqrt_t
        step = vol - diff / np.maximum(vega, 1e-300)
        vol = np.where((step > lo) & (step < hi), step, 0.5 * (lo + hi))
    return vol


def numpy_black_greeks(F, K, T, vol, D, is_call):
    """Delta, gamma, theta, vanna and volga of discounted Black prices as a
    NumPy user writes them: the shared terms once, SciPy's ndtr for N."""
    sqrt_t = np.sqrt(T)
    s = vol * sqrt_t
    d1 = np.log(F / K) / s + 0.5 * s
    d2 = d1 - s
    pdf = np.exp(-0.5 * d1 * d1) / math.sqrt(2 * math.pi)
    delta = D * np.where(is_call, ndtr(d1), -ndtr(-d1))
    gamma = D * pdf / (F * s)
    theta = -D * F * pdf * vol / (2 * sqrt_t)
    vanna = -D * pdf * d2 / vol
    volga = D * F * pdf * sqrt_t * d1 * d2 / vol
    return delta, gamma, theta, vanna, volga


def greek_quotes(n):
    """Strikes 0.5x to 2x the forward, a week to 10 years, a smile, a 3% rate,
    calls and puts mixed."""
    rng = np.random.default_rng(1)
    F = np.full(n, 100.0)
    K = F * np.exp(rng.uniform(-0.7, 0.7, n))
    T = np.exp(rng.uniform(np.log(1 / 52), np.log(10), n))
    vol = 0.15 + 0.1 * np.log(K / F) ** 2
    return F, K, T, vol, np.exp(-0.03 * T), rng.random(n) < 0.5


def best(fn, rounds=3):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


SMILE = dict(spot=100.0, expiry=1.0, rate=0.02, v0=0.04, kappa=1.5, theta=0.05, sigma=0.6,
             rho=-0.7)


def quantlib_smile(strikes, p, tolerance=None):
    """The 21 options under AnalyticHestonEngine: default Gauss-Laguerre rule,
    or adaptive Gauss-Lobatto at the given relative tolerance."""
    today = ql.Date(15, 3, 2024)
    ql.Settings.instance().evaluationDate = today
    dc = ql.Actual365Fixed()
    curve = ql.YieldTermStructureHandle(ql.FlatForward(today, p["rate"], dc, ql.Continuous))
    dividends = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.0, dc, ql.Continuous))
    process = ql.HestonProcess(curve, dividends, ql.QuoteHandle(ql.SimpleQuote(p["spot"])),
                               p["v0"], p["kappa"], p["theta"], p["sigma"], p["rho"])
    model = ql.HestonModel(process)
    engine = (ql.AnalyticHestonEngine(model) if tolerance is None
              else ql.AnalyticHestonEngine(model, tolerance, 1_000_000))
    options = []
    for K in strikes:
        option = ql.EuropeanOption(ql.PlainVanillaPayoff(ql.Option.Call, float(K)),
                                   ql.EuropeanExercise(today + 365))
        option.setPricingEngine(engine)
        options.append(option)

    def price():
        for option in options:
            option.recalculate()
        return np.array([option.NPV() for option in options])
    return price


def main():
    report = Report("cpp_core")
    print("cpp_core: seconds per whole job; ratio = reference time / ours")

    price, F, K, T, is_call = chain(1_000_000)
    cpp_core.set_num_threads(min(2, cpp_core.get_num_threads()))
    ours = best(lambda: cpp_core.implied_volatility(price, F, K, T, is_call))
    sample = 100_000  # the loop is timed on a tenth and scaled
    rows = list(zip(price[:sample].tolist(), F[:sample].tolist(), K[:sample].tolist(),
                    T[:sample].tolist(), np.where(is_call[:sample], 1.0, -1.0).tolist()))
    loop = best(lambda: [_cpp_core.implied_volatility(*row) for row in rows], 1) * 10
    report.record("IV, 1M quotes vs Python loop over _cpp_core", ours, "_cpp_core loop", loop,
                  ">= 4x")
    vectorised = best(lambda: numpy_newton_bisection(price, F, K, T, is_call), 1)
    gap = np.abs(numpy_newton_bisection(price[:sample], F[:sample], K[:sample], T[:sample],
                                        is_call[:sample])
                 - cpp_core.implied_volatility(price[:sample], F[:sample], K[:sample],
                                               T[:sample], is_call[:sample]))
    report.record("IV, 1M quotes vs NumPy Newton/bisection", ours, "NumPy vectorised",
                  vectorised, ">= 10x")
    print(f"  (NumPy solver's largest difference from cpp_core: {gap.max():.1e})")
    before = cpp_core.get_num_threads()
    cpp_core.set_num_threads(1)
    one = best(lambda: cpp_core.implied_volatility(price, F, K, T, is_call))
    cpp_core.set_num_threads(before)
    report.record(f"IV, 1M quotes, {before} threads vs 1", ours, "1 thread", one, ">= 1.8x")
    # by CPU time, which load does not distort: the threads' total against one thread's
    cpu = {}
    for threads in (1, before):
        cpp_core.set_num_threads(threads)
        cpu[threads] = process_time_per_call(
            lambda: cpp_core.implied_volatility(price, F, K, T, is_call), repeat=3)
    cpp_core.set_num_threads(before)
    report.record(f"IV, 1M quotes, CPU at {before} threads", cpu[before], "CPU at 1 thread",
                  cpu[1])

    strikes = np.linspace(60.0, 160.0, 21)
    p = SMILE
    args = (p["spot"], strikes, p["expiry"], p["rate"], p["v0"], p["kappa"], p["theta"],
            p["sigma"], p["rho"])
    # both sides interleaved, best of rounds: the machine is shared
    trapezoid, calls = best_of_rounds(
        lambda: cpp_core.heston_price(*args, method="trapezoid"),
        lambda: [_cpp_core.heston_call_price(p["spot"], k, p["expiry"], p["rate"], p["v0"],
                                             p["kappa"], p["theta"], p["sigma"], p["rho"])
                 for k in strikes.tolist()])
    report.record("Heston smile, 21 strikes, trapezoid", trapezoid, "21 _cpp_core calls", calls,
                  ">= 8x")

    reference = quantlib_smile(strikes, p, tolerance=1e-14)()
    quantlib = quantlib_smile(strikes, p)
    accurate, peer = best_of_rounds(lambda: cpp_core.heston_price(*args), quantlib)
    report.record("Heston smile, 21 strikes, accurate", accurate, "QuantLib AnalyticHeston",
                  peer, ">= 1x")
    ours_error = np.max(np.abs(cpp_core.heston_price(*args) - reference))
    peer_error = np.max(np.abs(quantlib() - reference))
    print(f"  largest error against QuantLib's adaptive Gauss-Lobatto at 1e-14: "
          f"accurate {ours_error:.1e}, QuantLib default {peer_error:.1e}, "
          f"trapezoid {np.max(np.abs(cpp_core.heston_price(*args, method='trapezoid') - reference)):.1e}")

    # A 400-quote chain (8 expiries, a rate and a yield per expiry, calls and
    # puts) priced in a shuffled order against the same chain sorted by expiry.
    T = np.repeat(np.linspace(0.1, 3.0, 8), 50)
    K = np.tile(np.linspace(60.0, 160.0, 50), 8)
    is_call = np.arange(K.size) % 2 == 0
    order = np.random.default_rng(21).permutation(K.size)

    def heston_chain(rows):
        return lambda: cpp_core.heston_price(p["spot"], K[rows], T[rows], 0.03 + 0.004 * T[rows],
                                             p["v0"], p["kappa"], p["theta"], p["sigma"],
                                             p["rho"], is_call[rows],
                                             dividend=0.02 - 0.002 * T[rows])

    shuffled, in_order = best_of_rounds(heston_chain(order), heston_chain(np.arange(K.size)))
    report.record("Heston chain, 400 quotes, shuffled", shuffled, "the same chain sorted",
                  in_order, ">= 0.77 (at most 1.3x)")

    # The five Black Greeks of 1M quotes: black_greeks (one pass) and the five
    # functions one after the other, at one thread and at the default count,
    # each against the NumPy/SciPy formula timed in the same rounds.
    F, K, T, vol, D, calls = greek_quotes(1_000_000)

    def five_functions():
        return [f(F, K, T, vol, calls, discount=D)
                for f in (cpp_core.black_delta, cpp_core.black_gamma, cpp_core.black_theta,
                          cpp_core.black_vanna, cpp_core.black_volga)]

    gap = max(np.max(np.abs(a - b) / np.maximum(np.abs(b), 1e-300))
              for a, b in zip(cpp_core.black_greeks(F[:100_000], K[:100_000], T[:100_000],
                                                    vol[:100_000], calls[:100_000],
                                                    discount=D[:100_000]),
                              numpy_black_greeks(F[:100_000], K[:100_000], T[:100_000],
                                                 vol[:100_000], D[:100_000], calls[:100_000])))
    default = cpp_core.get_num_threads()
    for threads in (1, default):
        cpp_core.set_num_threads(threads)
        together, apart, peer = best_of_rounds(
            lambda: cpp_core.black_greeks(F, K, T, vol, calls, discount=D), five_functions,
            lambda: numpy_black_greeks(F, K, T, vol, D, calls), repeat=3)
        report.record(f"Greeks, 1M quotes, black_greeks, {threads} thr", together,
                      "NumPy/SciPy formula", peer, ">= 5x")
        report.record(f"Greeks, 1M quotes, 5 functions, {threads} thr", apart,
                      "NumPy/SciPy formula", peer, ">= 5x")
    cpp_core.set_num_threads(default)
    print(f"  (largest relative difference of the NumPy formula from cpp_core: {gap:.1e})")
    report.save()


if __name__ == "__main__":
    main()
