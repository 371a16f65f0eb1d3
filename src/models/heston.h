#pragma once
// European call under the Heston model by a fixed trapezoidal rule over the
// two frequency integrals of the characteristic function.

namespace cpp_core {

constexpr double heston_lower_limit = 1e-5;   // both integrals start just off phi = 0
constexpr double heston_upper_limit = 200.0;  // and are truncated here

// S*P1 - K*e^(-rT)*P2 with Pj = 1/2 + (1/pi) * integral of pj_integrand.
// Nothing is validated and the result is returned as computed: it may dip
// slightly below zero far out of the money, and NaN inputs or sigma = 0 give NaN.
double heston_call_price(double S, double K, double T, double r, double v_init, double kappa,
                         double theta, double sigma, double rho);

}  // namespace cpp_core
