"""The unit-root tests with arch's definitions against arch on one series.

Phillips-Perron and DF-GLS at n = 2,500, Zivot-Andrews at n = 1,000.

arch's tests are timed from construction to the statistic and p-value (what
a user's call costs), ours from the call to the result. One series of 2,500
points per test (1,000 for Zivot-Andrews), as a research screen meets them
one at a time; both sides on one core (arch's linear algebra through a
single-threaded BLAS).
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import warnings  # noqa: E402

import numpy as np  # noqa: E402
from arch.unitroot import DFGLS, PhillipsPerron, ZivotAndrews  # noqa: E402

import cpp_core  # noqa: E402
from bench.common import Report, best_of_rounds  # noqa: E402


def _arch(cls, y, **options):
    def run():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            test = cls(y, **options)
            return test.stat, test.pvalue
    return run


def main():
    report = Report("cpp_core_stattests")
    cpp_core.set_num_threads(1)
    y = np.cumsum(np.random.default_rng(23).standard_normal(2_500))
    print("cpp_core unit-root tests vs arch (ratio = arch time / ours), one series, n=2,500, "
          f"OPENBLAS_NUM_THREADS={os.environ['OPENBLAS_NUM_THREADS']}")
    for trend in ("c", "ct"):
        ours_s, ref_s = best_of_rounds(lambda: cpp_core.phillips_perron(y, trend=trend),
                                       _arch(PhillipsPerron, y, trend=trend))
        report.record(f"phillips_perron n=2,500 trend={trend}", ours_s, "arch PhillipsPerron",
                      ref_s, ">= 20x")
    for trend, method in (("c", "aic"), ("ct", "bic")):
        ours_s, ref_s = best_of_rounds(lambda: cpp_core.dfgls(y, trend=trend, method=method),
                                       _arch(DFGLS, y, trend=trend, method=method))
        report.record(f"dfgls n=2,500 trend={trend} method={method}", ours_s, "arch DFGLS", ref_s,
                      ">= 20x")
    # Zivot-Andrews at n = 1,000 with the default lag search: arch fits one
    # regression per break date, ours updates the cross-products.
    z = y[:1_000]
    for trend in ("c", "ct"):
        ours_s, ref_s = best_of_rounds(lambda: cpp_core.zivot_andrews(z, trend=trend),
                                       _arch(ZivotAndrews, z, trend=trend))
        report.record(f"zivot_andrews n=1,000 trend={trend}", ours_s, "arch ZivotAndrews", ref_s,
                      ">= 50x")
    # A panel of 100 series: the columns spread over 2 threads against 1.
    Y = np.cumsum(np.random.default_rng(24).standard_normal((2_500, 100)), axis=0)
    for name, test in (("phillips_perron", cpp_core.phillips_perron), ("dfgls", cpp_core.dfgls),
                       ("zivot_andrews", cpp_core.zivot_andrews)):
        panel = Y[:1_000] if name == "zivot_andrews" else Y

        def at(threads, test=test, panel=panel):
            def run():
                cpp_core.set_num_threads(threads)
                return test(panel)
            return run

        two_s, one_s = best_of_rounds(at(2), at(1), rounds=2, repeat=3)
        report.record(f"{name} panel {panel.shape[1]} x {panel.shape[0]:,}, 2 threads", two_s,
                      "the same on 1 thread", one_s, ">= 1.8x")
    cpp_core.set_num_threads(1)
    report.save()


if __name__ == "__main__":
    main()
