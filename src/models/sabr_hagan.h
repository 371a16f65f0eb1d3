#pragma once
// Hagan's expansion with the scalar module's shortcuts (an absolute
// at-the-money gap, z/x(z) = 1 for small z, a clamp on rho, a floor), for
// sabr_implied_vol_hagan only. The public package evaluates the expansion as
// written (sabr_hagan_exact.h). A template over the number type of alpha, rho
// and nu; every operation on the value is the double one in this grouping.
#include <cmath>

namespace cpp_core::detail {

constexpr double sabr_rho_bound = 0.9999;       // |rho| is clamped here, not at 1
constexpr double sabr_at_the_money_gap = 1e-7;  // absolute |F - K| test
constexpr double sabr_small_z = 1e-7;           // below this z/x(z) is taken as 1
constexpr double sabr_volatility_floor = 1e-4;  // applied away from the money only

template <class Real>
Real sabr_hagan_expansion(double F, double K, double T, Real alpha, double beta, Real rho,
                          Real nu) {
    using std::fabs;
    using std::log;
    using std::pow;
    using std::sqrt;
    // Ordered comparisons: a NaN in these inputs is not refused and flows through.
    if (F <= 0.0 || K <= 0.0 || T <= 0.0 || alpha <= 0.0 || nu < 0.0) return Real(0.0);

    // A NaN rho fails both comparisons and ends at the lower bound.
    const Real rho_capped = (rho > sabr_rho_bound) ? Real(sabr_rho_bound) : rho;
    const Real rp = (rho_capped > -sabr_rho_bound) ? rho_capped : Real(-sabr_rho_bound);

    const double omega = 1.0 - beta;
    const double L = std::log(F / K);
    const double FK = F * K;
    const double P = std::pow(FK, omega * 0.5);
    const Real A = pow(omega * alpha, 2) / (std::pow(FK, omega) * 24);
    const Real B = (((rp * beta) * nu) * alpha) / (P * 4);
    const Real C = (((2 - (rp * 3) * rp) * nu) * nu) / 24;
    const Real G = ((A + B) + C) * T + 1;

    if (std::fabs(F - K) < sabr_at_the_money_gap) return (alpha / std::pow(F, omega)) * G;

    const Real z = ((nu / alpha) * P) * L;
    Real R = 1.0;
    if (fabs(z) >= sabr_small_z) {
        const Real D = (1 - (rp + rp) * z) + z * z;
        const Real x = log(((sqrt(D) + z) - rp) / (1 - rp));
        R = z / x;
    }
    const double Q = (((std::pow(omega, 2) / 24) * std::pow(L, 2) + 1) +
                      (std::pow(omega, 4) / 1920) * std::pow(L, 4)) *
                     P;
    const Real sigma = ((alpha / Q) * R) * G;
    return (sabr_volatility_floor > sigma) ? Real(sabr_volatility_floor) : sigma;
}

}  // namespace cpp_core::detail
