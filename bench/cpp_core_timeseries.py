"""cpp_core's time-series functions against statsmodels and _cpp_core.

Peers that take minutes at the full size are timed on a smaller, stated
piece and compared per item (per pair, per row): adfuller at n = 100,000 with
its default 68 lags takes about three minutes, so both sides use max_lag=12
there; the loop of statsmodels coint is timed on 40 of the 2,000 pairs; and
RollingOLS on 100,000 of the 1,000,000 rows.

statsmodels and NumPy run on one BLAS thread; our panels use the machine's
cores except in the thread rows, which compare 2 threads with 1.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402
import statsmodels.api as sm  # noqa: E402
from statsmodels.regression.rolling import RollingOLS  # noqa: E402
from statsmodels.tsa.stattools import adfuller, coint, kpss  # noqa: E402

import _cpp_core  # noqa: E402
import cpp_core  # noqa: E402
from bench.common import Report, median_time, process_time_per_call  # noqa: E402

warnings.simplefilter("ignore")


def once(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    report = Report("cpp_core_timeseries")
    rng = np.random.default_rng(14)

    for n, max_lag in ((1_000, None), (100_000, 12)):
        y = np.cumsum(rng.standard_normal(n))
        ours = median_time(lambda: cpp_core.adf(y, max_lag), repeat=5)
        ref = min(once(lambda: adfuller(y, maxlag=max_lag)) for _ in range(2 if n < 10**5 else 1))
        report.record(f"adf n={n:,} aic max_lag={max_lag or 'default'}", ours,
                      "statsmodels adfuller", ref, ">= 100x")

    # What bounds the kpss row (CPU time of one call, 1.1 ms against
    # statsmodels' 4.0-4.2 ms): three passes of n additions each, in index
    # order for their bits (the mean, the drift, the partial sums: 0.38 ms of
    # add latency), the bandwidth search's 13 lag sums (0.15 ms), the FFT of
    # the other 164 lags (30 groups of four 1024-point transforms, 0.40 ms),
    # the binding and the result (0.2 ms). 5x needs about 0.8 ms: sums that
    # may reassociate, or the transforms on a second thread.
    y = np.cumsum(rng.standard_normal(100_000)) * 0.01 + rng.standard_normal(100_000)
    ours = median_time(lambda: cpp_core.kpss(y), repeat=5)
    ref = min(once(lambda: kpss(y)) for _ in range(3))
    report.record("kpss n=100,000 nlags=auto", ours, "statsmodels kpss", ref, ">= 5x")

    m, n, p = 200, 2_500, 2_000
    Y = np.cumsum(rng.standard_normal((m, n)), axis=1)
    pairs = rng.choice(m, size=(p, 2), replace=True)
    pairs = pairs[pairs[:, 0] != pairs[:, 1]]
    ours = median_time(lambda: cpp_core.coint_pairs(Y, pairs, axis=-1), repeat=3) / len(pairs)
    sample = pairs[:40]
    ref = once(lambda: [coint(Y[i], Y[j]) for i, j in sample]) / len(sample)
    report.record(f"coint_pairs {len(pairs):,} pairs x {n:,} (per pair)", ours,
                  "loop of statsmodels coint", ref, ">= 200x")

    n, window = 1_000_000, 250
    for k in (2, 5):
        X = np.cumsum(rng.standard_normal((n, k)), axis=0)
        yk = X @ np.linspace(1.0, -1.0, k) + rng.standard_normal(n)
        ours = median_time(lambda: cpp_core.rolling_ols(yk, X, window), repeat=3) / n
        part = 100_000
        ref = once(lambda: RollingOLS(yk[:part], sm.add_constant(X[:part]), window=window).fit()) / part
        report.record(f"rolling_ols k={k} n=1,000,000 window={window} (per row)", ours,
                      "statsmodels RollingOLS", ref, ">= 50x")
        if k == 2:
            # What bounds the row below, a row at a time on one thread (57 ns
            # of CPU, from 98; _cpp_core takes 140-160 ns): the solve, two rows
            # a vector register (its chain of divisions and square roots), the
            # loads of y and X, the window's update and the twelve stores of
            # the row's 96 bytes to fresh pages (see the floor row: 7-25 ns a
            # row). The whole call takes 77 ms of CPU on one thread or two
            # (the rows are shared among the threads at no cost), _cpp_core
            # 139 ms; on two idle cores about 40 ms, 3.5x: the rest of the way
            # to 5x is the outputs' fresh pages and the solve's chain.
            x1, x2 = np.ascontiguousarray(X[:, 0]), np.ascontiguousarray(X[:, 1])
            ours_full = median_time(lambda: cpp_core.rolling_ols(yk, X, window), repeat=3)
            ref_full = median_time(lambda: _cpp_core.rolling_ols(yk, x1, x2, window, 3), repeat=3)
            report.record(f"rolling_ols k=2 n=1,000,000 window={window}", ours_full,
                          "_cpp_core.rolling_ols", ref_full, ">= 5x")
            # What bounds the row above: its twelve doubles of results a row
            # (coefficients, bse, tvalues, r2, fitted, nobs), fresh pages each call.
            outputs = median_time(lambda: [np.full(n, np.nan) for _ in range(12)], repeat=3)
            report.record(f"rolling_ols k=2 window={window}: vs writing its outputs", ours_full,
                          "12 arrays of n allocated, filled", outputs)

    panel = np.cumsum(rng.standard_normal((64, 2_500)), axis=1)
    before = cpp_core.get_num_threads()
    timings = {}
    for threads in (1, 2):
        cpp_core.set_num_threads(threads)
        timings[threads] = median_time(lambda: cpp_core.adf(panel, axis=-1), repeat=5)
    cpp_core.set_num_threads(before)
    report.record("adf panel 64 x 2,500, 2 threads", timings[2], "same, 1 thread", timings[1],
                  ">= 1.8x")
    # The same panel by CPU time, which a loaded machine does not distort as
    # it does the wall clock: the threads' total against one thread's, near 1
    # when splitting the series costs nothing (a waiting caller's spin counts).
    cpu = {}
    for threads in (1, 2):
        cpp_core.set_num_threads(threads)
        cpu[threads] = process_time_per_call(lambda: cpp_core.adf(panel, axis=-1))
    cpp_core.set_num_threads(before)
    report.record("adf panel 64 x 2,500, CPU at 2 threads", cpu[2], "CPU at 1 thread", cpu[1])
    report.save()


if __name__ == "__main__":
    main()
