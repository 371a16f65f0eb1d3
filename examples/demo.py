"""A small quant workflow with cpp_core and _cpp_core, on synthetic but realistic data.

1. Volatility surface (cpp_core, one call per expiry for all its strikes):
   price a Heston smile over strikes and expiries, turn the prices back into
   Black volatilities with implied_volatility, fit the SABR smile of each
   expiry to them, and plot both.
2. Pairs trade: build a cointegrated pair (an asset B and an index driving a
   target series), estimate the rolling hedge ratios with rolling_ols, test
   the hedged spread with fast_adf and fast_kpss, and plot betas and spread.

Everything is made here from a fixed seed; the pictures go to out/.
"""
from __future__ import annotations

import contextlib
import math
import pathlib
import sys
import time
from collections.abc import Iterator

import numpy as np
import numpy.typing as npt

import _cpp_core
import cpp_core
from extras import require_examples_extra

OUT = pathlib.Path(__file__).resolve().parent.parent / "out"
Array = npt.NDArray[np.float64]


@contextlib.contextmanager
def step(title: str) -> Iterator[None]:
    """Announce a step and say how long it took."""
    print(f"- {title} ...", end="", flush=True)
    start = time.perf_counter()
    yield
    print(f" done in {time.perf_counter() - start:.2f} s", flush=True)


# ---------------------------------------------------------------- surface
SPOT, RATE = 100.0, 0.03
HESTON = dict(v_init=0.04, kappa=1.8, theta=0.05, sigma=0.55, rho=-0.7)
EXPIRIES = [0.1, 0.25, 0.5, 1.0, 2.0]
# Strikes in standard deviations of log-moneyness (at a 20% volatility), so
# that short expiries are not priced absurdly far out of the money.
STANDARD_MOVES = np.linspace(-2.5, 2.5, 21)


def strikes_for(T: float) -> Array:
    forward = SPOT * math.exp(RATE * T)
    return forward * np.exp(STANDARD_MOVES * 0.2 * math.sqrt(T))


def heston_surface() -> tuple[Array, Array]:
    """Heston call prices and their Black volatilities, one row per expiry."""
    h = HESTON
    prices = np.empty((len(EXPIRIES), len(STANDARD_MOVES)))
    vols = np.empty_like(prices)
    for i, T in enumerate(EXPIRIES):
        forward = SPOT * math.exp(RATE * T)
        strikes = strikes_for(T)
        # all strikes of the expiry in one call, sharing the characteristic function
        prices[i] = cpp_core.heston_price(SPOT, strikes, T, RATE, h["v_init"], h["kappa"],
                                          h["theta"], h["sigma"], h["rho"])
        # implied_volatility takes undiscounted (forward) prices
        vols[i] = cpp_core.implied_volatility(prices[i] * math.exp(RATE * T), forward, strikes, T)
    return prices, vols


def fit_sabr(forward: float, T: float, strikes: Array, target: Array) -> tuple[float, ...]:
    """SABR (beta = 0.5) fitted to one expiry's smile by least squares."""
    from scipy.optimize import least_squares

    beta = 0.5
    atm = float(np.interp(forward, strikes, target))

    def residuals(p: Array) -> Array:
        alpha, rho, nu = p
        return np.asarray(cpp_core.sabr_vol(forward, strikes, T, alpha, beta, rho, nu)) - target

    start = np.array([atm * forward ** (1 - beta), -0.5, 0.8])
    fit = least_squares(residuals, start, bounds=([1e-4, -0.999, 1e-4], [10.0, 0.999, 10.0]))
    alpha, rho, nu = fit.x
    return float(alpha), beta, float(rho), float(nu)


def volatility_surface() -> pathlib.Path:
    print("Volatility surface")
    with step(f"pricing {len(EXPIRIES) * len(STANDARD_MOVES)} Heston calls (accurate method)"):
        prices, vols = heston_surface()
    # prices are good to 1e-8; leave out the few whose time value is below
    # that, whose volatilities it cannot pin down
    usable = np.isfinite(vols) & (vols > 0) & (prices > 1e-6)
    print(f"  implied volatilities recovered for {usable.sum()} of {vols.size} prices")

    fits = []
    with step("fitting a SABR smile to each expiry"):
        for i, T in enumerate(EXPIRIES):
            forward = SPOT * math.exp(RATE * T)
            keep = usable[i]
            fits.append(fit_sabr(forward, T, strikes_for(T)[keep], vols[i, keep]))

    print("  expiry   ATM vol  -2 sd wing  +2 sd wing   SABR alpha    rho     nu   max |SABR - Heston|")
    sabr_vols = np.full_like(vols, np.nan)
    for i, T in enumerate(EXPIRIES):
        forward = SPOT * math.exp(RATE * T)
        alpha, beta, rho, nu = fits[i]
        sabr_vols[i] = cpp_core.sabr_vol(forward, strikes_for(T), T, alpha, beta, rho, nu)
        gap = np.nanmax(np.abs(np.where(usable[i], sabr_vols[i] - vols[i], np.nan)))
        wing = {z: float(np.interp(z, STANDARD_MOVES, vols[i])) for z in (-2.0, 0.0, 2.0)}
        print(f"  {T:5.2f}y  {wing[0.0]:8.2%}  {wing[-2.0]:10.2%}  {wing[2.0]:10.2%}"
              f"   {alpha:10.4f}  {rho:6.2f}  {nu:5.2f}   {gap:8.3%}")

    with step("plotting the smiles"):
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, ax = plt.subplots(figsize=(8, 5))
        colours = plt.get_cmap("viridis")(np.linspace(0, 0.9, len(EXPIRIES)))
        for i, T in enumerate(EXPIRIES):
            moneyness = strikes_for(T) / (SPOT * math.exp(RATE * T))
            ax.plot(moneyness[usable[i]], vols[i, usable[i]] * 100, "o", ms=4, color=colours[i],
                    label=f"Heston, T = {T:g}y")
            ax.plot(moneyness, sabr_vols[i] * 100, "-", color=colours[i], alpha=0.8)
        ax.set_xlabel("strike / forward")
        ax.set_ylabel("Black implied volatility (%)")
        ax.set_title("Heston smile (dots) and fitted SABR smile (lines)")
        ax.legend(fontsize=8)
        fig.tight_layout()
        path = OUT / "smile.png"
        fig.savefig(path, dpi=110)
        plt.close(fig)
    return path


