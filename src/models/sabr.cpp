#include "models/sabr.h"

#include <cmath>

namespace cpp_core {

namespace {
constexpr double rho_bound = 0.9999;       // |rho| is clamped here, not at 1
constexpr double at_the_money_gap = 1e-7;  // absolute |F - K| test
constexpr double small_z = 1e-7;           // below this z/x(z) is taken as 1
constexpr double volatility_floor = 1e-4;  // applied away from the money only
}  // namespace

double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu) {
    // Ordered comparisons: a NaN in these inputs is not refused and flows through.
    if (F <= 0.0 || K <= 0.0 || T <= 0.0 || alpha <= 0.0 || nu < 0.0) return 0.0;

    // A NaN rho fails both comparisons and ends at the lower bound.
    const double rho_capped = (rho > rho_bound) ? rho_bound : rho;
    const double rp = (rho_capped > -rho_bound) ? rho_capped : -rho_bound;

    const double omega = 1.0 - beta;
    const double L = std::log(F / K);
    const double FK = F * K;
    const double P = std::pow(FK, omega * 0.5);
    const double A = std::pow(omega * alpha, 2) / (std::pow(FK, omega) * 24);
    const double B = (((rp * beta) * nu) * alpha) / (P * 4);
    const double C = (((2 - (rp * 3) * rp) * nu) * nu) / 24;
    const double G = ((A + B) + C) * T + 1;

    if (std::fabs(F - K) < at_the_money_gap) return (alpha / std::pow(F, omega)) * G;

    const double z = ((nu / alpha) * P) * L;
    double R = 1.0;
    if (std::fabs(z) >= small_z) {
        const double D = (1 - (rp + rp) * z) + z * z;
        const double x = std::log(((std::sqrt(D) + z) - rp) / (1 - rp));
        R = z / x;
    }
    const double Q = (((std::pow(omega, 2) / 24) * std::pow(L, 2) + 1) +
                      (std::pow(omega, 4) / 1920) * std::pow(L, 4)) *
                     P;
    const double sigma = ((alpha / Q) * R) * G;
    return (volatility_floor > sigma) ? volatility_floor : sigma;
}

}  // namespace cpp_core
