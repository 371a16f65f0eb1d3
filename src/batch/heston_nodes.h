#pragma once
// The one cache of the accurate Heston pricer's quadrature nodes. The nodes
// depend on the model and the band of |ln(F/K)| alone (models/heston_lewis.h),
// so every strike of a band shares them: pricing a smile, the residuals of a
// fit and the fixed nodes of a fit all build each (model, band) once, here.
#include <cstddef>
#include <vector>

#include "models/heston_gradient.h"
#include "models/heston_lewis.h"

namespace cpp_core::batch {

// One model's nodes, built per band on first use.
class heston_band_nodes {
public:
    explicit heston_band_nodes(const heston_lewis_model& m) : model_(m) {}

    const heston_lewis_model& model() const { return model_; }

    // The band of a strike outside heston_strike_domain: no nodes are built
    // for it, and its nodes are empty and not complete, so its prices are NaN.
    static constexpr int no_band = -1;

    // The band of strike K, with its nodes (and, when asked, the derivatives
    // of the integrand by the parameters on them) built once; no_band for a
    // strike outside heston_strike_domain.
    int add_strike(double K, bool with_gradient);

    // Of a band that add_strike has returned (no_band included).
    const heston_lewis_nodes& nodes(int band) const;
    const heston_lewis_gradient_nodes& gradient(int band) const;

    // The bands built so far, in increasing order.
    std::vector<int> bands() const;

private:
    struct band_entry {
        bool built = false, gradient_built = false;
        heston_lewis_nodes nodes;
        heston_lewis_gradient_nodes gradient;
    };
    heston_lewis_model model_;
    std::vector<band_entry> bands_;  // indexed by band; bands are small (at most 60)
};

// The indices 0 .. n-1 grouped by equal (expiry T[i], rate r[i], dividend
// yield q[i]) (compared as values), the groups in order of first appearance
// and each in increasing index: the quotes that share one model in a chain
// or a fit, in any order of the rows.
struct expiry_group {
    double T, r, q;
    std::vector<std::ptrdiff_t> quotes;
};
std::vector<expiry_group> group_by_expiry(const double* T, const double* r, const double* q,
                                          std::ptrdiff_t n);

}  // namespace cpp_core::batch
