"""Unit-root tests with fast_adf: a cointegration spread and a random walk."""
import numpy as np

from _cpp_core import fast_adf


def verdict(p_value: float) -> str:
    if p_value != p_value:
        return "series too short to test"
    if p_value <= 0.05:
        return "unit root rejected at 5%: mean-reverting"
    return "unit root not rejected"


def run() -> None:
    rng = np.random.default_rng(42)
    n, max_lag = 2_000, 12
    # Two prices driven by one common random walk: each has a unit root, but the
    # spread A - 1.5·B is a stationary AR(1) (half-life about 14 steps).
    common = np.cumsum(rng.standard_normal(n))
    noise = np.zeros(n)
    for t in range(1, n):
        noise[t] = 0.95 * noise[t - 1] + rng.standard_normal()
    price_b = 50.0 + common
    price_a = 1.5 * price_b + noise
    spread = price_a - 1.5 * price_b
    walk = 100.0 + np.cumsum(rng.standard_normal(n))

    print(f"Augmented Dickey-Fuller test (n={n}, max_lag={max_lag}, lag chosen by AIC)")
    print(f"  {'series':<26} {'regression':<10} {'ADF stat':>9} {'lag':>4} {'p-value':>8}  verdict")
    for name, y, regression in [
        ("spread A - 1.5 B", spread, "c"),
        ("price A", price_a, "c"),
        ("random walk", walk, "c"),
        ("random walk", walk, "ct"),
    ]:
        r = fast_adf(y, max_lag, regression)
        print(f"  {name:<26} {regression:<10} {r['adf_stat']:9.3f} {int(r['used_lag']):4d} "
              f"{r['p_value']:8.2f}  {verdict(r['p_value'])}")
    print("  (p-values are coarse steps at the 1%, 5% and 10% critical values)")


if __name__ == "__main__":
    run()
