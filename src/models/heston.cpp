#include "models/heston.h"

#include <cmath>

namespace cpp_core {

namespace {
constexpr double inv_pi = 0.3183098861837907;  // the double nearest 1/pi
}  // namespace

void evaluate_heston_nodes(const heston_model& m, int begin, int end, heston_nodes& nodes) {
    for (int i = begin; i < end; ++i) {
        const double phi = trapezoid_node(i, heston_lower_limit, heston_upper_limit);
        nodes.phi[i] = phi;
        nodes.psi_shifted[i] = heston_characteristic_function({phi, -1.0}, m);
        nodes.psi[i] = heston_characteristic_function({phi, 0.0}, m);
    }
}

double heston_call_price_from_nodes(const heston_model& m, const heston_nodes& nodes, double K) {
    const double log_K = std::log(K);
    const double I1 = trapezoid_sum(
        [&](int i) { return p1_integrand(nodes.phi[i], nodes.psi_shifted[i], log_K, m.forward); },
        heston_lower_limit, heston_upper_limit);
    const double I2 = trapezoid_sum(
        [&](int i) { return p2_integrand(nodes.phi[i], nodes.psi[i], log_K); },
        heston_lower_limit, heston_upper_limit);
    const double P1 = I1 * inv_pi + 0.5;
    const double P2 = I2 * inv_pi + 0.5;
    return P1 * m.S - (std::exp((-m.r) * m.T) * K) * P2;
}

double heston_call_price(double S, double K, double T, double r, double v_init, double kappa,
                         double theta, double sigma, double rho) {
    const heston_model m = make_heston_model(S, T, r, v_init, kappa, theta, sigma, rho);
    heston_nodes nodes;
    evaluate_heston_nodes(m, 0, heston_nodes::count, nodes);
    return heston_call_price_from_nodes(m, nodes, K);
}

}  // namespace cpp_core