# ---------------------------------------------------------------- pairs trade
DAYS = 2520  # ten years of trading days


BETA_B, BETA_INDEX = 0.6, 0.9  # the target's true loadings


def cointegrated_pair(rng: np.random.Generator) -> tuple[Array, Array, Array, Array]:
    """Log prices of asset B, an index and a target tied to both.

    The target is 0.5 + 0.6 B + 0.9 index plus a mean-reverting (stationary)
    spread, so the three series are cointegrated.
    """
    b = 4.0 + np.cumsum(rng.normal(0.0002, 0.015, DAYS))
    index = 7.0 + np.cumsum(rng.normal(0.0003, 0.010, DAYS))
    spread = np.zeros(DAYS)
    noise = rng.normal(0.0, 0.01, DAYS)
    for i in range(1, DAYS):
        spread[i] = 0.9 * spread[i - 1] + noise[i]
    target = 0.5 + BETA_B * b + BETA_INDEX * index + spread
    # a few missing quotes, as real data has
    for series in (target, b, index):
        series[rng.choice(DAYS, 5, replace=False)] = np.nan
    return target, b, index, spread


def previous_day(series: np.ndarray) -> np.ndarray:
    """Each day's value moved to the next day; the first day gets NaN."""
    shifted = np.full_like(series, np.nan)
    shifted[1:] = series[:-1]
    return shifted


def verdict(adf: dict[str, float], kpss: dict[str, float]) -> str:
    """The two tests have opposite null hypotheses; read them together."""
    no_unit_root = adf["p_value"] <= 0.05
    stationary = kpss["p_value"] > 0.05
    if no_unit_root and stationary:
        return "mean-reverting: tradeable"
    if not no_unit_root and not stationary:
        return "unit root: not tradeable"
    return "mixed evidence"


def pairs_trade() -> pathlib.Path:
    print("Pairs trade")
    rng = np.random.default_rng(2026)
    target, b, index, true_spread = cointegrated_pair(rng)
    window = 250
    with step(f"rolling hedge ratios over {window}-day windows ({DAYS} days)"):
        fit = _cpp_core.rolling_ols(target, b, index, window, 200)
    # trade the spread with yesterday's ratios: no look-ahead. Day 0 has no
    # yesterday, so its spread stays NaN (np.roll would wrap the last day round).
    alpha, beta_b, beta_index = (previous_day(fit[k]) for k in ("alpha", "beta_B", "beta_Index"))
    spread = target - (alpha + beta_b * b + beta_index * index)
    live = np.isfinite(spread)
    print(f"  last hedge: {fit['beta_B'][-1]:.3f} x B + {fit['beta_Index'][-1]:.3f} x index "
          f"(R^2 {fit['r2'][-1]:.3f})")

    with step("unit-root and stationarity tests"):
        rows = [("hedged spread", spread[live]), ("asset B alone", b[np.isfinite(b)])]
        results = [(name, _cpp_core.fast_adf(series, 12, "c"), _cpp_core.fast_kpss(series, "c"))
                   for name, series in rows]
    print("  series          ADF stat  lag  p-value   KPSS stat  lags  p-value   verdict")
    for name, adf, kpss in results:
        print(f"  {name:<15} {adf['adf_stat']:8.3f}  {adf['used_lag']:3.0f}  {adf['p_value']:7.2f}"
              f"   {kpss['kpss_stat']:9.3f}  {kpss['lags']:4.0f}  {kpss['p_value']:7.2f}   "
              f"{verdict(adf, kpss)}")

    with step("plotting betas and spread"):
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        days = np.arange(DAYS)
        fig, (top, bottom) = plt.subplots(2, 1, figsize=(9, 6), sharex=True)
        top.plot(days, fit["beta_B"], label="beta B (rolling)")
        top.plot(days, fit["beta_Index"], label="beta index (rolling)")
        top.axhline(BETA_B, ls="--", color="C0", alpha=0.6, label="beta B (true)")
        top.axhline(BETA_INDEX, ls="--", color="C1", alpha=0.6, label="beta index (true)")
        top.set_ylabel("hedge ratio")
        top.legend(fontsize=8, ncol=2)
        bottom.plot(days, spread, lw=0.7, label="hedged spread")
        bottom.plot(days, true_spread, lw=0.7, alpha=0.6, label="true spread")
        bottom.set_xlabel("trading day")
        bottom.set_ylabel("log-price spread")
        bottom.legend(fontsize=8)
        fig.suptitle(f"Rolling {window}-day hedge of a cointegrated pair")
        fig.tight_layout()
        path = OUT / "pairs.png"
        fig.savefig(path, dpi=110)
        plt.close(fig)
    return path


def main() -> int:
    require_examples_extra("matplotlib", "scipy")
    OUT.mkdir(exist_ok=True)
    pictures = [volatility_surface()]
    print()
    pictures.append(pairs_trade())
    print()
    print("Pictures:")
    for path in pictures:
        print(f"  {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
