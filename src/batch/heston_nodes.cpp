/*
 * Keeps one model's quadrature nodes in a table indexed by band, filled as strikes arrive, and
 * sorts rows into groups that can share a model. add_strike does all the building; the accessors
 * only look up a band it returned. Adding a strike can grow the table and move its entries, so
 * references to nodes taken earlier may dangle.
 */
#include "batch/heston_nodes.h"

#include <array>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "batch/option_conventions.h"

namespace cpp_core::batch {

namespace {

heston_lewis_nodes incomplete_nodes() {
    heston_lewis_nodes none;
    none.complete = false;
    return none;
}

}  // namespace

int heston_band_nodes::add_strike(double K, bool with_gradient) {
    if (!heston_strike_domain(model_.forward, model_.discount, K)) return no_band;
    // The absolute value puts strikes on both sides of the forward in one band: with forward 100,
    // strikes 80 and 125 both give 0.223.
    const int band = heston_lewis_band(std::fabs(std::log(model_.forward / K)));
    const auto b = static_cast<std::size_t>(band);
    if (b >= bands_.size()) bands_.resize(b + 1);
    band_entry& e = bands_[b];
    if (!e.built) {
        build_heston_lewis_nodes(model_, band, e.nodes);
        e.built = true;
    }
    // Flagged apart from the nodes, so a band first added without derivatives gains them on a
    // later request.
    if (with_gradient && !e.gradient_built) {
        build_heston_lewis_gradient_nodes(model_, e.nodes, e.gradient);
        e.gradient_built = true;
    }
    return band;
}

const heston_lewis_nodes& heston_band_nodes::nodes(int band) const {
    static const heston_lewis_nodes none = incomplete_nodes();
    if (band == no_band) return none;
    return bands_[static_cast<std::size_t>(band)].nodes;
}

const heston_lewis_gradient_nodes& heston_band_nodes::gradient(int band) const {
    static const heston_lewis_gradient_nodes none;
    if (band == no_band) return none;
    return bands_[static_cast<std::size_t>(band)].gradient;
}

std::vector<int> heston_band_nodes::bands() const {
    std::vector<int> built;
    for (std::size_t b = 0; b < bands_.size(); ++b)
        if (bands_[b].built) built.push_back(static_cast<int>(b));
    return built;
}

std::vector<expiry_group> group_by_expiry(const double* T, const double* r, const double* q,
                                          std::ptrdiff_t n) {
    std::vector<expiry_group> groups;
    // Keyed by value: adding 0.0 turns -0.0 into 0.0, so equal values hash
    // alike; a NaN, equal to nothing, gets a group of its own.
    using key = std::array<double, 3>;
    struct key_hash {
        std::size_t operator()(const key& k) const {
            std::size_t h = 0;
            for (const double v : k) h = h * 1000003u ^ std::hash<double>()(v + 0.0);
            return h;
        }
    };
    std::unordered_map<key, std::size_t, key_hash> index;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const key k{T[i], r[i], q[i]};
        if (k[0] != k[0] || k[1] != k[1] || k[2] != k[2]) {
            groups.push_back({k[0], k[1], k[2], {i}});
            continue;
        }
        // The next group's position is the value offered, and it is kept only for a new key:
        // expiries 1, 2, 1 with equal rates and yields give groups of rows 0, 2 and of row 1.
        const auto [at, added] = index.try_emplace(k, groups.size());
        if (added) groups.push_back({k[0], k[1], k[2], {}});
        groups[at->second].quotes.push_back(i);
    }
    return groups;
}

}  // namespace cpp_core::batch
