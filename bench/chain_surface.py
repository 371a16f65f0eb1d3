"""From an option chain to a Heston surface, as a desk does it, against the
same job done with QuantLib.

The chain: an index (spot 4500, r = 4%, dividend yield 1.5%), eight
expiries from a week to two years, 433 strikes each quoted as a call and a
put (866 quotes), priced by Heston (kappa 2.0, theta 0.045, rho -0.7) and
rounded to the exchange's tick, so the far wings hold zero bids.

The job, timed whole: the forward and discount of each expiry from put-call
parity, a screen of every quote against its no-arbitrage bounds, implied
volatilities of the out-of-the-money quotes that pass, and a Heston fit to
them with the rate and dividend yield each expiry's parity gave.

- cpp_core: implied_forward, quote_status, implied_volatility,
  calibrate_heston (per-quote rate and dividend arrays).
- QuantLib: the same steps as a QuantLib user writes them: parity by a
  NumPy least-squares line per expiry, bounds checked in NumPy,
  blackFormulaImpliedStdDev per quote, and HestonModel.calibrate
  (Levenberg-Marquardt on AnalyticHestonEngine, implied-volatility errors)
  on zero curves of the parity rates and yields.
"""
import math

import numpy as np

import cpp_core
from cpp_core import QuoteStatus

from .common import Report, best_of_rounds

SPOT, RATE, YIELD = 4500.0, 0.04, 0.015
TRUTH = dict(v0=0.04, kappa=2.0, theta=0.045, sigma=0.5, rho=-0.7)
EXPIRIES = (7 / 365, 1 / 12, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0)
STRIKES_PER_EXPIRY = (41, 47, 53, 55, 57, 59, 60, 61)  # 433 strikes, 866 quotes
START = (0.03, 1.0, 0.05, 0.4, -0.5)


def index_chain(seed=11):
    """Strikes, expiries, call and put quotes (discounted, rounded to a 0.05
    tick below 3 and 0.10 above, with a little noise before rounding)."""
    rng = np.random.default_rng(seed)
    K, T = [], []
    for t, n in zip(EXPIRIES, STRIKES_PER_EXPIRY):
        forward = SPOT * math.exp((RATE - YIELD) * t)
        width = 0.2 * math.sqrt(t)
        strikes = np.unique(np.round(forward * np.exp(np.linspace(-4.0, 2.5, n) * width) / 5) * 5)
        K += strikes.tolist()
        T += [t] * strikes.size
    K, T = np.array(K), np.array(T)
    prices = {}
    for is_call in (True, False):
        exact = cpp_core.heston_price(SPOT, K, T, RATE, **TRUTH, is_call=is_call, dividend=YIELD)
        noisy = exact * (1 + 0.002 * rng.standard_normal(K.size))
        tick = np.where(noisy < 3.0, 0.05, 0.10)
        prices[is_call] = np.round(noisy / tick) * tick
    return K, T, prices[True], prices[False]


def ours(K, T, C, P):
    parity = cpp_core.implied_forward(K, C, P, expiries=T)
    i = np.searchsorted(parity.expiry, T)
    F, D = parity.forward[i], parity.discount[i]
    otm_call = K >= F
    price = np.where(otm_call, C, P)
    calls = cpp_core.quote_status(C, F, K, T, True, discount=D)
    puts = cpp_core.quote_status(P, F, K, T, False, discount=D)
    good = np.where(otm_call, calls, puts) == QuoteStatus.OK
    vols = cpp_core.implied_volatility(price[good], F[good], K[good], T[good], otm_call[good],
                                       discount=D[good])
    rate = -np.log(D) / T
    dividend = rate - np.log(F / SPOT) / T
    fit = cpp_core.calibrate_heston(SPOT, rate[good], K[good], T[good], vols,
                                    dividend=dividend[good])
    return fit, int(good.sum())


