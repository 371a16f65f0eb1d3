#include "batch/calibration.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "batch/heston_nodes.h"
#include "batch/option_conventions.h"
#include "batch/thread_pool.h"
#include "implied_vol/black.h"
#include "models/sabr_gradient.h"

namespace cpp_core::batch {

namespace {

constexpr int n_params = heston_parameter_count;
// Below this share of the market vega the model's own vega no longer turns
// price changes into volatility changes reliably.
constexpr double vega_share_floor = 1e-3;

// Prices and (when gradient is not null) gradients of the quotes of one
// expiry: one model, its nodes built once per band and shared by the band's
// strikes.
void heston_expiry(const heston_quotes& q, const double* p, const expiry_group& expiry,
                   double* price, double* gradient) {
    if (!heston_fit_domain(q.S, expiry.T, expiry.r, expiry.q, p)) {
        for (const std::ptrdiff_t i : expiry.quotes) {
            price[i] = quiet_nan;
            if (gradient == nullptr) continue;
            for (int j = 0; j < n_params; ++j) gradient[i * n_params + j] = quiet_nan;
        }
        return;
    }
    heston_band_nodes cache(
        make_heston_lewis_model(q.S, expiry.T, expiry.r, p[0], p[1], p[2], p[3], p[4], expiry.q));
    const heston_lewis_model& m = cache.model();
    for (const std::ptrdiff_t i : expiry.quotes) {
        const int band = cache.add_strike(q.K[i], gradient != nullptr);
        if (gradient == nullptr) {
            price[i] = heston_lewis_price(m, cache.nodes(band), q.K[i], q.is_call[i]);
            continue;
        }
        const heston_parameter_gradient g = heston_lewis_price_and_gradient(
            m, cache.nodes(band), cache.gradient(band), q.K[i], q.is_call[i], price[i]);
        for (int j = 0; j < n_params; ++j) gradient[i * n_params + j] = g[j];
    }
}

// One quote's residual and its row of the Jacobian (count entries) from the
// undiscounted model price and its gradient.
void volatility_residual(double F, double K, double T, bool is_call, double market_vol,
                         double scale, double price, const double* d_price, int count,
                         double* residual, double* row) {
    const double vol = option_implied_volatility(price, F, K, T, is_call);
    const double market_vega = black_vega(F, K, T, market_vol);
    const double vega = black_vega(F, K, T, vol);
    double divisor;
    if (vol == vol && vega >= vega_share_floor * market_vega && vega > 0.0) {
        *residual = scale * (vol - market_vol);
        divisor = vega;
    } else {
        *residual = scale * (price - black_price(F, K, T, market_vol, is_call)) / market_vega;
        divisor = market_vega;
    }
    if (row != nullptr) {
        for (int j = 0; j < count; ++j) row[j] = scale * d_price[j] / divisor;
    }
}

// Residuals and (when rows is not null) Jacobian rows of the quotes from
// their discounted prices and price gradients (the gradients, read only for
// the rows, are overwritten).
void heston_residual_rows(const heston_quotes& q, const vol_targets& target, const double* price,
                          double* gradient, double* residuals, double* rows) {
    for (std::ptrdiff_t i = 0; i < q.n; ++i) {
        const double T = q.T[i], r = q.r[i];
        const double F = q.S * std::exp((r - q.q[i]) * T);  // as the model forms its forward
        const double discount = std::exp(-r * T);
        double* g = nullptr;
        if (rows != nullptr) {
            g = gradient + i * n_params;
            for (int j = 0; j < n_params; ++j) g[j] /= discount;
        }
        volatility_residual(F, q.K[i], T, q.is_call[i], target.vols[i], target.scales[i],
                            price[i] / discount, g, n_params, residuals + i,
                            rows ? rows + i * n_params : nullptr);
    }
}

// The residuals from the prices and gradients price_with(price, gradient)
// fills (gradient null: prices only).
template <class PriceWith>
void residuals_from_prices(const heston_quotes& q, const vol_targets& target, double* residuals,
                           double* rows, PriceWith&& price_with) {
    const auto n = static_cast<std::size_t>(q.n);
    std::vector<double> price(n);
    std::vector<double> gradient(rows != nullptr ? n * n_params : 0);
    price_with(price.data(), rows != nullptr ? gradient.data() : nullptr);
    heston_residual_rows(q, target, price.data(), gradient.data(), residuals, rows);
}

}  // namespace

void heston_prices_and_gradients(const heston_quotes& q, const double* p, double* price,
                                 double* gradient) {
    const std::vector<expiry_group> expiries = group_by_expiry(q.T, q.r, q.q, q.n);
    parallel_for(static_cast<std::ptrdiff_t>(expiries.size()), 1,
                 [&](std::ptrdiff_t first, std::ptrdiff_t last) {
                     for (std::ptrdiff_t e = first; e < last; ++e)
                         heston_expiry(q, p, expiries[static_cast<std::size_t>(e)], price,
                                       gradient);
                 });
}

void heston_vol_residuals(const heston_quotes& q, const vol_targets& target, const double* p,
                          double* residuals, double* rows) {
    residuals_from_prices(q, target, residuals, rows, [&](double* price, double* gradient) {
        heston_prices_and_gradients(q, p, price, gradient);
    });
}

heston_fit_surface::heston_fit_surface(double S, std::vector<double> r, std::vector<double> q,
                                       std::vector<double> K, std::vector<double> T,
                                       const double* p)
    : S_(S), r_(std::move(r)), q_(std::move(q)), K_(std::move(K)), T_(std::move(T)) {
    for (std::size_t i = 0; i < K_.size(); ++i) {
        if (!(K_[i] > 0.0) || !(T_[i] > 0.0) || !std::isfinite(K_[i]) || !std::isfinite(T_[i]))
            throw std::invalid_argument("strikes and expiries must be positive and finite");
    }
    if (!build_heston_fit_groups(S_, r_.data(), q_.data(), K_.data(), T_.data(), size(), p,
                                 groups_))
        throw std::invalid_argument("params must lie in the model's domain with sigma > 0");
}

// The groups are spread over the threads: on fixed nodes a whole surface
// takes about a millisecond, and the compiled fit evaluates one after
// another with the pool awake. Each group writes its own quotes' prices, so
// the thread count changes no bit.
void heston_fit_surface::vol_residuals(const bool* is_call, const vol_targets& target,
                                       const double* p, double* residuals, double* rows) const {
    const heston_quotes q{S_, r_.data(), q_.data(), K_.data(), T_.data(), is_call, size()};
    residuals_from_prices(q, target, residuals, rows, [&](double* price, double* gradient) {
        parallel_for(static_cast<std::ptrdiff_t>(groups_.size()), 1,
                     [&](std::ptrdiff_t first, std::ptrdiff_t last) {
                         for (std::ptrdiff_t g = first; g < last; ++g)
                             heston_fit_group_prices(S_, K_.data(), is_call, p,
                                                     groups_[static_cast<std::size_t>(g)], price,
                                                     gradient);
                     });
    });
}

void heston_fit_surface::prices(const bool* is_call, const double* p, double* price) const {
    for (const heston_fit_group& g : groups_)
        heston_fit_group_prices(S_, K_.data(), is_call, p, g, price, nullptr);
}

bool heston_fit_surface::same_nodes(const heston_fit_surface& other) const {
    if (S_ != other.S_ || r_ != other.r_ || q_ != other.q_ || K_ != other.K_ || T_ != other.T_ ||
        groups_.size() != other.groups_.size())
        return false;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        if (groups_[g].u != other.groups_[g].u || groups_[g].weight != other.groups_[g].weight)
            return false;
    }
    return true;
}

void sabr_vol_residuals(std::ptrdiff_t m, std::ptrdiff_t n, const double* F, const double* T,
                        const double* K, const vol_targets& target, const double* p, double beta,
                        double* residuals, double* rows) {
    for (std::ptrdiff_t s = 0; s < m; ++s) {
        const double alpha = p[s * 3], rho = p[s * 3 + 1], nu = p[s * 3 + 2];
        for (std::ptrdiff_t i = s * n; i < (s + 1) * n; ++i) {
            const sabr_vol_gradient g =
                sabr_hagan_vol_gradient(F[s], K[i], T[s], alpha, beta, rho, nu);
            residuals[i] = target.scales[i] * (g.vol - target.vols[i]);
            rows[i * 3 + 0] = target.scales[i] * g.d_alpha;
            rows[i * 3 + 1] = target.scales[i] * g.d_rho;
            rows[i * 3 + 2] = target.scales[i] * g.d_nu;
        }
    }
}

}  // namespace cpp_core::batch
