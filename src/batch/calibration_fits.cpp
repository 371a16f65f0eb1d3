/*
 * Fits SABR smiles and Heston surfaces by handing residual callbacks to the shared least-squares
 * solver. The SABR path cuts the input into single smiles, solves each independently on the thread
 * pool and writes its parameters and outcome into that smile's own slots. The Heston path
 * alternates between solving on frozen pricing nodes and rebuilding those nodes at the solution,
 * carrying the parameters and evaluation counts from round to round. Its closing prices come from
 * the nodes rebuilt last, so the rebuild must precede them.
 */
#include "batch/calibration_fits.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "batch/thread_pool.h"

namespace cpp_core::batch {

namespace {

constexpr int sabr_params = 3;

fit_outcome outcome_of(const lsq_result& fit) { return {fit.cost, fit.nfev, fit.njev, fit.status}; }

// Smile s of the smiles as a problem of its own.
sabr_smiles smile_at(const sabr_smiles& all, std::ptrdiff_t s) {
    // Quote arrays advance by whole rows, but F and T hold one entry per smile: with n = 5, smile
    // 2 starts at quote 10 and reads F[2] and T[2].
    const std::ptrdiff_t at = s * all.n;
    return {1, all.n, all.F + s, all.T + s, all.K + at, all.vols + at, all.scales + at};
}

// The rows are written unconditionally, so the pointer must be non-null with room for 3 n values.
void sabr_residuals(const sabr_smiles& s, const double* p, double beta, double* r, double* rows) {
    sabr_vol_residuals(1, s.n, s.F, s.T, s.K, {s.vols, s.scales}, p, beta, r, rows);
}

lsq_result sabr_fixed_beta_fit(const sabr_smiles& s, const double* start, double beta,
                               const double* lower, const double* upper, int max_evaluations) {
    // Takes the derivatives when the solver passes a null J, since the residual routine has no
    // residual-only mode.
    std::vector<double> rows(static_cast<std::size_t>(s.n * sabr_params));
    const lsq_residuals residuals = [&](const double* p, double* r, double* J) {
        sabr_residuals(s, p, beta, r, J != nullptr ? J : rows.data());
    };
    return least_squares(residuals, s.n, {start, start + sabr_params}, lower, upper,
                         max_evaluations, true);
}

// Parameters (a, rho, nu, beta), a = alpha F^(beta - 1).
lsq_result sabr_fitted_beta_fit(const sabr_smiles& s, const double* start, const double* lower3,
                                const double* upper3, int max_evaluations, double* x) {
    // Powers of F are formed as exponentials of this logarithm, which needs a positive forward.
    const double log_forward = std::log(s.F[0]);
    const auto n = static_cast<std::size_t>(s.n);
    std::vector<double> rows(n * sabr_params), up_r(n), down_r(n), scratch(n * sabr_params);
    auto residuals_at = [&](double a, const double* p, double beta, double* r, double* J) {
        // With F = 100, beta = 0.5 and a = 0.2, alpha is 0.2 * 100^0.5 = 2. It is returned because
        // the chain rule for the first column needs it.
        const double alpha = a * std::exp((1.0 - beta) * log_forward);
        const double q[sabr_params] = {alpha, p[1], p[2]};
        sabr_residuals(s, q, beta, r, J);
        return alpha;
    };
    const lsq_residuals residuals = [&](const double* p, double* r, double* J) {
        const double beta = p[3];
        const double alpha = residuals_at(p[0], p, beta, r, rows.data());
        if (J == nullptr) return;
        // Dividing by the actual distance up - down keeps the slope right when a side is cut off:
        // at beta = 1, up stays 1, down is 0.999994 and the divisor is 6e-6 instead of 1.2e-5.
        const double up = std::min(beta + sabr_beta_step, 1.0);
        const double down = std::max(beta - sabr_beta_step, 0.0);
        // Both shifted evaluations hold a, not alpha, so alpha is recomputed for each beta and the
        // difference includes its movement. Their derivative rows go to scratch, leaving those at
        // the central beta intact in rows.
        residuals_at(p[0], p, up, up_r.data(), scratch.data());
        residuals_at(p[0], p, down, down_r.data(), scratch.data());
        for (std::size_t i = 0; i < n; ++i) {
            double* row = J + i * 4;
            // The residual routine differentiates by alpha; d alpha / d a = F^(1 - beta) = alpha /
            // a turns that into the derivative by a. Rho and nu are not rescaled, so their columns
            // carry over.
            row[0] = rows[i * 3] * (alpha / p[0]);
            row[1] = rows[i * 3 + 1];
            row[2] = rows[i * 3 + 2];
            row[3] = (up_r[i] - down_r[i]) / (up - down);
        }
    };
    const double lower[4] = {lower3[0], lower3[1], lower3[2], 0.0};
    const double upper[4] = {upper3[0], upper3[1], upper3[2], 1.0};
    std::vector<double> x0(start, start + 4);
    // Converts the caller's starting alpha to a using the starting beta: alpha = 2, beta = 0.5, F
    // = 100 gives 0.2.
    x0[0] *= std::exp((x0[3] - 1.0) * log_forward);
    lsq_result fit =
        least_squares(residuals, s.n, std::move(x0), lower, upper, max_evaluations, true);
    std::copy(fit.x.begin(), fit.x.end(), x);
    // Back to alpha with the fitted beta, not the starting one. Only x is converted; the returned
    // fit.x still holds a.
    x[0] = fit.x[0] * std::exp((1.0 - fit.x[3]) * log_forward);
    return fit;
}

// The residuals of a Heston fit on fixed nodes, without the Jacobian.
std::vector<double> surface_residuals(const heston_fit_surface& surface, const bool* is_call,
                                      const vol_targets& target, const double* p) {
    std::vector<double> r(static_cast<std::size_t>(surface.size()));
    surface.vol_residuals(is_call, target, p, r.data(), nullptr);
    return r;
}

}  // namespace

void sabr_fits(const sabr_smiles& smiles, const double* starts, double beta, bool fit_beta,
               const double* lower, const double* upper, int max_evaluations, double* x,
               fit_outcome* outcomes) {
    // Stride of both starts and x; a caller sizing them for three values per smile would be
    // misread when beta is fitted.
    const std::ptrdiff_t width = fit_beta ? 4 : sabr_params;
    parallel_for(smiles.m, 1, [&](std::ptrdiff_t first, std::ptrdiff_t last) {
        for (std::ptrdiff_t s = first; s < last; ++s) {
            const sabr_smiles one = smile_at(smiles, s);
            const double* start = starts + s * width;
            double* out = x + s * width;
            if (fit_beta) {
                outcomes[s] = outcome_of(
                    sabr_fitted_beta_fit(one, start, lower, upper, max_evaluations, out));
            } else {
                const lsq_result fit =
                    sabr_fixed_beta_fit(one, start, beta, lower, upper, max_evaluations);
                std::copy(fit.x.begin(), fit.x.end(), out);
                outcomes[s] = outcome_of(fit);
            }
        }
    });
}

heston_fit_result heston_fit(const heston_quotes& quotes, const vol_targets& target,
                             const double* x0, const double* lower, const double* upper,
                             int max_evaluations) {
    constexpr int n_params = heston_parameter_count;
    const auto n = static_cast<std::size_t>(quotes.n);
    // Copies the quote arrays into the surface, and throws std::invalid_argument when the nodes
    // cannot be built at p.
    auto surface_at = [&](const double* p) {
        return heston_fit_surface(quotes.S, {quotes.r, quotes.r + n}, {quotes.q, quotes.q + n},
                                  {quotes.K, quotes.K + n}, {quotes.T, quotes.T + n}, p);
    };
    std::vector<double> x(x0, x0 + n_params);
    std::optional<heston_fit_surface> surface;
    try {
        // The constructor throws the same exception for a nonpositive or non-finite strike or
        // expiry, so such quotes also take the fallback below.
        surface.emplace(surface_at(x0));
    } catch (const std::invalid_argument&) {
        // No nodes outside the model's domain (bounds may allow sigma = 0 or
        // a negative variance): the nodes rebuilt at every evaluation
        // instead, which leaves such a start to the optimiser's own report.
        const lsq_residuals accurate = [&](const double* p, double* r, double* J) {
            heston_vol_residuals(quotes, target, p, r, J);
        };
        const lsq_result fit =
            least_squares(accurate, quotes.n, x, lower, upper, max_evaluations, true);
        return {outcome_of(fit), fit.x, {}};
    }
    fit_outcome total{0.0, 0, 0, lsq_status::max_evaluations};
    for (int round = 0; round < heston_max_rounds; ++round) {
        const heston_fit_surface& nodes = *surface;
        const lsq_residuals on_nodes = [&](const double* p, double* r, double* J) {
            nodes.vol_residuals(quotes.is_call, target, p, r, J);
        };
        // The Jacobian with every evaluation: most trial points of a fit are
        // accepted, and the residuals alone cost half of both together.
        const lsq_result fit =
            least_squares(on_nodes, quotes.n, x, lower, upper, max_evaluations - total.nfev, true);
        // Counts accumulate while cost and status are the latest round's. With a limit of 100 and
        // 30 evaluations spent, the next round may use 70.
        total = {fit.cost, total.nfev + fit.nfev, total.njev + fit.njev, fit.status};
        x = fit.x;
        std::optional<heston_fit_surface> rebuilt;
        try {
            rebuilt.emplace(surface_at(x.data()));
        } catch (const std::invalid_argument&) {  // the result lies on the domain's edge
            return {total, x, {}};
        }
        // A failed or exhausted round ends the fit, as do identical nodes, which would only repeat
        // the same problem.
        bool last = !lsq_converged(fit.status) || total.nfev >= max_evaluations ||
                    rebuilt->same_nodes(nodes);
        if (!last) {
            // Both residual sets are taken at the same x, so their difference measures the change
            // of nodes alone.
            const std::vector<double>& before = fit.residuals;  // on these nodes, at x
            const std::vector<double> after =
                surface_residuals(*rebuilt, quotes.is_call, target, x.data());
            last = true;
            // A largest change of 4e-12 ends the fit; one quote at 3e-11 is enough for another
            // round.
            for (std::size_t i = 0; i < n; ++i)  // NaN on either side: not alike
                if (!(std::abs(after[i] - before[i]) <= heston_rebuilt_agreement)) last = false;
        }
        // Done before the break, so that surface holds the nodes built at x even on the final
        // round. It must follow the comparison, because nodes refers to the object being swapped.
        surface.swap(rebuilt);
        if (last) break;
    }
    std::vector<double> prices(n);
    surface->prices(quotes.is_call, x.data(), prices.data());
    return {total, x, std::move(prices)};
}

}  // namespace cpp_core::batch
