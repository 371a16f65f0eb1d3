#pragma once
// The public package's conventions over the core's implied-volatility engine,
// shared by the ufuncs and the calibrators.
#include <cfloat>
#include <cmath>
#include <limits>

#include "implied_vol/implied_volatility.h"

namespace cpp_core::binding {

// The core's volatility wherever it gives one. The core divides the
// normalised volatility by sqrt(T) as its last step, so a solve at T = 1
// returns that volatility unscaled, and dividing it by sqrt(T) here gives the
// core's result for T to the last bit. The core's special values (DBL_MAX at
// or above the bound, negative below intrinsic value) and a positive price
// at T = 0 have no volatility: NaN.
inline double option_implied_volatility(double price, double F, double K, double T, bool is_call) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!(F > 0.0) || !(K > 0.0) || T < 0.0) return nan;
    const double s = implied_volatility(price, F, K, 1.0, is_call ? 1.0 : -1.0);
    if (!(s >= 0.0) || s == DBL_MAX) return nan;
    if (T == 0.0) return s == 0.0 ? 0.0 : nan;
    return s / std::sqrt(T);
}

}  // namespace cpp_core::binding
