"""Heston call prices and their Black implied vols across strikes and expiries."""
import math

from _cpp_core import heston_call_price


def black_vol(price: float, S: float, K: float, T: float, r: float) -> float:
    """Black-Scholes implied vol by bisection, to show the smile the prices carry."""
    def cdf(x: float) -> float:
        return 0.5 * math.erfc(-x / math.sqrt(2))

    def call(vol: float) -> float:
        d1 = (math.log(S / K) + (r + 0.5 * vol * vol) * T) / (vol * math.sqrt(T))
        return S * cdf(d1) - K * math.exp(-r * T) * cdf(d1 - vol * math.sqrt(T))

    lo, hi = 1e-4, 3.0
    if not call(lo) < price < call(hi):
        return math.nan
    for _ in range(80):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if call(mid) < price else (lo, mid)
    return 0.5 * (lo + hi)


def run() -> None:
    S, r = 100.0, 0.03
    v_init, kappa, theta, sigma, rho = 0.04, 2.0, 0.05, 0.5, -0.7
    strikes = (80, 90, 100, 110, 120)
    print(f"Heston calls (S={S}, r={r}, v0={v_init}, kappa={kappa}, theta={theta}, "
          f"sigma={sigma}, rho={rho})")
    print("  expiry  " + "  ".join(f"{'K=' + str(K):>17}" for K in strikes))
    for T in (0.25, 1.0, 3.0):
        cells = []
        for K in strikes:
            price = heston_call_price(S, float(K), T, r, v_init, kappa, theta, sigma, rho)
            cells.append(f"{price:8.4f} ({black_vol(price, S, K, T, r):6.2%})")
        print(f"  {T:5.2f}y  " + "  ".join(cells))
    print("  (price, Black implied vol)")


if __name__ == "__main__":
    run()
