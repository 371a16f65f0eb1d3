"""cpp_core's further tests against their peers on one series (or basket) of
2,500 points: variance_ratio against arch's VarianceRatio, coint_johansen
against statsmodels' coint_johansen. Both sides on one thread (the peers'
BLAS too), and each call includes its Python argument checks and result
object, as a user calls it.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import warnings  # noqa: E402

import numpy as np  # noqa: E402

import cpp_core  # noqa: E402
from bench.common import Report, best_of_rounds  # noqa: E402


def variance_ratio_rows(report, rng):
    from arch.unitroot import VarianceRatio

    y = np.cumsum(rng.standard_normal(2_500))
    for lags, overlap in ((2, True), (10, True), (10, False)):
        def reference():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                return VarianceRatio(y, lags, overlap=overlap).pvalue

        ours_s, ref_s = best_of_rounds(
            lambda: cpp_core.variance_ratio(y, lags, overlap=overlap).pvalue, reference)
        report.record(f"variance_ratio n=2,500 lags={lags} overlap={overlap}", ours_s,
                      "arch VarianceRatio", ref_s, ">= 20x")


def johansen_rows(report, rng):
    from statsmodels.tsa.vector_ar.vecm import coint_johansen

    x = np.cumsum(rng.standard_normal(2_500))
    Y = np.column_stack([x + rng.standard_normal(2_500), 2 * x + rng.standard_normal(2_500),
                         np.cumsum(rng.standard_normal(2_500))])
    for det_order, k_ar_diff in ((0, 1), (1, 4)):
        ours_s, ref_s = best_of_rounds(
            lambda: cpp_core.coint_johansen(Y, det_order, k_ar_diff).trace_stat,
            lambda: coint_johansen(Y, det_order, k_ar_diff).trace_stat)
        report.record(f"coint_johansen 3 x 2,500 det={det_order} k_ar_diff={k_ar_diff}", ours_s,
                      "statsmodels coint_johansen", ref_s, ">= 10x")


def main():
    report = Report("cpp_core_vr_johansen")
    rng = np.random.default_rng(23)
    print("cpp_core tests vs arch and statsmodels (ratio = peer time / ours), "
          f"OPENBLAS_NUM_THREADS={os.environ['OPENBLAS_NUM_THREADS']}")
    variance_ratio_rows(report, rng)
    johansen_rows(report, rng)
    report.save()


if __name__ == "__main__":
    main()
