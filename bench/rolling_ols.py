"""rolling_ols at n = 1,000,000 against statsmodels' RollingOLS and against the
module's own one-window-at-a-time scalar loop (what the vector lanes buy).

statsmodels takes many seconds per call at this size, so it is timed on its
first PEER_ROWS rows and scaled per row; its moving-window updates cost the
same per row at any length.
"""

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


def main():
    y, x1, x2 = data(N)
    X = np.column_stack([np.ones(N), x1, x2])
    level = internal.kernel_levels()["rolling_ols"]
    print(f"rolling_ols, n = {N:,}, min_obs 3; vector instructions in use: {level}")
    print(f"statsmodels RollingOLS(...).fit() (params and rsquared) and fit(params_only=True), "
          f"timed on n = {PEER_ROWS:,} and scaled per row to n = {N:,}")
    report = Report("rolling_ols")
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
    report.save()


if __name__ == "__main__":
    main()
