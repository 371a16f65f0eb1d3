"""The time-series tests in the statistician's layout: what pandas labels cost,
and the false-discovery screen of every pair of a universe.

- Labelled results: a 2,520-day x 100-ticker DataFrame against the bare call
  on the same values as an (n, m) array; the labels (Series indexed by the
  tickers) may cost at most 5%. Both sides are timed round by round,
  interleaved, since the machine is shared.
- The screen: coint_pairs with fdr=0.05 over all 9,900 ordered pairs of the
  100 tickers against a loop of statsmodels coint plus multipletests
  (fdr_bh). The loop is timed on a random sample of 300 pairs and scaled to
  9,900 (it would take about ten minutes in full); multipletests runs on
  all 9,900 p-values.

statsmodels and NumPy run on one BLAS thread; our screen uses the machine's
cores.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from statsmodels.stats.multitest import multipletests  # noqa: E402
from statsmodels.tsa.stattools import coint  # noqa: E402

import cpp_core  # noqa: E402
from bench.common import Report, best_of_rounds, median_time  # noqa: E402

warnings.simplefilter("ignore")

DAYS, TICKERS, SAMPLE = 2_520, 100, 300


def dates_by_tickers(rng):
    walks = np.cumsum(rng.standard_normal((DAYS, TICKERS)), axis=0) + 100.0
    return pd.DataFrame(walks, index=pd.bdate_range("2015-01-01", periods=DAYS),
                        columns=[f"T{k:03d}" for k in range(TICKERS)])


def main():
    report = Report("timeseries_layout")
    rng = np.random.default_rng(22)
    prices = dates_by_tickers(rng)
    values = prices.to_numpy()

    for name, labelled, bare in (
            ("adf", lambda: cpp_core.adf(prices), lambda: cpp_core.adf(values)),
            ("kpss", lambda: cpp_core.kpss(prices), lambda: cpp_core.kpss(values))):
        ours, reference = best_of_rounds(labelled, bare, rounds=5, repeat=5)
        report.record(f"{name} DataFrame {DAYS:,} x {TICKERS} labelled", ours,
                      "same values, bare (n, m) array", reference, ">= 0.95x")

    screen = lambda: cpp_core.coint_pairs(prices, fdr=0.05)  # noqa: E731
    ours, reference = best_of_rounds(screen, lambda: cpp_core.coint_pairs(values), rounds=2,
                                     repeat=1, min_time=0.0)
    report.record(f"coint_pairs fdr DataFrame, all {TICKERS * (TICKERS - 1):,} pairs labelled",
                  ours, "bare array, no fdr", reference, ">= 0.95x")

    pairs = [(i, j) for i in range(TICKERS) for j in range(TICKERS) if i != j]
    sample = [pairs[k] for k in rng.choice(len(pairs), SAMPLE, replace=False)]
    start = time.perf_counter()
    for i, j in sample:
        coint(values[:, i], values[:, j])
    loop = (time.perf_counter() - start) / SAMPLE * len(pairs)
    pvalues = np.asarray(cpp_core.coint_pairs(values).pvalue)
    adjust = median_time(lambda: multipletests(pvalues, alpha=0.05, method="fdr_bh"), repeat=5)
    report.record(f"coint_pairs fdr=0.05 all {len(pairs):,} pairs x {DAYS:,}", ours,
                  f"statsmodels coint loop ({SAMPLE} pairs scaled) + multipletests",
                  loop + adjust, ">= 200x")
    report.save()


if __name__ == "__main__":
    main()
