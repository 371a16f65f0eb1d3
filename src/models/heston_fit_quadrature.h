#pragma once
// The accurate Heston pricer's quadrature held fixed while a fit moves the
// parameters.
//
// Building the adaptive nodes costs more than evaluating the characteristic
// function on them, and a rule rebuilt at every iterate makes the fitted
// objective jump by the rule's tolerance from one iterate to the next. A fit
// therefore builds the nodes of each expiry and band once, at one parameter
// set, together with cos(u_k x) and sin(u_k x) of every strike's
// log-moneyness x at every node, and prices nearby parameter sets on them:
// per iteration only the characteristic function and its derivatives are
// evaluated. At the parameters the nodes were built for, prices and
// gradients are bit for bit those of heston_lewis_price and
// heston_lewis_price_and_gradient; away from them the rule's error grows with the
// distance, so a fit rebuilds at its result and polishes from there.
#include <cstddef>
#include <vector>

#include "models/heston_gradient.h"

namespace cpp_core {

// The quotes of one expiry and band of log-moneyness, with their nodes.
struct heston_fit_group {
    double T;
    int band;
    std::vector<std::ptrdiff_t> quotes;  // indices into the fit's strikes
    std::vector<double> u, weight;
    std::vector<double> cos_ux, sin_ux;  // [q * u.size() + k] for quote q of the group
};

// The quotes (strikes K[i], expiries T[i], i < n) split into groups of equal
// expiry and band, nodes not yet built.
std::vector<heston_fit_group> heston_fit_groups(double S, double r, const double* K,
                                                const double* T, std::ptrdiff_t n);

// Builds the group's nodes for the model (S, r, params) and the trigonometric
// tables of its strikes. False (nodes left empty) outside the model's domain
// or for sigma = 0.
bool build_heston_fit_group(double S, double r, const double* K, const double* params,
                            heston_fit_group& group);

// Discounted prices and (when gradient is not null) their gradients by the
// five parameters of the group's quotes on its fixed nodes, written at the
// quotes' indices (gradient row-major, five per quote). NaN outside the
// model's domain or for sigma = 0.
void heston_fit_group_prices(double S, double r, const double* K, const bool* is_call,
                             const double* params, const heston_fit_group& group, double* price,
                             double* gradient);

}  // namespace cpp_core
