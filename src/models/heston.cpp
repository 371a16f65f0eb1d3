#include "models/heston.h"

#include <cmath>

#include "models/heston_characteristic.h"
#include "models/trapezoid.h"

namespace cpp_core {

namespace {
constexpr double inv_pi = 0.3183098861837907;  // the double nearest 1/pi
}  // namespace

double heston_call_price(double S, double K, double T, double r, double v_init, double kappa,
                         double theta, double sigma, double rho) {
    // The frequency-independent part of both integrands, computed once. The
    // integrands capture it by reference, which fits std::function's inline
    // storage: no allocation per price.
    const heston_model m = make_heston_model(S, K, T, r, v_init, kappa, theta, sigma, rho);
    const double I1 = trapezoid_integral([&m](double phi) { return p1_integrand(phi, m); },
                                         heston_lower_limit, heston_upper_limit);
    const double I2 = trapezoid_integral([&m](double phi) { return p2_integrand(phi, m); },
                                         heston_lower_limit, heston_upper_limit);
    const double P1 = I1 * inv_pi + 0.5;
    const double P2 = I2 * inv_pi + 0.5;
    return P1 * S - (std::exp((-r) * T) * K) * P2;
}

}  // namespace cpp_core
