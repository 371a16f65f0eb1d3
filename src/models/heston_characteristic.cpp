#include "models/heston_characteristic.h"

#include <cmath>

namespace cpp_core {

using complex = std::complex<double>;

heston_model make_heston_model(double S, double T, double r, double v_init, double kappa,
                               double theta, double sigma, double rho) {
    heston_model m{S, T, r, v_init, kappa, theta, sigma, rho, 0, 0, 0, 0, 0, 0};
    m.sigma2 = sigma * sigma;
    m.rho_sigma = sigma * rho;
    m.c_factor = (kappa * theta) / m.sigma2;
    m.d_factor = v_init / m.sigma2;
    m.log_drift = std::log(S) + r * T;
    m.forward = S * std::exp(r * T);
    return m;
}

namespace {

// The body of psi, inlined into both integrands. Every operation is the
// standard complex one (scaled division, principal sqrt and log), and the
// grouping below is what fixes the result's bits.
inline complex characteristic(complex u, const heston_model& m) {
    const double ur = u.real();
    const double ui = u.imag();
    const complex iu(-ui, ur);
    const complex b = m.kappa - m.rho_sigma * iu;
    const complex u2(ur * ur - ui * ui, 2 * ur * ui);
    const complex d = std::sqrt(b * b + m.sigma2 * (u2 + iu));
    const complex b_minus_d = b - d;
    const complex g = b_minus_d / (b + d);
    const complex E = std::exp(-d * m.T);
    const complex one_minus_gE = 1.0 - g * E;
    // One logarithm of the quotient: the difference of two logarithms can
    // leave the principal branch (the "Heston trap").
    const complex L = std::log(one_minus_gE / (1.0 - g));
    const complex C = m.c_factor * (b_minus_d * m.T - 2.0 * L);
    const complex D = b_minus_d * (1.0 - E) / one_minus_gE;
    return std::exp(C + m.d_factor * D + iu * m.log_drift);
}

// exp(-i phi ln K): a pure phase.
inline complex strike_phase(double phi, double log_K) {
    return std::exp(complex(0.0, -phi * log_K));
}

}  // namespace

complex heston_characteristic_function(complex u, const heston_model& m) {
    return characteristic(u, m);
}

double p1_integrand(double phi, complex psi_shifted, double log_K, double forward) {
    // The 1/phi singularity cancels in the limit, but the node itself is fixed at 0.
    if (phi == 0.0) return 0.0;
    return (psi_shifted * strike_phase(phi, log_K) / complex(0.0, phi * forward)).real();
}

double p2_integrand(double phi, complex psi, double log_K) {
    if (phi == 0.0) return 0.0;
    return (psi * strike_phase(phi, log_K) / complex(0.0, phi)).real();
}

double p1_integrand(double phi, double log_K, const heston_model& m) {
    if (phi == 0.0) return 0.0;
    return p1_integrand(phi, characteristic(complex(phi, -1.0), m), log_K, m.forward);
}

double p2_integrand(double phi, double log_K, const heston_model& m) {
    if (phi == 0.0) return 0.0;
    return p2_integrand(phi, characteristic(complex(phi, 0.0), m), log_K);
}

}  // namespace cpp_core
