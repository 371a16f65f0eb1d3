"""rolling_ols at n = 1,000,000 against statsmodels' RollingOLS and against the
module's own one-window-at-a-time scalar loop (what the vector lanes buy).

statsmodels takes many seconds per call at this size, so it is timed on its
first PEER_ROWS rows and scaled per row; its moving-window updates cost the
same per row at any length.

With PREVIOUS_BUILD set to a directory holding another build of _cpp_core (say
the .so of the last release, copied aside before rebuilding), that build is
timed on the same data in the same run, its calls interleaved with ours, and
recorded as "vs previous build": a change of arithmetic shows its cost there.
"""
import glob
import importlib.machinery
import importlib.util
import os
import time

import numpy as np
from statsmodels.regression.rolling import RollingOLS

import _cpp_core
import _cpp_core_internal as internal
from bench.common import Report, median_time

N = 1_000_000
PEER_ROWS = 20_000
WINDOWS = (20, 60, 250)


def data(n, seed=2024):
    rng = np.random.default_rng(seed)
    index = rng.standard_normal(n) * 0.01
    asset = 0.8 * index + rng.standard_normal(n) * 0.012
    y = 0.0002 + 0.6 * asset + 0.5 * index + rng.standard_normal(n) * 0.005
    return y, asset, index


def load_previous_build():
    """The _cpp_core in $PREVIOUS_BUILD, loaded beside ours, or None."""
    folder = os.environ.get("PREVIOUS_BUILD")
    if not folder:
        return None
    (path,) = glob.glob(os.path.join(folder, "_cpp_core.*.so"))
    loader = importlib.machinery.ExtensionFileLoader("_cpp_core", path)
    module = importlib.util.module_from_spec(
        importlib.util.spec_from_file_location("_cpp_core", path, loader=loader))
    loader.exec_module(module)
    return module


def interleaved_best(fns, rounds=15):
    """Best CPU time of each function over `rounds` rounds that call them in
    turn, so that both see the same load on a shared machine."""
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for k, fn in enumerate(fns):
            start = time.process_time()
            fn()
            best[k] = min(best[k], time.process_time() - start)
    return best


def main():
    y, x1, x2 = data(N)
    X = np.column_stack([np.ones(N), x1, x2])
    level = internal.kernel_levels()["rolling_ols"]
    print(f"rolling_ols, n = {N:,}, min_obs 3; vector instructions in use: {level}")
    print(f"statsmodels RollingOLS(...).fit() (params and rsquared) and fit(params_only=True), "
          f"timed on n = {PEER_ROWS:,} and scaled per row to n = {N:,}")
    report = Report("rolling_ols")
    previous = load_previous_build()
    for window in WINDOWS:
        ours = median_time(lambda: _cpp_core.rolling_ols(y, x1, x2, window, 3), repeat=5)
        scalar = median_time(lambda: internal.rolling_ols_at("scalar", y, x1, x2, window, 3),
                             repeat=3, number=1)

        def peer():
            fit = RollingOLS(y[:PEER_ROWS], X[:PEER_ROWS], window=window).fit()
            return fit.params, fit.rsquared

        def peer_params_only():
            return RollingOLS(y[:PEER_ROWS], X[:PEER_ROWS], window=window).fit(
                params_only=True).params

        scale = N / PEER_ROWS
        statsmodels = median_time(peer, repeat=3, number=1) * scale
        params_only = median_time(peer_params_only, repeat=3, number=1) * scale
        report.record(f"window {window}: vs statsmodels RollingOLS", ours,
                      "statsmodels fit() (scaled)", statsmodels, ">= 20x")
        report.record(f"window {window}: vs statsmodels, params only", ours,
                      "fit(params_only) (scaled)", params_only, ">= 20x")
        report.record(f"window {window}: vs scalar reference loop", ours,
                      "scalar loop, same results", scalar)
        if previous is not None:
            now, before = interleaved_best([
                lambda: _cpp_core.rolling_ols(y, x1, x2, window, 3),
                lambda: previous.rolling_ols(y, x1, x2, window, 3)])
            report.record(f"window {window}: vs previous build", now,
                          "previous build (CPU time)", before, ">= 0.9x")
    report.save()


if __name__ == "__main__":
    main()
