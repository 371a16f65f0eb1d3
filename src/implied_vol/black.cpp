#include "implied_vol/black.h"

#include <cmath>
#include <limits>

#include "implied_vol/constants.h"
#include "implied_vol/normalised_black.h"

namespace cpp_core {

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();

// The negated comparisons make every NaN input fail the domain test.
bool in_domain(double F, double K, double T, double vol) {
    return F > 0.0 && K > 0.0 && T >= 0.0 && vol >= 0.0 && F < inf && K < inf;
}
}  // namespace

double black_price(double F, double K, double T, double vol, bool is_call) {
    if (!in_domain(F, K, T, vol)) return quiet_nan;
    const double intrinsic_value = is_call ? F - K : K - F;
    const double intrinsic = intrinsic_value > 0.0 ? intrinsic_value : 0.0;
    const double s = vol * std::sqrt(T);
    if (s == 0.0) return intrinsic;
    if (s == inf) return is_call ? F : K;
    // The out-of-the-money side by put-call symmetry, as implied_volatility
    // undoes it: the time value is sqrt(F) sqrt(K) b(x, s) for either kind.
    const double x = -std::fabs(std::log(F / K));
    return intrinsic + (std::sqrt(F) * std::sqrt(K)) * normalised_price(x, s);
}

double black_vega(double F, double K, double T, double vol) {
    if (!in_domain(F, K, T, vol)) return quiet_nan;
    const double scale = (std::sqrt(F) * std::sqrt(K)) * std::sqrt(T);
    const double s = vol * std::sqrt(T);
    const double x = -std::fabs(std::log(F / K));
    if (s == 0.0) return x == 0.0 ? scale * inv_sqrt_two_pi : 0.0;
    const double h = x / s;
    const double t = s * 0.5;
    return scale * (std::exp((h * h + t * t) * (-0.5)) * inv_sqrt_two_pi);
}

}  // namespace cpp_core
