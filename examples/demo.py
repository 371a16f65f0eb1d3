"""A small quant workflow with cpp_core, on synthetic but realistic data.

1. Volatility surface: price a Heston surface over strikes and expiries from
   known parameters (cpp_core, one call for the whole surface), turn
   the prices into Black volatilities and add quote noise, calibrate Heston to
   the whole surface and SABR to each expiry with cpp_core, and plot market,
   Heston fit and SABR fits.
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
from collections.abc import Iterator

import numpy as np
import numpy.typing as npt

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
    strikes: Array = forward * np.exp(STANDARD_MOVES * 0.2 * math.sqrt(T))
    return strikes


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
    # one entry per smile (a single smile's fit would give floats)
    alpha, rho, nu = np.asarray(sabr.alpha), np.asarray(sabr.rho), np.asarray(sabr.nu)
    print("  expiry   ATM vol   SABR alpha    rho     nu   RMSE SABR  RMSE Heston")
    heston_rmse = np.sqrt(np.mean(np.square(heston.residuals), axis=1))
    for i, T in enumerate(EXPIRIES):
        atm = float(np.interp(0.0, STANDARD_MOVES, vols[i]))
        print(f"  {T:5.2f}y  {atm:8.2%}   {alpha[i]:10.4f}  {rho[i]:6.2f}  "
              f"{nu[i]:5.2f}   {np.asarray(sabr.rmse)[i]:8.3%}   {heston_rmse[i]:8.3%}")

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
            smile = cpp_core.sabr_vol(forwards[i], strikes, T, alpha[i], 0.5, rho[i], nu[i])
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
    pvalues = np.asarray(screen.pvalue)  # one per pair
    found = benjamini_hochberg(pvalues)
    # either direction of a planted pair is a true relation
    related = set(planted) | {(j, i) for i, j in planted}
    truth = np.array([(i, j) in related for i, j in pairs])
    print(f"  discoveries at 5% FDR: {found.sum()}; planted pairs found "
          f"{len({tuple(sorted(p)) for p in pairs[found & truth]})} of {PLANTED}; "
          f"false discoveries {int((found & ~truth).sum())}")
    print(f"  unrelated pairs below the 5% critical value: "
          f"{np.mean(pvalues[~truth] < 0.05):.1%}")

    best = int(np.argmin(pvalues))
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
        order = np.argsort(pvalues)
        ranks = np.arange(1, len(pairs) + 1)
        colours = np.where(truth[order], "C3", np.where(found[order], "C1", "C0"))
        left.scatter(ranks, pvalues[order], s=6, c=colours)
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
