#pragma once
// Derivatives of the accurate Heston price by the five model parameters
// (v0, kappa, theta, sigma, rho), for calibration.
//
// The price is Lewis's integral over the Heston characteristic function f_H;
// its derivative by a parameter p moves f_H alone (the Black-Scholes control
// variate cancels exactly), so
//   d price/dp = -D sqrt(F K)/pi Int_0^inf Re[e^(i u x) f_H (d ln f_H/dp)(u - i/2)]/(u^2 + 1/4) du,
// taken on the quadrature nodes the price itself was built on, and shared by
// every strike of the band. d ln f_H/dp is the closed-form derivative of the
// exact form heston_lewis_log_cf evaluates (the rearranged little-trap form;
// Cui, del Bano Rollin and Germano 2017 give the same derivatives for the
// textbook form), by the chain rule through its intermediate values.
#include <array>
#include <complex>
#include <vector>

#include "models/heston_lewis.h"

namespace cpp_core {

// The order of the parameters in every gradient below.
constexpr int heston_parameter_count = 5;  // v0, kappa, theta, sigma, rho
using heston_parameter_gradient = std::array<double, heston_parameter_count>;

// d ln f_H/d(v0, kappa, theta, sigma, rho) at u - i/2, from the parts of
// ln f_H at u. Requires sigma > 0.
std::array<std::complex<double>, heston_parameter_count> heston_lewis_log_cf_gradient(
    double u, const heston_lewis_cf_parts& parts, const heston_lewis_model& m);

// One node's w f_H (d ln f_H/dp)(u - i/2)/(u^2 + 1/4), from the parts at u.
std::array<std::complex<double>, heston_parameter_count> heston_lewis_gradient_node(
    double u, double weight, const heston_lewis_cf_parts& parts, const heston_lewis_model& m);

// Per node k of `nodes`: w_k f_H (d ln f_H/dp)(u_k - i/2)/(u_k^2 + 1/4).
struct heston_lewis_gradient_nodes {
    std::vector<std::array<std::complex<double>, heston_parameter_count>> weighted;
};
void build_heston_lewis_gradient_nodes(const heston_lewis_model& m, const heston_lewis_nodes& nodes,
                                       heston_lewis_gradient_nodes& gradient);

// The (discounted) price heston_lewis_price gives for strike K into `price`,
// and its gradient d price/d(v0, kappa, theta, sigma, rho) from the same nodes,
// the same for calls and puts; one pass over the nodes serves both. Where the
// price is clamped to its no-arbitrage bounds the gradient is the derivative
// of the unclamped value. The gradient is NaN for sigma = 0 or a non-positive
// strike; price and gradient are NaN when the nodes are not complete.
heston_parameter_gradient heston_lewis_price_and_gradient(
    const heston_lewis_model& m, const heston_lewis_nodes& nodes,
    const heston_lewis_gradient_nodes& gradient, double K, bool is_call, double& price);

// The gradient from the sums sum_k Re[e^(i u_k x) gradient.weighted_k[j]],
// x = ln(F/K), as the nodes give them; NaN where heston_lewis_price_and_gradient
// gives a NaN gradient.
heston_parameter_gradient heston_lewis_price_gradient_from_sums(const heston_lewis_model& m,
                                                                double K,
                                                                heston_parameter_gradient sums);

}  // namespace cpp_core
