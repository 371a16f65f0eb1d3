#pragma once
// The Heston characteristic function of ln S_T and the two probability
// integrands of the call-price formula.
#include <complex>

namespace cpp_core {

// The eight model inputs of one Heston price (everything but the strike),
// with the parts of the characteristic function and the integrands that do
// not depend on the frequency, each computed exactly as a per-frequency
// evaluation would.
struct heston_model {
    double S, T, r, v_init, kappa, theta, sigma, rho;
    double sigma2;           // sigma * sigma
    double rho_sigma;        // sigma * rho
    double c_factor;         // (kappa * theta) / sigma2
    double d_factor;         // v_init / sigma2
    double log_drift;        // ln S + (r - q) * T
    double forward;          // S * exp((r - q) * T), standing in for psi(-i)
    double q;                // continuous dividend yield
    double spot_discounted;  // S * exp(-q * T); S itself when q == 0
};

// With q == 0 every field has the bits of the dividend-free model: r - 0.0
// is r (or +0.0 for r = -0.0, which changes no product's value), and the
// spot is used as given.
heston_model make_heston_model(double S, double T, double r, double v_init, double kappa,
                               double theta, double sigma, double rho, double q = 0.0);

// psi(u) = E[exp(i u ln S_T)] (the kernel is in heston_kernel.h).
std::complex<double> heston_characteristic_function(std::complex<double> u, const heston_model& m);

// Re[psi(phi - i) exp(-i phi ln K) / (i phi F)], F = S e^((r-q)T), and
// Re[psi(phi) exp(-i phi ln K) / (i phi)], with log_K = ln K; both are 0.0 at
// phi == 0.
double p1_integrand(double phi, double log_K, const heston_model& m);
double p2_integrand(double phi, double log_K, const heston_model& m);

}  // namespace cpp_core
