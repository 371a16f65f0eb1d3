/*
 * Binds the templated Heston kernel to inline_complex_ops behind ordinary functions: a caller
 * either fills the nodes once per model and prices many strikes from them, or does both in one
 * call.
 */
#include "models/heston.h"

namespace cpp_core {

void evaluate_heston_nodes(const heston_model& m, heston_nodes& nodes) {
    detail::fill_heston_nodes<inline_complex_ops>(m, nodes);
}

double heston_call_price_from_nodes(const heston_model& m, const heston_nodes& nodes, double K) {
    return detail::heston_price_from_nodes<inline_complex_ops>(m, nodes, K);
}

double heston_call_price(double S, double K, double T, double r, double v_init, double kappa,
                         double theta, double sigma, double rho) {
    return detail::heston_price<inline_complex_ops>(S, K, T, r, v_init, kappa, theta, sigma, rho);
}

}  // namespace cpp_core
