/*
 * Sorts a fit's quotes into groups by expiry and log-moneyness band, freezes each group's
 * quadrature nodes and trigonometric tables, and prices other parameter sets on them. The build
 * checks the domain at each expiry first, then fills one slot per expiry over the threads and
 * joins the slots in order. Pricing only reads a group and evaluates the integrand once per node
 * for all its quotes. It must get the spot and strikes of the build, since the tables already
 * contain their log-moneyness.
 */
#include "batch/heston_fit_nodes.h"

#include <cmath>

#include "batch/heston_nodes.h"
#include "batch/option_conventions.h"
#include "batch/thread_pool.h"

namespace cpp_core::batch {

namespace {

// The groups of one expiry's quotes, one per band, the bands in increasing
// order.
std::vector<heston_fit_group> expiry_fit_groups(double S, const double* K, const double* p,
                                                const expiry_group& expiry) {
    // Local to the call, so expiries built on different threads share no cache.
    heston_band_nodes cache(
        make_heston_lewis_model(S, expiry.T, expiry.r, p[0], p[1], p[2], p[3], p[4], expiry.q));
    std::vector<std::vector<std::ptrdiff_t>> quotes_of_band;
    std::vector<std::ptrdiff_t> unpriced;  // of no band
    for (const std::ptrdiff_t i : expiry.quotes) {
        const int b = cache.add_strike(K[i], false);
        if (b == heston_band_nodes::no_band) {
            unpriced.push_back(i);
            continue;
        }
        const auto band = static_cast<std::size_t>(b);
        // Indexed by band and grown on demand: quotes in bands 3, 0, 3 leave four lists, of which
        // 1 and 2 stay empty and are not turned into groups.
        if (band >= quotes_of_band.size()) quotes_of_band.resize(band + 1);
        quotes_of_band[band].push_back(i);
    }
    std::vector<heston_fit_group> groups;
    // These quotes still need a group: it has no nodes and is marked not complete, which makes
    // heston_fit_group_prices write NaN at their indices.
    if (!unpriced.empty()) {
        heston_fit_group g{
            expiry.T, expiry.r, expiry.q, heston_band_nodes::no_band, std::move(unpriced), {},
            {},       {},       {}};
        g.complete = false;
        groups.push_back(std::move(g));
    }
    // A band is listed only if a quote built it, so its list exists, is not empty and is moved
    // from once.
    for (const int band : cache.bands()) {
        const heston_lewis_nodes& nodes = cache.nodes(band);
        heston_fit_group g{expiry.T,
                           expiry.r,
                           expiry.q,
                           band,
                           std::move(quotes_of_band[static_cast<std::size_t>(band)]),
                           nodes.u,
                           nodes.weight,
                           {},
                           {}};
        g.complete = nodes.complete;
        const std::size_t n_nodes = g.u.size();
        // One row per quote: with 3 quotes and 100 nodes each table holds 300 entries and the row
        // of quote 2 starts at 200.
        g.cos_ux.resize(g.quotes.size() * n_nodes);
        g.sin_ux.resize(g.quotes.size() * n_nodes);
        for (std::size_t q = 0; q < g.quotes.size(); ++q) {
            const double x = std::log(cache.model().forward / K[g.quotes[q]]);
            for (std::size_t k = 0; k < n_nodes; ++k) {
                g.cos_ux[q * n_nodes + k] = std::cos(g.u[k] * x);
                g.sin_ux[q * n_nodes + k] = std::sin(g.u[k] * x);
            }
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

}  // namespace

bool build_heston_fit_groups(double S, const double* r, const double* q, const double* K,
                             const double* T, std::ptrdiff_t n, const double* p,
                             std::vector<heston_fit_group>& groups) {
    // Cleared before the domain check, so a false return leaves no groups from an earlier build.
    groups.clear();
    const std::vector<expiry_group> expiries = group_by_expiry(T, r, q, n);
    for (const expiry_group& e : expiries)
        if (!heston_fit_domain(S, e.T, e.r, e.q, p)) return false;
    std::vector<std::vector<heston_fit_group>> built(expiries.size());
    // Each expiry writes only its own slot, so the threads need no lock and the joined order does
    // not depend on how they split the work.
    parallel_for(static_cast<std::ptrdiff_t>(expiries.size()), 1,
                 [&](std::ptrdiff_t first, std::ptrdiff_t last) {
                     for (std::ptrdiff_t e = first; e < last; ++e) {
                         const auto k = static_cast<std::size_t>(e);
                         built[k] = expiry_fit_groups(S, K, p, expiries[k]);
                     }
                 });
    for (auto& expiry : built)
        for (auto& g : expiry) groups.push_back(std::move(g));
    return true;
}

void heston_fit_group_prices(double S, const double* K, const bool* is_call, const double* p,
                             const heston_fit_group& group, double* price, double* gradient) {
    constexpr int n_params = heston_parameter_count;
    // The domain is tested again because p may have moved since the build.
    if (!group.complete || !heston_fit_domain(S, group.T, group.r, group.q, p)) {
        for (const std::ptrdiff_t i : group.quotes) {
            price[i] = quiet_nan;
            if (gradient != nullptr) {
                for (int j = 0; j < n_params; ++j) gradient[i * n_params + j] = quiet_nan;
            }
        }
        return;
    }
    const heston_lewis_model m =
        make_heston_lewis_model(S, group.T, group.r, p[0], p[1], p[2], p[3], p[4], group.q);
    // The integrand and its derivatives at every node, in the grouping the
    // accurate pricer uses when it builds the nodes.
    const std::size_t n_nodes = group.u.size();
    std::vector<std::complex<double>> weighted(n_nodes);
    std::vector<std::array<std::complex<double>, n_params>> weighted_gradient(
        gradient != nullptr ? n_nodes : 0);
    // The weights are folded in here, so the sums over nodes below need only multiplications and
    // additions for each quote.
    for (std::size_t k = 0; k < n_nodes; ++k) {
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
        // J sums the real part of (c + i s) times the weighted integrand: c = 0.6, s = 0.8 and a
        // value of 2 + 1i add 1.2 - 0.8 = 0.4.
        double J = 0.0;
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
        // No is_call is passed: call and put differ by parity terms free of the five parameters,
        // so their gradients agree.
        const heston_parameter_gradient g = heston_lewis_price_gradient_from_sums(m, K[i], sums);
        for (int j = 0; j < n_params; ++j) gradient[i * n_params + j] = g[j];
    }
}

}  // namespace cpp_core::batch
