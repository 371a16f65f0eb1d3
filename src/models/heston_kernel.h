#pragma once
// The Heston kernel over a chosen set of complex operations: the general
// library routines (library_complex_ops, the reference) or their faster
// bit-identical stand-ins (inline_complex_ops, what the pricers use). One
// formula serves both, so the two can only differ where the operations do.
#include <array>
#include <cmath>
#include <complex>

#include "implied_vol/constants.h"
#include "models/complex_ops.h"
#include "models/heston_characteristic.h"
#include "models/trapezoid.h"

namespace cpp_core {

constexpr double heston_lower_limit = 1e-5;   // both integrals start just off phi = 0
constexpr double heston_upper_limit = 200.0;  // and are truncated here

// The characteristic function at the rule's nodes, which do not depend on the
// strike: every strike of one model reads the same values.
struct heston_nodes {
    static constexpr int count = trapezoid_intervals + 1;
    std::array<double, count> phi;
    std::array<std::complex<double>, count> psi_shifted;  // psi(phi - i)
    std::array<std::complex<double>, count> psi;          // psi(phi)
};

namespace detail {

// psi(u) = E[exp(i u ln S_T)] in the form of Albrecher et al. (2007): g with
// b - d on top, exp(-d T), one principal logarithm of a quotient. The grouping
// below is what fixes the result's bits.
template <class Ops>
std::complex<double> heston_psi(std::complex<double> u, const heston_model& m) {
    using complex = std::complex<double>;
    const double ur = u.real();
    const double ui = u.imag();
    const complex iu(-ui, ur);
    const complex b = m.kappa - m.rho_sigma * iu;
    const complex u2(ur * ur - ui * ui, 2 * ur * ui);
    const complex d = std::sqrt(b * b + m.sigma2 * (u2 + iu));
    const complex b_minus_d = b - d;
    const complex g = Ops::divide(b_minus_d, b + d);
    const complex E = std::exp(-d * m.T);
    const complex one_minus_gE = 1.0 - g * E;
    // One logarithm of the quotient: the difference of two logarithms can
    // leave the principal branch (the "Heston trap").
    const complex L = Ops::principal_log(Ops::divide(one_minus_gE, 1.0 - g));
    const complex C = m.c_factor * (b_minus_d * m.T - 2.0 * L);
    const complex D = Ops::divide(b_minus_d * (1.0 - E), one_minus_gE);
    return std::exp(C + m.d_factor * D + iu * m.log_drift);
}

// Re[psi(phi - i) phase / (i phi F)], F = S e^((r-q)T), phase = exp(-i phi ln K),
// for phi != 0: the rule's nodes start above 0, and p1_integrand fixes the
// value at 0 (where the 1/phi singularity cancels in the limit) to 0.
template <class Ops>
double p1_value(double phi, std::complex<double> psi_shifted, std::complex<double> phase,
                double forward) {
    return Ops::real_of_quotient_by_imaginary(psi_shifted * phase, phi * forward);
}

// Re[psi(phi) phase / (i phi)], for phi != 0 likewise.
template <class Ops>
double p2_value(double phi, std::complex<double> psi, std::complex<double> phase) {
    return Ops::real_of_quotient_by_imaginary(psi * phase, phi);
}

// exp(-i phi ln K): the strike's phase, shared by both integrands at a node.
template <class Ops>
std::complex<double> strike_phase(double phi, double log_K) {
    return Ops::unit_phase(-phi * log_K);
}

template <class Ops>
void fill_heston_nodes(const heston_model& m, heston_nodes& nodes) {
    for (int i = 0; i < heston_nodes::count; ++i) {
        const double phi = trapezoid_node(i, heston_lower_limit, heston_upper_limit);
        nodes.phi[i] = phi;
        nodes.psi_shifted[i] = heston_psi<Ops>({phi, -1.0}, m);
        nodes.psi[i] = heston_psi<Ops>({phi, 0.0}, m);
    }
}

template <class Ops>
double heston_price_from_nodes(const heston_model& m, const heston_nodes& nodes, double K) {
    const double log_K = std::log(K);
    std::array<std::complex<double>, heston_nodes::count> phase;
    for (int i = 0; i < heston_nodes::count; ++i) phase[i] = strike_phase<Ops>(nodes.phi[i], log_K);
    const double I1 = trapezoid_sum(
        [&](int i) {
            return p1_value<Ops>(nodes.phi[i], nodes.psi_shifted[i], phase[i], m.forward);
        },
        heston_lower_limit, heston_upper_limit);
    const double I2 =
        trapezoid_sum([&](int i) { return p2_value<Ops>(nodes.phi[i], nodes.psi[i], phase[i]); },
                      heston_lower_limit, heston_upper_limit);
    const double P1 = I1 * inv_pi + 0.5;
    const double P2 = I2 * inv_pi + 0.5;
    return P1 * m.spot_discounted - (std::exp((-m.r) * m.T) * K) * P2;
}

template <class Ops>
double heston_price(double S, double K, double T, double r, double v_init, double kappa,
                    double theta, double sigma, double rho) {
    const heston_model m = make_heston_model(S, T, r, v_init, kappa, theta, sigma, rho);
    heston_nodes nodes;
    fill_heston_nodes<Ops>(m, nodes);
    return heston_price_from_nodes<Ops>(m, nodes, K);
}

}  // namespace detail

}  // namespace cpp_core
