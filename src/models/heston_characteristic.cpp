/*
 * Precomputes the terms of a Heston model that do not depend on frequency, then evaluates the
 * characteristic function and the two integrands one frequency at a time. The model must come from
 * make_heston_model, because the evaluators read its derived fields without recomputing them.
 */
#include "models/heston_characteristic.h"

#include <cmath>

#include "models/heston_kernel.h"

namespace cpp_core {

using complex = std::complex<double>;
using ops = inline_complex_ops;

heston_model make_heston_model(double S, double T, double r, double v_init, double kappa,
                               double theta, double sigma, double rho, double q) {
    // The zeros are overwritten below; the final S is spot_discounted, which keeps that value when
    // q is 0.
    heston_model m{S, T, r, v_init, kappa, theta, sigma, rho, 0, 0, 0, 0, 0, 0, q, S};
    m.sigma2 = sigma * sigma;
    m.rho_sigma = sigma * rho;
    m.c_factor = (kappa * theta) / m.sigma2;
    m.d_factor = v_init / m.sigma2;
    const double carry = r - q;
    m.log_drift = std::log(S) + carry * T;
    m.forward = S * std::exp(carry * T);
    if (q != 0.0) m.spot_discounted = S * std::exp((-q) * T);
    return m;
}

complex heston_characteristic_function(complex u, const heston_model& m) {
    return detail::heston_psi<ops>(u, m);
}

double p1_integrand(double phi, double log_K, const heston_model& m) {
    // Answered before the kernel, whose quotient divides by phi * forward.
    if (phi == 0.0) return 0.0;
    return detail::p1_value<ops>(phi, detail::heston_psi<ops>({phi, -1.0}, m),
                                 detail::strike_phase<ops>(phi, log_K), m.forward);
}

double p2_integrand(double phi, double log_K, const heston_model& m) {
    if (phi == 0.0) return 0.0;
    return detail::p2_value<ops>(phi, detail::heston_psi<ops>({phi, 0.0}, m),
                                 detail::strike_phase<ops>(phi, log_K));
}

}  // namespace cpp_core
