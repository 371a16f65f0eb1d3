#pragma once
// The public package's conventions over the core's option routines: NaN
// wherever the core answers a sentinel, clamps or leaves the model's domain.
// Shared by the element-wise loops and the calibration residuals.
#include <cfloat>
#include <cmath>

#include "implied_vol/black.h"
#include "implied_vol/constants.h"
#include "implied_vol/implied_volatility.h"
#include "models/heston_lewis.h"
#include "models/sabr.h"

namespace cpp_core::batch {

// The core's volatility wherever it gives one. The core divides the total
// volatility by sqrt(T) as its last step, so dividing that total volatility
// by sqrt(T) here gives the core's result for T to the last bit. The core's
// special values (DBL_MAX at or above the bound, negative below intrinsic
// value) and a positive price at T = 0 have no volatility: NaN.
inline double option_implied_volatility(double price, double F, double K, double T, bool is_call) {
    if (!(F > 0.0) || !(K > 0.0) || T < 0.0) return quiet_nan;
    const double s = implied_total_volatility(price, F, K, is_call ? 1.0 : -1.0);
    if (!(s >= 0.0) || s == DBL_MAX) return quiet_nan;
    // At T = 0 and at an infinite expiry only intrinsic value has a
    // volatility (0.0): every positive one prices at intrinsic value, or at
    // the bound.
    if (T == 0.0 || std::isinf(T)) return s == 0.0 ? 0.0 : quiet_nan;
    return s / std::sqrt(T);
}

// A discount factor scales a value in forward terms; it must lie in
// (0, inf). 1.0, the default, is never multiplied or divided by, so the
// undiscounted results keep every bit (NaN payloads included).
inline bool discount_domain(double discount) { return discount > 0.0 && discount < HUGE_VAL; }

inline double discounted(double value, double discount) {
    if (!discount_domain(discount)) return quiet_nan;
    return discount == 1.0 ? value : value * discount;
}

// The volatility of a discounted price: the price in forward terms first.
inline double option_discounted_implied_volatility(double price, double F, double K, double T,
                                                   double discount, bool is_call) {
    if (!discount_domain(discount)) return quiet_nan;
    const double forward_price = discount == 1.0 ? price : price / discount;
    return option_implied_volatility(forward_price, F, K, T, is_call);
}

// The core's price kept inside [intrinsic, bound], bound F for a call and K
// for a put, then discounted. The core adds a non-negative time value to
// intrinsic value, so rounding never takes it below; far from the money at a
// large vol sqrt(T) the time value rounds to the bound's side and the sum can
// land an ulp above it, where implied_volatility has no volatility to give back.
inline double option_black_price(double F, double K, double T, double vol, bool is_call,
                                 double discount) {
    const double price = black_price(F, K, T, vol, is_call);
    const double bound = is_call ? F : K;
    return discounted(price > bound ? bound : price, discount);
}

// Hagan's expansion as written (sabr_hagan_vol), not the core's variant with
// its at-the-money gap, floor and clamp: NaN outside the model's domain
// (beta outside [0, 1], beyond the CEV backbones the expansion was derived
// for; |rho| >= 1; an infinite expiry, whose time correction is infinite) and
// where the expansion is not a positive finite volatility.
inline double option_sabr_vol(double F, double K, double T, double alpha, double beta, double rho,
                              double nu) {
    return sabr_hagan_vol(F, K, T, alpha, beta, rho, nu);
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
