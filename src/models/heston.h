#pragma once
// European call under the Heston model by a fixed trapezoidal rule over the
// two frequency integrals of the characteristic function.
#include "models/heston_characteristic.h"
#include "models/heston_kernel.h"

namespace cpp_core {

// Fills the rule's 201 nodes for m.
void evaluate_heston_nodes(const heston_model& m, heston_nodes& nodes);

// S*e^(-qT)*P1 - K*e^(-rT)*P2 with Pj = 1/2 + (1/pi) * integral of pj_integrand,
// from nodes evaluated for m; bit-identical to the nine-argument form.
double heston_call_price_from_nodes(const heston_model& m, const heston_nodes& nodes, double K);

// The same from scratch. Nothing is validated and the result is returned as
// computed: it may dip slightly below zero far out of the money, and NaN
// inputs or sigma = 0 give NaN.
double heston_call_price(double S, double K, double T, double r, double v_init, double kappa,
                         double theta, double sigma, double rho);

}  // namespace cpp_core
