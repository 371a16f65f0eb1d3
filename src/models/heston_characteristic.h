#pragma once
// The Heston characteristic function of ln S_T and the two probability
// integrands of the call-price formula.
#include <complex>

namespace cpp_core {

// The nine inputs of one Heston pricing call, together with everything the
// integrands need that does not depend on the frequency. The derived values
// are exactly what a per-frequency evaluation would compute, worked out once.
struct heston_model {
    double S, K, T, r, v_init, kappa, theta, sigma, rho;
    double sigma2;        // sigma * sigma
    double rho_sigma;     // sigma * rho
    double c_factor;      // (kappa * theta) / sigma2
    double d_factor;      // v_init / sigma2
    double log_drift;     // ln S + r * T
    double log_K;         // ln K, for the phase factor exp(-i phi ln K)
    double forward;       // S * exp(r * T), standing in for psi(-i)
};

heston_model make_heston_model(double S, double K, double T, double r, double v_init,
                               double kappa, double theta, double sigma, double rho);

// psi(u) = E[exp(i u ln S_T)] in the form of Albrecher et al. (2007): g with
// b - d on top, exp(-d T), one principal logarithm of a quotient.
std::complex<double> heston_characteristic_function(std::complex<double> u,
                                                    const heston_model& m);
std::complex<double> heston_characteristic_function(std::complex<double> u, double S,
                                                    double T, double r, double v_init,
                                                    double kappa, double theta,
                                                    double sigma, double rho);

// Re[psi(phi - i) exp(-i phi ln K) / (i phi F)], F = S e^(rT); 0.0 at phi == 0.
double p1_integrand(double phi, const heston_model& m);
// Re[psi(phi) exp(-i phi ln K) / (i phi)]; 0.0 at phi == 0.
double p2_integrand(double phi, const heston_model& m);

}  // namespace cpp_core
