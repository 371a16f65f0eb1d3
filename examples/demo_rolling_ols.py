"""Rolling hedge ratios: one asset's daily returns regressed on a second asset
and on the index, over a trailing 60-day window (synthetic data, fixed seed)."""
import numpy as np
import numpy.typing as npt

from _cpp_core import rolling_ols

Series = npt.NDArray[np.float64]


def synthetic_returns(days: int = 750, seed: int = 42) -> tuple[Series, Series, Series, Series]:
    rng = np.random.default_rng(seed)
    index = 0.0003 + 0.010 * rng.standard_normal(days)
    peer = 0.9 * index + 0.012 * rng.standard_normal(days)
    # the true exposure to the peer drifts from 0.4 to 1.0 over the three years
    beta_peer = np.linspace(0.4, 1.0, days, dtype=np.float64)
    asset = 0.0001 + beta_peer * peer + 0.3 * index + 0.004 * rng.standard_normal(days)
    # a few days without a print: those rows drop out of every window
    for series in (asset, peer, index):
        series[rng.choice(days, size=5, replace=False)] = np.nan
    return asset, peer, index, beta_peer


def run() -> None:
    asset, peer, index, beta_peer = synthetic_returns()
    window, min_obs = 60, 40
    fit = rolling_ols(asset, peer, index, window, min_obs)
    print(f"Rolling hedge ratios (750 days, window {window}, at least {min_obs} usable days)")
    print("   day   alpha(bp)  beta_peer  (true)  beta_index    r2")
    for day in range(window - 1, len(asset), 115):
        print(f"  {day:4d}   {fit['alpha'][day] * 1e4:8.2f}   {fit['beta_B'][day]:8.3f}"
              f"  ({beta_peer[day]:.3f})  {fit['beta_Index'][day]:9.3f}   {fit['r2'][day]:6.3f}")
    last = len(asset) - 1
    if np.isnan(fit["beta_B"][last]):
        last = int(np.flatnonzero(~np.isnan(fit["beta_B"]))[-1])
    b_peer, b_index = fit["beta_B"][last], fit["beta_Index"][last]
    print(f"  hedge 1,000,000 of the asset on day {last}: short {b_peer * 1e6:,.0f} of the peer "
          f"and {b_index * 1e6:,.0f} of the index")
    missing = int(np.isnan(fit["yhat"][window - 1:]).sum())
    print(f"  days with a missing value get coefficients but no fitted value: {missing}")


if __name__ == "__main__":
    run()
