#pragma once
// The public package's conventions over the core's option routines: NaN
// wherever the core answers a sentinel, clamps or leaves the model's domain.
// Shared by the element-wise loops and the calibration residuals.
#include <cfloat>
#include <cmath>

#include "implied_vol/constants.h"
#include "implied_vol/implied_volatility.h"
#include "models/heston_lewis.h"
#include "models/sabr.h"

namespace cpp_core::batch {

// The core's volatility wherever it gives one. The core divides the
// normalised volatility by sqrt(T) as its last step, so a solve at T = 1
// returns that volatility unscaled, and dividing it by sqrt(T) here gives the
// core's result for T to the last bit. The core's special values (DBL_MAX at
// or above the bound, negative below intrinsic value) and a positive price
// at T = 0 have no volatility: NaN.
inline double option_implied_volatility(double price, double F, double K, double T, bool is_call) {
    if (!(F > 0.0) || !(K > 0.0) || T < 0.0) return quiet_nan;
    const double s = implied_volatility(price, F, K, 1.0, is_call ? 1.0 : -1.0);
    if (!(s >= 0.0) || s == DBL_MAX) return quiet_nan;
    // At T = 0 and at an infinite expiry only intrinsic value has a
    // volatility (0.0): every positive one prices at intrinsic value, or at
    // the bound.
    if (T == 0.0 || std::isinf(T)) return s == 0.0 ? 0.0 : quiet_nan;
    return s / std::sqrt(T);
}

// The core's 0.0 for inputs outside the model's domain becomes NaN, and so
// does a correlation outside [-1, 1] (which the core would clamp). So do an
// exponent beta outside [0, 1], beyond the CEV backbones (absorbing at zero
// up to log-normal) the expansion was derived for, and an infinite expiry,
// for which the expansion's time correction is infinite.
inline double option_sabr_vol(double F, double K, double T, double alpha, double beta, double rho,
                              double nu) {
    if (F <= 0.0 || K <= 0.0 || T <= 0.0 || alpha <= 0.0 || nu < 0.0) return quiet_nan;
    if (rho < -1.0 || rho > 1.0 || beta < 0.0 || beta > 1.0 || std::isinf(T)) return quiet_nan;
    return sabr_implied_vol_hagan(F, K, T, alpha, beta, rho, nu);
}

// Where a Heston fit can price and differentiate: the accurate pricer's
// domain with sigma > 0, since the gradient by sigma has no value at
// sigma = 0. p holds (v0, kappa, theta, sigma, rho); q is the dividend yield.
inline bool heston_fit_domain(double S, double T, double r, double q, const double* p) {
    return heston_lewis_domain(S, T, r, p[0], p[1], p[2], p[3], p[4], q) && p[3] > 0.0;
}

// Where a Heston pricer prices strike K of a model with this forward and
// discount: all three and the log-moneyness ln(F/K) finite (so K > 0). Any
// other strike is NaN at once, before a node is built: an infinite
// log-moneyness falls in the last band, whose frequencies near 2^61 no
// quadrature panel resolves, and an overflowing forward or discount leaves
// no price to scale.
inline bool heston_strike_domain(double forward, double discount, double K) {
    return std::isfinite(forward) && std::isfinite(discount) &&
           std::isfinite(std::log(forward / K));
}

}  // namespace cpp_core::batch
