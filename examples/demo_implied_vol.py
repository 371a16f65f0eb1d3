"""Black implied volatilities of a small option chain on a forward of 100."""
import math

from _cpp_core import implied_volatility


def black_price(F: float, K: float, T: float, sigma: float, call: bool) -> float:
    """Undiscounted Black price of a call or put."""
    s = sigma * math.sqrt(T)
    d1 = math.log(F / K) / s + s / 2

    def cdf(z: float) -> float:
        return 0.5 * math.erfc(-z / math.sqrt(2))

    if call:
        return F * cdf(d1) - K * cdf(d1 - s)
    return K * cdf(s - d1) - F * cdf(-d1)


def smile(F: float, K: float, T: float) -> float:
    """A skewed smile: higher volatility for low strikes, flattening with expiry."""
    m = math.log(K / F) / math.sqrt(T)
    return 0.2 - 0.03 * m + 0.02 * m * m


def run() -> None:
    F = 100.0
    print(f"Black implied volatility: prices of a smile-shaped chain (F={F}) turned back")
    print("  expiry  strike  kind    price          true vol   implied vol   rel. error")
    for T, label in ((1 / 52, "1w"), (0.25, "3m"), (1.0, "1y"), (5.0, "5y")):
        for K in (70.0, 90.0, 100.0, 110.0, 130.0):
            sigma = smile(F, K, T)
            # out-of-the-money side quoted as is, plus one in-the-money call
            kinds: tuple[str, ...] = ("put",) if K < F else ("call",)
            if K == 90.0:
                kinds += ("call",)
            for kind in kinds:
                price = black_price(F, K, T, sigma, kind == "call")
                vol = implied_volatility(price, F, K, T, 1.0 if kind == "call" else -1.0)
                error = abs(vol / sigma - 1)
                print(f"  {label:>6}  {K:6.1f}  {kind:<4}  {price:13.6e}  {sigma:9.4%}"
                      f"  {vol:11.8%}  {error:10.1e}")
    print("  (the errors are those of the double-precision prices themselves)")
    print("  special values: price at intrinsic ->",
          implied_volatility(10.0, 100.0, 90.0, 1.0, 1.0),
          "| price at the forward ->", implied_volatility(100.0, 100.0, 90.0, 1.0, 1.0))


if __name__ == "__main__":
    run()
