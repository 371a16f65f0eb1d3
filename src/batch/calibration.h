#pragma once
// Residuals and Jacobians of the least-squares fits of the public package:
// Heston to a chain of quotes, SABR to smiles.
//
// Residuals are in implied-volatility terms: model price -> Black volatility
// through the core's implied-volatility engine, minus the market volatility,
// times the quote's scale (the square root of its weight). The Jacobian
// follows by the chain rule, d vol/dp = (d price/dp)/vega. Where the model
// price has no volatility (clamped to a bound) or a vanishing vega, the
// residual is linearised at the market volatility instead,
// (price - market price)/market vega, which agrees with the volatility
// residual to first order and keeps the Jacobian finite.
#include <cstddef>
#include <vector>

#include "batch/heston_fit_nodes.h"

namespace cpp_core::batch {

// The quotes of one Heston fit: spot S, and per quote a rate (the zero rate
// to its expiry), a dividend yield, a strike, an expiry and whether it is a
// call.
struct heston_quotes {
    double S;
    const double* r;
    const double* q;
    const double* K;
    const double* T;
    const bool* is_call;
    std::ptrdiff_t n;
};

// What a fit compares the model with: per quote the market volatility and the
// residual's scale.
struct vol_targets {
    const double* vols;
    const double* scales;
};

// Discounted prices and (when gradient is not null) their gradients by
// (v0, kappa, theta, sigma, rho), row-major, of the accurate pricer, the nodes
// built at p: bit for bit heston_price(method="accurate"). The expiries are
// spread over the threads.
void heston_prices_and_gradients(const heston_quotes& q, const double* p, double* price,
                                 double* gradient);

// Residuals and (when rows is not null) the Jacobian's rows, five per quote,
// with the nodes built at p.
void heston_vol_residuals(const heston_quotes& q, const vol_targets& target, const double* p,
                          double* residuals, double* rows);

// The quotes of a fit and the accurate pricer's nodes for them, built once
// at one parameter set and kept while the optimiser moves (see
// batch/heston_fit_nodes.h). Immutable once built, so calls may overlap.
class heston_fit_surface {
public:
    // std::invalid_argument for a strike or expiry that is not positive and
    // finite, or parameters outside heston_fit_domain.
    heston_fit_surface(double S, std::vector<double> r, std::vector<double> q,
                       std::vector<double> K, std::vector<double> T, const double* p);

    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(K_.size()); }

    // As heston_vol_residuals, on the fixed nodes: equal to it at the
    // parameters the nodes were built for.
    void vol_residuals(const bool* is_call, const vol_targets& target, const double* p,
                       double* residuals, double* rows) const;

    // Discounted prices on the fixed nodes.
    void prices(const bool* is_call, const double* p, double* price) const;

    // Whether both hold the same quotes on the same nodes, so that they price alike.
    bool same_nodes(const heston_fit_surface& other) const;

private:
    double S_;
    std::vector<double> r_, q_, K_, T_;
    std::vector<heston_fit_group> groups_;
};

// m smiles of n strikes each (strikes, vols and scales row-major m x n; a
// forward and an expiry per smile; (alpha, rho, nu) of smile s at p[3 s]):
// residuals (m x n) and their derivatives by the smile's own parameters
// (m x n x 3).
void sabr_vol_residuals(std::ptrdiff_t m, std::ptrdiff_t n, const double* F, const double* T,
                        const double* K, const vol_targets& target, const double* p, double beta,
                        double* residuals, double* rows);

}  // namespace cpp_core::batch
