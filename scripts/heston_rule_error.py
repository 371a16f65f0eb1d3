"""Error of heston_call_price's fixed trapezoidal rule against a converged price.

The reference price comes from an independent formulation: Lewis's single
integral over the characteristic function of the log price (Lewis 2000, "Option
Valuation under Stochastic Volatility"; the characteristic function in the
"little Heston trap" form of Albrecher et al. 2007),

    C = S - sqrt(S K) e^(-rT/2) / pi * int_0^inf Re[e^(iuk) phi(u - i/2)] / (u^2 + 1/4) du,

k = ln(S/K) + rT, phi the characteristic function of ln(S_T/S) - rT, integrated
by mpmath's adaptive quadrature at 20 significant digits, in pieces of
doubling length until a piece changes the price by less than about 1e-12.

Prints the Markdown table that docs/reference.md quotes, and the two failures
it names. Run: .venv/bin/python scripts/heston_rule_error.py (a few minutes).
"""
import mpmath

import _cpp_core

mpmath.mp.dps = 20

MATURITIES = (0.1, 0.5, 1.0, 2.0, 5.0, 10.0)
VOL_OF_VARIANCE = (0.1, 0.3, 0.6, 1.0, 1.5)
# The other inputs of the table: at the money, variance at its long-run level.
S, K, R, V0, KAPPA, THETA, RHO = 100.0, 100.0, 0.02, 0.04, 1.5, 0.04, -0.7


def characteristic(u, T, v0, kappa, theta, sigma, rho):
    """E[exp(iu X)], X = ln(S_T / S) - rT, for complex u."""
    i = mpmath.mpc(0, 1)
    b = kappa - rho * sigma * i * u
    d = mpmath.sqrt(b * b + sigma**2 * (i * u + u * u))
    g = (b - d) / (b + d)
    e = mpmath.exp(-d * T)
    C = kappa * theta / sigma**2 * ((b - d) * T - 2 * mpmath.log((1 - g * e) / (1 - g)))
    D = (b - d) / sigma**2 * (1 - e) / (1 - g * e)
    return mpmath.exp(C + D * v0)


def converged_price(S, K, T, r, v0, kappa, theta, sigma, rho):
    S, K, T, r = (mpmath.mpf(x) for x in (S, K, T, r))
    k = mpmath.log(S / K) + r * T

    def integrand(u):
        phi = characteristic(u - mpmath.mpc(0, 0.5), T, v0, kappa, theta, sigma, rho)
        return mpmath.re(mpmath.exp(mpmath.mpc(0, 1) * u * k) * phi) / (u * u + 0.25)

    # Pieces of doubling length; stop once one moves the price by < ~1e-12.
    total, lo, width = mpmath.mpf(0), mpmath.mpf(0), mpmath.mpf(1)
    while True:
        piece = mpmath.quad(integrand, mpmath.linspace(lo, lo + width, 9))
        total += piece
        lo += width
        width *= 2
        if abs(piece) < mpmath.mpf("1e-14") and lo > 50:
            break
        if lo > 1e7:
            raise RuntimeError("integral did not converge")
    return float(S - mpmath.sqrt(S * K) * mpmath.exp(-r * T / 2) / mpmath.pi * total)


def row(T):
    cells = []
    for sigma in VOL_OF_VARIANCE:
        rule = _cpp_core.heston_call_price(S, K, T, R, V0, KAPPA, THETA, sigma, RHO)
        exact = converged_price(S, K, T, R, V0, KAPPA, THETA, sigma, RHO)
        cells.append(f"{rule - exact:+.1e}")
    return f"| {T:g} | " + " | ".join(cells) + " |"


def main():
    # The formulation itself, against the Black-Scholes price it must reduce to.
    bs = 100 * float(mpmath.erfc(-0.1 / mpmath.sqrt(2)) - mpmath.erfc(0.1 / mpmath.sqrt(2))) / 2
    lewis = converged_price(100, 100, 1, 0, 0.04, 1, 0.04, 1e-4, 0)
    assert abs(lewis - bs) < 1e-6, (lewis, bs)

    print(f"S = {S:g}, K = {K:g}, r = {R:g}, v_init = theta = {V0:g}, kappa = {KAPPA:g}, "
          f"rho = {RHO:g}; rule price minus converged price:\n")
    print("| T (years) | " + " | ".join(f"sigma {s:g}" for s in VOL_OF_VARIANCE) + " |")
    print("|---:|" + "---:|" * len(VOL_OF_VARIANCE))
    for T in MATURITIES:
        print(row(T), flush=True)
    print()
    for case in [(100, 200, 10, 0, 0.16, 1, 0.16, 2.0, -0.8),
                 (100, 100, 1 / 365, 0, 0.01, 1, 0.01, 0.3, -0.7)]:
        rule = _cpp_core.heston_call_price(*case)
        print(f"{case}: rule {rule:.4f}, converged {converged_price(*case):.4f}")


if __name__ == "__main__":
    main()
