"""A small quant workflow with cpp_core, on synthetic but realistic data.

1. Volatility surface: an index chain paying a dividend yield, calls and puts
   quoted as discounted prices on a tick (a missing bid and a stale quote
   among them); read each expiry's forward and discount off put-call parity,
   screen the quotes, invert the out-of-the-money ones, take their Greeks,
   calibrate Heston (a rate and yield per quote) and SABR per expiry (alpha
   from the ATM volatility), and plot market, Heston fit and SABR fits.
2. Pairs trade: screen a dates x tickers DataFrame of random-walk prices with
   a few planted cointegrated pairs by cpp_core.coint_pairs in one call over
   every ordered pair of tickers, keep the discoveries at a 5% false-discovery
   rate (fdr=0.05, Benjamini-Hochberg), hedge the best pair with yesterday's
   rolling coefficients from cpp_core.rolling_ols, test the spread with
   cpp_core.adf and kpss (printing the ADF summary()), test a planted
   three-series basket with cpp_core.coint_johansen, and plot the screen
   and spread.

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
import pandas as pd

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
# An index paying a dividend yield; the chain's quotes are discounted prices
# of calls and puts on a tick, as a desk receives them. The rate and yield
# are only used to make the quotes: the workflow reads them off the chain.
SPOT, RATE, DIVIDEND = 4500.0, 0.04, 0.015
HESTON = dict(v0=0.04, kappa=2.0, theta=0.045, sigma=0.5, rho=-0.7)
EXPIRIES = [0.1, 0.25, 0.5, 1.0, 2.0]
# Strikes in standard deviations of log-moneyness (at a 20% volatility), so
# that short expiries are not priced absurdly far out of the money.
STANDARD_MOVES = np.linspace(-2.5, 2.5, 21)
PRICE_NOISE = 0.002  # relative, as bid/ask noise, before rounding to the tick


def index_chain(rng: np.random.Generator) -> tuple[Array, Array, Array, Array]:
    """Strikes, expiries, call and put quotes (long format, one row per strike),
    with a missing bid and a stale put among them. The noise sits on the
    out-of-the-money price; its in-the-money twin follows by parity, each
    rounded to the tick."""
    T = np.repeat(EXPIRIES, len(STANDARD_MOVES))
    forward = SPOT * np.exp((RATE - DIVIDEND) * T)
    K = np.round(forward * np.exp(np.tile(STANDARD_MOVES, len(EXPIRIES)) * 0.2 * np.sqrt(T)))
    otm = K >= forward
    v0, kappa, theta, sigma, rho = HESTON.values()
    price = cpp_core.heston_price(SPOT, K, T, RATE, v0, kappa, theta, sigma, rho, otm,
                                  dividend=DIVIDEND)
    price = price * (1 + PRICE_NOISE * rng.standard_normal(K.shape))
    parity = np.exp(-RATE * T) * (forward - K)  # C - P
    C, P = np.where(otm, price, price + parity), np.where(otm, price - parity, price)
    C, P = (np.round(x / np.where(x < 3.0, 0.05, 0.10)) * np.where(x < 3.0, 0.05, 0.10)
            for x in (C, P))
    C[20], P[45] = 0.0, 2.0 * P[45]  # a missing bid, a stale put
    return K, T, C, P


def volatility_surface() -> pathlib.Path:
    print(f"Volatility surface of an index (spot {SPOT:g}, quotes of calls and puts)")
    rng = np.random.default_rng(15)
    K, T, C, P = index_chain(rng)

    with step("forwards and discounts from put-call parity"):
        parity = cpp_core.implied_forward(K, C, P, expiries=T)
        expiries, forwards, discounts = (np.asarray(a) for a in
                                         (parity.expiry, parity.forward, parity.discount))
        i = np.searchsorted(expiries, T)
        F, D = forwards[i], discounts[i]
        rate = -np.log(D) / T
        dividend = rate - np.log(F / SPOT) / T
    print("  expiry   forward   discount    rate   dividend yield")
    for t, f, d in zip(expiries, forwards, discounts):
        r = -math.log(d) / t
        print(f"  {t:5.2f}y  {f:8.2f}   {d:.5f}   {r:6.3%}   {r - math.log(f / SPOT) / t:6.3%}")

    with step("screening the quotes and inverting the out-of-the-money ones"):
        otm = K >= F
        price = np.where(otm, C, P)
        status = cpp_core.quote_status(price, F, K, T, otm, discount=D)
        # a quote inside its bounds may still be stale: parity's fit marks
        # the strikes whose call and put disagree with the rest
        good = (status == cpp_core.QuoteStatus.OK) & parity.inliers
        vols = np.asarray(cpp_core.implied_volatility(price, F, K, T, otm, discount=D))
    flagged = ", ".join(f"{cpp_core.QuoteStatus(code).name} {int((status == code).sum())}"
                        for code in np.unique(status))
    print(f"  {K.size} out-of-the-money quotes: {flagged}; off the parity line "
          f"{int((~parity.inliers).sum())}")

    with step("Greeks of the out-of-the-money book, in spot terms"):
        growth = np.exp((rate - dividend) * T)
        delta = growth * np.asarray(cpp_core.black_delta(F, K, T, vols, otm, discount=D))
        gamma = growth**2 * np.asarray(cpp_core.black_gamma(F, K, T, vols, discount=D))
        vega = np.asarray(cpp_core.black_vega(F, K, T, vols, discount=D))
    print(f"  one of each option: delta {np.nansum(delta):.2f}, gamma {np.nansum(gamma):.5f}, "
          f"vega {np.nansum(vega) / 100:.1f} per vol point")

    with step("calibrating Heston to the surface (a rate and yield per quote)"):
        heston = cpp_core.calibrate_heston(SPOT, rate[good], K[good], T[good], vols[good],
                                           dividend=dividend[good])
    print(f"  {'':10}{'v0':>9}{'kappa':>9}{'theta':>9}{'sigma':>9}{'rho':>9}   RMSE")
    print("  true      " + "".join(f"{v:9.4f}" for v in HESTON.values()))
    print("  recovered " + "".join(f"{v:9.4f}" for v in heston.params.values())
          + f"   {heston.rmse:.3%} ({heston.evaluations} evaluations, "
          + ("Feller holds)" if heston.feller else "Feller fails)"))

    with step("fitting a SABR smile to each expiry (beta = 0.5, alpha from the ATM vol)"):
        sabr = cpp_core.calibrate_sabr(F[good], K[good], T[good], vols[good], beta=0.5,
                                       atm_vol="quotes")
    alpha, rho, nu = np.asarray(sabr.alpha), np.asarray(sabr.rho), np.asarray(sabr.nu)
    smile_expiry, smile_forward = np.asarray(sabr.expiry), np.asarray(sabr.forward)
    print("  expiry   ATM vol   SABR alpha    rho     nu   RMSE SABR  RMSE Heston")
    heston_residual = np.full(K.size, np.nan)
    heston_residual[good] = heston.residuals
    for j, t in enumerate(smile_expiry):
        atm = float(cpp_core.sabr_vol(smile_forward[j], smile_forward[j], t, alpha[j], 0.5,
                                      rho[j], nu[j]))
        mine = (T == t) & good
        print(f"  {t:5.2f}y  {atm:8.2%}   {alpha[j]:10.4f}  {rho[j]:6.2f}  {nu[j]:5.2f}   "
              f"{np.asarray(sabr.rmse)[j]:8.3%}   "
              f"{np.sqrt(np.mean(heston_residual[mine] ** 2)):8.3%}")

    with step("plotting the smiles"):
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fine = np.linspace(STANDARD_MOVES[0], STANDARD_MOVES[-1], 101)
        fig, ax = plt.subplots(figsize=(8, 5))
        colours = plt.get_cmap("viridis")(np.linspace(0, 0.9, len(EXPIRIES)))
        p = heston.params
        for j, t in enumerate(smile_expiry):
            f = float(smile_forward[j])
            d = float(discounts[j])
            r = -math.log(d) / t
            q = r - math.log(f / SPOT) / t
            strikes = f * np.exp(fine * 0.2 * math.sqrt(t))
            fitted = cpp_core.implied_volatility(
                cpp_core.heston_price(SPOT, strikes, t, r, p["v0"], p["kappa"], p["theta"],
                                      p["sigma"], p["rho"], strikes >= f, dividend=q),
                f, strikes, t, strikes >= f, discount=d)
            smile = cpp_core.sabr_vol(f, strikes, t, alpha[j], 0.5, rho[j], nu[j])
            mine = (T == t) & good
            ax.plot(K[mine] / f, vols[mine] * 100, "o", ms=3.5, color=colours[j],
                    label=f"market, T = {t:g}y")
            ax.plot(strikes / f, np.asarray(fitted) * 100, "--", color=colours[j], alpha=0.9)
            ax.plot(strikes / f, np.asarray(smile) * 100, "-", color=colours[j], alpha=0.6)
        ax.set_xlabel("strike / forward")
        ax.set_ylabel("Black implied volatility (%)")
        ax.set_title("Index quotes (dots), Heston fit (dashed), SABR fit per expiry (lines)")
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


def universe(rng: np.random.Generator) -> tuple[pd.DataFrame, list[tuple[str, str]]]:
    """Random-walk log prices of UNIVERSE tickers over DAYS business days
    (dates x tickers); in each planted pair the second ticker is 0.5 + 0.8 x
    the first plus a mean-reverting (stationary) spread."""
    walks = 4.0 + np.cumsum(rng.normal(0.0, 0.015, (DAYS, UNIVERSE)), axis=0)
    tickers = [f"T{k:02d}" for k in range(UNIVERSE)]
    prices = pd.DataFrame(walks, columns=tickers,
                          index=pd.bdate_range("2016-01-01", periods=DAYS, name="date"))
    planted = []
    for p in range(PLANTED):
        leader, follower = tickers[2 * p], tickers[2 * p + 1]
        spread = np.zeros(DAYS)
        noise = rng.normal(0.0, 0.01, DAYS)
        for i in range(1, DAYS):
            spread[i] = 0.95 * spread[i - 1] + noise[i]
        prices[follower] = 0.5 + 0.8 * prices[leader] + spread
        planted.append((follower, leader))
    return prices, planted


def pairs_trade() -> pathlib.Path:
    print("Pairs trade")
    rng = np.random.default_rng(2026)
    prices, planted = universe(rng)
    count = UNIVERSE * (UNIVERSE - 1)
    with step(f"Engle-Granger screen of all {count} ordered pairs in one call"):
        screen = cpp_core.coint_pairs(prices, fdr=0.05)
    table = screen.to_frame()  # indexed by the pair of tickers (y0, y1)
    found = table["reject"].to_numpy()
    pvalues = table["pvalue"].to_numpy()
    # either direction of a planted pair is a true relation
    related = set(planted) | {(j, i) for i, j in planted}
    truth = np.array([pair in related for pair in table.index])
    print(f"  discoveries at 5% FDR: {found.sum()}; planted pairs found "
          f"{len({tuple(sorted(p)) for p in table.index[found & truth]})} of {PLANTED}; "
          f"false discoveries {int((found & ~truth).sum())}")
    print(f"  unrelated pairs below the 5% critical value: "
          f"{np.mean(pvalues[~truth] < 0.05):.1%}")
    print(table.nsmallest(3, "pvalue")[["statistic", "pvalue", "pvalue_bh"]].to_string())

    i, j = table["pvalue"].idxmin()
    window = 250
    with step(f"rolling {window}-day hedge of the best pair ({i} on {j})"):
        fit = cpp_core.rolling_ols(prices[i].to_numpy(), prices[j].to_numpy(), window)
    # trade today with yesterday's hedge: no look-ahead
    yesterday = np.roll(np.asarray(fit.coefficients), 1, axis=0)
    yesterday[0] = np.nan
    spread = prices[i] - (yesterday[:, 0] + yesterday[:, 1] * prices[j])
    adf = cpp_core.adf(spread, nan_policy="omit")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", cpp_core.InterpolationWarning)  # p is a bound
        kpss = cpp_core.kpss(spread, nan_policy="omit")
    print(f"  hedged spread: KPSS {kpss.statistic:.3f} (p {kpss.pvalue:.2g}); ADF:")
    print("    " + adf.summary().replace("\n", "\n    "))

    # A basket of three: two independent trends and a third held to their
    # average by a stationary spread, so one cointegrating relation.
    basket_rng = np.random.default_rng(29)
    trends = 4.0 + np.cumsum(basket_rng.normal(0.0, 0.015, (DAYS, 2)), axis=0)
    held = np.zeros(DAYS)
    for t in range(1, DAYS):
        held[t] = 0.9 * held[t - 1] + basket_rng.normal(0.0, 0.01)
    basket = pd.DataFrame({"A": trends[:, 0], "B": trends[:, 1],
                           "C": 0.5 * trends[:, 0] + 0.5 * trends[:, 1] + held},
                          index=prices.index)
    with step("Johansen test of a planted three-series basket"):
        johansen = cpp_core.coint_johansen(basket, det_order=0, k_ar_diff=1)
    rank = johansen.rank(0.05)
    weights = np.asarray(johansen.evec)[:, 0]
    print(f"  rank at 5%: trace {rank.trace}, max-eigenvalue {rank.max_eig} (planted: 1); "
          f"weights A, B, C = {', '.join(f'{w / weights[2]:+.2f}' for w in weights)} "
          "(planted: -0.50, -0.50, +1.00)")

    with step("plotting the screen and the spread"):
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.5))
        order = np.argsort(pvalues)
        ranks = np.arange(1, count + 1)
        colours = np.where(truth[order], "C3", np.where(found[order], "C1", "C0"))
        left.scatter(ranks, pvalues[order], s=6, c=colours)
        left.plot(ranks, 0.05 * ranks / count, "k--", lw=0.8, label="BH 5% line")
        left.set_xscale("log")
        left.set_yscale("log")
        left.set_xlabel("rank")
        left.set_ylabel("Engle-Granger p-value")
        left.set_title("screen: planted (red), other discoveries (orange)")
        left.legend(fontsize=8)
        right.plot(spread.index, spread.to_numpy(), lw=0.7)
        right.set_title(f"pair {i} on {j}: spread with yesterday's hedge")
        right.set_xlabel("date")
        fig.tight_layout()
        path = OUT / "pairs.png"
        fig.savefig(path, dpi=110)
        plt.close(fig)
    return path


def main() -> int:
    require_examples_extra("matplotlib", "scipy", "pandas")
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
