#include "implied_vol/black.h"

#include <cmath>
#include <limits>

#include "implied_vol/constants.h"
#include "implied_vol/erf_kernels.h"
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

namespace {
// What every Greek shares at 0 < s < inf: h = x/s and t = s/2 (d1 = h + t,
// d2 = h - t) and q = exp(-(h^2 + t^2)/2)/sqrt(2 pi), for which
// F phi(d1) = sqrt(F K) q and phi(d1) = sqrt(K/F) q without exp(-x/2).
struct greek_terms {
    double h, t, q;
};

greek_terms terms(double x, double s) {
    const double h = x / s;
    const double t = s * 0.5;
    return {h, t, std::exp((h * h + t * t) * (-0.5)) * inv_sqrt_two_pi};
}

// vol sqrt(T) inside the domain, NaN outside it and for 0 * inf.
double total_vol(double F, double K, double T, double vol) {
    if (!in_domain(F, K, T, vol)) return quiet_nan;
    return vol * std::sqrt(T);
}
}  // namespace

double black_delta(double F, double K, double T, double vol, bool is_call) {
    const double s = total_vol(F, K, T, vol);
    if (std::isnan(s)) return quiet_nan;
    const double x = std::log(F / K);
    // At s = 0 the price is intrinsic value, a kink at the money (half way).
    if (s == 0.0) {
        if (x == 0.0) return is_call ? 0.5 : -0.5;
        if (is_call) return x > 0.0 ? 1.0 : 0.0;
        return x < 0.0 ? -1.0 : 0.0;
    }
    if (s == inf) return is_call ? 1.0 : 0.0;  // the price is F (call) or K (put)
    const double d1 = x / s + s * 0.5;
    // N(d) = erfc(-d/sqrt(2))/2 on either side: each tail keeps its digits.
    if (is_call) return 0.5 * erfc_kernel(-d1 * inv_sqrt_two);
    return -0.5 * erfc_kernel(d1 * inv_sqrt_two);
}

double black_gamma(double F, double K, double T, double vol) {
    const double s = total_vol(F, K, T, vol);
    if (std::isnan(s)) return quiet_nan;
    const double x = std::log(F / K);
    if (s == 0.0) return x == 0.0 ? inf : 0.0;
    if (s == inf) return 0.0;
    const greek_terms g = terms(x, s);
    if (g.q == 0.0) return 0.0;
    return (g.q * (std::sqrt(K) / std::sqrt(F))) / F / s;
}

double black_theta(double F, double K, double T, double vol) {
    const double s = total_vol(F, K, T, vol);
    if (std::isnan(s)) return quiet_nan;
    const double x = std::log(F / K);
    // With no volatility the price is intrinsic value at every expiry.
    if (vol == 0.0 || s == inf) return 0.0;
    if (s == 0.0) {
        if (x != 0.0) return 0.0;
        // At the money the price grows as sqrt(T): an infinite slope at T = 0.
        if (T == 0.0) return -inf;
        return -((std::sqrt(F) * std::sqrt(K)) * inv_sqrt_two_pi) * ((vol * 0.5) / std::sqrt(T));
    }
    const greek_terms g = terms(x, s);
    if (g.q == 0.0) return 0.0;
    return -((std::sqrt(F) * std::sqrt(K)) * g.q) * ((vol * 0.5) / std::sqrt(T));
}

double black_vanna(double F, double K, double T, double vol) {
    const double s = total_vol(F, K, T, vol);
    if (std::isnan(s)) return quiet_nan;
    const double x = std::log(F / K);
    // At the money -phi(d1) d2/vol = phi(s/2) sqrt(T)/2, whose limit stays.
    if (s == 0.0) return x == 0.0 ? inv_sqrt_two_pi * std::sqrt(T) * 0.5 : 0.0;
    if (s == inf) return 0.0;
    const greek_terms g = terms(x, s);
    if (g.q == 0.0) return 0.0;
    return -((g.q * (std::sqrt(K) / std::sqrt(F))) * ((g.h - g.t) / vol));
}

double black_volga(double F, double K, double T, double vol) {
    const double s = total_vol(F, K, T, vol);
    if (std::isnan(s)) return quiet_nan;
    const double x = std::log(F / K);
    if (s == 0.0 || s == inf) return 0.0;
    const greek_terms g = terms(x, s);
    if (g.q == 0.0) return 0.0;
    // d1 d2 as a product of the sum and the difference: no h^2 - t^2 cancellation.
    const double vega = ((std::sqrt(F) * std::sqrt(K)) * std::sqrt(T)) * g.q;
    return vega * ((g.h + g.t) * (g.h - g.t) / vol);
}

}  // namespace cpp_core
