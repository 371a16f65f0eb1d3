"""SABR smile of a one-year option on a forward of 100 (Hagan et al. 2002)."""
from _cpp_core import sabr_implied_vol_hagan


def run() -> None:
    F, T = 100.0, 1.0
    alpha, beta, rho, nu = 2.0, 0.5, -0.3, 0.4
    print(f"SABR smile (F={F}, T={T}, alpha={alpha}, beta={beta}, rho={rho}, nu={nu})")
    print("  strike   implied vol")
    for K in (70, 80, 90, 95, 100, 105, 110, 120, 130):
        vol = sabr_implied_vol_hagan(F, float(K), T, alpha, beta, rho, nu)
        print(f"  {K:6.1f}   {vol:8.4%}")


if __name__ == "__main__":
    run()
