"""heston_call_price: time per price against the method's floor and QuantLib.

The floor is 402 evaluations of the characteristic function at the pricer's
frequencies, done in C++ in the same build and called once from Python (so the
binding cost is paid once, as in a price). QuantLib's AnalyticHestonEngine is
the peer: its objects are built once and only the quote and model parameters
are reset before each NPV, which is what a user pays per price.

Before the kernel's complex operations were replaced by their faster
bit-identical forms, a price cost 1.12-1.18 times the floor computed with the
library's complex routines. That floor is measured here too, so the former
figure is read through it: a ratio r against it means a speed-up of about
r times 1.12-1.18 over the former pricer. The same kernel on the library
routines is timed as well (it shares the strike phase between the two
integrals, which the former pricer did not). With --baseline DIR, the
heston_call_price of another build of _cpp_core (its .so in DIR) is timed in a
separate process between the rounds and reported beside ours.

How far a case gains depends on how many of psi's logarithms fall near
|z| = 1, where the C library's clog sorted its terms with qsort on every call
(about 40% of them in the typical case, few in the other two). What remains is
mostly the C library's atan2, sincos, hypot and csqrt, whose bits the price
keeps, so those cases stay near the floor on library routines.

The machine is shared, so the timings of a case are taken in alternation over
several rounds and each keeps its best round: a burst of load then spoils a
round, not a ratio. How much our time varied between rounds is printed as a
measure of the noise.
"""
import argparse
import json
import subprocess
import sys

import QuantLib as ql

import _cpp_core_internal as internal
from _cpp_core import heston_call_price
from bench.common import Report, best_of_rounds

ROUNDS = 7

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



def baseline_time(baseline_dir, args):
    """Time per price of another build's heston_call_price, in its own process."""
    code = (f"import sys; sys.path.insert(0, {str(baseline_dir)!r}); import _cpp_core; "
            "from bench.common import median_time; "
            f"print(median_time(lambda: _cpp_core.heston_call_price(*{args!r}), repeat=5, "
            "min_time=0.02))")
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--baseline", help="directory holding another build's _cpp_core .so")
    baseline_dir = parser.parse_args().baseline
    report = Report("heston")
    print("heston_call_price: seconds per price; ratio = reference time / ours")
    for case, args in CASES.items():
        S, K, T, r, v_init, kappa, theta, sigma, rho = args
        peer = QuantLibPricer(S, K, T, r)
        quantlib_args = (S, v_init, kappa, theta, sigma, rho)
        rounds, baseline = [], float("inf")
        for _ in range(ROUNDS):
            rounds.append(best_of_rounds(
                lambda: heston_call_price(*args),
                lambda: internal.heston_psi_floor(*args),
                lambda: internal.heston_psi_floor_library_ops(*args),
                lambda: internal.heston_call_price_library_ops(*args),
                lambda: peer.price(*quantlib_args), rounds=1, min_time=0.02))
            if baseline_dir:
                baseline = min(baseline, baseline_time(baseline_dir, args))
        ours, floor, library_floor, library_ops, quantlib = map(min, zip(*rounds))
        report.record(case, ours, "402 psi evaluations (floor)", floor)
        report.record(case, ours, "floor on library routines", library_floor,
                      target=">= 1.17 (1.35x former)")
        report.record(case, ours, "pricer on library routines", library_ops)
        if baseline_dir:
            report.record(case, ours, "baseline build", baseline, target=">= 1.35")
        report.record(case, ours, "QuantLib AnalyticHeston", quantlib)
        print(f"  (our time varied by a factor {max(r[0] for r in rounds) / ours:.2f} "
              "between rounds)")
    report.save()


if __name__ == "__main__":
    main()
