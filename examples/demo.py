"""A small quant workflow with cpp_core, on synthetic but realistic data.

1. Volatility surface (cpp_core, one call per expiry for all its strikes):
   price a Heston smile over strikes and expiries, turn the prices back into
   Black volatilities with implied_volatility, fit the SABR smile of each
   expiry to them, and plot both.
2. Pairs trade: screen a universe of random-walk prices with a few planted
   cointegrated pairs by cpp_core.coint_pairs in one call, keep the
   discoveries at a 5% false-discovery rate (Benjamini-Hochberg), hedge the
   best pair with yesterday's rolling coefficients from cpp_core.rolling_ols,
   test the spread with cpp_core.adf and kpss, and plot the screen and spread.

Everything is made here from a fixed seed; the pictures go to out/.
"""
from __future__ import annotations

import contextlib
import math
import pathlib
import sys
import time
import warnings
from typing import Iterator

import numpy as np
import numpy.typing as npt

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
UNIVERSE = 40  # log-price series in the screen
PLANTED = 4  # pairs among them that are truly cointegrated


def universe(rng: np.random.Generator) -> tuple[Array, list[tuple[int, int]]]:
    """Random-walk log prices; in each planted pair the second series is
    0.5 + 0.8 x the first plus a mean-reverting (stationary) spread."""
    prices = 4.0 + np.cumsum(rng.normal(0.0, 0.015, (UNIVERSE, DAYS)), axis=1)
    planted = []
    for p in range(PLANTED):
        leader, follower = 2 * p, 2 * p + 1
        spread = np.zeros(DAYS)
        noise = rng.normal(0.0, 0.01, DAYS)
        for i in range(1, DAYS):
            spread[i] = 0.95 * spread[i - 1] + noise[i]
        prices[follower] = 0.5 + 0.8 * prices[leader] + spread
        planted.append((follower, leader))
    return prices, planted


def benjamini_hochberg(pvalues: Array, q: float = 0.05) -> Array:
    """Discoveries at false-discovery rate q (Benjamini and Hochberg 1995)."""
    order = np.argsort(pvalues)
    m = len(pvalues)
    passed = np.nonzero(pvalues[order] <= q * np.arange(1, m + 1) / m)[0]
    found = np.zeros(m, dtype=bool)
    if len(passed):
        found[order[: passed[-1] + 1]] = True
    return found


def pairs_trade() -> pathlib.Path:
    print("Pairs trade")
    rng = np.random.default_rng(2026)
    prices, planted = universe(rng)
    pairs = np.array([(i, j) for i in range(UNIVERSE) for j in range(UNIVERSE) if i != j])
    with step(f"Engle-Granger screen of {len(pairs)} ordered pairs in one call"):
        screen = cpp_core.coint_pairs(prices, pairs)
    found = benjamini_hochberg(screen.pvalue)
    # either direction of a planted pair is a true relation
    related = set(planted) | {(j, i) for i, j in planted}
    truth = np.array([(i, j) in related for i, j in pairs])
    print(f"  discoveries at 5% FDR: {found.sum()}; planted pairs found "
          f"{len({tuple(sorted(p)) for p in pairs[found & truth]})} of {PLANTED}; "
          f"false discoveries {int((found & ~truth).sum())}")
    print(f"  unrelated pairs below the 5% critical value: "
          f"{np.mean(screen.pvalue[~truth] < 0.05):.1%}")

    best = int(np.argmin(screen.pvalue))
    i, j = pairs[best]
    window = 250
    with step(f"rolling {window}-day hedge of the best pair ({i} on {j})"):
        fit = cpp_core.rolling_ols(prices[i], prices[j], window)
    # trade today with yesterday's hedge: no look-ahead
    yesterday = np.roll(fit.coefficients, 1, axis=0)
    yesterday[0] = np.nan
    spread = prices[i] - (yesterday[:, 0] + yesterday[:, 1] * prices[j])
    adf = cpp_core.adf(spread, nan_policy="omit")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", cpp_core.InterpolationWarning)  # p is a bound
        kpss = cpp_core.kpss(spread, nan_policy="omit")
    print(f"  hedged spread: ADF {adf.statistic:.2f} (p {adf.pvalue:.2g}), "
          f"KPSS {kpss.statistic:.3f} (p {kpss.pvalue:.2g})")

    with step("plotting the screen and the spread"):
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.5))
        order = np.argsort(screen.pvalue)
        ranks = np.arange(1, len(pairs) + 1)
        colours = np.where(truth[order], "C3", np.where(found[order], "C1", "C0"))
        left.scatter(ranks, screen.pvalue[order], s=6, c=colours)
        left.plot(ranks, 0.05 * ranks / len(pairs), "k--", lw=0.8, label="BH 5% line")
        left.set_xscale("log")
        left.set_yscale("log")
        left.set_xlabel("rank")
        left.set_ylabel("Engle-Granger p-value")
        left.set_title("screen: planted (red), other discoveries (orange)")
        left.legend(fontsize=8)
        right.plot(spread, lw=0.7)
        right.set_title(f"pair {i} on {j}: spread with yesterday's hedge")
        right.set_xlabel("trading day")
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
