"""A small quant workflow with cpp_core and _cpp_core, on synthetic but realistic data.

1. Volatility surface: price a Heston surface over strikes and expiries from
   known parameters, turn the prices into Black volatilities and add quote
   noise, calibrate Heston to the whole surface and SABR to each expiry with
   cpp_core, and plot market, Heston fit and SABR fits.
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
from typing import Iterator

import numpy as np
import numpy.typing as npt

import _cpp_core
import cpp_core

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


QUOTE_NOISE = 0.001  # one volatility point in a thousand, as bid/ask noise


def heston_surface(rng: np.random.Generator) -> Array:
    """Black volatilities of Heston calls plus quote noise, one row per expiry."""
    h = HESTON
    T = np.repeat(EXPIRIES, len(STANDARD_MOVES)).reshape(len(EXPIRIES), -1)
    K = np.array([strikes_for(t) for t in EXPIRIES])
    forward = SPOT * np.exp(RATE * T)
    prices = cpp_core.heston_price(SPOT, K, T, RATE, h["v_init"], h["kappa"], h["theta"],
                                   h["sigma"], h["rho"])
    # implied_volatility takes undiscounted (forward) prices
    vols = np.asarray(cpp_core.implied_volatility(prices * np.exp(RATE * T), forward, K, T))
    return vols + QUOTE_NOISE * rng.standard_normal(vols.shape)


def volatility_surface() -> pathlib.Path:
    print("Volatility surface")
    rng = np.random.default_rng(15)
    K = np.array([strikes_for(t) for t in EXPIRIES])
    forwards = SPOT * np.exp(RATE * np.array(EXPIRIES))
    with step(f"pricing {K.size} Heston calls and adding quote noise"):
        vols = heston_surface(rng)

    with step("calibrating Heston to the surface"):
        heston = cpp_core.calibrate_heston(SPOT, RATE, K, EXPIRIES, vols)
    print(f"  {'':10}{'v0':>9}{'kappa':>9}{'theta':>9}{'sigma':>9}{'rho':>9}   RMSE")
    true = [HESTON[k] for k in ("v_init", "kappa", "theta", "sigma", "rho")]
    print("  true      " + "".join(f"{v:9.4f}" for v in true))
    print("  recovered " + "".join(f"{v:9.4f}" for v in heston.params.values())
          + f"   {heston.rmse:.3%} ({heston.evaluations} evaluations, "
          + ("Feller holds)" if heston.feller else "Feller fails)"))

    with step("fitting a SABR smile to each expiry (beta = 0.5)"):
        sabr = cpp_core.calibrate_sabr(forwards, K, EXPIRIES, vols, beta=0.5)
    print("  expiry   ATM vol   SABR alpha    rho     nu   RMSE SABR  RMSE Heston")
    heston_rmse = np.sqrt(np.mean(np.square(heston.residuals), axis=1))
    for i, T in enumerate(EXPIRIES):
        atm = float(np.interp(0.0, STANDARD_MOVES, vols[i]))
        print(f"  {T:5.2f}y  {atm:8.2%}   {sabr.alpha[i]:10.4f}  {sabr.rho[i]:6.2f}  "
              f"{sabr.nu[i]:5.2f}   {sabr.rmse[i]:8.3%}   {heston_rmse[i]:8.3%}")

    with step("plotting the smiles"):
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fine = np.linspace(STANDARD_MOVES[0], STANDARD_MOVES[-1], 101)
        fig, ax = plt.subplots(figsize=(8, 5))
        colours = plt.get_cmap("viridis")(np.linspace(0, 0.9, len(EXPIRIES)))
        for i, T in enumerate(EXPIRIES):
            strikes = forwards[i] * np.exp(fine * 0.2 * math.sqrt(T))
            p = heston.params
            fitted = cpp_core.implied_volatility(
                cpp_core.heston_price(SPOT, strikes, T, RATE, p["v0"], p["kappa"], p["theta"],
                                      p["sigma"], p["rho"]) * math.exp(RATE * T),
                forwards[i], strikes, T)
            smile = cpp_core.sabr_vol(forwards[i], strikes, T, sabr.alpha[i], 0.5,
                                      sabr.rho[i], sabr.nu[i])
            moneyness = strikes / forwards[i]
            ax.plot(K[i] / forwards[i], vols[i] * 100, "o", ms=3.5, color=colours[i],
                    label=f"market, T = {T:g}y")
            ax.plot(moneyness, fitted * 100, "--", color=colours[i], alpha=0.9)
            ax.plot(moneyness, smile * 100, "-", color=colours[i], alpha=0.6)
        ax.set_xlabel("strike / forward")
        ax.set_ylabel("Black implied volatility (%)")
        ax.set_title("Market quotes (dots), Heston fit (dashed), SABR fit per expiry (lines)")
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
    # trade the spread with yesterday's ratios: no look-ahead
    alpha, beta_b, beta_index = (np.roll(fit[k], 1) for k in ("alpha", "beta_B", "beta_Index"))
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
