#include "implied_vol/implied_volatility.h"

#include <cmath>

#include "implied_vol/constants.h"
#include "implied_vol/solver.h"

namespace cpp_core {

namespace {

// A price at or above the option's bound has no volatility.
inline bool at_or_above_bound(double price, double F, double K, bool put) {
    return put ? price >= K : price >= F;
}

}  // namespace

double implied_total_volatility(double price, double F, double K, double q) {
    const bool put = q < 0.0;
    if (at_or_above_bound(price, F, K, put)) return dbl_max;
    const double intrinsic = put ? K - F : F - K;
    // By put-call symmetry the solver only sees the out-of-the-money side.
    const double x = -std::fabs(std::log(F / K));
    if (intrinsic > 0.0) price -= intrinsic;
    const double beta = price / (std::sqrt(F) * std::sqrt(K));
    return solve_normalised_vol(beta, x);
}

double implied_volatility(double price, double F, double K, double T, double q) {
    // DBL_MAX at the bound is returned as it is, not scaled by the expiry.
    if (at_or_above_bound(price, F, K, q < 0.0)) return dbl_max;
    return implied_total_volatility(price, F, K, q) / std::sqrt(T);
}

}  // namespace cpp_core
