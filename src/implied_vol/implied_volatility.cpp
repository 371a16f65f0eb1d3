#include "implied_vol/implied_volatility.h"

#include <cmath>

#include "implied_vol/constants.h"
#include "implied_vol/solver.h"

namespace cpp_core {

double implied_volatility(double price, double F, double K, double T, double q) {
    const bool put = q < 0.0;
    // A price at or above the option's bound has no volatility; DBL_MAX is
    // returned as it is, not scaled by the expiry.
    if (put ? price >= K : price >= F) return dbl_max;
    const double intrinsic = put ? K - F : F - K;
    // By put-call symmetry the solver only sees the out-of-the-money side.
    const double x = -std::fabs(std::log(F / K));
    if (intrinsic > 0.0) price -= intrinsic;
    const double beta = price / (std::sqrt(F) * std::sqrt(K));
    return solve_normalised_vol(beta, x) / std::sqrt(T);
}

}  // namespace cpp_core
