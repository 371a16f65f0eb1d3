#include "timeseries/phillips_perron.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "implied_vol/constants.h"
#include "timeseries/kpss_lag_sums.h"
#include "timeseries/schwert_lags.h"
#include "timeseries/simulated_null.h"
#include "timeseries/statsmodels_convention/gram_regression.h"
#include "timeseries/statsmodels_convention/mackinnon.h"

namespace cpp_core {

namespace {

// The simulated null distribution of the normalised bias for these terms.
const null_surface& rho_null(trend_terms terms) {
    return terms == trend_terms::none       ? pp_rho_none_null
           : terms == trend_terms::constant ? pp_rho_constant_null
                                            : pp_rho_trend_null;
}

}  // namespace

std::int64_t phillips_perron_default_lags(std::int64_t n) { return schwert_lags(n); }

test_status phillips_perron(const double* y, std::int64_t n, trend_terms terms, std::int64_t lags,
                            pp_statistic statistic, unit_root_result& out) {
    out = unit_root_result{};
    const auto q = static_cast<std::int32_t>(terms);
    if (n < q + 3) return test_status::too_short;
    const std::int64_t rows = n - 1;
    if (lags < 0) {
        lags = phillips_perron_default_lags(n);
        if (lags > rows) return test_status::too_short;
    } else if (lags > rows) {
        return test_status::lags_too_large;
    }
    const auto range = std::minmax_element(y, y + n);
    if (*range.first == *range.second) return test_status::constant_series;

    // Rows s = 0 .. n-2 of d[s] = y[s+1] - y[s] on [constant] [trend] y[s]:
    // the coefficient of y[s] is rho - 1 and its t statistic the Dickey-Fuller
    // tau. With a constant, the level, the trend and the dependent column are
    // centred about their means over the rows, which leaves the slopes and
    // residuals as they are and keeps a series at 1e6 from squaring its level
    // into the sums.
    const bool centred = q >= 1;
    const double trend_centre = 0.5 * static_cast<double>(n - 2);
    double level_mean = 0.0, change_mean = 0.0;
    if (centred) {
        for (std::int64_t s = 0; s < rows; ++s) {
            level_mean += y[s];
            change_mean += y[s + 1] - y[s];
        }
        level_mean /= static_cast<double>(rows);
        change_mean /= static_cast<double>(rows);
    }
    const auto row = [&](std::int64_t s, double* x) {
        std::int32_t c = 0;
        if (q >= 1) x[c++] = 1.0;
        if (q >= 2) x[c++] = static_cast<double>(s) - trend_centre;
        x[c++] = y[s] - level_mean;
        x[c] = (y[s + 1] - y[s]) - change_mean;
    };
    const std::int32_t k = q + 1;
    gram_accumulator gram(k + 1);
    gram.add_rows(rows, row);
    const gram_fit fit = fit_leading_columns(gram, k, k, rows, {q});
    out.used_lag = lags;
    out.nobs = rows;
    // The normalised bias has no published table: its critical values are
    // the quantiles of the simulation its p-values come from.
    out.critical = statistic == pp_statistic::tau
                       ? mackinnon_critical_values(terms, 1, static_cast<double>(rows))
                       : simulated_null_critical_values(rho_null(terms), rows);
    if (!fit.solved || !(fit.residual_dof > 0.0)) return test_status::ok;

    std::vector<double> e(static_cast<std::size_t>(rows));
    std::vector<double> x(static_cast<std::size_t>(gram.width()), 0.0);
    for (std::int64_t s = 0; s < rows; ++s) {
        row(s, x.data());
        double fitted = 0.0;
        for (std::int32_t j = 0; j < k; ++j) fitted += fit.beta[j] * x[j];
        e[s] = x[k] - fitted;
    }
    // Newey-West: gamma_0 + 2·sum_j (1 - j/(lags+1))·gamma_j, each gamma_j the
    // lag-j product sum over T.
    std::vector<double> sums(static_cast<std::size_t>(lags + 1));
    lag_product_sums(e.data(), rows, 0, lags + 1, sums.data());
    const double dt = static_cast<double>(rows);
    const double gamma0 = sums[0] / dt;
    double lambda2 = gamma0;
    const double bandwidth = static_cast<double>(lags) + 1.0;
    for (std::int64_t j = 1; j <= lags; ++j)
        lambda2 += 2.0 * (1.0 - static_cast<double>(j) / bandwidth) * (sums[j] / dt);

    const double s2 = fit.ssr / fit.residual_dof;  // the regression's residual variance
    const double slope = fit.beta[q];              // rho - 1
    // Standard error of rho in the data's units, from the scaled fit.
    const double se =
        std::sqrt(fit.scaled_ssr / fit.residual_dof * fit.scaled_inverse_diagonal[q]) *
        fit.scale[q] / fit.scale[k];
    if (!(lambda2 > 0.0) || !(s2 > 0.0)) return test_status::ok;
    if (statistic == pp_statistic::tau) {
        const double lambda = std::sqrt(lambda2);
        const double t = slope / se;
        out.statistic = std::sqrt(gamma0 / lambda2) * t -
                        0.5 * ((lambda2 - gamma0) / lambda) * (dt * se / std::sqrt(s2));
        out.pvalue = mackinnon_p_value(out.statistic, terms, 1);
    } else {
        out.statistic = dt * slope - 0.5 * (dt * dt * se * se / s2) * (lambda2 - gamma0);
        out.pvalue = simulated_null_p_value(rho_null(terms), out.statistic, rows);
    }
    return test_status::ok;
}

}  // namespace cpp_core