def quantlib(K, T, C, P):
    import QuantLib as ql

    # parity: C - P = D F - D K, a least-squares line per expiry
    expiries = np.unique(T)
    lines = [np.polyfit(K[T == t], (C - P)[T == t], 1) for t in expiries]
    D_t = np.array([-slope for slope, _ in lines])
    F_t = np.array([intercept / -slope for slope, intercept in lines])
    i = np.searchsorted(expiries, T)
    F, D = F_t[i], D_t[i]
    otm_call = K >= F
    price = np.where(otm_call, C, P)
    intrinsic = D * np.maximum(np.where(otm_call, F - K, K - F), 0.0)
    bound = D * np.where(otm_call, F, K)
    good = (price > intrinsic) & (price < bound)

    today = ql.Date(15, 1, 2024)
    ql.Settings.instance().evaluationDate = today
    day_count = ql.Actual365Fixed()
    vols = np.empty(int(good.sum()))
    for j, q in enumerate(np.flatnonzero(good)):
        kind = ql.Option.Call if otm_call[q] else ql.Option.Put
        std = ql.blackFormulaImpliedStdDev(kind, float(K[q]), float(F[q]), float(price[q]),
                                           float(D[q]))
        vols[j] = std / math.sqrt(T[q])

    days = np.round(expiries * 365).astype(int)
    dates = [today] + [today + int(d) for d in days]
    rates = -np.log(D_t) / expiries
    yields = rates - np.log(F_t / SPOT) / expiries
    curve = ql.YieldTermStructureHandle(
        ql.ZeroCurve(dates, [float(rates[0])] + rates.tolist(), day_count))
    dividends = ql.YieldTermStructureHandle(
        ql.ZeroCurve(dates, [float(yields[0])] + yields.tolist(), day_count))
    v0, kappa, theta, sigma, rho = START
    process = ql.HestonProcess(curve, dividends, ql.QuoteHandle(ql.SimpleQuote(SPOT)),
                               v0, kappa, theta, sigma, rho)
    model = ql.HestonModel(process)
    engine = ql.AnalyticHestonEngine(model)
    helpers = []
    for k, t, v in zip(K[good], T[good], vols):
        helper = ql.HestonModelHelper(ql.Period(int(round(t * 365)), ql.Days),
                                      ql.NullCalendar(), SPOT, float(k),
                                      ql.QuoteHandle(ql.SimpleQuote(float(v))), curve,
                                      dividends, ql.BlackCalibrationHelper.ImpliedVolError)
        helper.setPricingEngine(engine)
        helpers.append(helper)
    model.calibrate(helpers, ql.LevenbergMarquardt(1e-8, 1e-8, 1e-8),
                    ql.EndCriteria(500, 50, 1e-8, 1e-8, 1e-8))
    theta, kappa, sigma, rho, v0 = model.params()
    return (v0, kappa, theta, sigma, rho), vols


def main():
    report = Report("chain_surface")
    print("chain_surface: seconds per whole job; ratio = reference time / ours")
    K, T, C, P = index_chain()
    fit, used = ours(K, T, C, P)
    peer, peer_vols = quantlib(K, T, C, P)
    print(f"  {2 * K.size} quotes, {used} out-of-the-money quotes fitted "
          f"(QuantLib's screen: {peer_vols.size})")
    print("  truth     " + "  ".join(f"{v:.4f}" for v in TRUTH.values()))
    print("  cpp_core  " + "  ".join(f"{v:.4f}" for v in (fit.v0, fit.kappa, fit.theta, fit.sigma, fit.rho))
          + f"   rmse {fit.rmse:.2e}, success {fit.success}")
    print("  QuantLib  " + "  ".join(f"{v:.4f}" for v in peer))
    mine, theirs = best_of_rounds(lambda: ours(K, T, C, P), lambda: quantlib(K, T, C, P),
                                  rounds=2, repeat=3, min_time=0.0)
    report.record("Chain to Heston surface, 866 quotes", mine, "QuantLib, same steps", theirs,
                  ">= 10x")
    report.save()


if __name__ == "__main__":
    main()
