"""fast_kpss against statsmodels' kpss with the same lag count.

statsmodels forms each autocovariance with a BLAS dot product; fast_kpss keeps
every autocovariance an in-order sum of products (a multiply and an add per
term, no fused multiply-add) and gets its speed from summing a block of up to
72 lags in each sweep over the residuals.

Both sides run on one core: fast_kpss has no threads of its own, and a
threaded BLAS on a small shared machine measures the scheduler more than the
code. Set OPENBLAS_NUM_THREADS before running to compare with more threads.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import warnings  # noqa: E402

import numpy as np  # noqa: E402
from statsmodels.tsa.stattools import kpss  # noqa: E402

from _cpp_core import fast_kpss  # noqa: E402
from bench.common import Report, best_of_rounds  # noqa: E402


def main():
    report = Report("kpss")
    rng = np.random.default_rng(3)
    print("fast_kpss vs statsmodels.tsa.stattools.kpss (ratio = statsmodels time / ours), "
          f"OPENBLAS_NUM_THREADS={os.environ['OPENBLAS_NUM_THREADS']}")
    for n in (1_000, 100_000):
        y = np.cumsum(rng.standard_normal(n))
        for regression, nlags in (("c", "auto"), ("c", "12"), ("c", "40"), ("ct", "auto")):
            # The legacy lag count with a constant is the case the kernels are
            # tuned for: 68 lags, one fused pass of the 72-lag sweep.
            target = None if n < 100_000 else ">= 3.7x" if (regression, nlags) == ("c", "auto") \
                else ">= 3x"
            lags = int(fast_kpss(y, regression, nlags)["lags"])

            def reference():
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    return kpss(y, regression=regression, nlags=lags)

            ours_s, ref_s = best_of_rounds(lambda: fast_kpss(y, regression, nlags), reference)
            report.record(f"n={n:,} regression={regression} nlags={nlags} (L={lags})", ours_s,
                          "statsmodels kpss", ref_s, target)
    report.save()


if __name__ == "__main__":
    main()
