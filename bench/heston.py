"""heston_call_price: time per price against the method's floor and QuantLib.

The floor is 402 evaluations of the characteristic function at the pricer's
frequencies, done in C++ in the same build and called once from Python (so the
binding cost is paid once, as in a price). QuantLib's AnalyticHestonEngine is
the peer: its objects are built once and only the quote and model parameters
are reset before each NPV, which is what a user pays per price.

The machine is shared, so the three timings of a case are taken in
alternation over several rounds and each keeps its best round: a burst of
load then spoils a round, not a ratio.
"""


import QuantLib as ql

import _cpp_core_internal as internal
from _cpp_core import heston_call_price
from bench.common import Report, best_of_rounds

CASES = {
    "typical (K=100, T=1, rho=-0.7)": (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7),
    "out of the money (K=130, T=0.25)": (100.0, 130.0, 0.25, 0.02, 0.09, 1.5, 0.06, 0.5, -0.5),
    "long dated (K=90, T=5, rho=0.3)": (100.0, 90.0, 5.0, 0.03, 0.02, 0.8, 0.05, 0.4, 0.3),
}


class QuantLibPricer:
    """One European call under AnalyticHestonEngine, repriced by resetting inputs."""

    def __init__(self, S, K, T, r):
        today = ql.Date(15, 3, 2024)
        ql.Settings.instance().evaluationDate = today
        dc = ql.Actual365Fixed()
        self.spot = ql.SimpleQuote(S)
        curve = ql.YieldTermStructureHandle(ql.FlatForward(today, r, dc, ql.Continuous))
        dividends = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.0, dc, ql.Continuous))
        process = ql.HestonProcess(curve, dividends, ql.QuoteHandle(self.spot),
                                   0.04, 1.0, 0.04, 0.3, 0.0)
        self.model = ql.HestonModel(process)
        self.option = ql.EuropeanOption(ql.PlainVanillaPayoff(ql.Option.Call, K),
                                        ql.EuropeanExercise(today + int(round(T * 365))))
        self.option.setPricingEngine(ql.AnalyticHestonEngine(self.model))

    def price(self, S, v_init, kappa, theta, sigma, rho):
        self.spot.setValue(S)
        self.model.setParams(ql.Array([theta, kappa, sigma, rho, v_init]))
        return self.option.NPV()



def main():
    report = Report("heston")
    print("heston_call_price: seconds per price; ratio = reference time / ours")
    for case, args in CASES.items():
        S, K, T, r, v_init, kappa, theta, sigma, rho = args
        peer = QuantLibPricer(S, K, T, r)
        quantlib_args = (S, v_init, kappa, theta, sigma, rho)
        ours, floor, quantlib = best_of_rounds(
            lambda: heston_call_price(*args),
            lambda: internal.heston_psi_floor(*args),
            lambda: peer.price(*quantlib_args), rounds=7, min_time=0.02)
        report.record(case, ours, "402 psi evaluations (floor)", floor, target=">= 0.77 (1.3x)")
        report.record(case, ours, "QuantLib AnalyticHeston", quantlib)
    report.save()


if __name__ == "__main__":
    main()
