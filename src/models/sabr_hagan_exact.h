#pragma once
// Hagan, Kumar, Lesniewski and Woodward (2002), "Managing smile risk": the
// lognormal expansion (2.17a) as written, with its at-the-money form (2.18) as
// the limit K -> F, and no floor or clamp. One template over the number type
// of alpha, rho and nu: double for sabr_hagan_vol, a number carrying first
// derivatives for its gradient (sabr_gradient.cpp).
//
// Each piece is evaluated in a form that keeps its digits at any forward
// level, near the money and far from it:
// - ln(F/K) as log1p((F - K)/K) where F - K is exact (K/2 <= F <= 2K), so a
//   strike 1e-12 away from the forward keeps its log-moneyness to the last
//   bits instead of to ulp(1)/|ln F/K|;
// - x(z) = ln((sqrt(D) + z - rho)/(1 - rho)), D = 1 - 2 rho z + z^2, as
//   log1p(t) with t free of cancellation (see sabr_hagan_x), so z/x(z) is
//   exact to rounding for every z; below |z| = 1e-8 it is its series
//   1 - rho z/2, whose next term (2 - 3 rho^2) z^2/12 is below half an ulp;
// - D as (z - rho)^2 + (1 - rho)(1 + rho), a sum of non-negative terms.
#include <cmath>
#include <limits>

namespace cpp_core::detail {

// z/x(z) takes its series below this |z|: the omitted z^2 term is under 1e-16.
constexpr double sabr_series_z = 1e-8;

// The value part of a number (the derivative-carrying type has its own).
inline double value_of(double x) { return x; }

// x(z) as log1p(t). With s = sqrt(D), t = (s + z - rho)/(1 - rho) - 1. For
// z >= rho, t = z (s + (z - rho) + (1 - rho)) / ((1 + s)(1 - rho)), and for
// z < rho the rationalised s + z - rho = (1 - rho^2)/(s + (rho - z)) gives
// t = z ((1 + rho) + s + (rho - z)) / ((1 + s)(s + (rho - z))): every sum
// adds terms of one sign.
template <class Real>
Real sabr_hagan_x(const Real& z, const Real& rho) {
    using std::log1p;
    using std::sqrt;
    const Real zr = z - rho;
    const Real s = sqrt(zr * zr + (1.0 - rho) * (1.0 + rho));
    if (zr >= 0.0) return log1p((z * ((s + zr) + (1.0 - rho))) / ((s + 1.0) * (1.0 - rho)));
    const Real rz = rho - z;
    return log1p((z * (((1.0 + rho) + s) + rz)) / ((s + 1.0) * (s + rz)));
}

template <class Real>
Real sabr_hagan_exact(double F, double K, double T, Real alpha, double beta, Real rho, Real nu) {
    using std::pow;
    const Real nan(std::numeric_limits<double>::quiet_NaN());
    // Written so that NaN in any input fails a test and answers NaN.
    if (!(F > 0.0) || !(K > 0.0) || !(T > 0.0) || !(T < HUGE_VAL) || !(alpha > 0.0) ||
        !(nu >= 0.0) || !(rho > -1.0) || !(rho < 1.0) || !(beta >= 0.0) || !(beta <= 1.0))
        return nan;

    const double omega = 1.0 - beta;
    const double L = (K <= 2.0 * F && F <= 2.0 * K) ? std::log1p((F - K) / K) : std::log(F / K);
    // (FK)^(omega/2) from each factor, so F K neither overflows nor underflows.
    const double P = std::pow(F, omega * 0.5) * std::pow(K, omega * 0.5);
    const double L2 = L * L;
    const double Q = (1.0 + ((omega * omega) / 24.0) * L2) +
                     ((omega * omega) * (omega * omega) / 1920.0) * (L2 * L2);

    const Real z = ((nu / alpha) * P) * L;
    Real R = 1.0 - (rho * z) * 0.5;
    if (!(std::fabs(value_of(z)) < sabr_series_z)) R = z / sabr_hagan_x(z, rho);

    const Real A = ((omega * alpha) * (omega * alpha)) / ((P * P) * 24.0);
    const Real B = (((rho * beta) * nu) * alpha) / (P * 4.0);
    const Real C = ((2.0 - (rho * 3.0) * rho) * nu) * nu / 24.0;
    const Real G = ((A + B) + C) * T + 1.0;
    const Real sigma = ((alpha / (P * Q)) * R) * G;
    // The expansion can fall to zero or below (large T nu^2 with rho^2 > 2/3,
    // or far wings): no volatility there.
    if (!(value_of(sigma) > 0.0) || !(value_of(sigma) < HUGE_VAL)) return nan;
    return sigma;
}

}  // namespace cpp_core::detail
