#pragma once
// European call under the Heston model by a fixed trapezoidal rule over the
// two frequency integrals of the characteristic function.
#include <array>
#include <complex>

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

// Fills nodes [begin, end) of the rule (0 <= begin <= end <= 201); several
// threads may fill disjoint ranges of the same object.
void evaluate_heston_nodes(const heston_model& m, int begin, int end, heston_nodes& nodes);

// S*P1 - K*e^(-rT)*P2 with Pj = 1/2 + (1/pi) * integral of pj_integrand,
// from nodes evaluated for m; bit-identical to the nine-argument form.
double heston_call_price_from_nodes(const heston_model& m, const heston_nodes& nodes, double K);

// The same from scratch. Nothing is validated and the result is returned as
// computed: it may dip slightly below zero far out of the money, and NaN
// inputs or sigma = 0 give NaN.
double heston_call_price(double S, double K, double T, double r, double v_init, double kappa,
                         double theta, double sigma, double rho);

}  // namespace cpp_core
