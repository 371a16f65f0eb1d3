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

namespace cpp_core::batch {

// The quotes of one expiry and band of log-moneyness, with their nodes.
// Nodes that are not complete (the strikes outside heston_strike_domain, in
// band heston_band_nodes::no_band, or a build that reached its cap) price NaN.
struct heston_fit_group {
    double T, r, q;  // expiry, rate and dividend yield of the group's model
    int band;
    std::vector<std::ptrdiff_t> quotes;  // indices into the fit's strikes
    std::vector<double> u, weight;
    std::vector<double> cos_ux, sin_ux;  // [q * u.size() + k] for quote q of the group
    bool complete = true;
};

// The quotes (strikes K[i], expiries T[i], rates r[i], dividend yields q[i],
// i < n) in groups of equal expiry, rate, dividend and band, with the nodes
// of the model (S, r[i], q[i], params) built for each (in the
// shared cache of batch/heston_nodes.h) and the trigonometric tables of its
// strikes; the expiries are built over the threads. False when the model
// lies outside heston_fit_domain at any expiry.
bool build_heston_fit_groups(double S, const double* r, const double* q, const double* K,
                             const double* T, std::ptrdiff_t n, const double* params,
                             std::vector<heston_fit_group>& groups);

// Discounted prices and (when gradient is not null) their gradients by the
// five parameters of the group's quotes on its fixed nodes, written at the
// quotes' indices (gradient row-major, five per quote). NaN outside
// heston_fit_domain or on nodes that are not complete.
void heston_fit_group_prices(double S, const double* K, const bool* is_call, const double* params,
                             const heston_fit_group& group, double* price, double* gradient);

}  // namespace cpp_core::batch
