"""fast_adf against statsmodels' adfuller and arch's ADF, both choosing the lag by AIC.

Run with .venv/bin/python -m bench.adf. Ratios are peer time / our time,
measured in the same run. statsmodels refits every lag with a full OLS model
and takes tens of seconds on the long series, so it is timed with a single
repeat there.

The former elimination, every lag's system eliminated on its own, is still
reachable through the test module; timed against it in alternation, it shows
what sharing one elimination among the lags gains in the same build.
"""

import numpy as np
from arch.unitroot import ADF
from statsmodels.tsa.stattools import adfuller

import _cpp_core_internal as internal
from _cpp_core import fast_adf
from bench.common import Report, best_of_rounds, median_time


def main():
    report = Report("adf")
    rng = np.random.default_rng(2024)
    walk = np.cumsum(rng.standard_normal(100_000))
    # White noise as well: there an elimination's pivots often leave a smaller
    # lag's block, and such a lag is eliminated again (this series needs 22
    # eliminations for the 41 lags of max_lag 40, a typical count).
    noise = np.random.default_rng(20).standard_normal(1_000)
    cases = [("", walk[:n].copy(), n) for n in (1_000, 100_000)] + [("white noise ", noise, 1_000)]
    level = internal.kernel_levels()["adf_product_sums"]
    for label, y, n in cases:
        for max_lag in (12, 40):
            case = f"{label}n={n:,} max_lag={max_lag}"
            ours, per_lag = best_of_rounds(
                lambda: fast_adf(y, max_lag, "c", "AIC"),
                lambda: internal.fast_adf_at(level, y, max_lag, "c", per_lag=True), rounds=5)
            target = ">= 1.4x" if (label, n, max_lag) == ("", 1_000, 40) else ">= 1x"
            report.record(case, ours, "every lag eliminated alone (former)", per_lag, target)
            slow = n > 10_000
            sm = median_time(
                lambda: adfuller(y, maxlag=max_lag, regression="c", autolag="AIC",
                                 result_object=True),
                repeat=1 if slow else 3, number=1)
            report.record(case, ours, "statsmodels adfuller(AIC)", sm,
                          target=">= 50x" if slow else None)
            ar = median_time(
                lambda: ADF(y, lags=None, trend="c", max_lags=max_lag, method="aic").stat,
                repeat=3, number=1)
            report.record(case, ours, "arch ADF(method='aic')", ar)
    report.save()


if __name__ == "__main__":
    main()
