/*
 * Splits a fit's quotes into groups, builds quadrature nodes and cosine/sine tables for a group at
 * one parameter set, then prices that group at other parameter sets on the same nodes. The group
 * carries the state: grouping fills the quote indices, the build fills nodes and tables, and
 * pricing only reads them. S, r and K must stay the same across the three calls, since the tables
 * depend on them.
 */
#include "models/heston_fit_quadrature.h"

#include <cmath>

#include "implied_vol/constants.h"

namespace cpp_core {

namespace {

// p holds v0, kappa, theta, sigma, rho in that order. The general domain admits sigma = 0, but the
// gradient formulas require it positive.
bool fit_domain(double S, double T, double r, const double* p) {
    return heston_lewis_domain(S, T, r, p[0], p[1], p[2], p[3], p[4]) && p[3] > 0.0;
}

}  // namespace

std::vector<heston_fit_group> heston_fit_groups(double S, double r, const double* K,
                                                const double* T, std::ptrdiff_t n) {
    std::vector<heston_fit_group> groups;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double forward = S * std::exp(r * T[i]);  // as the model forms it
        // Band limits double from 2: a log-moneyness of 1.5 falls in band 0, and 3 in band 1,
        // whose limit is 4.
        const int band = heston_lewis_band(std::fabs(std::log(forward / K[i])));
        heston_fit_group* found = nullptr;
        for (auto& g : groups) {
            // Expiries are matched exactly, so two that differ in the last bit form separate
            // groups.
            if (g.T == T[i] && g.band == band) found = &g;
        }
        if (found == nullptr) {
            groups.push_back(heston_fit_group{T[i], band, {}, {}, {}, {}, {}});
            found = &groups.back();
        }
        found->quotes.push_back(i);
    }
    return groups;
}

bool build_heston_fit_group(double S, double r, const double* K, const double* p,
                            heston_fit_group& group) {
    // Cleared before the domain check, so a failed build leaves no nodes from an earlier one.
    group.u.clear();
    group.weight.clear();
    group.cos_ux.clear();
    group.sin_ux.clear();
    if (!fit_domain(S, group.T, r, p)) return false;
    const heston_lewis_model m =
        make_heston_lewis_model(S, group.T, r, p[0], p[1], p[2], p[3], p[4]);
    heston_lewis_nodes nodes;
    build_heston_lewis_nodes(m, group.band, nodes);
    // nodes.weighted is dropped because it contains the integrand at the build parameters; pricing
    // recomputes it from u and weight.
    group.u = std::move(nodes.u);
    group.weight = std::move(nodes.weight);
    const std::size_t n_nodes = group.u.size();
    group.cos_ux.resize(group.quotes.size() * n_nodes);
    group.sin_ux.resize(group.quotes.size() * n_nodes);
    for (std::size_t q = 0; q < group.quotes.size(); ++q) {
        // x depends on none of the five fitted parameters, so the tables stay valid as they move.
        const double x = std::log(m.forward / K[group.quotes[q]]);
        for (std::size_t k = 0; k < n_nodes; ++k) {
            group.cos_ux[q * n_nodes + k] = std::cos(group.u[k] * x);
            group.sin_ux[q * n_nodes + k] = std::sin(group.u[k] * x);
        }
    }
    return true;
}

void heston_fit_group_prices(double S, double r, const double* K, const bool* is_call,
                             const double* p, const heston_fit_group& group, double* price,
                             double* gradient) {
    constexpr int n_params = heston_parameter_count;
    if (!fit_domain(S, group.T, r, p)) {
        for (const std::ptrdiff_t i : group.quotes) {
            price[i] = quiet_nan;
            if (gradient != nullptr) {
                for (int j = 0; j < n_params; ++j) gradient[i * n_params + j] = quiet_nan;
            }
        }
        return;
    }
    const heston_lewis_model m =
        make_heston_lewis_model(S, group.T, r, p[0], p[1], p[2], p[3], p[4]);
    // The integrand and its derivatives at every node, in the grouping the
    // accurate pricer uses when it builds the nodes.
    const std::size_t n_nodes = group.u.size();
    std::vector<std::complex<double>> weighted(n_nodes);
    std::vector<std::array<std::complex<double>, n_params>> weighted_gradient(
        gradient != nullptr ? n_nodes : 0);
    for (std::size_t k = 0; k < n_nodes; ++k) {
        // Evaluated once per node and shared by the value, the gradient and every strike in the
        // group.
        const heston_lewis_cf_parts parts = heston_lewis_log_cf_parts(group.u[k], m);
        weighted[k] = group.weight[k] * heston_lewis_integrand(parts.A, parts.log_cf, m);
        if (gradient != nullptr)
            weighted_gradient[k] =
                heston_lewis_gradient_node(group.u[k], group.weight[k], parts, m);
    }
    for (std::size_t q = 0; q < group.quotes.size(); ++q) {
        const std::ptrdiff_t i = group.quotes[q];
        const double* c = group.cos_ux.data() + q * n_nodes;
        const double* s = group.sin_ux.data() + q * n_nodes;
        double J = 0.0;
        // Real part of e^(i u x) times the weighted integrand.
        for (std::size_t k = 0; k < n_nodes; ++k)
            J += c[k] * weighted[k].real() - s[k] * weighted[k].imag();
        price[i] = heston_lewis_price_from_integral(m, K[i], is_call[i], J);
        if (gradient == nullptr) continue;
        heston_parameter_gradient sums;
        sums.fill(0.0);
        for (std::size_t k = 0; k < n_nodes; ++k) {
            for (int j = 0; j < n_params; ++j)
                sums[j] +=
                    c[k] * weighted_gradient[k][j].real() - s[k] * weighted_gradient[k][j].imag();
        }
        // Applies the factor -discount * sqrt(F K) / pi that the sums still lack.
        const heston_parameter_gradient g = heston_lewis_price_gradient_from_sums(m, K[i], sums);
        for (int j = 0; j < n_params; ++j) gradient[i * n_params + j] = g[j];
    }
}

}  // namespace cpp_core
