"""KPSS stationarity test of a mean-reverting spread and of a random walk."""
import numpy as np
import numpy.typing as npt

from _cpp_core import fast_kpss


def mean_reverting_spread(n: int, rng: np.random.Generator, phi: float = 0.6, level: float = 1.5,
                          scale: float = 0.2) -> npt.NDArray[np.float64]:
    """An AR(1) spread around a fixed level: stationary."""
    x = np.empty(n)
    x[0] = level
    shocks = rng.standard_normal(n) * scale
    for i in range(1, n):
        x[i] = level + phi * (x[i - 1] - level) + shocks[i]
    return x


def run() -> None:
    rng = np.random.default_rng(2024)
    n = 1000
    series = {
        "AR(1) spread, phi=0.6": mean_reverting_spread(n, rng),
        "random walk": 100.0 + np.cumsum(rng.standard_normal(n)),
    }
    print(f"KPSS test (null: stationary), n={n}, automatic lag count")
    print(f"  {'series':<24} {'regression':<10} {'statistic':>9} {'lags':>5} {'p-value':>8}  verdict at 5%")
    for name, y in series.items():
        for regression in ("c", "ct"):
            r = fast_kpss(y, regression)
            # p 0.05 or below: the statistic exceeds the 5% critical value
            verdict = ("stationarity rejected" if r["p_value"] <= 0.05
                       else "consistent with stationarity")
            p = f"{r['p_value']:.2f}" if r["p_value"] < 0.2 else "> 0.10"
            print(f"  {name:<24} {regression:<10} {r['kpss_stat']:9.4f} {r['lags']:5.0f} {p:>8}  {verdict}")


if __name__ == "__main__":
    run()
